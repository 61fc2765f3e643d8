"""Constructor argument binding: counts, keywords, defaults, conversions and exact-type tests of
the five parameterised constructors, checked call form by call form, against a model of the
binding rules, and for leaks.

The plain-Python module leaves the mapping of a call onto the parameters to the interpreter, with
its own messages for a wrong call and its own rules for keys of str subclasses: those tests are
the compiled module's. The conversions and exact-type tests are the module's own in both."""

from __future__ import annotations

import _random
import array
import collections
import ctypes
import gc
import operator
import os
import sys
import time
from dataclasses import dataclass
from decimal import Decimal
from fractions import Fraction
from typing import Any, Callable

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorim.errors as errors
from helpers import constructor_name, module_entries
from implementation import COMPILED, PLAIN
from lines import LINES
from versions import (CPYTHON, CPYTHON_ONLY, TypeHead, conversion_error, formatted_with_precision,
                      type_name)

JobFailedError = errors.JobFailedError
JobTimeoutError = errors.JobTimeoutError
RateLimitError = errors.RateLimitError
InsufficientCreditsError = errors.InsufficientCreditsError
GPUUnavailableError = errors.GPUUnavailableError

SUBCLASS_NOTE = (
    "Constructor arguments are typed from their annotations more strictly than PEP 484 asks: "
    "subclasses of built-in types are rejected. Build quorim with "
    "QUORIM_STRICT_ARGUMENT_TYPES=OFF to accept them.")
# The billing address is chosen when the module is built; binding has no say in it.
BILLING_TAIL = str(InsufficientCreditsError(0.0, 0.0)).removeprefix(
    "Insufficient credits: need $0.00, have $0.00")
assert BILLING_TAIL.startswith(". Add credits at https://")

# --- Argument and keyword objects ----------------------------------------------------------------


class StrSub(str):
    pass


class ListSub(list):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class Refused(Exception):
    """Raised by the test's own hooks, so that its passage through the binder is visible."""


class EqualStr(str):
    """A key of a str subclass that keeps str's equality."""


class AlwaysEqual(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class NeverEqual(str):
    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


class RaisingEqual(str):
    def __eq__(self, other):
        raise Refused(f"compared with {other}")

    __hash__ = str.__hash__


class Falsy:
    """An equality result whose truth test fails."""

    def __bool__(self):
        raise Refused("truth of a comparison")


class RaisingTruth(str):
    def __eq__(self, other):
        return Falsy()

    __hash__ = str.__hash__


class RecordingStr(str):
    """Records the names it is compared with, in order, and compares like str."""

    def __new__(cls, text, log):
        key = super().__new__(cls, text)
        key.log = log
        return key

    def __eq__(self, other):
        self.log.append(str.__str__(other))
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class HasIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"HasIndex({self.value!r})"


class HasFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"HasFloat({self.value!r})"


class HasInt:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value

    def __repr__(self):
        return f"HasInt({self.value!r})"


class RaisingNumber:
    """A number whose every conversion fails."""

    def __index__(self):
        raise Refused("index")

    def __float__(self):
        raise Refused("float")


# --- Calls the interpreter does not make from Python code ----------------------------------------
#
# They go through CPython's C API; elsewhere a test making one skips.

if CPYTHON:
    _object_call = ctypes.pythonapi.PyObject_Call
    _object_call.restype = ctypes.py_object
    _object_call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_void_p]

_Vectorcall = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p,
                                ctypes.c_size_t, ctypes.c_void_p)
_ARGUMENTS_OFFSET = 1 << (8 * ctypes.sizeof(ctypes.c_size_t) - 1)


def generic_call(function, args: tuple, kwargs: dict | None) -> Any:
    """PyObject_Call(function, args, kwargs); `None` passes a null keyword dictionary."""
    if not CPYTHON:
        pytest.skip(CPYTHON_ONLY)
    return _object_call(function, args, None if kwargs is None else id(kwargs))


def vectorcall(function, args: tuple, keywords: tuple | None = None,
               offset_flag: bool = False) -> Any:
    """Calls `function` through its vectorcall slot with `args` and the names of `keywords`
    ((name, value) pairs, names of any type); `None` passes a null names tuple, `()` an empty one.
    With `offset_flag` the count carries PY_VECTORCALL_ARGUMENTS_OFFSET, with the slot before the
    arguments free for the callee to use."""
    if not CPYTHON:
        pytest.skip(CPYTHON_ONLY)
    offset = TypeHead.of(type(function)).tp_vectorcall_offset
    entry = _Vectorcall(ctypes.c_void_p.from_address(id(function) + offset).value)
    names = None if keywords is None else tuple(name for name, _ in keywords)
    items = (None, *args, *(value for _, value in keywords or ()))
    array = (ctypes.py_object * len(items))(*items)
    count = len(args) | (_ARGUMENTS_OFFSET if offset_flag else 0)
    start = ctypes.addressof(array) + ctypes.sizeof(ctypes.py_object)
    return entry(function, start, count, None if names is None else id(names))


def fresh(cls):
    return cls.__new__(cls)


def init(cls, *args, **kwargs):
    """Calls `cls.__init__` on a new instance with exactly these arguments; returns the instance."""
    instance = fresh(cls)
    assert cls.__init__(instance, *args, **kwargs) is None
    return instance


def init_as_keyword(cls, **kwargs):
    """The instance given by the keyword `self`, with no positional argument."""
    instance = fresh(cls)
    assert cls.__init__(self=instance, **kwargs) is None
    return instance


# --- Expected messages ---------------------------------------------------------------------------


def count(word: str, number: int, given: int) -> str:
    suffix = "" if number == 1 else "s"
    return f"__init__() takes {word} {number} positional argument{suffix} ({given} given)"


def multiple(name: str) -> str:
    return f"__init__() got multiple values for keyword argument '{name}'"


def unexpected(name: str) -> str:
    return f"__init__() got an unexpected keyword argument '{name}'"


def wrong_type(name: str, expected: str, got: str, note: bool = False) -> str:
    text = f"Argument '{name}' has incorrect type (expected {expected}, got {got})"
    return text + ". " + SUBCLASS_NOTE if note else text


NOT_STRINGS = "__init__() keywords must be strings"
LONG_NAMED = type("L" * 300, (), {})  # the type message shows at most 200 bytes of a type name
# A type name whose 200th byte is the first of a two-byte character.
CUT_NAMED = type("L" * 199 + "é" + "L" * 5, (), {})
JF, JT, RL, IC, GU = (JobFailedError, JobTimeoutError, RateLimitError, InsufficientCreditsError,
                      GPUUnavailableError)
