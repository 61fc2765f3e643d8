"""JobFailedError and JobTimeoutError: attributes, messages, storage widths and failures, and the
routines the bodies share (message assembly, value text)."""

from __future__ import annotations

import itertools

import pytest

import quorim.errors as errors
from body_fixtures import (ASCII, COMPACT, LEGACY, LEGACY_READY, SAMPLES, fresh, int_digit_limit,
                           legacy, representation, storage, stored_wide, widest)
from helpers import constructor_name, module_entries
from lines import LINES
from versions import LEGACY_STRINGS

JobFailedError = errors.JobFailedError
JobTimeoutError = errors.JobTimeoutError
PAIRS = list(itertools.product(SAMPLES, repeat=2))


# --- JobFailedError ---------------------------------------------------------------------------


@pytest.mark.parametrize("id_kind,message_kind", PAIRS)
def test_failed_message_and_attributes(id_kind, message_kind):
    job_id, message = fresh(SAMPLES[id_kind]), fresh(SAMPLES[message_kind])
    error = JobFailedError(job_id, message)
    expected = "Job " + job_id + " failed: " + message
    assert str(error) == expected
    assert error.args == (expected,) and type(error.args[0]) is str
    assert error.job_id is job_id
    assert error.logs == "" and type(error.logs) is str
    assert storage(error.args[0]) == widest(job_id, message)


def test_failed_with_two_empty_strings_keeps_both_blanks():
    assert str(JobFailedError("", "")) == "Job  failed: "


@pytest.mark.parametrize("logs_kind", SAMPLES)
def test_logs_are_stored_but_never_part_of_the_message(logs_kind):
    logs = fresh(SAMPLES[logs_kind] + " trace")
    for error in (JobFailedError("j", "m", logs), JobFailedError("j", "m", logs=logs)):
        assert error.logs is logs
        assert error.args == ("Job j failed: m",)
        # The logs are no message piece, so they do not widen it either.
        assert storage(error.args[0]) == ASCII


def test_failed_keeps_no_message_attribute():
    error = JobFailedError("j", "the reason")
    assert "message" not in vars(error)
    with pytest.raises(AttributeError):
        error.message  # noqa: B018


@pytest.mark.parametrize("width", [2, 4])
def test_piece_stored_wider_than_its_characters_widens_the_message(width):
    # The width comes from each piece's storage, not from scanning its characters.
    message = stored_wide("all ascii", width)
    error = JobFailedError("j", message)
    assert storage(error.args[0]) == width
    assert list(error.args[0]) == list("Job j failed: all ascii")


def test_legacy_string_piece_is_readied_and_copied():
    # Without legacy strings the piece is an ordinary string of the same text, and the call must
    # give the same message.
    before, after = (LEGACY, LEGACY_READY) if LEGACY_STRINGS else (COMPACT, COMPACT)
    message = legacy("жук 🐞")
    assert representation(message) == before
    error = JobFailedError("j", message)
    assert representation(message) == after
    assert error.args == ("Job j failed: жук 🐞",)
    assert storage(error.args[0]) == 4


def test_long_pieces_are_copied_whole():
    job_id, message = "i" * 100_000, "ю" * 50_001 + "🙂"
    error = JobFailedError(job_id, message)
    assert error.args[0] == "Job " + job_id + " failed: " + message
    assert storage(error.args[0]) == 4


# --- JobTimeoutError --------------------------------------------------------------------------


@pytest.mark.parametrize("id_kind", SAMPLES)
@pytest.mark.parametrize("timeout,digits", [(300, "300"), (-1, "-1"), (0, "0")])
def test_timeout_message_and_attributes(id_kind, timeout, digits):
    job_id = fresh(SAMPLES[id_kind])
    error = JobTimeoutError(job_id, timeout)
    expected = "Job " + job_id + " timed out after " + digits + " seconds"
    assert error.args == (expected,)
    assert error.job_id is job_id
    assert error.timeout_seconds == timeout and type(error.timeout_seconds) is int
    assert storage(error.args[0]) == widest(job_id)


@pytest.mark.parametrize("timeout,converted", [(2.9, 2), (-2.9, -2), (True, 1), (False, 0)])
def test_timeout_converted_before_the_body(timeout, converted):
    error = JobTimeoutError("j", timeout)
    assert type(error.timeout_seconds) is int and error.timeout_seconds == converted
    assert error.args == (f"Job j timed out after {converted} seconds",)


def test_timeout_int_is_stored_as_given():
    timeout = 10**30 + 7
    assert JobTimeoutError("j", timeout).timeout_seconds is timeout


@pytest.mark.parametrize("timeout", [7**4000, -(7**4000)])
def test_huge_timeout_is_written_digit_for_digit(timeout):
    error = JobTimeoutError("j", timeout)
    assert error.args == ("Job j timed out after " + str(timeout) + " seconds",)
    assert storage(error.args[0]) == ASCII


def test_timeout_beyond_the_decimal_limit(int_digit_limit):
    timeout = 10**5000
    error = JobTimeoutError.__new__(JobTimeoutError)
    with pytest.raises(ValueError, match="integer string conversion") as caught:
        error.__init__("j", timeout)
    assert module_entries(caught.value) == [
        (constructor_name(JobTimeoutError), LINES["JobTimeoutError"].message)]
    assert vars(error) == {"job_id": "j", "timeout_seconds": timeout}
    assert error.args == ()
    # Without the limit the same number is written in full.
    int_digit_limit(0)
    assert JobTimeoutError("j", timeout).args == (f"Job j timed out after 1{'0' * 5000} seconds",)
