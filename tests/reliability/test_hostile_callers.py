"""Hostile callers: constructors run on foreign objects, twice, through subclasses whose attribute
hooks misbehave, with keyword names and values of odd str, list and number subclasses, near the
recursion limit, from eight threads at once and next to a second interpreter. Each gives a clean
exception or a correct result."""

from __future__ import annotations

import gc
import sys
import warnings

import pytest

import quorim.errors as errors
from body_fixtures import COMPACT, LEGACY, representation
from cases import billing_tail, legacy
from helpers import constructor_name, module_entries, run_ok
from implementation import COMPILED
from lines import CONSTRUCTOR_LINES, LINES
from versions import CPYTHON, CPYTHON_ONLY, LEGACY_STRINGS, SUPER_REFUSAL, load_testcapi

# One successful call per constructor (the branch with a retry time for RateLimitError) and its
# message.
CALLS = {
    "JobFailedError": (("j", "m"), "Job j failed: m"),
    "JobTimeoutError": (("j", 5), "Job j timed out after 5 seconds"),
    "RateLimitError": ((30,), "Rate limit exceeded. Retry after 30 seconds."),
    "InsufficientCreditsError": ((1, 2.5), "Insufficient credits: need $1.00, have $2.50"),
    "GPUUnavailableError": (("H100", ["A100"]),
                            "GPU type 'H100' is not available. Available: A100"),
}


def first_store_line(name: str) -> int:
    return next(iter(LINES[name].stores.values()))


def binding_entries(name: str) -> list[tuple[str, int]]:
    """The entries of a failure in argument binding: one, at the constructor's definition."""
    return [(constructor_name(name), LINES[name].definition)]


def assert_binding_entries(error: BaseException, name: str) -> None:
    """The compiled module's entries of a binding failure; the plain module's are the frames of
    its first statement and of the functions that statement calls."""
    if COMPILED:
        assert entries_of(error) == binding_entries(name)


def raised(function, *args) -> BaseException:
    """The exception that calling `function` raises. Calls with keywords of odd str subclasses go
    through a lambda: a Python function would compare them with its own parameter names."""
    with pytest.raises(BaseException) as info:
        function(*args)
    return info.value


def entries_of(error: BaseException) -> list[tuple[str, int]]:
    return module_entries(error)


# --- __init__ on objects of other types, and twice ---------------------------------------------


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("target", [object(), 7, None, "text"],
                         ids=["object", "int", "None", "str"])
def test_init_on_an_object_without_attributes(name, target):
    args, _ = CALLS[name]
    cls = getattr(errors, name)
    error = raised(cls.__init__, target, *args)
    assert type(error) is AttributeError
    assert entries_of(error) == [(constructor_name(name), first_store_line(name))]


@pytest.mark.parametrize("name", CALLS)
def test_init_on_an_unrelated_exception_stores_then_refuses_super(name):
    args, _ = CALLS[name]
    cls = getattr(errors, name)
    target = ValueError("original")
    error = raised(cls.__init__, target, *args)
    assert type(error) is TypeError
    # The refusal is the interpreter's own.
    assert str(error) == SUPER_REFUSAL.format(obj="ValueError", type=name)
    assert entries_of(error) == [(constructor_name(name), LINES[name].init)]
    assert target.args == ("original",)
    assert set(vars(target)) == set(LINES[name].stores)


@pytest.mark.parametrize("name", CALLS)
def test_init_on_a_subclass_object_sets_class_attributes_and_fails_cleanly(name):
    args, _ = CALLS[name]
    cls = getattr(errors, name)
    subclass = type("Sub", (cls,), {})
    error = raised(cls.__init__, subclass, *args)
    # super(cls, subclass) is the unbound form: the inherited __init__, Exception's, gets the
    # message as its instance and refuses it.
    assert type(error) is TypeError
    assert str(error) == str(raised(Exception.__init__, "message"))
    assert entries_of(error) == [(constructor_name(name), LINES[name].init)]
    assert set(LINES[name].stores) <= set(vars(subclass))