NAN, INF = float("nan"), float("inf")


def expect_failure(cls, call: Callable[[], Any], error_type: type, message: str, entry: bool):
    with pytest.raises(Exception) as caught:
        call()
    error = caught.value
    assert type(error) is error_type
    assert str(error) == message
    # The compiled binder reports at the definition line, or not at all; the plain module's
    # entries are its first statement's and those of the functions it calls.
    if COMPILED:
        assert module_entries(error) == (
            [(constructor_name(cls), LINES[cls.__name__].definition)] if entry else [])


# --- Failing call forms --------------------------------------------------------------------------

# Calls that do not map onto the parameters.
CALL_FAILURES = [
    # Counts: without keywords the given number is the positional count, the instance included.
    (JF, lambda: JF(), TypeError, count("at least", 3, 1), True),
    (JF, lambda: JF("j"), TypeError, count("at least", 3, 2), True),
    (JF, lambda: JF.__init__(), TypeError, count("at least", 3, 0), True),
    (JF, lambda: JF("j", "m", "l", "x"), TypeError, count("at most", 4, 5), True),
    (JT, lambda: JT(), TypeError, count("exactly", 3, 1), True),
    (JT, lambda: JT("j"), TypeError, count("exactly", 3, 2), True),
    (JT, lambda: JT("j", 1, 2), TypeError, count("exactly", 3, 4), True),
    (RL, lambda: RL.__init__(), TypeError, count("at least", 1, 0), True),
    (RL, lambda: RL.__init__(retry_after=5), TypeError, count("at least", 1, 0), True),
    (RL, lambda: RL(1, 2), TypeError, count("at most", 2, 3), True),
    (IC, lambda: IC(), TypeError, count("exactly", 3, 1), True),
    (IC, lambda: IC(1.0), TypeError, count("exactly", 3, 2), True),
    (IC, lambda: IC(1.0, 2.0, 3.0), TypeError, count("exactly", 3, 4), True),
    (GU, lambda: GU(), TypeError, count("at least", 2, 1), True),
    (GU, lambda: GU("A", None, 1), TypeError, count("at most", 3, 4), True),
    # Too many: the keywords are not looked at, not even one that names nothing or cannot compare.
    (RL, lambda: RL(1, 2, bogus=3), TypeError, count("at most", 2, 3), True),
    (RL, lambda: RL(1, 2, retry_after=3), TypeError, count("at most", 2, 3), True),
    (RL, lambda: RL(1, 2, **{RaisingEqual("x"): 3}), TypeError, count("at most", 2, 3), True),
    (RL, lambda: vectorcall(RL.__init__, (fresh(RL), 1, 2), ((1, 3),)), TypeError,
     count("at most", 2, 3), True),
    (JF, lambda: JF("j", "m", "l", "x", job_id="k"), TypeError, count("at most", 4, 5), True),
    # Missing with keywords: the given number is the first required slot left empty.
    (JF, lambda: JF(job_id="j", logs="l"), TypeError, count("at least", 3, 2), True),
    (JF, lambda: JF(message="m"), TypeError, count("at least", 3, 1), True),
    (JF, lambda: JF.__init__(job_id="j", message="m"), TypeError, count("at least", 3, 0), True),
    (JT, lambda: JT(timeout_seconds=1), TypeError, count("exactly", 3, 1), True),
    (JT, lambda: JT(job_id="j"), TypeError, count("exactly", 3, 2), True),
    (IC, lambda: IC(available=1.0), TypeError, count("exactly", 3, 1), True),
    (IC, lambda: IC(required=1.0), TypeError, count("exactly", 3, 2), True),
    (GU, lambda: GU(available_types=["A"]), TypeError, count("at least", 2, 1), True),
    # Multiple values, the instance's `self` included.
    (JF, lambda: JF("j", "m", job_id="k"), TypeError, multiple("job_id"), True),
    (JF, lambda: JF("j", message="m", job_id="k"), TypeError, multiple("job_id"), True),
    (JF, lambda: JF("j", "m", self=1), TypeError, multiple("self"), True),
    (JF, lambda: JF.__init__(fresh(JF), "j", "m", self=1), TypeError, multiple("self"), True),
    (RL, lambda: RL(1, retry_after=2), TypeError, multiple("retry_after"), True),
    (RL, lambda: RL(self=1), TypeError, multiple("self"), True),
    (GU, lambda: GU("A", gpu_type="B"), TypeError, multiple("gpu_type"), True),
    # Unexpected keywords: only the first failing keyword is reported.
    (JF, lambda: JF("j", "m", bogus=1), TypeError, unexpected("bogus"), True),
    (JF, lambda: JF("j", "m", bogus=1, other=2), TypeError, unexpected("bogus"), True),
    (JF, lambda: JF("j", "m", bogus=1, job_id="k"), TypeError, unexpected("bogus"), True),
    (JF, lambda: JF("j", "m", job_id="k", bogus=1), TypeError, multiple("job_id"), True),
    (JF, lambda: JF("j", "m", logs="l", **{"Logs": "x"}), TypeError, unexpected("Logs"), True),
    (JT, lambda: JT("j", timeout=3), TypeError, unexpected("timeout"), True),
    (RL, lambda: RL(bogus=1), TypeError, unexpected("bogus"), True),
    (RL, lambda: RL(**{"retry_after\0": 1}), TypeError, unexpected("retry_after\0"), True),
    (RL, lambda: RL(**{"rétry": 1}), TypeError, unexpected("rétry"), True),
    (GU, lambda: GU("A", **{"🚀": 1}), TypeError, unexpected("🚀"), True),
    (GU, lambda: GU("A", **{"k" * 300: 1}), TypeError, unexpected("k" * 300), True),
    # Keys of a str subclass: equality decides; a failing comparison ends the call with an entry.
    (JF, lambda: JF("j", **{EqualStr("logs"): "l"}), TypeError, count("at least", 3, 2), True),
    (JF, lambda: JF("j", "m", **{EqualStr("job_id"): "k"}), TypeError, multiple("job_id"), True),
    (JF, lambda: JF("j", "m", **{EqualStr("bogus"): 1}), TypeError, unexpected("bogus"), True),
    (JF, lambda: JF("j", "m", **{NeverEqual("logs"): "l"}), TypeError, unexpected("logs"), True),
    (JF, lambda: JF("j", "m", **{RaisingEqual("logs"): "l"}), Refused, "compared with logs",
     True),
    (JF, lambda: JF("j", "m", **{RaisingTruth("logs"): "l"}), Refused, "truth of a comparison",
     True),
    (RL, lambda: RL(**{RaisingEqual("retry_after"): 1}), Refused, "compared with retry_after",
     True),
    # A keyword failing before a key that cannot compare is the one reported.
    (JF, lambda: JF("j", "m", bogus=1, **{RaisingEqual("logs"): "l"}), TypeError,
     unexpected("bogus"), True),
    # Keys that are not strings: refused by the generic call before binding (no entry) and by the
    # binder when they come in a names tuple (with an entry).
    (JF, lambda: JF(**{1: "j"}), TypeError, "keywords must be strings", False),
    (JF, lambda: JF.__init__(fresh(JF), "j", "m", **{b"logs": "l"}), TypeError,
     "keywords must be strings", False),
    (JF, lambda: generic_call(JF.__init__, (fresh(JF), "j", "m"), {None: "l"}), TypeError,
     "keywords must be strings", False),
    (JF, lambda: generic_call(JF.__init__, (fresh(JF), "j"), {"message": "m", 1: "l"}), TypeError,
     "keywords must be strings", False),
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF), "j", "m"), ((1, "l"),)), TypeError,
     NOT_STRINGS, True),
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF), "j"), (("message", "m"), (b"logs", "l"))),
     TypeError, NOT_STRINGS, True),
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF), "j", "m"), (("bogus", 1), (1, "l"))),
     TypeError, unexpected("bogus"), True),
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF), "j", "m"), ((1, "l"), ("bogus", 1))),
     TypeError, NOT_STRINGS, True),
    (GU, lambda: vectorcall(GU.__init__, (fresh(GU),), ((None, "A"),)), TypeError, NOT_STRINGS,
     True),
    # An empty names tuple is no keywords.
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF),), ()), TypeError, count("at least", 3, 1),
     True),
    (RL, lambda: vectorcall(RL.__init__, (), ()), TypeError, count("at least", 1, 0), True),
    (JT, lambda: vectorcall(JT.__init__, (fresh(JT), "j", 1, 2), ()), TypeError,
     count("exactly", 3, 4), True),
    # The count of a vectorcall may carry the arguments-offset flag; it is no argument.
    (JT, lambda: vectorcall(JT.__init__, (fresh(JT), "j"), offset_flag=True), TypeError,
     count("exactly", 3, 2), True),
]

