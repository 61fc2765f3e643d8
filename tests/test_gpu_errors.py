"""GPUUnavailableError: the stored list, the message with and without the available types, the
in-place and concatenating ways of extending it, the read-back of the attribute and failures."""

from __future__ import annotations

import itertools

import pytest

import quorim.errors as errors
from body_fixtures import (SAMPLES, Foreign, MixinInitFailed, behind_mixin, bodies, fresh,
                           check_refused_store, recording, storage, stored_wide, widest)
from helpers import constructor_name, module_entries

GPUUnavailableError = errors.GPUUnavailableError
NAME = constructor_name(GPUUnavailableError)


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
    assert module_entries(caught.value) == [(NAME, 72)]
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
    ([Refusal("first read")], Refusal, 71),
    ([BadTruth()], ZeroDivisionError, 71),
    ([["A100"], Refusal("second read")], Refusal, 72),
    ([["A100"], 5], TypeError, 72),
    ([["A100"], [object()]], TypeError, 72),
], ids=["first read", "truth test", "second read", "not iterable", "bad item"])
def test_failing_read_back(reads, error_type, line):
    cls = reporting(reads)
    with pytest.raises(error_type) as caught:
        cls("H100", ["A100"])
    assert module_entries(caught.value) == [(NAME, line)]


def test_attribute_accesses_in_order():
    with_types = recording(GPUUnavailableError)
    with_types("H100", ["A100"])
    assert with_types.log == [("set", "gpu_type"), ("set", "available_types"),
                              ("get", "available_types"), ("get", "available_types")]
    without = recording(GPUUnavailableError)
    without("H100")
    assert without.log == [("set", "gpu_type"), ("set", "available_types"),
                           ("get", "available_types")]


@pytest.mark.parametrize("name,line,earlier", [
    ("gpu_type", 68, {}),
    ("available_types", 69, {"gpu_type": "H100"}),
])
def test_refused_store(name, line, earlier):
    check_refused_store(GPUUnavailableError, ("H100", ["A100"]), name, line, earlier)


# --- The inherited-constructor call -----------------------------------------------------------


@pytest.mark.parametrize("body", bodies("GPUUnavailableError"), ids=str)
def test_init_between_owner_and_exception_is_reached(body):
    cls = behind_mixin(body.cls)
    error = cls(*body.args)
    assert cls.mixin.calls == [(body.message,)]
    assert error.args == (body.message,)


@pytest.mark.parametrize("body", bodies("GPUUnavailableError"), ids=str)
def test_failing_inherited_init(body):
    cls = behind_mixin(body.cls, fail=True)
    error = cls.__new__(cls, *body.args)
    with pytest.raises(MixinInitFailed) as caught:
        error.__init__(*body.args)
    assert module_entries(caught.value) == [(NAME, 73)]
    assert list(vars(error)) == list(body.stored)
    assert cls.mixin.calls == [(body.message,)]
    assert error.args == body.args


def test_super_refuses_an_instance_of_another_class():
    target = Foreign()
    with pytest.raises(TypeError, match=r"super\(type, obj\)") as caught:
        GPUUnavailableError.__init__(target, "H100", ["A100"])
    assert module_entries(caught.value) == [(NAME, 73)]
    assert vars(target) == {"gpu_type": "H100", "available_types": ["A100"]}


def test_subclass_init_calling_the_inherited_one():
    class NoH100(GPUUnavailableError):
        def __init__(self, *types):
            super().__init__("H100", list(types))

    assert NoH100("A100").args == ("GPU type 'H100' is not available. Available: A100",)
    assert NoH100().args == ("GPU type 'H100' is not available",)


def test_calling_init_again_replaces_attributes_and_args():
    error = GPUUnavailableError("H100", ["A100"])
    error.__init__("Т4")
    first_list = error.available_types
    assert (error.gpu_type, first_list, error.args) == ("Т4", [], ("GPU type 'Т4' is not available",))
    error.__init__("Т4")
    assert error.available_types is not first_list
