"""The settings of construction_cases.py, and what the module shows of itself beyond constructions:
instances pickled with every protocol and copied, the class tree, the constructors' signatures and
metadata, the module namespace. Each is observed as construction_cases.py observes a setting.

    python implementation_cases.py CASE    # prints the observations of one case as JSON

The test runs every case once with the compiled module and once with the plain-Python one, in
fresh interpreters, and compares.
"""

from __future__ import annotations

import builtins
import copy
import copyreg
import inspect
import pickle
from typing import Callable

import construction_cases
from construction_cases import Observer, describe, load

# The cases of this file; construction_cases.CASES holds the others.
CASES: dict[str, Callable[[Observer], None]] = {}


def case(function: Callable[[Observer], None]) -> Callable[[Observer], None]:
    CASES[function.__name__] = function
    return function

# Instances of each class, as source text evaluated in the module's namespace.
EXAMPLES = [
    "JobFailedError('job-42', 'CUDA out of memory')",
    "JobFailedError('задача-1', 'сбой 🔥', logs='日志')",
    "JobTimeoutError('job-44', 300)",
    "JobTimeoutError('job-46', 2.9)",
    "JobTimeoutError('job-47', 10**40)",
    "RateLimitError()",
    "RateLimitError(None)",
    "RateLimitError(True)",
    "InsufficientCreditsError(12.5, 3.25)",
    "InsufficientCreditsError(10, True)",
    "InsufficientCreditsError(float('inf'), -0.0)",
    "GPUUnavailableError('H100')",
    "GPUUnavailableError('H100', ['A100', 'L4'])",
    "QuorimError()",
    "InvalidAPIKeyError('key revoked', 401)",
    "QuotaExceededError('monthly quota', {'limit': 100})",
]


def round_trips() -> dict[str, Callable[[BaseException], BaseException]]:
    trips: dict[str, Callable[[BaseException], BaseException]] = {
        f"pickle {protocol}": (lambda p: lambda e: pickle.loads(pickle.dumps(e, p)))(protocol)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1)}
    trips["copy"] = copy.copy
    trips["deepcopy"] = copy.deepcopy
    return trips


@case
def pickled_and_copied(o: Observer) -> None:
    errors = load()
    for source in EXAMPLES:
        instance = eval(source, vars(errors))  # noqa: S307 - the test's own text
        for label, trip in round_trips().items():
            o.observe(f"{source} {label}", trip, instance)
        reduce = copyreg.dispatch_table.get(type(instance))
        o.note(f"{source} has a reduction", reduce is not None)
        if reduce is not None:
            o.observe(f"{source} reduced", reduce, instance)


def signature_of(callable_) -> str:
    try:
        return str(inspect.signature(callable_))
    except ValueError as error:
        return f"ValueError: {error}"


def constructor_facts(init) -> dict:
    code = init.__code__
    return {
        "signature": str(inspect.signature(init)),
        "name": init.__name__, "qualname": init.__qualname__, "module": init.__module__,
        "doc": init.__doc__, "defaults": describe(init.__defaults__),
        "kwdefaults": describe(init.__kwdefaults__), "annotations": describe(init.__annotations__),
        "code": {field: describe(getattr(code, field)) for field in (
            "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames",
            "co_firstlineno", "co_name", "co_flags", "co_freevars", "co_filename")},
        "closure": describe(init.__closure__),
        "type": type(init).__name__,
        "read from an instance": type(init.__get__(object(), object)).__name__,
    }


@case
def classes_and_constructors(o: Observer) -> None:
    errors = load()
    for name, cls in vars(errors).items():
        if not isinstance(cls, type) or name.startswith("_"):
            continue
        o.note(f"class {name}", {
            "qualname": cls.__qualname__, "module": cls.__module__, "doc": cls.__doc__,
            "bases": describe(cls.__bases__), "mro": describe(cls.__mro__),
            "namespace": sorted(vars(cls)), "signature": signature_of(cls),
            "subclass of": [other for other, value in vars(errors).items()
                            if isinstance(value, type) and not other.startswith("_")
                            and issubclass(cls, value)]})
        if "__init__" in vars(cls):
            o.note(f"{name}.__init__", constructor_facts(cls.__init__))
    o.note("module namespace", sorted(vars(errors)))
    o.note("module", {"name": errors.__name__, "doc": errors.__doc__,
                      "file": errors.__file__.rsplit(".", 1)[-1],
                      "builtins is the module": errors.__builtins__ is builtins,
                      "__test__": describe(errors.__test__)})
    reduce = copyreg.dispatch_table[errors.JobFailedError]
    o.note("reduction", {"type": type(reduce).__name__, "name": reduce.__name__,
                         "module": getattr(reduce, "__module__", None)})


if __name__ == "__main__":
    construction_cases.CASES.update(CASES)
    construction_cases.main()