# Calls that map onto the parameters, with values the conversions or exact-type tests refuse.
VALUE_FAILURES = [
    (JF, lambda: vectorcall(JF.__init__, (fresh(JF), "j"), (("message", 2),), offset_flag=True),
     TypeError, wrong_type("message", "str", "int"), False),
    # Exact types: the first bad argument, the subclass note for subclasses only, no entry.
    (JF, lambda: JF(1, "m"), TypeError, wrong_type("job_id", "str", "int"), False),
    (JF, lambda: JF(None, "m"), TypeError, wrong_type("job_id", "str", "NoneType"), False),
    (JF, lambda: JF(1, 2), TypeError, wrong_type("job_id", "str", "int"), False),
    (JF, lambda: JF(b"j", None, 3), TypeError, wrong_type("job_id", "str", "bytes"), False),
    (JF, lambda: JF("j", 2), TypeError, wrong_type("message", "str", "int"), False),
    (JF, lambda: JF("j", "m", b"l"), TypeError, wrong_type("logs", "str", "bytes"), False),
    (JF, lambda: JF("j", "m", logs=None), TypeError, wrong_type("logs", "str", "NoneType"),
     False),
    (JF, lambda: JF(StrSub("j"), "m"), TypeError, wrong_type("job_id", "str", "StrSub", True),
     False),
    (JF, lambda: JF("j", message=StrSub("m")), TypeError,
     wrong_type("message", "str", "StrSub", True), False),
    (JF, lambda: JF(StrSub("j"), 2), TypeError, wrong_type("job_id", "str", "StrSub", True),
     False),
    (JF, lambda: JF(LONG_NAMED(), "m"), TypeError,
     wrong_type("job_id", "str", formatted_with_precision(LONG_NAMED.__name__, 200)), False),
    (JF, lambda: JF(CUT_NAMED(), "m"), TypeError,
     wrong_type("job_id", "str", formatted_with_precision(CUT_NAMED.__name__, 200)), False),
    (JT, lambda: JT(1, 5), TypeError, wrong_type("job_id", "str", "int"), False),
    (JT, lambda: JT(StrSub("j"), 2.9), TypeError, wrong_type("job_id", "str", "StrSub", True),
     False),
    (GU, lambda: GU("A", ("B",)), TypeError, wrong_type("available_types", "list", "tuple"),
     False),
    (GU, lambda: GU("A", ListSub(["B"])), TypeError,
     wrong_type("available_types", "list", "ListSub", True), False),
    (GU, lambda: GU("A", available_types=ListSub()), TypeError,
     wrong_type("available_types", "list", "ListSub", True), False),
    (GU, lambda: GU(1, ("B",)), TypeError, wrong_type("gpu_type", "str", "int"), False),
    (GU, lambda: GU(None), TypeError, wrong_type("gpu_type", "str", "NoneType"), False),
    (GU, lambda: GU("A", {"B"}), TypeError, wrong_type("available_types", "list", "set"), False),
    # Integer rule: conversions precede the exact-type tests; the short message has no note.
    (JT, lambda: JT(1, "5"), TypeError, wrong_type("timeout_seconds", "int", "str"), True),
    (JT, lambda: JT(StrSub("j"), NAN), ValueError, conversion_error("PyNumber_Long", NAN), True),
    (JT, lambda: JT("j", None), TypeError, wrong_type("timeout_seconds", "int", "NoneType"),
     True),
    (JT, lambda: JT("j", StrSub("5")), TypeError, wrong_type("timeout_seconds", "int", "StrSub"),
     True),
    (JT, lambda: JT("j", [1]), TypeError, wrong_type("timeout_seconds", "int", "list"), True),
    (JT, lambda: JT("j", NAN), ValueError, conversion_error("PyNumber_Long", NAN), True),
    (JT, lambda: JT("j", INF), OverflowError, conversion_error("PyNumber_Long", INF), True),
    (JT, lambda: JT("j", -INF), OverflowError, conversion_error("PyNumber_Long", -INF), True),
    (JT, lambda: JT("j", 1j), TypeError, conversion_error("PyNumber_Long", 1j), True),
    (JT, lambda: JT("j", RaisingNumber()), Refused, "index", True),
    (JT, lambda: JT("j", HasFloat(2.5)), TypeError,
     conversion_error("PyNumber_Long", HasFloat(2.5)), True),
    (JT, lambda: JT("j", Decimal("NaN")), ValueError,
     conversion_error("PyNumber_Long", Decimal("NaN")), True),
    (RL, lambda: RL("5"), TypeError, wrong_type("retry_after", "int", "str"), True),
    (RL, lambda: RL(retry_after=b"5"), TypeError, wrong_type("retry_after", "int", "bytes"),
     True),
    (RL, lambda: RL(NAN), ValueError, conversion_error("PyNumber_Long", NAN), True),
    # A bad result of __int__ or __index__: the conversion's own refusal.
    (RL, lambda: RL(HasInt("5")), TypeError, conversion_error("PyNumber_Long", HasInt("5")), True),
    (JT, lambda: JT("j", HasIndex("3")), TypeError,
     conversion_error("PyNumber_Long", HasIndex("3")), True),
    # Float rule: PyFloat_AsDouble's own errors, `required` first.
    (IC, lambda: IC("a", 1.0), TypeError, "must be real number, not str", True),
    (IC, lambda: IC(1.0, "b"), TypeError, "must be real number, not str", True),
    (IC, lambda: IC("a", b"b"), TypeError, "must be real number, not str", True),
    (IC, lambda: IC(None, 1.0), TypeError, "must be real number, not NoneType", True),
    (IC, lambda: IC(1.0, 1j), TypeError, "must be real number, not complex", True),
    (IC, lambda: IC(10**400, 1.0), OverflowError, "int too large to convert to float", True),
    (IC, lambda: IC(1.0, HasIndex(10**400)), OverflowError, "int too large to convert to float",
     True),
    (IC, lambda: IC(RaisingNumber(), "b"), Refused, "float", True),
    # A bad result of __float__ or __index__: the conversion's own refusal.
    (IC, lambda: IC(1.0, HasFloat("x")), TypeError,
     conversion_error("PyFloat_AsDouble", HasFloat("x")), True),
    (IC, lambda: IC(HasIndex("3"), 1.0), TypeError,
     conversion_error("PyFloat_AsDouble", HasIndex("3")), True),
]


