"""The constructor calls the memory-failure sweeps drive, each with the outcome it must have.

A case builds its call afresh in the process that sweeps it (`build()`), so that identity checks
(the caller's own list, the bound string) hold there. Every case either succeeds with exactly the
attributes and message it lists, or raises exactly the exception it lists.
"""

from __future__ import annotations

import math
import re
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable

import quorim.errors as errors
from helpers import constructor_name
from lines import LINES
from versions import LEGACY_STRINGS


class Text(str):
    """A str subclass: refused where an exact str is required, accepted as a list item."""


class Key(str):
    """A str subclass used as a keyword name; it compares by content like str."""


# --- Expected attribute values --------------------------------------------------------------


@dataclass(frozen=True)
class Same:
    """The attribute is this very object."""
    value: Any

    def problem(self, actual: Any) -> str | None:
        return None if actual is self.value else f"is not the argument object {self.value!r}"


@dataclass(frozen=True)
class Equal:
    """The attribute has exactly this type and value (floats compared by their repr, so that
    NaN, infinities and negative zero count)."""
    value: Any
    not_object: Any = None  # the attribute must not be this object (a new list, a new float)

    def problem(self, actual: Any) -> str | None:
        if type(actual) is not type(self.value):
            return f"has type {type(actual).__name__}, not {type(self.value).__name__}"
        if isinstance(actual, float):
            equal = repr(actual) == repr(self.value)
        else:
            equal = actual == self.value
        if not equal:
            return f"is {actual!r}, not {self.value!r}"
        if self.not_object is not None and actual is self.not_object:
            return "is the argument object, not a new one"
        return None


# --- Expected outcomes ----------------------------------------------------------------------


@dataclass(frozen=True)
class Success:
    message: str
    attributes: dict[str, Same | Equal]


@dataclass(frozen=True)
class Raises:
    type: type[BaseException]
    message: str
    entries: tuple[tuple[str, int], ...]  # traceback entries in "quorim/errors.py"
    # The message is made by an interpreter routine the module calls (a conversion, the join of
    # the GPU types). Such routines set their exception without a message when the message
    # itself cannot be allocated; the module has no say in that.
    interpreter_message: bool = False


@dataclass
class Call:
    """One call of a constructor.

    form: "class" calls the class; "init" calls `__init__` on a new instance made by
    `cls.__new__(cls)`; "init_self" passes that instance as the keyword `self`; "vectorcall"
    calls `__init__` through the C vector call with the names tuple `kwnames` (which may hold
    what no Python call can pass), the keyword values following the positional ones in `args`.
    """
    class_name: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    form: str = "class"
    kwnames: tuple | None = None
    expect: Success | Raises | None = None
    instance: bool = True  # whether the "init" forms put a new instance first
    # Makes the call anew for every attempt: for arguments that a call changes, such as legacy
    # strings, which the first call readies for good.
    renew: Callable[[], Call] | None = None

    @property
    def cls(self) -> type:
        return getattr(errors, self.class_name)

    def memory_error_lines(self) -> set[int]:
        """Lines at which a MemoryError of this call may carry a traceback entry: any line of the
        constructor for a call that gets to its body, else the lines its failure reports."""
        lines = LINES[self.class_name]
        if isinstance(self.expect, Raises) and all(line == lines.definition
                                                   for _, line in self.expect.entries):
            return {line for _, line in self.expect.entries}
        return lines.constructor_lines()

    def argument_objects(self) -> list[Any]:
        """The objects the call hands over, whose reference counts must not drift."""
        found = list(self.args) + list(self.kwargs.values()) + list(self.kwnames or ())
        for value in list(found):
            if type(value) is list:
                found.extend(value)
        return found


def billing_tail() -> str:
    """The fixed end of InsufficientCreditsError messages, which names the build's billing host."""
    message = str(errors.InsufficientCreditsError(0, 0))
    tail = message.removeprefix("Insufficient credits: need $0.00, have $0.00")
    host = r"[A-Za-z0-9.-]+(:[0-9]+)?"
    assert re.fullmatch(rf"\. Add credits at https://{host}/billing", tail), message
    return tail