@pytest.mark.parametrize("first,second,expected", [
    (("JobFailedError", ("a", "b", "c")), ("d", "é"),
     ("Job d failed: é", {"job_id": "d", "logs": ""})),
    (("JobTimeoutError", ("a", 1)), ("b", 2.5), ("Job b timed out after 2 seconds",
                                                  {"job_id": "b", "timeout_seconds": 2})),
    (("RateLimitError", (5,)), (None,), ("Rate limit exceeded.", {"retry_after": None})),
    (("InsufficientCreditsError", (1, 2)), (3, 4), (
        "Insufficient credits: need $3.00, have $4.00{tail}", {"required": 3.0, "available": 4.0})),
    (("GPUUnavailableError", ("A", ["B", "C"])), ("中",), (
        "GPU type '中' is not available", {"gpu_type": "中", "available_types": []})),
])
def test_second_init_replaces_attributes_and_message(first, second, expected):
    name, args = first
    error = getattr(errors, name)(*args)
    assert error.__init__(*second) is None
    message, attributes = expected
    assert error.args == (message.format(tail=billing_tail()),)
    assert vars(error) == attributes


# --- Subclasses with misbehaving attribute hooks ----------------------------------------------


@pytest.mark.parametrize("name,attribute,line",
                         [(name, attribute, line) for name in CALLS
                          for attribute, line in LINES[name].stores.items()])
def test_setattr_that_raises(name, attribute, line):
    class Refusing(getattr(errors, name)):
        def __setattr__(self, key, value):
            if key == attribute:
                raise LookupError(f"no {key}")
            super().__setattr__(key, value)

    error = raised(Refusing, *CALLS[name][0])
    assert type(error) is LookupError and str(error) == f"no {attribute}"
    assert entries_of(error) == [(constructor_name(name), line)]


@pytest.mark.parametrize("name", CALLS)
def test_setattr_that_returns_odd_values_or_stores_something_else(name):
    class Odd(getattr(errors, name)):
        def __setattr__(self, key, value):
            super().__setattr__(key, ("replaced", value))
            return NotImplemented

    args, message = CALLS[name]
    if name == "GPUUnavailableError":
        # Its message lists what reading the attribute back gives: here a pair, not names.
        error = raised(Odd, *args)
        assert type(error) is TypeError and str(error).startswith("sequence item 1")
        assert entries_of(error) == [(constructor_name(name), LINES[name].listing)]
        return
    error = Odd(*args)
    assert str(error).startswith(message)
    assert all(value[0] == "replaced" for value in vars(error).values())


def test_setattr_that_reenters_the_constructor():
    class Reentrant(errors.JobFailedError):
        depth = 0

        def __setattr__(self, key, value):
            if key == "job_id" and type(self).depth == 0:
                type(self).depth += 1
                self.__init__("inner", "inner message", "inner logs")
            super().__setattr__(key, value)

    error = Reentrant("outer", "outer message")
    assert error.args == ("Job outer failed: outer message",)
    assert vars(error) == {"job_id": "outer", "logs": ""}


def test_setattr_that_recurses_without_end_gives_recursion_error():
    class Recursing(errors.GPUUnavailableError):
        def __setattr__(self, key, value):
            self.__init__("again")

    error = raised(Recursing, "A100")
    assert type(error) is RecursionError


class Falsy:
    def __bool__(self):
        return False


class BadBool:
    def __bool__(self):
        raise ArithmeticError("no truth")


class NotABool:
    def __bool__(self):
        return 2


GPU_LINES = LINES["GPUUnavailableError"]


def read_back(values):
    """A GPUUnavailableError subclass whose reads of available_types return `values` in turn
    (an exception is raised instead); callables are called to make the value."""
    class ReadBack(errors.GPUUnavailableError):
        def __getattribute__(self, key):
            if key == "available_types":
                value = values.pop(0)
                if isinstance(value, BaseException):
                    raise value
                return value() if callable(value) else value
            return super().__getattribute__(key)
    return ReadBack


