"""GPUUnavailableError: the stored list, the message with and without the available types, the
in-place and concatenating ways of extending it, the read-back of the attribute and failures."""

from __future__ import annotations

import itertools

import pytest

import quorim.errors as errors
from body_fixtures import SAMPLES, fresh, storage, stored_wide, widest
from helpers import constructor_name, module_entries
from lines import LINES

GPUUnavailableError = errors.GPUUnavailableError
NAME = constructor_name(GPUUnavailableError)
GPU_LINES = LINES["GPUUnavailableError"]


def expected_message(gpu_type: str, types) -> str:
    message = "GPU type '" + gpu_type + "' is not available"
    return message + ". Available: " + ", ".join(types) if types else message


# --- The stored list --------------------------------------------------------------------------


@pytest.mark.parametrize("args", [("H100",), ("H100", None), ("H100", [])],
                         ids=["type only", "none", "empty list"])
def test_without_types_the_instance_gets_a_list_of_its_own(args):
    error = GPUUnavailableError(*args)
    assert error.args == ("GPU type 'H100' is not available",)
    assert type(error.available_types) is list and error.available_types == []
    if len(args) == 2 and args[1] is not None:
        assert error.available_types is not args[1]


def test_empty_list_of_the_caller_is_left_alone():
    given = []
    error = GPUUnavailableError("H100", given)
    error.available_types.append("A100")
    assert given == []


def test_instances_without_types_share_no_list():
    first, second = GPUUnavailableError("H100"), GPUUnavailableError("H100", [])
    third = GPUUnavailableError("H100")
    lists = [first.available_types, second.available_types, third.available_types]
    assert len({id(each) for each in lists}) == 3


def test_non_empty_list_is_the_callers_and_the_message_is_fixed_at_creation():
    types = ["A100", "L4"]
    error = GPUUnavailableError("H100", types)
    assert error.available_types is types
    types.append("T4")
    assert error.available_types == ["A100", "L4", "T4"]
    assert error.args == ("GPU type 'H100' is not available. Available: A100, L4",)


def test_gpu_type_is_stored_as_given():
    gpu_type = fresh("H100 80GB")
    assert GPUUnavailableError(gpu_type).gpu_type is gpu_type


# --- The message ------------------------------------------------------------------------------


@pytest.mark.parametrize("types,tail", [
    (["A100", "L4"], ". Available: A100, L4"),
    (["A100"], ". Available: A100"),
    ([""], ". Available: "),
    (["", ""], ". Available: , "),
    (["A100", "", "L4"], ". Available: A100, , L4"),
    (["it's", "'q'"], ". Available: it's, 'q'"),
    (["a, b"], ". Available: a, b"),
], ids=repr)
def test_listed_types(types, tail):
    error = GPUUnavailableError("H100", types)
    assert error.args == ("GPU type 'H100' is not available" + tail,)


@pytest.mark.parametrize("gpu_type,message", [
    ("it's", "GPU type 'it's' is not available"),
    ("'", "GPU type ''' is not available"),
    ('"x"', "GPU type '\"x\"' is not available"),
    ("", "GPU type '' is not available"),
])
def test_gpu_type_is_copied_without_quoting(gpu_type, message):
    assert GPUUnavailableError(gpu_type).args == (message,)


# Every storage of gpu_type against every storage of the listed names: a list no wider than the
# message's first part is appended in place, a wider one (or a non-ASCII list behind an ASCII
# first part) by concatenation. Both must give the text and the width of a plain composition.
TYPE_LISTS = {
    "none": [],
    "ascii": ["A100", "L4"],
    "latin1": ["Ætna", "ÿ"],
    "cyrillic": ["Тесла", "A100"],
    "emoji": ["🔥", "L4"],
    "mixed": ["ü", "ж", "🚀"],
    "empty names": ["", ""],
}


@pytest.mark.parametrize("gpu_kind,types_kind", list(itertools.product(SAMPLES, TYPE_LISTS)))
def test_message_text_and_width(gpu_kind, types_kind):
    gpu_type, types = fresh(SAMPLES[gpu_kind]), list(TYPE_LISTS[types_kind])
    error = GPUUnavailableError(gpu_type, types)
    assert error.args == (expected_message(gpu_type, types),)
    assert type(error.args[0]) is str
    assert storage(error.args[0]) == widest(gpu_type, *types)