@pytest.mark.compiled
@pytest.mark.parametrize("cls,call,error_type,message,entry", CALL_FAILURES,
                         ids=[f"{case[0].__name__}-{i}" for i, case in enumerate(CALL_FAILURES)])
def test_failing_call_forms(cls, call, error_type, message, entry):
    expect_failure(cls, call, error_type, message, entry)


@pytest.mark.parametrize("cls,call,error_type,message,entry", VALUE_FAILURES,
                         ids=[f"{case[0].__name__}-{i}" for i, case in enumerate(VALUE_FAILURES)])
def test_refused_values(cls, call, error_type, message, entry):
    expect_failure(cls, call, error_type, message, entry)


class Unnumbered:
    """A class of the test's own, no number."""


# A value of each way a type is made, none a number: a class statement (named by its name, cut
# where a character spans the 50th or the 200th byte) and C types, named as their definitions
# spell them, dotted: a static one, and ones made at run time with the interpreter's flag of
# immutability or without it (structure sequences, and _random's type up to 3.11).
TYPED_VALUES = [Unnumbered(), type("L" * 49 + "é", (), {})(), CUT_NAMED(),
                collections.OrderedDict(), array.array("b"), _random.Random(), os.stat("."),
                time.gmtime(0)]


@pytest.mark.parametrize("value", TYPED_VALUES, ids=lambda value: type(value).__name__[:12])
def test_refusals_name_the_type_as_the_interpreters_messages_do(value):
    name = type_name(value)
    refusals = [
        (lambda: JF(value, "m"), wrong_type("job_id", "str", formatted_with_precision(name, 200))),
        (lambda: GU("A", value),
         wrong_type("available_types", "list", formatted_with_precision(name, 200))),
        (lambda: JT("j", value),
         wrong_type("timeout_seconds", "int", formatted_with_precision(name, 200))),
        (lambda: IC(1.0, value), f"must be real number, not {formatted_with_precision(name, 50)}"),
    ]
    for call, message in refusals:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == message


# --- Succeeding call forms -----------------------------------------------------------------------


@dataclass(frozen=True)
class Same:
    """An expected attribute that must be the very object given."""
    value: Any


def matches(actual, expected) -> bool:
    if isinstance(expected, Same):
        return actual is expected.value
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float):
        return repr(actual) == repr(expected)  # also tells NaN and the sign of zero apart
    return actual == expected


JOB_ID, MESSAGE, LOGS = "job-7", "it broke", "line 1"
TYPES = ["A100", "L4"]