def subclass_note() -> str:
    """The note that follows a type message when the value is of a subclass of the type."""
    try:
        errors.JobFailedError(Text("j"), "m")
    except TypeError as error:
        message = str(error)
    prefix = "Argument 'job_id' has incorrect type (expected str, got Text). "
    assert message.startswith(prefix) and "PEP 484" in message, message
    return message[len(prefix):]


def binding_entries(class_name: str) -> tuple[tuple[str, int], ...]:
    """The one entry of a failure in argument binding, at the constructor's definition."""
    return ((constructor_name(class_name), LINES[class_name].definition),)


def count_error(class_name: str, word: str, number: int, given: int) -> Raises:
    suffix = "" if number == 1 else "s"
    return Raises(TypeError, f"__init__() takes {word} {number} positional argument{suffix} "
                  f"({given} given)", binding_entries(class_name))


def keyword_error(class_name: str, message: str) -> Raises:
    """A binding failure with the module's own message and the definition line's entry."""
    return Raises(TypeError, message, binding_entries(class_name))


def multiple_values(class_name: str, name: str) -> Raises:
    return keyword_error(class_name,
                         f"__init__() got multiple values for keyword argument '{name}'")


def unexpected(class_name: str, name: str) -> Raises:
    return keyword_error(class_name, f"__init__() got an unexpected keyword argument '{name}'")


def type_error(name: str, expected: str, got: str, note: str = "") -> Raises:
    return Raises(TypeError, f"Argument '{name}' has incorrect type (expected {expected}, got "
                  f"{got}){'. ' + note if note else ''}", ())


def raised_at(class_name: str, line: int, type_: type[BaseException], message: str) -> Raises:
    """An exception of an interpreter routine, passed on with one traceback entry."""
    return Raises(type_, message, ((constructor_name(class_name), line),), interpreter_message=True)


# --- The cases ------------------------------------------------------------------------------


def job_failed(job_id: str, message: str, logs: str | None = None, **call: Any) -> Call:
    args = (job_id, message) if logs is None else (job_id, message, logs)
    stored_logs = Same(logs) if logs is not None else Equal("")
    return Call("JobFailedError", args,
                expect=Success(f"Job {job_id} failed: {message}",
                               {"job_id": Same(job_id), "logs": stored_logs}), **call)


def job_timeout(job_id: str, timeout: Any, stored: int, **call: Any) -> Call:
    attribute = Same(timeout) if type(timeout) is int else Equal(stored)
    return Call("JobTimeoutError", (job_id, timeout),
                expect=Success(f"Job {job_id} timed out after {stored} seconds",
                               {"job_id": Same(job_id), "timeout_seconds": attribute}), **call)


def rate_limit(args: tuple, stored: int | None, **call: Any) -> Call:
    message = (f"Rate limit exceeded. Retry after {stored} seconds." if stored
               else "Rate limit exceeded.")
    if not args:
        attribute = Equal(60)
    elif args[0] is None or type(args[0]) is int:
        attribute = Same(args[0])
    else:
        attribute = Equal(stored)
    return Call("RateLimitError", args, expect=Success(message, {"retry_after": attribute}), **call)


def credits(required: Any, available: Any, **call: Any) -> Call:
    need, have = float(required), float(available)
    return Call("InsufficientCreditsError", (required, available),
                expect=Success(f"Insufficient credits: need ${need:.2f}, have ${have:.2f}"
                               f"{billing_tail()}",
                               {"required": Equal(need, required),
                                "available": Equal(have, available)}), **call)


def gpu(gpu_type: str, types: list | None = None, *, pass_types: bool = True, **call: Any) -> Call:
    args = (gpu_type, types) if pass_types else (gpu_type,)
    message = f"GPU type '{gpu_type}' is not available"
    if types:
        message += ". Available: " + ", ".join(types)
        stored = Same(types)
    else:
        stored = Equal([], types)
    return Call("GPUUnavailableError", args,
                expect=Success(message, {"gpu_type": Same(gpu_type), "available_types": stored}),
                **call)


