"""Memory-failure sweep of one constructor call, run in a child interpreter.

For each failure pattern ("run" r: r consecutive allocations fail, 0 meaning every one from the
start on) and each start n from 0 to past the last allocation the call makes, the hooks of
`_testcapi.set_nomemory` are armed right before the call and removed right after it, so that no
Python code of the sweep itself runs in between. Every attempt must either give exactly the
outcome of the undisturbed call or raise MemoryError; anything else is recorded as an anomaly.
The whole sweep runs twice, and the second pass must leave the reference counts of the module's
shared objects and of the call's arguments, and the number of allocated memory blocks, as they
were after the first.

Usage: python constructor_sweep.py CASE [RUNS] [MARGIN] [FORM]; prints a JSON report. FORM "init"
makes a class call of the case a direct call of __init__ instead.
"""

from __future__ import annotations

import faulthandler
import gc
import json
import os
import pathlib
import sys
from typing import Any

import _testcapi
import array

sys.path[1:1] = [str(pathlib.Path(__file__).resolve().parents[1])]

import cases  # noqa: E402
import quorim.errors as errors  # noqa: E402
from cases import Call, Raises, Success
from helpers import constructor_name, module_entries  # noqa: E402

faulthandler.enable()

arm = _testcapi.set_nomemory
disarm = _testcapi.remove_mem_hooks


def attempt_unarmed(function, args, kwargs, start, stop):
    return function(*args, **kwargs)


def attempt_positional(function, args, start, stop):
    arm(start, stop)
    try:
        return function(*args)
    finally:
        disarm()


def attempt_keywords(function, args, kwargs, start, stop):
    arm(start, stop)
    try:
        return function(*args, **kwargs)
    finally:
        disarm()


def prepare(call: Call) -> tuple[Any, tuple, dict, Any]:
    """The callable, positional and keyword arguments of one attempt, and the instance that the
    "init" forms initialise (made here, outside the failure window)."""
    cls = call.cls
    if call.form == "class":
        return cls, call.args, call.kwargs, None
    instance = cls.__new__(cls) if call.instance else None
    leading = (instance,) if call.instance else ()
    if call.form == "init":
        return cls.__init__, leading + call.args, call.kwargs, instance
    if call.form == "init_self":
        return cls.__init__, call.args, {"self": instance, **call.kwargs}, instance
    if call.form == "vectorcall":
        return (_testcapi.pyobject_vectorcall,
                (cls.__init__, leading + call.args, call.kwnames), {}, instance)
    raise ValueError(call.form)


def success_problems(call: Call, result: Any, instance: Any) -> list[str]:
    expect = call.expect
    assert isinstance(expect, Success)
    if call.form == "class":
        instance = result
    elif result is not None:
        return [f"__init__ returned {result!r}"]
    problems = []
    if type(instance) is not call.cls:
        return [f"made a {type(instance).__name__}"]
    if type(instance.args) is not tuple or instance.args != (expect.message,):
        problems.append(f"args {instance.args!r}")
    elif type(instance.args[0]) is not str:
        problems.append(f"message of type {type(instance.args[0]).__name__}")
    if str(instance) != expect.message:
        problems.append(f"str() {str(instance)!r}")
    attributes = vars(instance)
    if set(attributes) != set(expect.attributes):
        problems.append(f"attributes {sorted(attributes)}")
    for name, expected in expect.attributes.items():
        if name in attributes and (problem := expected.problem(attributes[name])):
            problems.append(f"{name} {problem}")
    return problems