SUCCESSES = [
    (lambda: JF(JOB_ID, MESSAGE), {"job_id": Same(JOB_ID), "logs": ""},
     "Job job-7 failed: it broke"),
    (lambda: JF(JOB_ID, MESSAGE, LOGS), {"logs": Same(LOGS)}, "Job job-7 failed: it broke"),
    (lambda: JF(logs=LOGS, message=MESSAGE, job_id=JOB_ID), {"job_id": Same(JOB_ID),
                                                             "logs": Same(LOGS)},
     "Job job-7 failed: it broke"),
    (lambda: JF(JOB_ID, **{EqualStr("message"): MESSAGE}), {"logs": ""},
     "Job job-7 failed: it broke"),
    # A key of content equal to a name but another object, and one that equals every name (it
    # takes the first open slot, where the interpreter's binding takes the first name).
    (lambda: JF(JOB_ID, **{"".join(["mes", "sage"]): MESSAGE}), {"logs": ""},
     "Job job-7 failed: it broke"),
    pytest.param(lambda: JF(JOB_ID, **{AlwaysEqual("zz"): MESSAGE}), {"logs": ""},
                 "Job job-7 failed: it broke", marks=pytest.mark.compiled),
    pytest.param(lambda: JF(JOB_ID, MESSAGE, **{AlwaysEqual("zz"): LOGS}), {"logs": Same(LOGS)},
                 "Job job-7 failed: it broke", marks=pytest.mark.compiled),
    (lambda: init_as_keyword(JF, job_id=JOB_ID, message=MESSAGE), {"job_id": Same(JOB_ID)},
     "Job job-7 failed: it broke"),
    (lambda: init(JF, JOB_ID, MESSAGE, LOGS), {"logs": Same(LOGS)}, "Job job-7 failed: it broke"),
    (lambda: JT(JOB_ID, 300), {"timeout_seconds": 300}, "Job job-7 timed out after 300 seconds"),
    (lambda: JT(JOB_ID, 2.9), {"timeout_seconds": 2}, "Job job-7 timed out after 2 seconds"),
    (lambda: JT(JOB_ID, -2.9), {"timeout_seconds": -2}, "Job job-7 timed out after -2 seconds"),
    (lambda: JT(JOB_ID, True), {"timeout_seconds": 1}, "Job job-7 timed out after 1 seconds"),
    (lambda: JT(JOB_ID, False), {"timeout_seconds": 0}, "Job job-7 timed out after 0 seconds"),
    (lambda: JT(JOB_ID, IntSub(5)), {"timeout_seconds": 5}, "Job job-7 timed out after 5 seconds"),
    (lambda: JT(JOB_ID, HasIndex(8)), {"timeout_seconds": 8},
     "Job job-7 timed out after 8 seconds"),
    (lambda: JT(JOB_ID, HasInt(9)), {"timeout_seconds": 9}, "Job job-7 timed out after 9 seconds"),
    (lambda: JT(JOB_ID, Decimal("7.9")), {"timeout_seconds": 7},
     "Job job-7 timed out after 7 seconds"),
    (lambda: JT(JOB_ID, Fraction(7, 2)), {"timeout_seconds": 3},
     "Job job-7 timed out after 3 seconds"),
    (lambda: JT(JOB_ID, FloatSub(4.5)), {"timeout_seconds": 4},
     "Job job-7 timed out after 4 seconds"),
    (lambda: JT(timeout_seconds=1e20, job_id=JOB_ID), {"timeout_seconds": 10**20},
     "Job job-7 timed out after 100000000000000000000 seconds"),
    (lambda: RL(), {"retry_after": 60}, "Rate limit exceeded. Retry after 60 seconds."),
    (lambda: init(RL), {"retry_after": 60}, "Rate limit exceeded. Retry after 60 seconds."),
    (lambda: init_as_keyword(RL), {"retry_after": 60},
     "Rate limit exceeded. Retry after 60 seconds."),
    (lambda: RL(None), {"retry_after": None}, "Rate limit exceeded."),
    (lambda: RL(retry_after=None), {"retry_after": None}, "Rate limit exceeded."),
    (lambda: RL(2.5), {"retry_after": 2}, "Rate limit exceeded. Retry after 2 seconds."),
    (lambda: RL(True), {"retry_after": 1}, "Rate limit exceeded. Retry after 1 seconds."),
    (lambda: RL(IntSub(0)), {"retry_after": 0}, "Rate limit exceeded."),
    (lambda: IC(10, 2.5), {"required": 10.0, "available": 2.5},
     "Insufficient credits: need $10.00, have $2.50" + BILLING_TAIL),
    (lambda: IC(-1.0, -1), {"required": -1.0, "available": -1.0},
     "Insufficient credits: need $-1.00, have $-1.00" + BILLING_TAIL),
    (lambda: IC(HasIndex(-1), HasFloat(-1.0)), {"required": -1.0, "available": -1.0},
     "Insufficient credits: need $-1.00, have $-1.00" + BILLING_TAIL),
    (lambda: IC(available=FloatSub(0.5), required=True), {"required": 1.0, "available": 0.5},
     "Insufficient credits: need $1.00, have $0.50" + BILLING_TAIL),
    (lambda: IC(Decimal("1.25"), Fraction(1, 4)), {"required": 1.25, "available": 0.25},
     "Insufficient credits: need $1.25, have $0.25" + BILLING_TAIL),
    (lambda: IC(NAN, -INF), {"required": NAN, "available": -INF},
     "Insufficient credits: need $nan, have $-inf" + BILLING_TAIL),
    (lambda: GU("H100"), {"gpu_type": "H100", "available_types": []},
     "GPU type 'H100' is not available"),
    (lambda: GU("H100", None), {"available_types": []}, "GPU type 'H100' is not available"),
    (lambda: GU("H100", available_types=TYPES), {"available_types": Same(TYPES)},
     "GPU type 'H100' is not available. Available: A100, L4"),
    (lambda: GU(available_types=TYPES, gpu_type="H100"), {"available_types": Same(TYPES)},
     "GPU type 'H100' is not available. Available: A100, L4"),
    # An empty names tuple, a null one and an empty keyword dictionary are all no keywords.
    (lambda: vectorcall_init(JF, (JOB_ID, MESSAGE), ()), {"logs": ""},
     "Job job-7 failed: it broke"),
    (lambda: vectorcall_init(RL, (), ()), {"retry_after": 60},
     "Rate limit exceeded. Retry after 60 seconds."),
    (lambda: vectorcall_init(JT, (JOB_ID,), (("timeout_seconds", 3),)), {"timeout_seconds": 3},
     "Job job-7 timed out after 3 seconds"),
    (lambda: vectorcall_init(JF, (JOB_ID, MESSAGE), None, offset_flag=True), {"logs": ""},
     "Job job-7 failed: it broke"),
    (lambda: vectorcall_init(GU, ("H100",), (("available_types", TYPES),), offset_flag=True),
     {"available_types": Same(TYPES)}, "GPU type 'H100' is not available. Available: A100, L4"),
    (lambda: bound_method(JT, JOB_ID, timeout_seconds=2.5), {"timeout_seconds": 2},
     "Job job-7 timed out after 2 seconds"),
    (lambda: generic_init(JF, (JOB_ID, MESSAGE), {}), {"logs": ""}, "Job job-7 failed: it broke"),
    (lambda: generic_init(JF, (JOB_ID, MESSAGE), None), {"logs": ""}, "Job job-7 failed: it broke"),
    (lambda: generic_init(JF, (JOB_ID,), {EqualStr("message"): MESSAGE}), {"logs": ""},
     "Job job-7 failed: it broke"),
    (lambda: generic_init(GU, ("H100",), {"available_types": TYPES}),
     {"available_types": Same(TYPES)}, "GPU type 'H100' is not available. Available: A100, L4"),
]


def vectorcall_init(cls, args, keywords, offset_flag=False):
    instance = fresh(cls)
    assert vectorcall(cls.__init__, (instance, *args), keywords, offset_flag) is None
    return instance


def bound_method(cls, *args, **kwargs):
    """`__init__` read from an instance: a method that puts the instance first."""
    instance = fresh(cls)
    assert instance.__init__(*args, **kwargs) is None
    return instance


def generic_init(cls, args, kwargs):
    instance = fresh(cls)
    assert generic_call(cls.__init__, (instance, *args), kwargs) is None
    return instance


@pytest.mark.parametrize("call,attributes,message", SUCCESSES,
                         ids=[f"case-{i}" for i in range(len(SUCCESSES))])
def test_succeeding_call_forms(call, attributes, message):
    instance = call()
    assert instance.args == (message,)
    for name, expected in attributes.items():
        assert matches(getattr(instance, name), expected), (name, getattr(instance, name))