@pytest.mark.parametrize("types", [["A100", "L4"], ["ж"], ["🚀"]], ids=repr)
def test_wide_stored_gpu_type_keeps_the_message_wide(types):
    # A two-byte first part takes an ASCII or two-byte list in place; a four-byte list makes a
    # new string instead.
    gpu_type = stored_wide("H100", 2)
    error = GPUUnavailableError(gpu_type, types)
    assert list(error.args[0]) == list(expected_message("H100", types))
    assert storage(error.args[0]) == widest(gpu_type, *types)


@pytest.mark.parametrize("gpu_type,name", [("H100", "A"), ("Тесла", "ж"), ("H100", "🚀"),
                                            ("ÿ", "é")], ids=repr)
def test_long_list_is_appended_whole(gpu_type, name):
    types = [f"{name}{i}" for i in range(20_000)]
    error = GPUUnavailableError(gpu_type, types)
    assert error.args == (expected_message(gpu_type, types),)
    assert storage(error.args[0]) == widest(gpu_type, *types)


def test_str_subclass_items_are_joined_by_their_characters():
    class Name(str):
        def __str__(self):
            return "ignored"

    error = GPUUnavailableError("H100", [Name("A100"), "L4", Name("Тесла")])
    assert error.args == ("GPU type 'H100' is not available. Available: A100, L4, Тесла",)
    assert type(error.args[0]) is str


@pytest.mark.parametrize("types", [[1], ["A100", None], ["A100", b"L4"]], ids=repr)
def test_non_str_item_fails_after_both_attributes_are_stored(types):
    with pytest.raises(TypeError) as joined:
        ", ".join(types)
    error = GPUUnavailableError.__new__(GPUUnavailableError)
    with pytest.raises(TypeError) as caught:
        error.__init__("H100", types)
    assert str(caught.value) == str(joined.value)
    assert module_entries(caught.value) == [(NAME, GPU_LINES.listing)]
    assert vars(error) == {"gpu_type": "H100", "available_types": types}
    assert error.available_types is types
    assert error.args == ()


# --- What the instance reports decides the message --------------------------------------------


def reporting(reads):
    """A subclass whose reads of available_types return the next item of `reads` (an exception
    instance is raised instead), recording each read in `log`."""
    reads = iter(reads)

    class Reporting(GPUUnavailableError):
        log: list[str] = []

        def __getattribute__(self, name):
            if name == "available_types":
                Reporting.log.append(name)
                value = next(reads)
                if isinstance(value, BaseException):
                    raise value
                return value
            return super().__getattribute__(name)

    Reporting.log = []
    return Reporting


@pytest.mark.parametrize("given,reads,tail", [
    (["A100"], [[], []], ""),
    (["A100"], [None], ""),
    (None, [["X", "Y"], ["X", "Y"]], ". Available: X, Y"),
    (["A100"], [["A100"], ["B200", "Т4"]], ". Available: B200, Т4"),
    (None, [("x",), ("a", "b")], ". Available: a, b"),
    (None, [True, "abc"], ". Available: a, b, c"),
    (None, [1, (n for n in ["g1", "g2"])], ". Available: g1, g2"),
], ids=repr)
def test_message_follows_the_reads_of_the_attribute(given, reads, tail):
    cls = reporting(reads)
    error = cls("H100", given)
    assert cls.log == ["available_types"] * (2 if tail else 1)
    assert error.args == ("GPU type 'H100' is not available" + tail,)


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class Refusal(Exception):
    pass


@pytest.mark.parametrize("reads,error_type,line", [
    ([Refusal("first read")], Refusal, GPU_LINES.read_back),
    ([BadTruth()], ZeroDivisionError, GPU_LINES.read_back),
    ([["A100"], Refusal("second read")], Refusal, GPU_LINES.listing),
    ([["A100"], 5], TypeError, GPU_LINES.listing),
    ([["A100"], [object()]], TypeError, GPU_LINES.listing),
], ids=["first read", "truth test", "second read", "not iterable", "bad item"])
def test_failing_read_back(reads, error_type, line):
    cls = reporting(reads)
    with pytest.raises(error_type) as caught:
        cls("H100", ["A100"])
    assert module_entries(caught.value) == [(NAME, line)]
