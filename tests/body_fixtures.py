"""Shared material for the constructor-body tests: string storage, sample texts, subclasses that
watch or refuse attribute access, and the table of the five bodies."""

from __future__ import annotations

import ctypes
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any

import pytest

import quorim.errors as errors
from lines import LINES
from versions import CPYTHON, CPYTHON_ONLY, LEGACY_STRINGS, STR_LAYOUT

# --- String storage -------------------------------------------------------------------------
#
# Read from CPython's str objects; elsewhere a test that reads a storage skips there, and tests of
# many examples read it only where STORAGE_SHOWN.

STORAGE_SHOWN = CPYTHON

# The str heads of the running interpreter, as versions.py finds them.
_ASCIIObject, _CompactUnicodeObject = STR_LAYOUT.structures()

ASCII = "ascii"  # the storage of a compact ASCII string; the others are their widths 1, 2, 4
_ORDER = {ASCII: 0, 1: 1, 2: 2, 4: 4}
_WCHAR = ctypes.sizeof(ctypes.c_wchar)


def _head(text: str) -> _ASCIIObject:
    assert type(text) is str or isinstance(text, str)
    if not CPYTHON:
        pytest.skip(CPYTHON_ONLY)
    return _ASCIIObject.from_address(id(text))


def _is_ready(head: _ASCIIObject) -> bool:
    # Without legacy strings every string is ready from its creation on.
    return bool(head.ready) if LEGACY_STRINGS else True


def _expected_size(text: str, head: _ASCIIObject) -> int:
    """What sys.getsizeof must say of a compact str, computed from the fields read: the head and
    the characters, plus the UTF-8 and wchar_t copies the string may have cached since."""
    if head.ascii:
        # A compact ASCII string's UTF-8 form is its own data.
        size = ctypes.sizeof(_ASCIIObject) + head.length + 1
        data = id(text) + ctypes.sizeof(_ASCIIObject)
        wstr_length = head.length
    else:
        compact = _CompactUnicodeObject.from_address(id(text))
        size = ctypes.sizeof(_CompactUnicodeObject) + (head.length + 1) * head.kind
        data = id(text) + ctypes.sizeof(_CompactUnicodeObject)
        if compact.utf8:
            size += compact.utf8_length + 1
        wstr_length = compact.wstr_length if LEGACY_STRINGS else 0
    if LEGACY_STRINGS and head.wstr and head.wstr != data:
        size += (wstr_length + 1) * _WCHAR
    return size


def storage(text: str) -> str | int:
    """ASCII for a compact ASCII string, else its character width in bytes (1, 2 or 4).

    Read from the string's state flags and cross-checked against sys.getsizeof, so that a
    misread layout fails loudly instead of passing by accident."""
    head = _head(text)
    assert _is_ready(head) and head.compact, "only ready, compact strings have a storage width"
    if head.ascii:
        assert head.kind == 1
        result: str | int = ASCII
    else:
        assert head.kind in (1, 2, 4)
        result = head.kind
    if type(text) is str:
        expected = _expected_size(text, head)
        assert sys.getsizeof(text) == expected, (sys.getsizeof(text), expected)
    return result


def widest(*pieces: str) -> str | int:
    """The storage a message made of these pieces must have: the widest among them."""
    return max((storage(piece) for piece in pieces), key=_ORDER.__getitem__, default=ASCII)


COMPACT, LEGACY, LEGACY_READY = "compact", "legacy", "legacy, ready"


def representation(text: str) -> str:
    """COMPACT for a one-block str; LEGACY for one holding only its wchar_t buffer, LEGACY_READY
    for one whose canonical buffer has been made since."""
    head = _head(text)
    if head.compact:
        assert _is_ready(head)
        return COMPACT
    assert LEGACY_STRINGS, "a non-compact str on an interpreter without legacy strings"
    return LEGACY_READY if head.ready else LEGACY


