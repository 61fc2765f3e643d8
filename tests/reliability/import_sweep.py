"""Memory-failure sweep of the module's import, run in a child interpreter.

The interpreter forks one process per attempt from a template that has never loaded the module,
so every attempt starts from a process in which the library is not yet initialised. The attempt
arms `_testcapi.set_nomemory`, runs the create and exec steps (`_imp.create_dynamic` with a spec
of plain attributes, so that no Python code of the spec runs, then `_imp.exec_dynamic`), and
disarms. The import must then have failed with MemoryError, with at most an "init quorim.errors"
traceback entry at a line of the class table, and left no module registered; or succeeded with a
whole module. Either way an ordinary import afterwards, in the same process, must give a whole
module.

A crashed attempt is run once more with a debugger attached: when its stack is that of a known
fault of the interpreter release (see interpreter_faults.py) it is counted apart; any other crash
is an anomaly.

Usage: python import_sweep.py [RUNS] [MARGIN]; prints a JSON report.
"""

from __future__ import annotations

import faulthandler
import gc
import json
import os
import pathlib
import signal
import sys
import types
from typing import Any

import _imp
import _testcapi
import builtins
import copyreg  # noqa: F401 - imported by the module's exec step; kept out of the window
import importlib
import importlib.util
import pickle

sys.path[1:1] = [str(pathlib.Path(__file__).resolve().parents[1])]

from helpers import CLASS_TREE as TREE  # noqa: E402
from helpers import module_entries  # noqa: E402
from interpreter_faults import crash_stack, debugger_available, known_fault  # noqa: E402
from lines import LINES, import_lines  # noqa: E402

faulthandler.enable()
# No collection may run inside a failure window: it could run finalisers there.
gc.disable()

arm = _testcapi.set_nomemory
disarm = _testcapi.remove_mem_hooks

# The lines a failed initialisation reports.
INIT_LINES = import_lines()

# One successful call per constructor and its message; a call with five arguments must then fail
# with one entry at the constructor's definition.
CALLS = {
    "JobFailedError": (("j", "m"), "Job j failed: m"),
    "JobTimeoutError": (("j", 5), "Job j timed out after 5 seconds"),
    "RateLimitError": ((), "Rate limit exceeded. Retry after 60 seconds."),
    "InsufficientCreditsError": ((1, 2.5), "Insufficient credits: need $1.00, have $2.50"),
    "GPUUnavailableError": (("H100", ["A100", "L4"]),
                            "GPU type 'H100' is not available. Available: A100, L4"),
}

_found = importlib.util.find_spec("quorim.errors")
SPEC = types.SimpleNamespace(name=_found.name, loader=_found.loader, origin=_found.origin,
                             parent=_found.parent, submodule_search_locations=None)


def attempt(start: int, stop: int) -> types.ModuleType:
    if start < 0:
        module = _imp.create_dynamic(SPEC)
        _imp.exec_dynamic(module)
        return module
    arm(start, stop)
    try:
        module = _imp.create_dynamic(SPEC)
        _imp.exec_dynamic(module)
        return module
    finally:
        disarm()


def whole_module_problems(module: types.ModuleType) -> list[str]:
    """What is missing or wrong in an imported module."""
    problems = []
    classes = [name for name, value in vars(module).items() if isinstance(value, type)]
    if classes != list(TREE):
        return [f"classes {classes}"]
    for name, base in TREE.items():
        cls = getattr(module, name)
        expected_base = getattr(module, base, Exception)
        if cls.__bases__ != (expected_base,) or cls.__module__ != "quorim.errors":
            problems.append(f"{name}: bases {cls.__bases__}, module {cls.__module__}")
    if module.__test__ != {} or module.__builtins__ is not builtins:
        problems.append("__test__ or __builtins__")
    if module.RateLimitError.__init__.__defaults__ != (60,):
        problems.append("RateLimitError defaults")
    for name, (args, message) in CALLS.items():
        cls = getattr(module, name)
        error = cls(*args)
        if not str(error).startswith(message) or error.args != (str(error),):
            problems.append(f"{name}{args}: {str(error)!r}")
        if pickle.loads(pickle.dumps(error)).__dict__ != error.__dict__:
            problems.append(f"{name}: pickled copy differs")
        try:
            cls(1, 2, 3, 4, 5)
        except TypeError as failure:
            entries = module_entries(failure)
            if entries != [(f"quorim.errors.{name}.__init__", LINES[name].definition)]:
                problems.append(f"{name}: traceback entries {entries}")
        else:
            problems.append(f"{name} took five arguments")
    return problems


