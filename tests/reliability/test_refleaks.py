"""Reference and memory leaks of the constructors, run in a fresh interpreter by leak_check.py:
allocated blocks (and on a debug build the total reference count) stay flat over loops of
succeeding and failing calls, attribute reads, str(), raising and catching, pickling and imports
of a fresh copy, and so do the reference counts of the module's shared objects."""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys
import sysconfig

import pytest

from conftest import LONG_SWEEP
from versions import IMMORTAL

# What the compiled module's C code owns and releases.
pytestmark = pytest.mark.compiled

CHECK = pathlib.Path(__file__).with_name("leak_check.py")

# Parameter and local names of the constructors' code objects, and names the interpreter keeps
# among its own identifiers or that the check's own code uses (the builtins it calls, the module
# it imports).
CODE_AND_INTERPRETER_NAMES = [
    "job_id", "message", "logs", "timeout_seconds", "retry_after", "required", "available",
    "gpu_type", "available_types", "self", "msg", "__init__", "__module__", "__qualname__",
    "super", "quorim.errors", "str", "int", "float", "list"]


def immortal_shared_objects(shared: list[str]) -> set[str]:
    """The shared objects whose reference count is fixed on this interpreter, by the kinds of
    object it makes immortal: the integer 60 is a small integer, `super` a static type, the
    names above are strings that code objects name, and every text is a string interned at run
    time."""
    immortal = set()
    if IMMORTAL.small_ints:
        immortal.add("int 60")
    if IMMORTAL.static_types:
        immortal.add("super")
    if IMMORTAL.code_names:
        immortal |= {f"text {name!r}" for name in CODE_AND_INTERPRETER_NAMES}
    if IMMORTAL.run_time_interned:
        immortal |= {name for name in shared if name.startswith("text ")}
    return immortal


def test_no_operation_leaks():
    rounds, calls = ("6", "1000") if LONG_SWEEP else ("4", "200")
    result = subprocess.run([sys.executable, str(CHECK), rounds, calls], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    # The total reference count exists on debug builds only, and there it must be measured.
    debug_build = bool(sysconfig.get_config_var("Py_DEBUG"))
    assert report["measures"] == ["allocated blocks", "shared reference counts"] + (
        ["total reference count"] if debug_build else [])
    # Immortal objects keep their counts whatever happens: those are known, and all others are
    # measured.
    assert set(report["uncounted"]) == immortal_shared_objects(report["shared"])
    assert report["leaks"] == {}