def keywords(call: Call, names: tuple[str, ...]) -> Call:
    """The same call with its last arguments passed as these keywords."""
    positional = call.args[:len(call.args) - len(names)]
    call.kwargs = dict(zip(names, call.args[len(positional):]))
    call.args = positional
    return call


def with_form(call: Call, form: str) -> Call:
    call.form = form
    return call


def legacy(text: str) -> str:
    """A legacy string of `text`: one holding only its wide-character buffer until its first use
    readies it. Where the interpreter has none, an ordinary string of the same text, built at run
    time so that it is neither interned nor shared with the module: the legacy cases make the
    same calls with it, and must have the same outcome."""
    import _testcapi
    if not LEGACY_STRINGS:
        assert not hasattr(_testcapi, "unicode_legacy_string")
        return "".join([text, "x"])[:-1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return _testcapi.unicode_legacy_string(text)


def renewed(factory: Callable[[], Call]) -> Callable[[], Call]:
    """A case whose call, and so its arguments, is made anew for each attempt."""
    def make() -> Call:
        call = factory()
        call.renew = factory
        return call
    return make


def legacy_case(factory: Callable[[], Call]) -> Callable[[], Call]:
    """A case passing legacy strings. The first use readies a legacy string for good, so each
    attempt needs new ones; ordinary strings come out of a call as they went in, and one call
    serves every attempt."""
    return renewed(factory) if LEGACY_STRINGS else factory


def _legacy_job_failed() -> Call:
    call = job_failed("jöb-1", "fäiled 💥", "l")
    call.args = tuple(legacy(text) for text in call.args)
    job_id, _, logs = call.args
    call.expect.attributes.update(job_id=Same(job_id), logs=Same(logs))
    return call


def _legacy_gpu() -> Call:
    call = gpu("Ä100", ["A100", "中"])
    gpu_type = legacy("Ä100")
    types = [legacy("A100"), legacy("中")]
    call.args = (gpu_type, types)
    call.expect.attributes.update(gpu_type=Same(gpu_type), available_types=Same(types))
    return call


def _legacy_keyword() -> Call:
    call = job_timeout("job-9", 30, 30, form="init")
    return _vectorcall(call, (legacy("timeout_seconds"),))


def _self_keyword(call: Call, names: tuple[str, ...]) -> Call:
    call = keywords(call, names)
    call.form = "init_self"
    return call


def _vectorcall(call: Call, names: tuple[Any, ...]) -> Call:
    call.form = "vectorcall"
    call.kwnames = names
    return call


def _nan_job() -> Call:
    return Call("JobTimeoutError", ("job-1", math.nan),
                expect=raised_at("JobTimeoutError", LINES["JobTimeoutError"].definition, ValueError,
                                 "cannot convert float NaN to integer"))


CASES: dict[str, Callable[[], Call]] = {
    # JobFailedError
    "job_failed/positional": lambda: job_failed("job-1", "CUDA out of memory"),
    "job_failed/logs": lambda: job_failed("job-1", "killed", "step 3 of 7"),
    "job_failed/keywords": lambda: keywords(job_failed("job-1", "killed", "trace"),
                                            ("job_id", "message", "logs")),
    "job_failed/non_ascii": lambda: job_failed("задача-7", "сбой 💥", "журнал"),
    "job_failed/latin1_then_wide": lambda: job_failed("tâche", "échec 中"),
    "job_failed/empty": lambda: job_failed("", ""),
    "job_failed/init_self_keyword": lambda: _self_keyword(job_failed("job-1", "m"),
                                                         ("job_id", "message")),
    "job_failed/str_subclass_keyword": lambda: _vectorcall(
        job_failed("job-1", "m", "l", form="init"), (Key("logs"),)),
    "job_failed/legacy_strings": legacy_case(_legacy_job_failed),
    "job_failed/too_few": lambda: Call("JobFailedError",
                                       expect=count_error("JobFailedError", "at least", 3, 1)),
    "job_failed/too_many": lambda: Call("JobFailedError", ("a", "b", "c", "d"),
                                        expect=count_error("JobFailedError", "at most", 4, 5)),
    "job_failed/missing_by_keyword": lambda: Call(
        "JobFailedError", kwargs={"job_id": "a", "logs": "l"},
        expect=count_error("JobFailedError", "at least", 3, 2)),
    "job_failed/multiple_values": lambda: Call("JobFailedError", ("a", "b"), {"job_id": "c"},
                                               expect=multiple_values("JobFailedError", "job_id")),
    "job_failed/unexpected_keyword": lambda: Call(
        "JobFailedError", ("a", "b"), {"bogus": 1, "other": 2},
        expect=unexpected("JobFailedError", "bogus")),
    "job_failed/keyword_not_a_string": lambda: Call(
        "JobFailedError", ("a", "b", "c"), form="vectorcall", kwnames=(1,),
        expect=keyword_error("JobFailedError", "__init__() keywords must be strings")),
    "job_failed/exact_type": lambda: Call("JobFailedError", (1, "m"),
                                          expect=type_error("job_id", "str", "int")),
    "job_failed/subclass_note": lambda: Call("JobFailedError", ("j", Text("m")),
                                             expect=type_error("message", "str", "Text",
                                                               subclass_note())),
    # JobTimeoutError
    "job_timeout/positional": lambda: job_timeout("job-9", 300, 300),
    "job_timeout/keywords": lambda: keywords(job_timeout("job-9", -1, -1),
                                             ("job_id", "timeout_seconds")),
    "job_timeout/float_converted": lambda: job_timeout("job-9", 2.9, 2),
    "job_timeout/bool_converted": lambda: job_timeout("job-9", True, 1),
    "job_timeout/big_int": lambda: job_timeout("作业-9", 10**40, 10**40),
    "job_timeout/direct_init": lambda: with_form(job_timeout("job-9", 0, 0), "init"),
    "job_timeout/legacy_keyword": legacy_case(_legacy_keyword),
    "job_timeout/too_few": lambda: Call("JobTimeoutError", ("j",),
                                        expect=count_error("JobTimeoutError", "exactly", 3, 2)),
    "job_timeout/too_many": lambda: Call("JobTimeoutError", ("j", 1, 2),
                                         expect=count_error("JobTimeoutError", "exactly", 3, 4)),
    "job_timeout/unexpected_keyword": lambda: Call(
        "JobTimeoutError", ("j",), {"timeout": 5},
        expect=unexpected("JobTimeoutError", "timeout")),
    "job_timeout/conversion_refused": lambda: Call(
        "JobTimeoutError", (1, "300"),
        expect=keyword_error("JobTimeoutError", "Argument 'timeout_seconds' has incorrect type "
                             "(expected int, got str)")),
    "job_timeout/conversion_raises": _nan_job,
    "job_timeout/exact_type": lambda: Call("JobTimeoutError", (b"job", 5),
                                           expect=type_error("job_id", "str", "bytes")),
    # RateLimitError
    "rate_limit/default": lambda: rate_limit((), 60),
    "rate_limit/none": lambda: rate_limit((None,), None),
    "rate_limit/none_keyword": lambda: keywords(rate_limit((None,), None), ("retry_after",)),
    "rate_limit/zero": lambda: rate_limit((0,), 0),
    "rate_limit/seconds": lambda: rate_limit((30,), 30),
    "rate_limit/float_converted": lambda: rate_limit((2.5,), 2),
    "rate_limit/big_negative": lambda: rate_limit((-10**30,), -10**30),
    "rate_limit/init_no_arguments": lambda: Call(
        "RateLimitError", form="vectorcall", kwnames=(), instance=False,
        expect=count_error("RateLimitError", "at least", 1, 0)),
    "rate_limit/too_many": lambda: Call("RateLimitError", (1, 2), {"bogus": 3},
                                        expect=count_error("RateLimitError", "at most", 2, 3)),
    "rate_limit/multiple_values": lambda: Call(
        "RateLimitError", (1,), {"retry_after": 2},
        expect=multiple_values("RateLimitError", "retry_after")),
    "rate_limit/unexpected_keyword": lambda: Call(
        "RateLimitError", kwargs={"retry": 1}, expect=unexpected("RateLimitError", "retry")),
    "rate_limit/conversion_refused": lambda: Call(
        "RateLimitError", ("soon",),
        expect=keyword_error("RateLimitError", "Argument 'retry_after' has incorrect type "
                             "(expected int, got str)")),
    "rate_limit/conversion_raises": lambda: Call(
        "RateLimitError", (math.inf,),
        expect=raised_at("RateLimitError", LINES["RateLimitError"].definition, OverflowError,
                         "cannot convert float infinity to integer")),
    # InsufficientCreditsError
    "credits/positional": lambda: credits(10, 2.5),
    "credits/keywords": lambda: keywords(credits(1e300, -0.0), ("required", "available")),
    "credits/non_finite": lambda: credits(math.inf, math.nan),
    "credits/bool_and_negative": lambda: credits(True, -1.0),
    "credits/direct_init": lambda: with_form(credits(0.125, 2.675), "init"),
    "credits/too_few": lambda: Call(
        "InsufficientCreditsError", (1,),
        expect=count_error("InsufficientCreditsError", "exactly", 3, 2)),
    "credits/too_many": lambda: Call(
        "InsufficientCreditsError", (1, 2, 3),
        expect=count_error("InsufficientCreditsError", "exactly", 3, 4)),
    "credits/multiple_values": lambda: Call(
        "InsufficientCreditsError", (1, 2), {"available": 3},
        expect=multiple_values("InsufficientCreditsError", "available")),
    "credits/keyword_repeats_position": lambda: Call(
        "InsufficientCreditsError", (1,), {"required": 3, "available": 2},
        expect=multiple_values("InsufficientCreditsError", "required")),
    "credits/unexpected_keyword": lambda: Call(
        "InsufficientCreditsError", (1,), {"availble": 2},
        expect=unexpected("InsufficientCreditsError", "availble")),
    "credits/conversion_raises": lambda: Call(
        "InsufficientCreditsError", ("a", 1),
        expect=raised_at("InsufficientCreditsError", LINES["InsufficientCreditsError"].definition,
                         TypeError,
                         "must be real number, not str")),
    # GPUUnavailableError
    "gpu/type_only": lambda: gpu("A100", pass_types=False),
    "gpu/none": lambda: gpu("A100", None),
    "gpu/empty_list": lambda: gpu("A100", []),
    "gpu/two_types": lambda: gpu("H100", ["A100", "L4"]),
    "gpu/keywords": lambda: keywords(gpu("H100", ["A100"]), ("gpu_type", "available_types")),
    "gpu/latin1_type_ascii_list": lambda: gpu("Ä100", ["A100", "L4"]),
    "gpu/ascii_type_wide_list": lambda: gpu("A100", ["Ä100", "中", "🚀"]),
    "gpu/wide_type_narrow_list": lambda: gpu("🚀-1", ["Ä100", "L4"]),
    "gpu/subclass_items": lambda: gpu("A100", [Text("L4"), Text("")]),
    "gpu/direct_init": lambda: with_form(gpu("A100", ["L4"]), "init"),
    "gpu/legacy_strings": legacy_case(_legacy_gpu),
    "gpu/too_few": lambda: Call("GPUUnavailableError",
                                expect=count_error("GPUUnavailableError", "at least", 2, 1)),
    "gpu/too_many": lambda: Call("GPUUnavailableError", ("a", [], 3),
                                 expect=count_error("GPUUnavailableError", "at most", 3, 4)),
    "gpu/missing_by_keyword": lambda: Call(
        "GPUUnavailableError", kwargs={"available_types": ["A100"]},
        expect=count_error("GPUUnavailableError", "at least", 2, 1)),
    "gpu/unexpected_keyword": lambda: Call(
        "GPUUnavailableError", ("a",), {"types": []}, expect=unexpected("GPUUnavailableError",
                                                                        "types")),
    "gpu/exact_type": lambda: Call("GPUUnavailableError", ("a", ("A100",)),
                                   expect=type_error("available_types", "list", "tuple")),
    "gpu/item_not_a_string": lambda: Call(
        "GPUUnavailableError", ("a", ["A100", 1]),
        expect=raised_at("GPUUnavailableError", LINES["GPUUnavailableError"].listing, TypeError,
                         "sequence item 1: expected str instance, int found")),
}
