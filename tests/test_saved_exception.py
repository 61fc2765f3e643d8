"""The check, in builds with assertions, that every exception the module holds aside is put back
or dropped exactly once.

tests/embed/saved_exception.cpp is built with assertions, from the module's sources so built: it
ends a saved exception in each way the code may (or fails to), and runs the module's own uses.
"""

from __future__ import annotations

import resource
import signal

import pytest

from embedding import embedding_program, run_program  # noqa: F401 - a fixture
from lines import IMPORT_LINE, LINES

# The compiled module's sources, linked into an embedding program.
pytestmark = pytest.mark.compiled

# Each way of ending a saved ValueError, and the exception set afterwards.
ENDED = {
    "restore": "ValueError",
    "drop": "nothing",
    "copy-restore": "ValueError",
    # The copy restored first stays set.
    "copy-drop": "ValueError",
}

# Each way of failing to end it exactly once, and the assertion that stops the program.
NOT_ENDED = {
    "unended": "neither restored nor dropped",
    "copy-only": "neither restored nor dropped",
    "restore-restore": "ended twice",
    "restore-drop": "ended twice",
}


def no_core_dump() -> None:
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@pytest.mark.build
@pytest.mark.parametrize("how", list(ENDED))
def test_an_ended_saved_exception_passes_the_check(embedding_program, how):
    result = run_program(embedding_program("saved_exception"), how)
    assert (result.returncode, result.stdout) == (0, f"{how}: {ENDED[how]} set\n"), result.stderr


@pytest.mark.build
@pytest.mark.parametrize("how", list(NOT_ENDED))
def test_a_saved_exception_not_ended_once_aborts(embedding_program, how):
    result = run_program(embedding_program("saved_exception"), how, preexec_fn=no_core_dump)
    assert result.returncode == -signal.SIGABRT, (result.stdout, result.stderr)
    assert NOT_ENDED[how] in result.stderr and result.stdout == ""


@pytest.mark.build
def test_the_module_ends_what_it_saves(embedding_program):
    result = run_program(embedding_program("saved_exception"), "module")
    assert result.returncode == 0, result.stdout + result.stderr
    failed_import, *calls = result.stdout.splitlines()
    assert failed_import == ("NameError: name 'super' is not defined "
                             f"[('init quorim.errors', {IMPORT_LINE})]")
    entry = f"[('quorim.errors.JobFailedError.__init__', {LINES['JobFailedError'].definition})]"
    assert len(calls) == 2
    for call in calls:
        assert call.startswith("TypeError: ") and call.endswith(entry), call
