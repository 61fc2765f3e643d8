"""Memory exhaustion while the module refuses an import: the re-initialisation of a second module
object and the import into a second interpreter. Each attempt raises the refusal with its
message, or MemoryError; never the refusal's type without its message, never success."""

from __future__ import annotations

import json
import os

import pytest

from helpers import run_ok
from versions import CURRENT

# The compiled module's refusals, under memory failures inside its C code.
pytestmark = pytest.mark.compiled

REINITIALISE = '''
import _imp, _testcapi, gc, importlib.util, json, os, sys, types
gc.disable()
found = importlib.util.find_spec("quorim.errors")
spec = types.SimpleNamespace(name=found.name, loader=found.loader, origin=found.origin,
                             parent=found.parent, submodule_search_locations=None)
first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
_imp.exec_dynamic(first)
MESSAGE = ("Module 'errors' has already been imported. Re-initialisation is not supported.")

def attempt(start, stop):
    _testcapi.set_nomemory(start, stop)
    try:
        _imp.exec_dynamic(second)
    finally:
        _testcapi.remove_mem_hooks()

def child(start, stop):
    # The interpreter runs an exec step once per module object, so each attempt needs its own
    # copy of the process.
    try:
        attempt(start, stop)
        return "executed"
    except MemoryError:
        return "memory"
    except RuntimeError as error:
        return "refused" if error.args == (MESSAGE,) else f"RuntimeError{error.args}"
    except BaseException as error:
        return repr(error)

outcomes = []
for start in range(40):
    for stop in (start + 1, 0):
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            outcome = child(start, stop)
            if (str(first.JobFailedError("j", "m")) != "Job j failed: m"
                    or hasattr(second, "QuorimError")):
                outcome += " and the modules changed"
            os.write(write, outcome.encode())
            os._exit(0)
        os.close(write)
        os.waitpid(pid, 0)
        outcomes.append(os.read(read, 1000).decode() or "crashed")
        os.close(read)
print(json.dumps(outcomes))
'''

# The refusal in a second interpreter, under each failure window in RUNS (stop - start, 0 for every
# allocation from start on): those the version's subinterpreters survive. Each attempt runs in a
# forked copy of the process, its standard error kept. Where the interpreter itself returns from a
# call without a result or an exception (the version's subinterpreter_import_faults), a release
# build reports that as SystemError and a debug build stops at one of its checks: each is the
# outcome NO_RESULT.
SECOND_INTERPRETER = '''
import json, os, signal, sys, _testcapi
import quorim.errors
RUNS = None
NO_RESULT = "returned without a result or an exception"
NO_RESULT_TEXTS = ("returned NULL without setting an exception",
                   "Assertion `(res_o != NULL) ^ (_PyErr_Occurred(tstate) != NULL)' failed",
                   "error return without exception set")
# Runs in the second interpreter; START, STOP and WRITE are filled in for each attempt.
ATTEMPT = """
import _imp, _testcapi, gc, importlib.util, os, types
gc.disable()
found = importlib.util.find_spec("quorim.errors")
spec = types.SimpleNamespace(name=found.name, loader=found.loader, origin=found.origin,
                             parent=found.parent, submodule_search_locations=None)
MESSAGE = ("Interpreter change detected - this module can only be loaded into one interpreter "
           "per process.")
# Refused once beforehand, so that what the interpreter makes once per interpreter (locks,
# caches) is there before the window opens, as in an interpreter that has run for a while.
try:
    _imp.create_dynamic(spec)
except ImportError:
    pass
_testcapi.set_nomemory(START, STOP)
try:
    _imp.create_dynamic(spec)
    outcome = "created"
except MemoryError:
    outcome = "memory"
except ImportError as error:
    outcome = "refused" if error.args == (MESSAGE,) else "ImportError" + repr(error.args)
except BaseException as error:
    outcome = repr(error)
finally:
    _testcapi.remove_mem_hooks()
os.write(WRITE, outcome.encode())
"""


def attempt(start, stop):
    read, write = os.pipe()
    errors_read, errors_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(errors_write, 2)
        code = ATTEMPT.replace("START", str(start)).replace("STOP", str(stop))
        _testcapi.run_in_subinterp(code.replace("WRITE", str(write)))
        os._exit(0)
    os.close(write)
    os.close(errors_write)
    _, status = os.waitpid(pid, 0)
    outcome = os.read(read, 1000).decode()
    errors = os.read(errors_read, 1 << 16).decode(errors="replace")
    os.close(read)
    os.close(errors_read)
    if outcome.startswith("SystemError") and any(text in outcome for text in NO_RESULT_TEXTS):
        return NO_RESULT
    if outcome:
        return outcome
    if (hasattr(sys, "gettotalrefcount") and os.WIFSIGNALED(status)
            and os.WTERMSIG(status) == signal.SIGABRT
            and any(text in errors for text in NO_RESULT_TEXTS)):
        return NO_RESULT
    return "crashed: " + errors[-400:]

outcomes = [attempt(start, start + run if run else 0) for start in range(40) for run in RUNS]
print(json.dumps(outcomes))
assert str(quorim.errors.JobFailedError("j", "m")) == "Job j failed: m"
'''


def assert_refused_or_out_of_memory(outcomes: list[str]) -> None:
    # Or what the interpreter itself gives before it reaches the module.
    allowed = {"refused", "memory"} | CURRENT.subinterpreter_import_faults
    assert set(outcomes) <= allowed, sorted(set(outcomes))
    # Past the last allocation the refusal itself comes back.
    assert outcomes[-4:] == ["refused"] * 4


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_reinitialisation_refused_under_memory_failure():
    assert_refused_or_out_of_memory(json.loads(run_ok(REINITIALISE)))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_second_interpreter_refused_under_memory_failure():
    runs = CURRENT.subinterpreter_failure_windows
    code = SECOND_INTERPRETER.replace("RUNS = None", f"RUNS = {runs!r}")
    assert_refused_or_out_of_memory(json.loads(run_ok(code)))