@pytest.mark.parametrize("reads,outcome", [
    # A new list at each read, held by nobody else: the body must keep its own reference.
    ([lambda: ["X", "Y"], lambda: ["X", "Y"]], "GPU type 'A' is not available. Available: X, Y"),
    ([lambda: [], None], "GPU type 'A' is not available"),
    ([Falsy, None], "GPU type 'A' is not available"),
    (["ab", "ab"], "GPU type 'A' is not available. Available: a, b"),
    ([("T",), lambda: (t for t in ["G", "H"])], "GPU type 'A' is not available. Available: G, H"),
    ([["Z"], lambda: [sys.intern("Ü"), "€"]],
     "GPU type 'A' is not available. Available: Ü, €"),
    ([KeyError("first read")], (KeyError, GPU_LINES.read_back)),
    ([["Z"], KeyError("second read")], (KeyError, GPU_LINES.listing)),
    ([BadBool], (ArithmeticError, GPU_LINES.read_back)),
    ([NotABool], (TypeError, GPU_LINES.read_back)),
    ([5, 5], (TypeError, GPU_LINES.listing)),
    ([["Z"], [b"bytes"]], (TypeError, GPU_LINES.listing)),
])
def test_getattribute_that_returns_odd_values(reads, outcome):
    cls = read_back(list(reads))
    if isinstance(outcome, str):
        error = cls("A", ["caller's"])
        assert error.args == (outcome,)
        return
    error = raised(cls, "A", ["caller's"])
    assert type(error) is outcome[0]
    assert entries_of(error) == [(constructor_name("GPUUnavailableError"), outcome[1])]


def test_getattribute_returning_a_fresh_list_every_time_leaves_it_whole():
    cls = read_back([lambda: ["X" * 50] * 3 for _ in range(4)])
    for _ in range(2):
        error = cls("A")
        gc.collect()
        assert str(error).endswith(", ".join(["X" * 50] * 3))


# --- Odd str, list and number subclasses ----------------------------------------------------