def check_attempt(start: int, stop: int) -> dict[str, Any]:
    """Runs one attempt and everything that must hold after it, in this process."""
    problems: list[str] = []
    try:
        module = attempt(start, stop)
    except BaseException as error:  # noqa: BLE001 - every outcome is classified
        outcome = "failed"
        entries = module_entries(error)
        if type(error) is not MemoryError:
            problems.append(f"raised {type(error).__name__}: {error}")
        if len(entries) > 1 or any(name != "init quorim.errors" or line not in INIT_LINES
                                   for name, line in entries):
            problems.append(f"traceback entries {entries}")
        if "quorim.errors" in sys.modules:
            problems.append("a failed initialisation left its module registered")
        del error
        try:
            module = importlib.import_module("quorim.errors")
        except BaseException as error:  # noqa: BLE001
            problems.append(f"the import after it raised {type(error).__name__}: {error}")
            return {"outcome": outcome, "problems": problems}
    else:
        outcome = "imported"
        if sys.modules.get("quorim.errors") is not module:
            problems.append("the module is not registered as quorim.errors")
        if importlib.import_module("quorim.errors") is not module:
            problems.append("a second import gave another module")
    problems += whole_module_problems(module)
    return {"outcome": outcome, "problems": problems}


OUTCOMES = {10: "imported", 11: "failed"}
PROBLEMS = 12


def run_forked(start: int, stop: int, debugged: bool = False) -> tuple[str, list[str]]:
    """Runs one attempt in a forked copy of this process. The outcome comes back as the exit
    status and only problems through the pipe, so that this process, the template of every
    attempt, does the same little work each time and each copy starts in the same state. A
    debugged copy waits for the debugger before it starts; its outcome is the known interpreter
    fault it crashes in, or a crash."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        status = PROBLEMS
        if debugged:
            os.kill(os.getpid(), signal.SIGSTOP)
        try:
            # A copy that hangs ends with SIGALRM. No watchdog thread: under QEMU's user-mode
            # emulator (the Arm runs) a copy with a second thread now and then crashes in it.
            signal.alarm(60)
            report = check_attempt(start, stop)
            if report["problems"]:
                os.write(write, json.dumps(report["problems"]).encode())
            else:
                status = next(code for code, name in OUTCOMES.items()
                              if name == report["outcome"])
        except BaseException as error:  # noqa: BLE001 - the parent reports it
            os.write(write, json.dumps([f"the check raised {error!r}"]).encode())
        finally:
            os._exit(status)
    os.close(write)
    if debugged:
        os.waitpid(pid, os.WUNTRACED)
        frames = crash_stack(pid)
        os.waitpid(pid, 0)
        os.close(read)
        if frames is None:
            return "crashed", ["crashed, and no debugger can trace a copy to tell a known fault"]
        fault = known_fault(frames)
        return ("interpreter fault", []) if fault else ("crashed", ["crashed under the debugger"])
    _, status = os.waitpid(pid, 0)
    output = os.read(read, 1 << 16)
    os.close(read)
    code = os.waitstatus_to_exitcode(status)
    if code in OUTCOMES:
        return OUTCOMES[code], []
    if code == PROBLEMS:
        return "anomaly", json.loads(output)
    if code < 0 and debugger_available():
        return run_forked(start, stop, debugged=True)
    return "crashed", [f"child ended with exit code {code} (negative: the signal)"]


def main(runs: tuple[int, ...], margin: int) -> dict[str, Any]:
    outcomes = {"imported": 0, "failed": 0, "anomaly": 0, "crashed": 0, "interpreter fault": 0}
    anomalies: list[str] = []

    def record(start: int, stop: int) -> str:
        outcome, problems = run_forked(start, stop)
        outcomes[outcome] += 1
        for problem in problems:
            anomalies.append(f"failing allocations {start + 1} to {stop or 'end'}: {problem}")
        return outcome

    outcome, problems = run_forked(-1, 0)
    if outcome != "imported":
        return {"anomalies": [f"undisturbed import: {outcome} {problems}"]}
    start = clean = 0
    while clean < margin and start < 100000:
        clean = clean + 1 if record(start, 0) == "imported" else 0
        start += 1
    allocations = start - margin
    for run in runs:
        if run:
            for start in range(allocations + margin):
                record(start, start + run)
    return {"allocations": allocations, "attempts": sum(outcomes.values()),
            "outcomes": {kind: count for kind, count in outcomes.items() if count},
            "anomalies": anomalies}


if __name__ == "__main__":
    runs = tuple(int(r) for r in sys.argv[1].split(",")) if len(sys.argv) > 1 else (0, 1)
    margin = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(json.dumps(main(runs, margin)))