@pytest.mark.compiled
def test_str_subclass_key_compares_with_open_slots_then_positional_ones():
    log: list[str] = []

    def compared(*args, expected_error=None, **kwargs):
        log.clear()
        try:
            JobFailedError(*args, **kwargs)
        except TypeError as error:
            assert str(error) == expected_error
        else:
            assert expected_error is None
        return log

    assert compared("j", **{RecordingStr("message", log): "m"}) == ["message"]
    assert compared("j", **{RecordingStr("bogus", log): "m"},
                    expected_error=unexpected("bogus")) == ["message", "logs", "self", "job_id"]
    assert compared("j", "m", **{RecordingStr("job_id", log): "k"},
                    expected_error=multiple("job_id")) == ["logs", "self", "job_id"]
    # A slot filled by an earlier keyword is no longer open.
    assert compared("j", message="m", **{RecordingStr("logs", log): "l"}) == ["logs"]


def test_exact_int_and_exact_strings_reach_the_body_unchanged():
    job_id, timeout = "".join(["jo", "b"]), 10**30
    error = JobTimeoutError(job_id, timeout)
    assert error.job_id is job_id and error.timeout_seconds is timeout
    retry = 10**25
    assert RateLimitError(retry).retry_after is retry


# --- Model of the binding rules ------------------------------------------------------------------

EMPTY = object()
INSTANCE = object()  # in a drawn call form: the value of the keyword `self`, the instance


def has_slot(tp: type, name: str) -> bool:
    return any(name in vars(klass) for klass in tp.__mro__)


@dataclass(frozen=True)
class Row:
    cls: type
    names: tuple[str, ...]
    minimum: int
    defaults: dict
    rules: tuple[str, ...]

    @property
    def maximum(self) -> int:
        return len(self.names)


ROWS = [
    Row(JobFailedError, ("self", "job_id", "message", "logs"), 3, {3: ""},
        ("self", "str", "str", "str")),
    Row(JobTimeoutError, ("self", "job_id", "timeout_seconds"), 3, {}, ("self", "str", "int")),
    Row(RateLimitError, ("self", "retry_after"), 1, {1: 60}, ("self", "int or None")),
    Row(InsufficientCreditsError, ("self", "required", "available"), 3, {},
        ("self", "float", "float")),
    Row(GPUUnavailableError, ("self", "gpu_type", "available_types"), 2, {2: None},
        ("self", "str", "list or None")),
]


class Expected(Exception):
    """The model's failure: the exception the call must raise, whether an entry goes with it, and
    whether it is a wrong call (one that does not map onto the parameters)."""

    def __init__(self, error: BaseException, entry: bool, call: bool = False):
        super().__init__(error)
        self.error, self.entry, self.call = error, entry, call


def count_failure(row: Row, too_many: bool, given: int) -> Expected:
    if row.minimum == row.maximum:
        word, number = "exactly", row.minimum
    else:
        word, number = ("at most", row.maximum) if too_many else ("at least", row.minimum)
    return Expected(TypeError(count(word, number, given)), True, call=True)


def key_text(key: str) -> str:
    return str.__str__(key)


def match_keyword(row: Row, slots: list, n: int, key) -> int:
    open_slots = [i for i in range(n, row.maximum) if slots[i] is EMPTY]
    if type(key) is str:
        for i in open_slots:
            if row.names[i] == key:
                return i
        if key in row.names[:n]:
            raise Expected(TypeError(multiple(key)), True, call=True)
        raise Expected(TypeError(unexpected(key)), True, call=True)
    if not isinstance(key, str):
        raise Expected(TypeError(NOT_STRINGS), True, call=True)
    try:
        for i in open_slots:
            if row.names[i] == key:
                return i
        for i in range(n):
            if row.names[i] == key:
                raise Expected(TypeError(multiple(key_text(key))), True, call=True)
    except Refused as error:
        raise Expected(error, True, call=True) from None
    raise Expected(TypeError(unexpected(key_text(key))), True, call=True)


def integer_rule(name: str, value, allow_none: bool):
    if (value is None and allow_none) or type(value) is int:
        return value
    number = (has_slot(type(value), "__index__") or has_slot(type(value), "__int__")
              or has_slot(type(value), "__float__") or isinstance(value, complex))
    if not number:
        raise Expected(TypeError(wrong_type(name, "int", type_name(value))), True)
    try:
        return int(value)
    except Exception as error:
        raise Expected(error, True) from None


def float_rule(value) -> float:
    try:
        if isinstance(value, float):
            return float.__float__(value)
        if has_slot(type(value), "__float__"):
            return float(value)
        if has_slot(type(value), "__index__"):
            return float(operator.index(value))
        raise TypeError(f"must be real number, not {type_name(value)}")
    except Exception as error:
        raise Expected(error, True) from None


def exact_type(name: str, value, expected: type, allow_none: bool) -> None:
    if type(value) is expected or (allow_none and value is None):
        return
    note = expected in type(value).__mro__
    raise Expected(TypeError(wrong_type(name, expected.__name__, type_name(value), note)),
                   False)


def model_bind(row: Row, positional: tuple, keywords: list) -> tuple[list, list]:
    """What the call gave each slot (EMPTY where a default went in) and the values bound after
    the conversions (the float rule's numbers as floats), or raises Expected."""
    n = len(positional)
    if n > row.maximum:
        raise count_failure(row, True, n)
    slots = [*positional] + [EMPTY] * (row.maximum - n)
    for key, value in keywords:
        slots[match_keyword(row, slots, n, key)] = value
    given = list(slots)
    for i, default in row.defaults.items():
        if slots[i] is EMPTY:
            slots[i] = default
    for i in range(n, row.minimum):
        if slots[i] is EMPTY:
            raise count_failure(row, False, i)
    for i, rule in enumerate(row.rules):
        if rule.startswith("int"):
            slots[i] = integer_rule(row.names[i], slots[i], rule == "int or None")
        elif rule == "float":
            slots[i] = float_rule(slots[i])
    for i, rule in enumerate(row.rules):
        if rule in ("str", "list or None"):
            exact_type(row.names[i], slots[i], str if rule == "str" else list, rule != "str")
    return given, slots


