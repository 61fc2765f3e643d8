"""Reference and memory leak check of every constructor path, run in a child interpreter.

Each operation (a succeeding or failing constructor call of every case the sweeps use, attribute
reads, str() and repr(), raising and catching, a second __init__, pickling, the import of a fresh
copy of the module) is warmed up, then run for several rounds. The number of allocated memory
blocks, and on a debug build of the interpreter the total of all reference counts, must not grow
in every round; over all rounds, the reference counts of the module's shared objects (classes,
constructor functions, default tuples, interned names, the integer 60, `super`) must not change.

Shared objects that are immortal (from 3.12) keep one fixed count whatever references are taken
or dropped: the report names them, as their counts prove nothing.

Usage: python leak_check.py [ROUNDS] [CALLS]; prints a JSON report of the measures taken, the
shared objects whose count does not move, and the operations that leak.
"""

from __future__ import annotations

import array
import gc
import importlib
import json
import pathlib
import pickle
import sys
import traceback
from typing import Any, Callable

sys.path[1:1] = [str(pathlib.Path(__file__).resolve().parents[1])]

import cases  # noqa: E402
import quorim.errors as errors  # noqa: E402
from constructor_sweep import TEXTS, prepare  # noqa: E402


# The sum of all reference counts, kept by debug builds only.
total_references: Callable[[], int] | None = getattr(sys, "gettotalrefcount", None)


def case_operation(case_id: str) -> Callable[[], None]:
    call = cases.CASES[case_id]()

    def operation() -> None:
        function, args, kwargs, _ = prepare(call)
        try:
            function(*args, **kwargs)
        except (TypeError, ValueError, OverflowError):
            pass

    return operation


def sample_instances() -> list[BaseException]:
    return [errors.JobFailedError("j", "m", "l"), errors.JobTimeoutError("j", 9),
            errors.RateLimitError(), errors.RateLimitError(None),
            errors.InsufficientCreditsError(1, 2), errors.GPUUnavailableError("A", ["B", "C"]),
            errors.GPUUnavailableError("A"), errors.NetworkError("down", 3)]


def reads() -> None:
    for error in SAMPLES:
        for name in ("job_id", "logs", "timeout_seconds", "retry_after", "required", "available",
                     "gpu_type", "available_types", "args", "message", "__dict__"):
            getattr(error, name, None)


def texts() -> None:
    for error in SAMPLES:
        str(error)
        repr(error)


def raise_and_catch() -> None:
    for error in sample_instances():
        try:
            raise error
        except errors.QuorimError as caught:
            caught.__traceback__ = None


def reinitialise() -> None:
    error = errors.JobFailedError("j", "m")
    error.__init__("k", "n", logs="l")
    error = errors.GPUUnavailableError("A", ["B"])
    error.__init__("Ä", [])


def failing_with_traceback() -> None:
    try:
        errors.GPUUnavailableError("a", ["b", 2])
    except TypeError as error:
        traceback.format_exception(type(error), error, error.__traceback__)


def pickled() -> None:
    for error in SAMPLES:
        pickle.loads(pickle.dumps(error))


def reimported() -> None:
    # The module is made once per process: an import after its registry entry is gone gives back
    # the module object that exists, with nothing built anew.
    del sys.modules["quorim.errors"]
    module = importlib.import_module("quorim.errors")
    if module is not errors:
        raise RuntimeError("importing quorim.errors again made a second module")


SAMPLES = sample_instances()
OPERATIONS: dict[str, Callable[[], None]] = {
    **{f"call {case}": case_operation(case) for case in cases.CASES},
    "attribute reads": reads, "str and repr": texts, "raise and catch": raise_and_catch,
    "second __init__": reinitialise, "failure with a formatted traceback": failing_with_traceback,
    "pickle round trip": pickled, "import of a fresh copy": reimported,
}


def shared_objects() -> dict[str, Any]:
    objects: dict[str, Any] = {"module dict": vars(errors), "int 60": 60, "super": super}
    for name, value in vars(errors).items():
        if isinstance(value, type):
            objects[name] = value
            init = value.__dict__.get("__init__")
            if init is not None:
                for attribute in ("__defaults__", "__code__", "__annotations__"):
                    if getattr(init, attribute) is not None:
                        objects[f"{name}.__init__.{attribute}"] = getattr(init, attribute)
                objects[f"{name}.__init__"] = init
    for text in TEXTS:
        objects[f"text {text!r}"] = sys.intern(text)
    return objects


def uncounted(names: list[str], values: list[Any]) -> list[str]:
    """The shared objects whose count does not move when a reference is taken: immortal ones."""
    found = []
    for name, value in zip(names, values):
        count = sys.getrefcount(value)
        holder = [value]
        if sys.getrefcount(value) == count:
            found.append(name)
        del holder
    return found


def settle() -> None:
    # The type attribute cache holds a reference to each name it has an entry for, until a later
    # lookup takes the entry: interned names would count, and may stay allocated, depending on
    # which lookups came last. Emptied, it leaves counts and blocks to the operation.
    sys._clear_type_cache()
    gc.collect()


def add_counts(values: list[Any], counts: array.array, sign: int) -> None:
    settle()
    for i in range(len(values)):
        counts[i] += sign * sys.getrefcount(values[i])


def check(operation: Callable[[], None], rounds: int, calls: int, names: list[str],
          values: list[Any]) -> dict[str, Any] | None:
    for _ in range(calls):
        operation()
    # Counts go into arrays made beforehand, so that measuring leaves no object behind.
    blocks_before = array.array("q", [0] * rounds)
    blocks_after = array.array("q", [0] * rounds)
    references_before = array.array("q", [0] * rounds)
    references_after = array.array("q", [0] * rounds)
    counts = array.array("q", [0] * len(values))
    add_counts(values, counts, -1)
    for r in range(rounds):
        settle()
        blocks_before[r] = sys.getallocatedblocks()
        if total_references is not None:
            references_before[r] = total_references()
        for _ in range(calls):
            operation()
        settle()
        blocks_after[r] = sys.getallocatedblocks()
        if total_references is not None:
            references_after[r] = total_references()
    add_counts(values, counts, 1)
    drift = {names[i]: counts[i] for i in range(len(values)) if counts[i]}
    blocks = [blocks_after[r] - blocks_before[r] for r in range(rounds)]
    references = [references_after[r] - references_before[r] for r in range(rounds)]
    # Caches of the interpreter and of the standard library (pickle, linecache, the import
    # system's) settle during the first rounds; a leak of the operation grows in every round.
    if drift or all(delta > 0 for delta in blocks) or all(delta > 0 for delta in references):
        found: dict[str, Any] = {"blocks per round": blocks, "reference drift": drift}
        if total_references is not None:
            found["references per round"] = references
        return found
    return None


def main(rounds: int, calls: int) -> dict[str, Any]:
    objects = shared_objects()
    names, values = list(objects), list(objects.values())
    leaks = {}
    for name, operation in OPERATIONS.items():
        # A finding counts when it comes back on every try: a warming cache does not.
        found = None
        for _ in range(3):
            found = check(operation, rounds, calls, names, values)
            if found is None:
                break
        if found is not None:
            leaks[name] = found
    measures = ["allocated blocks", "shared reference counts"]
    if total_references is not None:
        measures.append("total reference count")
    return {"operations": len(OPERATIONS), "calls": rounds * calls, "measures": measures,
            "shared": names, "uncounted": uncounted(names, values), "leaks": leaks}


if __name__ == "__main__":
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    print(json.dumps(main(rounds, calls)))