def stored_wide(text: str, width: int) -> str:
    """A new str holding `text` in `width`-byte storage even if its characters fit narrower.

    Such strings come from C code that sizes a string before it knows its contents; they are
    not equal to the canonical string with the same characters, so compare them by list()."""
    if not CPYTHON:
        pytest.skip(CPYTHON_ONLY)
    encoding = {2: "utf-16-le", 4: "utf-32-le"}[width]
    new = ctypes.pythonapi.PyUnicode_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_ssize_t, ctypes.c_uint32]
    result = new(len(text), 0xFFFF if width == 2 else 0x10FFFF)
    data = text.encode(encoding)
    # The characters start right after the compact head. Its size is checked against the
    # interpreter's figure before the write: with a misread head the write would run past the
    # buffer and corrupt the heap instead of failing here.
    assert ctypes.sizeof(_CompactUnicodeObject) + len(data) + width == sys.getsizeof(result)
    ctypes.memmove(id(result) + ctypes.sizeof(_CompactUnicodeObject), data, len(data))
    assert storage(result) == width and list(result) == list(text)
    return result


def legacy(text: str) -> str:
    """A str of `text` in the legacy representation, not yet ready (only its wchar_t buffer is
    set), where the interpreter has that representation. Where it has not (3.12 on), an ordinary
    str of the same text made at run time, so that a call given it still proves the same
    result; representation() tells the two apart."""
    if not LEGACY_STRINGS:
        return fresh(text)
    make = ctypes.pythonapi.PyUnicode_FromUnicode
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        result = make(None, len(text))
    data = text.encode("utf-32-le" if _WCHAR == 4 else "utf-16-le")
    ctypes.memmove(_head(result).wstr, data, len(data))
    assert representation(result) == LEGACY
    return result


def fresh(text: str) -> str:
    """An equal str object of its own, so that identity checks mean something."""
    return "".join([text, "x"])[:-1] if text else text


# Sample pieces, one per storage kind, plus the empty string.
SAMPLES = {
    "empty": "",
    "ascii": "job-7f3a",
    "latin1": "café-ÿ",
    "cyrillic": "задача-42",
    "emoji": "run 🚀 now",
}

# --- Interpreter settings ---------------------------------------------------------------------


@pytest.fixture
def int_digit_limit():
    """The interpreter's limit on int-to-decimal conversions (3.10.7 and later), set to its
    default for the test and restored afterwards."""
    if not hasattr(sys, "set_int_max_str_digits"):
        pytest.skip("this interpreter writes ints of any size in decimal")
    saved = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(4300)
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(saved)


# --- Subclasses that watch attribute access --------------------------------------------------


def recording(cls: type) -> type:
    """A subclass of `cls` whose instances log the names their __setattr__ and
    __getattribute__ see in `log` as ("set" | "get", name)."""

    class Recording(cls):
        log: list[tuple[str, str]] = []

        def __setattr__(self, name, value):
            type(self).log.append(("set", name))
            super().__setattr__(name, value)

        def __getattribute__(self, name):
            type(self).log.append(("get", name))
            return super().__getattribute__(name)

    Recording.log = []
    return Recording


class Refused(Exception):
    """The error a refusing __setattr__ raises."""


def refusing(cls: type, refused_name: str) -> tuple[type, Refused]:
    """A subclass of `cls` whose __setattr__ raises one Refused object for `refused_name`."""
    error = Refused(f"{refused_name} refused")

    class Refusing(cls):
        def __setattr__(self, name, value):
            if name == refused_name:
                raise error
            super().__setattr__(name, value)

    return Refusing, error


class MixinInitFailed(Exception):
    """The error a mixin's __init__ raises."""


def behind_mixin(cls: type, *, fail: bool = False) -> type:
    """A subclass of `cls` whose MRO puts a mixin defining __init__ right after the module's
    classes, before Exception. The mixin logs the arguments it receives in `calls`, then either
    raises MixinInitFailed or passes them on."""

    class Mixin(Exception):
        calls: list[tuple[Any, ...]] = []

        def __init__(self, *args):
            Mixin.calls.append(args)
            if fail:
                raise MixinInitFailed("mixin refused")
            super().__init__(*args)

    class Mixed(cls, Mixin):
        pass

    Mixin.calls = []
    Mixed.mixin = Mixin
    return Mixed


class Foreign:
    """An object that takes attributes but is no exception instance."""


# --- The five bodies --------------------------------------------------------------------------