def expected_state(row: Row, given: list, slots: list) -> tuple[dict, str]:
    """The attributes and message the body makes from the bound values; the very object is
    expected where a value the call gave reaches the body unconverted."""
    def kept(i):
        return Same(slots[i]) if slots[i] is given[i] else slots[i]

    cls = row.cls
    if cls is JobFailedError:
        return ({"job_id": Same(slots[1]), "logs": kept(3)},
                f"Job {slots[1]} failed: {slots[2]}")
    if cls is JobTimeoutError:
        return ({"job_id": Same(slots[1]), "timeout_seconds": kept(2)},
                f"Job {slots[1]} timed out after {slots[2]} seconds")
    if cls is RateLimitError:
        text = (f"Rate limit exceeded. Retry after {slots[1]} seconds." if slots[1]
                else "Rate limit exceeded.")
        return {"retry_after": kept(1)}, text
    if cls is InsufficientCreditsError:
        return ({"required": slots[1], "available": slots[2]},
                f"Insufficient credits: need ${slots[1]:.2f}, have ${slots[2]:.2f}" + BILLING_TAIL)
    types = slots[2]
    text = f"GPU type '{slots[1]}' is not available"
    if types:
        text += ". Available: " + ", ".join(types)
    return ({"gpu_type": Same(slots[1]), "available_types": Same(types) if types else []}, text)


# --- Random call forms ---------------------------------------------------------------------------

UNKNOWN_NAMES = ["bogus", "", "Job_id", "retry", "job_id ", "é", "🚀", "self_", "msg"]
NOT_STRING_KEYS = [1, b"\0key", None, 2.5, ("self",)]
KEY_CLASSES = [EqualStr, AlwaysEqual, NeverEqual, RaisingEqual, RaisingTruth]
ALL_NAMES = sorted({name for row in ROWS for name in row.names})

VALUES = st.one_of(
    st.text(max_size=4),
    st.builds(StrSub, st.text(max_size=3)),
    st.integers(-(2**70), 2**70),
    st.booleans(),
    st.floats(),
    st.none(),
    st.lists(st.text(max_size=3), max_size=3),
    st.builds(ListSub, st.lists(st.text(max_size=2), max_size=2)),
    st.builds(IntSub, st.integers(-1000, 1000)),
    st.builds(FloatSub, st.floats()),
    st.builds(HasIndex, st.integers(-1000, 1000) | st.just(10**400) | st.just("3")),
    st.builds(HasFloat, st.floats(-1e6, 1e6) | st.just("x")),
    st.builds(HasInt, st.integers(-1000, 1000)),
    st.sampled_from([-1.0, 2.9, -0.0, 10**400, (), ("A",), b"x", 1j, {1}, object(),
                     Decimal("2.5"), Decimal("NaN"), Fraction(7, 2), RaisingNumber()]),
)

# Values a parameter's rule accepts (mostly), so that calls often reach the body.
FITTING = {
    "str": st.text(max_size=4),
    "int": st.integers(-(2**70), 2**70) | st.floats(-1e6, 1e6) | st.booleans()
    | st.builds(IntSub, st.integers(-9, 9)) | st.builds(HasIndex, st.integers(-9, 9)),
    "float": st.floats() | st.integers(-(2**60), 2**60) | st.builds(FloatSub, st.floats())
    | st.builds(HasFloat, st.floats()) | st.builds(HasIndex, st.integers(-9, 9)),
    "list or None": st.none() | st.lists(st.text(max_size=3), max_size=3),
}
FITTING["int or None"] = FITTING["int"] | st.none()


MOSTLY = st.sampled_from((True, True, True, False))
SOMETIMES = st.sampled_from((False, False, True))
KINDS = st.sampled_from(["class", "init", "generic", "vectorcall"])
INSTANCE_BY = st.sampled_from(["position", "position", "position", "keyword", "nothing"])
SMALL = st.integers(0, 7)


def text_of(key):
    return ("str", key_text(key)) if isinstance(key, str) else ("other", repr(key))


class RowStrategies:
    """The strategies of one row, made once (making strategies is what costs in a draw)."""

    def __init__(self, row: Row):
        self.positional = st.integers(0, row.maximum)
        self.fitting = [FITTING.get(rule) for rule in row.rules]
        # A key naming a parameter: mostly the name itself.
        self.naming = [st.sampled_from((name, name, name, "".join(list(name)), EqualStr(name)))
                       for name in row.names]
        names = st.sampled_from(row.names)
        string_keys = [
            names,
            names.map(lambda name: "".join(list(name))),  # equal text, another object
            st.sampled_from(ALL_NAMES + UNKNOWN_NAMES),
            st.builds(lambda cls, name: cls(name), st.sampled_from(KEY_CLASSES),
                      st.sampled_from(row.names + tuple(UNKNOWN_NAMES[:3]))),
        ]
        any_keys = st.one_of(*string_keys, st.sampled_from(NOT_STRING_KEYS))
        self.noise = {
            False: st.lists(st.tuples(st.one_of(*string_keys), VALUES), min_size=1, max_size=2),
            True: st.lists(st.tuples(any_keys, VALUES), min_size=1, max_size=2),
        }

    def value(self, draw, slot: int):
        if slot < len(self.fitting) and slot and draw(MOSTLY):
            return draw(self.fitting[slot])
        return draw(VALUES)


STRATEGIES = {row.cls: RowStrategies(row) for row in ROWS}


@dataclass
class Form:
    kind: str  # "class", "init" (a Python ** call), "generic" (PyObject_Call), "vectorcall"
    instance_by: str  # "position", "keyword" or "nothing" (forms other than "class")
    extra: list  # the positional arguments after the instance
    keywords: list  # (key, value) pairs in call order
    empty_names: bool  # vectorcall without keywords: an empty names tuple rather than a null one


@st.composite
def call_forms(draw, row: Row) -> Form:
    strategies = STRATEGIES[row.cls]
    kind = draw(KINDS)
    instance_by = "position" if kind == "class" else draw(INSTANCE_BY)
    # Up to one positional argument too many; the parameters after them come by keyword or not
    # at all, and some keywords that may name nothing, name a filled slot or not be strings.
    positional = draw(strategies.positional) if instance_by == "position" else 0
    extra = [strategies.value(draw, 1 + i) for i in range(positional)]
    keywords = [(draw(strategies.naming[i]), strategies.value(draw, i))
                for i in range(1 + positional, row.maximum) if draw(MOSTLY)]
    if draw(SOMETIMES):
        keywords += draw(strategies.noise[kind != "class" or draw(st.booleans())])
    order = [draw(SMALL) for _ in keywords]
    keywords = [pair for _, pair in sorted(zip(order, keywords), key=lambda item: item[0])]
    if kind != "vectorcall":
        # A dictionary holds one entry per text (and compares keys only on a hash collision).
        unique = {}
        for key, value in keywords:
            unique.setdefault(text_of(key), (key, value))
        keywords = list(unique.values())
    if instance_by == "keyword":
        if kind != "vectorcall":
            keywords = [(key, value) for key, value in keywords if text_of(key) != ("str", "self")]
        keywords.insert(min(draw(SMALL), len(keywords)), ("self", INSTANCE))
    return Form(kind, instance_by, extra, keywords, draw(st.booleans()))