def classify(call: Call, result: Any, error: BaseException | None, instance: Any,
             armed: bool) -> tuple[str, str | None]:
    """("exact" | "degraded" | "memory", None), or ("anomaly", what was wrong)."""
    expect = call.expect
    name = constructor_name(call.class_name)
    if error is None:
        if isinstance(expect, Raises):
            return "anomaly", f"succeeded instead of raising {expect.type.__name__}"
        problems = success_problems(call, result, instance)
        return ("anomaly", "; ".join(problems)) if problems else ("exact", None)
    entries = tuple(module_entries(error))
    if type(error) is MemoryError and armed:
        wrong = [entry for entry in entries
                 if entry[0] != name or entry[1] not in call.memory_error_lines()]
        if wrong or len(entries) > 1:
            return "anomaly", f"MemoryError with traceback entries {entries}"
        return "memory", None
    if isinstance(expect, Raises) and type(error) is expect.type and str(error) == expect.message:
        if entries == expect.entries:
            return "exact", None
        # A traceback entry is left out when its frame cannot be allocated.
        if armed and entries == ():
            return "degraded", None
        return "anomaly", f"traceback entries {entries}, expected {expect.entries}"
    if (armed and isinstance(expect, Raises) and expect.interpreter_message
            and type(error) is expect.type and error.args == ()):
        return "degraded", None
    return "anomaly", f"raised {type(error).__name__}: {error}"


def run_attempt(call: Call, start: int, stop: int, progress: int | None) -> tuple[str, str | None]:
    if progress is not None:
        os.pwrite(progress, f"{start} {stop}\n".ljust(32).encode(), 0)
    if call.renew is not None:
        call = call.renew()
    function, args, kwargs, instance = prepare(call)
    result = error = None
    try:
        if start < 0:
            result = attempt_unarmed(function, args, kwargs, start, stop)
        elif kwargs:
            result = attempt_keywords(function, args, kwargs, start, stop)
        else:
            result = attempt_positional(function, args, start, stop)
    except BaseException as raised:  # noqa: BLE001 - every outcome is classified
        error = raised
    try:
        return classify(call, result, error, instance, armed=start >= 0)
    finally:
        del result, error, instance, function, args, kwargs


def shared_objects(call: Call) -> dict[str, Any]:
    """The module-level objects a call may touch, and the objects the call passes."""
    objects: dict[str, Any] = {}
    for name, value in vars(errors).items():
        if isinstance(value, type):
            objects[name] = value
            init = value.__dict__.get("__init__")
            if init is not None:
                objects[f"{name}.__init__"] = init
                # Without defaults that is None, shared with the whole interpreter.
                if init.__defaults__ is not None:
                    objects[f"{name}.__init__.__defaults__"] = init.__defaults__
                objects[f"{name}.__init__.__code__"] = init.__code__
                objects[f"{name}.__init__.__annotations__"] = init.__annotations__
    objects["module dict"] = vars(errors)
    for text in TEXTS:
        objects[f"text {text!r}"] = sys.intern(text)
    for i, value in enumerate(call.argument_objects()):
        # Small integers and the singletons are shared with the whole interpreter.
        if value is None or type(value) is bool or (type(value) is int and -5 <= value <= 256):
            continue
        objects[f"argument {i} {value!r:.40}"] = value
    return objects


# Texts the module keeps interned (names and message pieces); the caller's copies are the same
# objects after sys.intern.
TEXTS = ["job_id", "message", "logs", "timeout_seconds", "retry_after", "required", "available",
         "gpu_type", "available_types", "self", "msg", "__init__", "__module__", "__qualname__",
         "super", "quorim.errors", "quorim/errors.py", "str", "int", "int | None", "float", "list",
         "Job ", " failed: ", " timed out after ", " seconds", "Rate limit exceeded. Retry after ",
         " seconds.", "Rate limit exceeded.", "Insufficient credits: need $", ", have $",
         "GPU type '", "' is not available", ". Available: ", ", ",
         "JobFailedError.__init__", "GPUUnavailableError.__init__"]


def reference_counts(values: list[Any], counts: array.array, sign: int) -> None:
    """Adds sign times the reference count of each value to its entry of `counts`."""
    # The type attribute cache holds a reference to each name it has an entry for, until a later
    # lookup takes the entry; emptied, it leaves the counts to the calls.
    sys._clear_type_cache()
    for i in range(len(values)):
        counts[i] += sign * sys.getrefcount(values[i])


KINDS = ("exact", "degraded", "memory", "anomaly")