class RaisingEq(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise ZeroDivisionError("compare")


class AlwaysEqual(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return True


class NeverEqual(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return False


class NotImplementedEq(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return NotImplemented


class EqReturnsBadBool(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return BadBool()


# Keys of a str subclass with an equality of its own: the plain module's calls are bound by the
# interpreter, which compares such keys with the parameter names by rules of its own (PyPy by
# their text alone) and words its refusals itself.
@pytest.mark.compiled
def test_keyword_whose_comparison_raises():
    error = raised(lambda: errors.JobFailedError("j", **{RaisingEq("message"): "m"}))
    assert type(error) is ZeroDivisionError
    assert entries_of(error) == binding_entries("JobFailedError")


@pytest.mark.compiled
def test_keyword_whose_comparison_result_cannot_be_tested():
    error = raised(lambda: errors.RateLimitError(**{EqReturnsBadBool("retry_after"): 1}))
    assert type(error) is ArithmeticError
    assert entries_of(error) == binding_entries("RateLimitError")


@pytest.mark.compiled
def test_keyword_equal_to_everything_takes_the_first_open_parameter():
    error = errors.JobFailedError("j", **{AlwaysEqual("anything"): "m"})
    assert error.args == ("Job j failed: m",) and error.logs == ""


@pytest.mark.compiled
def test_keyword_equal_to_everything_after_all_positions_is_a_repeat():
    error = raised(lambda: errors.JobTimeoutError("j", 5, **{AlwaysEqual("x"): 1}))
    assert str(error) == "__init__() got multiple values for keyword argument 'x'"


@pytest.mark.compiled
def test_keyword_equal_to_nothing_is_unexpected():
    error = raised(lambda: errors.JobFailedError("j", **{NeverEqual("message"): "m"}))
    assert str(error) == "__init__() got an unexpected keyword argument 'message'"


def test_keyword_comparison_not_implemented_falls_back_to_the_text():
    error = errors.GPUUnavailableError(**{NotImplementedEq("gpu_type"): "A"})
    assert str(error) == "GPU type 'A' is not available"


def test_keyword_built_at_run_time_binds_by_content():
    name = "".join(["time", "out_", "seconds"])
    assert name is not sys.intern("timeout_seconds")
    error = errors.JobTimeoutError("j", **{name: 3})
    assert error.timeout_seconds == 3


def test_legacy_strings_as_arguments_and_keyword_names():
    _testcapi = load_testcapi()
    if _testcapi is None:
        pytest.skip(CPYTHON_ONLY)

    # Without legacy strings the same calls get ordinary strings of the same text, made at run
    # time, and must give the same results.
    strings = [legacy(text) for text in ["jöb", "m€ssage", "l", "A", "Ä", "🚀", "logs"]]
    assert {representation(text) for text in strings} == {LEGACY if LEGACY_STRINGS else COMPACT}
    job_id, message, logs, gpu_type, *types, name = strings
    error = errors.JobFailedError(job_id, message, logs=logs)
    assert error.args == ("Job jöb failed: m€ssage",) and error.logs == "l"
    error = errors.GPUUnavailableError(gpu_type, types)
    assert error.args == ("GPU type 'A' is not available. Available: Ä, 🚀",)
    instance = errors.JobFailedError.__new__(errors.JobFailedError)
    _testcapi.pyobject_vectorcall(errors.JobFailedError.__init__,
                                  (instance, "j", "m", "l"), (name,))
    assert instance.logs == "l"


@pytest.mark.compiled
def test_a_names_tuple_that_repeats_a_name_is_refused_cleanly():
    import _testcapi

    instance = errors.JobFailedError.__new__(errors.JobFailedError)
    error = raised(_testcapi.pyobject_vectorcall, errors.JobFailedError.__init__,
                   (instance, "j", "m", "l"), ("message", "message"))
    assert type(error) is TypeError
    assert entries_of(error) == binding_entries("JobFailedError")


class Watched(list):
    """A list subclass whose methods record that they ran."""
    calls: list[str] = []

    def __iter__(self):
        Watched.calls.append("__iter__")
        return super().__iter__()

    def __len__(self):
        Watched.calls.append("__len__")
        return 0

    def __eq__(self, other):
        Watched.calls.append("__eq__")
        return True

    __hash__ = None


class WatchedText(str):
    def __str__(self):
        Watched.calls.append("__str__")
        return "other"

    def __format__(self, spec):
        Watched.calls.append("__format__")
        return "other"

    def __hash__(self):
        raise AssertionError("hashed")


def test_subclass_arguments_are_refused_without_running_their_methods():
    Watched.calls = []
    error = raised(errors.GPUUnavailableError, "A", Watched(["B"]))
    assert type(error) is TypeError and "expected list, got Watched" in str(error)
    error = raised(errors.JobFailedError, WatchedText("j"), "m")
    assert type(error) is TypeError and "expected str, got WatchedText" in str(error)
    assert Watched.calls == []


def test_subclass_items_are_joined_by_their_text_alone():
    Watched.calls = []
    error = errors.GPUUnavailableError("A", [WatchedText("B"), WatchedText("")])
    assert error.args == ("GPU type 'A' is not available. Available: B, ",)
    assert Watched.calls == []


class OddInt(int):
    def __int__(self):
        return 7


class RaisingInt(int):
    def __int__(self):
        raise OSError("no int")


class BoolInt:
    def __int__(self):
        return True


class FloatSub(float):
    pass


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class HugeIndex:
    def __index__(self):
        return 10**400


@pytest.mark.parametrize("call,outcome", [
    (lambda: errors.JobTimeoutError("j", OddInt(3)), "Job j timed out after 7 seconds"),
    (lambda: errors.RateLimitError(OddInt(0)), "Rate limit exceeded. Retry after 7 seconds."),
    (lambda: errors.JobTimeoutError("j", RaisingInt(3)),
     (OSError, "JobTimeoutError", "definition")),
    (lambda: errors.JobTimeoutError("j", 10**5000), (ValueError, "JobTimeoutError", "message")),
    (lambda: errors.RateLimitError(-10**5000), (ValueError, "RateLimitError", "message")),
    (lambda: errors.InsufficientCreditsError(FloatLike("1"), 2),
     (TypeError, "InsufficientCreditsError", "definition")),
    (lambda: errors.InsufficientCreditsError(1, FloatLike(OSError)),
     (TypeError, "InsufficientCreditsError", "definition")),
    (lambda: errors.InsufficientCreditsError(HugeIndex(), 1),
     (OverflowError, "InsufficientCreditsError", "definition")),
    (lambda: errors.InsufficientCreditsError(FloatSub(1.5), FloatLike(2.5)),
     "Insufficient credits: need $1.50, have $2.50"),
])
def test_number_arguments_with_odd_conversions(call, outcome):
    if isinstance(outcome, str):
        assert str(call()).startswith(outcome)
        return
    error_type, name, step = outcome
    error = raised(call)
    assert type(error) is error_type
    if step == "definition":
        assert_binding_entries(error, name)
    else:
        assert entries_of(error) == [(constructor_name(name), getattr(LINES[name], step))]


@pytest.mark.parametrize("call,name", [
    (lambda: errors.JobTimeoutError("j", BoolInt()), "JobTimeoutError"),
    (lambda: errors.InsufficientCreditsError(FloatLike(FloatSub(1.0)), 1),
     "InsufficientCreditsError"),
])
def test_deprecated_conversion_results_raise_when_warnings_are_errors(call, name):
    # Conversions are part of argument binding, so the entry names the definition line.
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        error = raised(call)
    assert type(error) is DeprecationWarning
    assert_binding_entries(error, name)


# --- Recursion limit, threads, a second interpreter -------------------------------------------

RECURSION = '''
import sys
import quorim.errors as e

def build():
    results = [
        str(e.JobFailedError("j", "m")), str(e.JobTimeoutError("j", 2.5)),
        str(e.RateLimitError()), str(e.InsufficientCreditsError(1, 2))[:44],
        str(e.GPUUnavailableError("A", ["B"])),
    ]
    assert results == ["Job j failed: m", "Job j timed out after 2 seconds",
                       "Rate limit exceeded. Retry after 60 seconds.",
                       "Insufficient credits: need $1.00, have $2.00",
                       "GPU type 'A' is not available. Available: B"], results
    for cls in (e.JobFailedError, e.GPUUnavailableError):
        try:
            cls()
        except TypeError:
            pass
    try:
        e.JobFailedError("j", **{Raising("message"): "m"})
    except RecursionError:
        pass

class Raising(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        return self == other  # recurses until the limit

def at_depth(depth):
    if depth:
        return at_depth(depth - 1)
    build()

sys.setrecursionlimit(150)
outcomes = set()
for depth in range(40, 160):
    try:
        at_depth(depth)
        outcomes.add("built")
    except RecursionError:
        outcomes.add("RecursionError")
sys.setrecursionlimit(1000)
build()
print(sorted(outcomes))
'''


@pytest.mark.skipif(not CPYTHON, reason="this interpreter's recursion limit is no count of frames "
                    "(PyPy lets about 250 through a limit of 150)")
def test_calls_near_the_recursion_limit():
    assert run_ok(RECURSION).split() == ["['RecursionError',", "'built']"]


THREADS = '''
import sys, threading, time
import quorim.errors as e

class Yielding(e.JobFailedError):
    def __setattr__(self, key, value):
        time.sleep(0)
        super().__setattr__(key, value)

EXPECTED = {
    "JobFailedError": (("j", "m", "l"), "Job j failed: m"),
    "JobTimeoutError": (("j", 5), "Job j timed out after 5 seconds"),
    "RateLimitError": ((None,), "Rate limit exceeded."),
    "InsufficientCreditsError": ((1, 2), "Insufficient credits: need $1.00, have $2.00"),
    "GPUUnavailableError": (("A", ["B", "C"]), "GPU type 'A' is not available. Available: B, C"),
}
problems = []

def work(seed):
    for i in range(300):
        for name, value in vars(e).items():
            if not isinstance(value, type):
                continue
            args, message = EXPECTED.get(name, ((f"{name} {seed}", i), None))
            error = value(*args)
            if message is not None and not str(error).startswith(message):
                problems.append((name, str(error)))
            if message is None and error.args != args:
                problems.append((name, error.args))
            if message is not None:
                try:
                    value(*args, *args, *args)
                except TypeError as failure:
                    tb = failure.__traceback__
                    while tb.tb_next is not None:
                        tb = tb.tb_next
                    if tb.tb_frame.f_code.co_name != f"INNERMOST":
                        problems.append((name, tb.tb_frame.f_code.co_name))
        if str(Yielding("y", str(i))) != f"Job y failed: {i}":
            problems.append(("Yielding", i))

sys.setswitchinterval(1e-6)
threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(problems[:5])
'''


def test_eight_threads_construct_all_classes_at_once():
    # A wrong call's innermost frame: the constructor's entry, or in plain Python the caller's
    # own, the interpreter refusing the call before the constructor's frame exists.
    innermost = "quorim.errors.{name}.__init__" if COMPILED else "work"
    assert run_ok(THREADS.replace("INNERMOST", innermost)).strip() == "[]"


SUBINTERPRETER_AFTER = '''
import os, _testcapi
import quorim.errors as e
read, write = os.pipe()
status = _testcapi.run_in_subinterp(f"""
import os
try:
    import quorim.errors
    outcome = "imported"
except ImportError as error:
    outcome = "ImportError: " + str(error)
os.write({write}, outcome.encode())
""")
os.close(write)
print(status, os.read(read, 1000).decode())
assert str(e.JobFailedError("j", "m")) == "Job j failed: m"
try:
    e.GPUUnavailableError()
except TypeError as error:
    name = error.__traceback__.tb_next.tb_frame.f_code.co_name
    assert name == "quorim.errors.GPUUnavailableError.__init__", name
'''

SUBINTERPRETER_FIRST = '''
import os, _testcapi
status = _testcapi.run_in_subinterp("""
import quorim.errors as e
assert str(e.JobFailedError("j", "m")) == "Job j failed: m"
try:
    e.JobTimeoutError("j")
except TypeError:
    pass
""")
try:
    import quorim.errors
    print(status, "imported")
except ImportError as error:
    print(status, "ImportError:", error)
'''

BOUND = ("ImportError: Interpreter change detected - this module can only be loaded into one "
         "interpreter per process.")


@pytest.mark.compiled
def test_second_interpreter_after_the_main_one_is_refused():
    assert run_ok(SUBINTERPRETER_AFTER).strip() == f"0 {BOUND}"


@pytest.mark.compiled
def test_main_interpreter_after_a_finished_second_one_is_refused():
    assert run_ok(SUBINTERPRETER_FIRST).strip() == f"0 {BOUND}"


def test_module_still_whole_after_the_hostile_calls():
    assert str(errors.JobFailedError("j", "m")) == "Job j failed: m"
    assert errors.RateLimitError.__init__.__defaults__ == (60,)
    for name in CONSTRUCTOR_LINES:
        error = raised(getattr(errors, name), 1, 2, 3, 4, 5)
        assert type(error) is TypeError
        assert_binding_entries(error, name)


REBOUND = '''
import builtins, gc
import quorim.errors as errors

# The class loses its constructor while the constructor runs: the caller's reference keeps the
# function, and with it the owning class, alive to the end of the call.
cls = errors.JobFailedError
class Deleting(cls):
    def __setattr__(self, key, value):
        if key == "logs" and "__init__" in vars(cls):
            del cls.__init__
            gc.collect()
        super().__setattr__(key, value)
error = Deleting("j", "m")
assert error.args == ("Job j failed: m",) and vars(error) == {"job_id": "j", "logs": ""}
assert cls("a", "b").args == ("a", "b")

# The module keeps the super it found at import.
builtins.super = None
assert str(errors.RateLimitError(5)) == "Rate limit exceeded. Retry after 5 seconds."
'''

NAMESPACE_CLEARED = '''
import quorim.errors as errors

# Traceback entries need nothing from the module namespace.
namespace = vars(errors)
gpu = namespace["GPUUnavailableError"]
namespace.clear()
try:
    gpu()
except TypeError as failure:
    tb = failure.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    print(tb.tb_frame.f_code.co_name, tb.tb_lineno)
'''


def test_constructor_deleted_and_super_rebound_meanwhile():
    run_ok(REBOUND)


# The plain module's constructors look the functions they call up in the namespace at each call.
@pytest.mark.compiled
def test_namespace_cleared_leaves_the_entries_whole():
    assert run_ok(NAMESPACE_CLEARED).split() == ["quorim.errors.GPUUnavailableError.__init__",
                                                 str(LINES["GPUUnavailableError"].definition)]