def perform(row: Row, form: Form, instance):
    """Makes the call; returns the instance that was initialised."""
    keywords = [(key, instance if value is INSTANCE else value) for key, value in form.keywords]
    args = tuple(form.extra)
    if form.instance_by == "position" and form.kind != "class":
        args = (instance, *args)
    if form.kind == "class":
        return row.cls(*args, **dict(keywords))
    function = row.cls.__init__
    if form.kind == "init":
        result = function(*args, **dict(keywords))
    elif form.kind == "generic":
        result = generic_call(function, args, dict(keywords) if keywords else None)
    else:
        result = vectorcall(function, args, keywords or (() if form.empty_names else None))
    assert result is None
    return instance


def model(row: Row, form: Form, instance) -> tuple[list, list]:
    """What the model binds for `form` (see model_bind), or raises Expected."""
    positional = ((instance,) if form.instance_by == "position" else ()) + tuple(form.extra)
    keywords = [(key, instance if value is INSTANCE else value) for key, value in form.keywords]
    if form.kind != "vectorcall" and any(not isinstance(key, str) for key, _ in keywords):
        raise Expected(TypeError("keywords must be strings"), False, call=True)
    return model_bind(row, positional, keywords)


def repeats_a_name(form: Form) -> bool:
    texts = [key_text(key) for key, _ in form.keywords if isinstance(key, str)]
    return len(texts) != len(set(texts))


@pytest.mark.parametrize("row", ROWS, ids=[row.cls.__name__ for row in ROWS])
@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_binding_agrees_with_the_model(row, data):
    form = data.draw(call_forms(row))
    instance = fresh(row.cls)
    try:
        given_values, bound = model(row, form, instance)
        expected = None
    except Expected as failure:
        bound, expected = None, failure
    try:
        made = perform(row, form, instance)
        error = None
    except Exception as raised:
        made, error = None, raised
    assert not isinstance(error, SystemError), error

    # A names tuple repeating a name is not something the interpreter makes, and a value other
    # than the instance in the `self` slot meets the bodies' own rules: only no crash is asked.
    if form.kind == "vectorcall" and repeats_a_name(form):
        return
    if bound is not None and bound[0] is not instance:
        return
    # The plain module's calls are bound by the interpreter, which compares keys of a str subclass
    # by rules of its own and words its refusal of a wrong call itself.
    if PLAIN and not all(type(key) in (str, EqualStr) or not isinstance(key, str)
                         for key, _ in form.keywords):
        return
    if PLAIN and expected is not None and expected.call:
        assert type(error) is TypeError, f"expected a refused call, got {error!r}"
        return

    if expected is not None:
        assert error is not None, f"expected {expected.error!r}, bound {made!r}"
        assert (type(error), str(error)) == (type(expected.error), str(expected.error))
        if COMPILED:
            name = constructor_name(row.cls)
            line = LINES[row.cls.__name__].definition
            assert module_entries(error) == ([(name, line)] if expected.entry else [])
        return
    assert error is None, f"{error!r} where the model binds {bound!r}"
    if form.kind != "class":
        assert made is instance
    attributes, message = expected_state(row, given_values, bound)
    assert made.args == (message,)
    for attribute, value in attributes.items():
        assert matches(getattr(made, attribute), value), (attribute, getattr(made, attribute))


# --- References ----------------------------------------------------------------------------------


def exercise(i: int) -> None:
    """One round of failing and succeeding calls, with new objects each round so that a reference
    kept by any path shows as memory that is never given back."""
    job = f"job-{i}"
    calls = [
        lambda: JobFailedError(job, f"m{i}", f"l{i}", f"x{i}"),
        lambda: JobFailedError(job, f"m{i}", **{f"bogus{i}": [i]}),
        lambda: JobFailedError(job, f"m{i}", job_id=f"k{i}"),
        lambda: JobFailedError(job_id=job, logs=f"l{i}"),
        lambda: JobFailedError(job, StrSub(f"m{i}"), [i]),
        lambda: JobFailedError(job, **{RaisingEqual(f"message{i}"): [i]}),
        lambda: JobFailedError(job, **{EqualStr("message"): f"m{i}"}, logs=StrSub(job)),
        lambda: vectorcall(JobFailedError.__init__, (fresh(JobFailedError), job),
                           ((i + 10**20, [i]),)),
        lambda: JobTimeoutError(job, float(i) + 0.5),
        lambda: JobTimeoutError(StrSub(job), float("nan")),
        lambda: JobTimeoutError(job, IntSub(i + 10**20)),
        lambda: JobTimeoutError(job, [i]),
        lambda: RateLimitError(float(i) + 0.25),
        lambda: RateLimitError(retry_after=HasIndex(i + 10**20)),
        lambda: RateLimitError(RaisingNumber()),
        lambda: InsufficientCreditsError(float(i), i + 10**20),
        lambda: InsufficientCreditsError(f"r{i}", float(i)),
        lambda: InsufficientCreditsError(float(i), HasFloat(f"x{i}")),
        lambda: GPUUnavailableError(job, [f"t{i}"]),
        lambda: GPUUnavailableError(job, ListSub([f"t{i}"])),
        lambda: GPUUnavailableError(job, (f"t{i}",)),
        lambda: GPUUnavailableError(available_types=[f"t{i}"]),
        lambda: generic_call(GPUUnavailableError.__init__, (fresh(GPUUnavailableError), job),
                             {"available_types": [f"t{i}"]}),
        lambda: generic_call(GPUUnavailableError.__init__, (fresh(GPUUnavailableError), job),
                             {"available_types": [f"t{i}"], i + 10**20: job}),
    ]
    for call in calls:
        try:
            call()
        except Exception:
            pass


def test_no_reference_is_kept_on_any_path():
    if getattr(sys, "getallocatedblocks", lambda: 0)() == 0:
        pytest.skip("object memory bypasses the interpreter's allocator, which counts the blocks")

    def growth(rounds: int) -> int:
        gc.collect()
        before = sys.getallocatedblocks()
        for i in range(rounds):
            exercise(i)
        gc.collect()
        return sys.getallocatedblocks() - before

    growth(100)  # caches of the interpreter and of the traceback entries fill here
    # A kept reference costs at least one block per round, hundreds over the loop; noise from
    # the interpreter's free lists is a few dozen blocks at most and not in every sample.
    samples = [growth(300) for _ in range(5)]
    assert min(samples) < 100, samples