def sweep(call: Call, runs: tuple[int, ...], margin: int, progress: int | None,
          tally: array.array, anomalies: list[str]) -> None:
    """One pass over every failure pattern. `tally` receives the count of each outcome kind
    (in the order of KINDS) and then the number of allocations the call makes; `anomalies`
    what went wrong. Both are made by the caller, so that a pass itself leaves no new objects
    behind when it finds nothing."""

    def record(start: int, run: int, kind: str, problem: str | None) -> None:
        tally[KINDS.index(kind)] += 1
        if problem is not None:
            anomalies.append(f"run {run}, failing from allocation {start + 1}: {problem}")

    # "All from n on" first: the first n from which `margin` attempts in a row give the exact
    # outcome is one past the last allocation the call makes.
    start = clean = 0
    while clean < margin and start < 20000:
        kind, problem = run_attempt(call, start, 0, progress)
        record(start, 0, kind, problem)
        clean = clean + 1 if kind == "exact" else 0
        start += 1
    tally[len(KINDS)] = start - margin
    for run in runs:
        if run == 0:
            continue
        for start in range(tally[len(KINDS)] + margin):
            kind, problem = run_attempt(call, start, start + run, progress)
            record(start, run, kind, problem)


def main(case_id: str, runs: tuple[int, ...], margin: int, form: str) -> dict[str, Any]:
    call = cases.CASES[case_id]()
    if form == "init" and call.form == "class":
        call.form = "init"
        if call.renew is not None:
            renew = call.renew
            call.renew = lambda: cases.with_form(renew(), "init")
    progress_path = os.environ.get("QUORIM_SWEEP_PROGRESS")
    progress = os.open(progress_path, os.O_WRONLY | os.O_CREAT) if progress_path else None
    report: dict[str, Any] = {"case": case_id}
    # The undisturbed call must give its outcome before any failure is injected.
    kind, problem = run_attempt(call, -1, 0, progress)
    if kind != "exact":
        report["anomalies"] = [f"undisturbed call: {problem}"]
        return report
    gc.collect()
    # No collection may run inside a failure window: it could run finalisers there.
    gc.disable()
    objects = shared_objects(call)
    tally = array.array("q", [0] * (len(KINDS) + 1))
    anomalies: list[str] = []
    sweep(call, runs, margin, progress, tally, anomalies)
    report["allocations"] = tally[len(KINDS)]
    report["attempts"] = sum(tally[:len(KINDS)])
    report["outcomes"] = {kind: tally[i] for i, kind in enumerate(KINDS) if tally[i]}
    report["anomalies"] = anomalies
    # A second pass must leave the module's objects, the arguments and the memory as the first
    # one left them. Its tallies and counts live in arrays made beforehand, so that the pass
    # itself leaves no new block behind when it finds nothing.
    second: list[str] = []
    values = list(objects.values())
    counts = array.array("q", [0] * len(values))
    reference_counts(values, counts, -1)
    blocks = array.array("q", [0, 0])
    gc.collect()
    blocks[0] = sys.getallocatedblocks()
    sweep(call, runs, margin, progress, tally, second)
    gc.collect()
    blocks[1] = sys.getallocatedblocks()
    reference_counts(values, counts, 1)
    anomalies += [f"second pass: {a}" for a in second]
    drift = {name: counts[i] for i, name in enumerate(objects) if counts[i]}
    if drift:
        anomalies.append(f"reference counts drifted over a pass: {drift}")
    # A call made anew for each attempt leaves the interpreter's free lists of containers in
    # another state after each pass, so its block count says nothing.
    if blocks[1] != blocks[0] and not second and call.renew is None:
        anomalies.append(f"allocated blocks changed by {blocks[1] - blocks[0]} over a pass")
    return report


if __name__ == "__main__":
    case = sys.argv[1]
    runs = tuple(int(r) for r in sys.argv[2].split(",")) if len(sys.argv) > 2 else (0, 1)
    margin = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    form = sys.argv[4] if len(sys.argv) > 4 else "as listed"
    print(json.dumps(main(case, runs, margin, form)))