@dataclass(frozen=True)
class Call:
    """A valid call of a constructor and what it leaves on the instance."""
    args: tuple[Any, ...]
    message: str
    attributes: dict[str, Any]  # the stored attributes, in the order the body stores them
    kwargs: dict[str, Any] = field(default_factory=dict)
    reads: tuple[str, ...] = ()  # the attributes the body reads back after its stores, in order
    # Attributes holding an object the body makes for this call, which no other call may share.
    fresh: tuple[str, ...] = ()


@dataclass(frozen=True)
class Body:
    """One way through a constructor body: a valid call and the line its inherited-constructor
    call reports. `again` holds further valid calls of the class, each on a new instance or, in
    turn, re-initialising one."""
    id: str
    cls: type
    call: Call
    init_line: int
    again: tuple[Call, ...]

    @property
    def stored(self) -> tuple[str, ...]:
        return tuple(self.call.attributes)

    def __str__(self) -> str:
        return self.id


BILLING_TAIL = ". Add credits at https://quorim.dev/billing"
_EXCEEDED = "Rate limit exceeded."
# Without a retry time by keyword, then by the default.
_RATE_AGAIN = (
    Call((), _EXCEEDED, {"retry_after": None}, kwargs={"retry_after": None}),
    Call((), "Rate limit exceeded. Retry after 60 seconds.", {"retry_after": 60}),
)
# Without types the body makes an empty list of its own at each call.
_NO_GPU_TYPES = Call(("Т4",), "GPU type 'Т4' is not available",
                     {"gpu_type": "Т4", "available_types": []},
                     reads=("available_types",), fresh=("available_types",))

BODIES = {
    body.id: body for body in [
        Body("JobFailedError", errors.JobFailedError,
             Call(("job-1", "boom"), "Job job-1 failed: boom", {"job_id": "job-1", "logs": ""}),
             LINES["JobFailedError"].init, again=(
                 Call(("first", "m", "old logs"), "Job first failed: m",
                      {"job_id": "first", "logs": "old logs"}),
                 # Logs left out replace the earlier ones with the default.
                 Call(("second", "задача"), "Job second failed: задача",
                      {"job_id": "second", "logs": ""}))),
        Body("JobTimeoutError", errors.JobTimeoutError,
             Call(("job-2", 30), "Job job-2 timed out after 30 seconds",
                  {"job_id": "job-2", "timeout_seconds": 30}),
             LINES["JobTimeoutError"].init, again=(
                 Call(("b", 2.5), "Job b timed out after 2 seconds",
                      {"job_id": "b", "timeout_seconds": 2}),)),
        Body("RateLimitError/retry", errors.RateLimitError,
             Call((7,), "Rate limit exceeded. Retry after 7 seconds.", {"retry_after": 7}),
             LINES["RateLimitError"].init, again=_RATE_AGAIN),
        Body("RateLimitError/none", errors.RateLimitError,
             Call((None,), _EXCEEDED, {"retry_after": None}),
             LINES["RateLimitError"].init_without_retry, again=_RATE_AGAIN),
        Body("RateLimitError/zero", errors.RateLimitError,
             Call((0,), _EXCEEDED, {"retry_after": 0}),
             LINES["RateLimitError"].init_without_retry, again=_RATE_AGAIN),
        Body("InsufficientCreditsError", errors.InsufficientCreditsError,
             Call((3, 1.5), "Insufficient credits: need $3.00, have $1.50" + BILLING_TAIL,
                  {"required": 3.0, "available": 1.5}),
             LINES["InsufficientCreditsError"].init, again=(
                 Call((4, 0), "Insufficient credits: need $4.00, have $0.00" + BILLING_TAIL,
                      {"required": 4.0, "available": 0.0}),)),
        Body("GPUUnavailableError", errors.GPUUnavailableError,
             Call(("H100", ["A100", "L4"]), "GPU type 'H100' is not available. Available: A100, L4",
                  {"gpu_type": "H100", "available_types": ["A100", "L4"]},
                  reads=("available_types", "available_types")),
             LINES["GPUUnavailableError"].init, again=(_NO_GPU_TYPES, _NO_GPU_TYPES)),
    ]
}
