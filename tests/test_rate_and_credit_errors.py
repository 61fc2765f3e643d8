"""RateLimitError and InsufficientCreditsError: the retry branches and the decimal limit, the
two-decimal amounts, and the billing address and its build setting."""

from __future__ import annotations

import fractions
import math
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorim.errors as errors
from body_fixtures import ASCII, BILLING_TAIL, STORAGE_SHOWN, int_digit_limit, storage
from helpers import constructor_name, module_entries
from implementation import BUILD_DEFINES
from lines import LINES
from versions import CPYTHON

RateLimitError = errors.RateLimitError
InsufficientCreditsError = errors.InsufficientCreditsError
ROOT = pathlib.Path(__file__).resolve().parents[1]
EXCEEDED = "Rate limit exceeded."


def retry_message(digits: str) -> str:
    return "Rate limit exceeded. Retry after " + digits + " seconds."


def credits_message(required: str, available: str, tail: str = BILLING_TAIL) -> str:
    return "Insufficient credits: need $" + required + ", have $" + available + tail


# --- RateLimitError ---------------------------------------------------------------------------


@pytest.mark.parametrize("args,kwargs,retry_after,message", [
    ((), {}, 60, retry_message("60")),
    ((None,), {}, None, EXCEEDED),
    ((), {"retry_after": None}, None, EXCEEDED),
    ((0,), {}, 0, EXCEEDED),
    ((1,), {}, 1, retry_message("1")),
    ((-5,), {}, -5, retry_message("-5")),
    ((True,), {}, 1, retry_message("1")),
    ((False,), {}, 0, EXCEEDED),
    ((2.5,), {}, 2, retry_message("2")),
    ((-0.5,), {}, 0, EXCEEDED),
    ((), {"retry_after": 90}, 90, retry_message("90")),
    ((10**40,), {}, 10**40, retry_message("1" + "0" * 40)),
], ids=repr)
def test_rate_limit_message_and_attribute(args, kwargs, retry_after, message):
    error = RateLimitError(*args, **kwargs)
    assert error.args == (message,)
    assert storage(error.args[0]) == ASCII
    assert error.retry_after == retry_after and type(error.retry_after) is type(retry_after)


def test_retry_after_int_is_stored_as_given():
    retry_after = 10**20 + 3
    assert RateLimitError(retry_after).retry_after is retry_after


def test_without_retry_time_the_message_is_one_shared_text():
    first, second, third = RateLimitError(None), RateLimitError(0), RateLimitError(False)
    assert first.args[0] == EXCEEDED
    assert first.args[0] is second.args[0] is third.args[0]


def test_retry_after_beyond_the_decimal_limit(int_digit_limit):
    retry_after = 10**5000
    error = RateLimitError.__new__(RateLimitError)
    with pytest.raises(ValueError, match="integer string conversion") as caught:
        error.__init__(retry_after)
    assert module_entries(caught.value) == [
        (constructor_name(RateLimitError), LINES["RateLimitError"].message)]
    assert vars(error) == {"retry_after": retry_after}


# --- InsufficientCreditsError -----------------------------------------------------------------


def test_credits_message_and_float_attributes():
    error = InsufficientCreditsError(10, 2.5)
    assert error.args == (credits_message("10.00", "2.50"),)
    assert storage(error.args[0]) == ASCII
    assert (error.required, error.available) == (10.0, 2.5)
    assert type(error.required) is float and type(error.available) is float


def test_default_billing_address_ends_the_message():
    message = str(InsufficientCreditsError(1, 0))
    assert message.endswith(". Add credits at https://quorim.dev/billing")


@pytest.mark.parametrize("amount,text", [
    # Exact halves go to the even digit.
    (0.125, "0.12"), (0.375, "0.38"),
    # The doubles nearest these lie just below the half.
    (2.675, "2.67"), (1.005, "1.00"),
    (1.995, "2.00"), (0.005, "0.01"), (99.999, "100.00"),
    # Signs: every negative value, negative zero included, keeps its minus.
    (-2.5, "-2.50"), (-0.001, "-0.00"), (-0.0, "-0.00"), (0, "0.00"), (0.0, "0.00"),
    (-1.0, "-1.00"),
    # Non-finite amounts have no decimals.
    (math.inf, "inf"), (-math.inf, "-inf"), (math.nan, "nan"), (-math.nan, "nan"),
    # No exponent and no grouping, however large or small.
    (1e22, "10000000000000000000000.00"), (5e-324, "0.00"), (123456789.0, "123456789.00"),
], ids=repr)
def test_two_decimal_amounts(amount, text):
    assert str(InsufficientCreditsError(amount, 1)) == credits_message(text, "1.00")
    assert str(InsufficientCreditsError(1, amount)) == credits_message("1.00", text)


@pytest.mark.parametrize("argument,value", [
    (10, 10.0), (-3, -3.0), (True, 1.0), (2**60 + 1, float(2**60)),
    (fractions.Fraction(1, 3), 1 / 3),
])
def test_non_float_arguments_become_new_floats(argument, value):
    error = InsufficientCreditsError(argument, argument)
    for stored in (error.required, error.available):
        assert type(stored) is float and stored == value
    assert error.args == (credits_message(format(value, ".2f"), format(value, ".2f")),)


def test_float_argument_is_never_the_stored_object():
    class Money(float):
        pass

    required, available = float("12.5"), Money(3.25)
    error = InsufficientCreditsError(required, available)
    assert error.required == required and type(error.required) is float
    assert error.available == 3.25 and type(error.available) is float
    if not CPYTHON:
        pytest.skip("this interpreter's floats of one value are one object (PyPy's are)")
    assert error.required is not required
    assert InsufficientCreditsError(required, required).required is not required


def test_message_is_formatted_from_the_arguments_not_the_stored_attributes():
    class Doubling(InsufficientCreditsError):
        def __setattr__(self, name, value):
            super().__setattr__(name, value * 2)

    error = Doubling(3, 1.5)
    assert (error.required, error.available) == (6.0, 3.0)
    assert error.args == (credits_message("3.00", "1.50"),)


@settings(deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False),
       st.floats(allow_nan=False, allow_infinity=False))
def test_amounts_match_the_float_formatter(required, available):
    error = InsufficientCreditsError(required, available)
    assert error.args == (credits_message(format(required, ".2f"), format(available, ".2f")),)
    if STORAGE_SHOWN:
        assert storage(error.args[0]) == ASCII


# --- The billing host build setting -----------------------------------------------------------

CUSTOM_HOST = "billing.example.org:8443"


def _cmake() -> str:
    beside = pathlib.Path(sys.executable).with_name("cmake")
    found = str(beside) if beside.exists() else shutil.which("cmake")
    if found is None:
        pytest.skip("needs cmake")
    return found


@pytest.fixture(scope="module")
def custom_build(tmp_path_factory):
    """The package built once with another billing host and with subclasses accepted."""
    target = tmp_path_factory.mktemp("custom-build")
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--target", str(target),
         "--no-build-isolation", "--no-deps", "-C", f"build-dir={target / 'build'}",
         "-C", f"cmake.define.QUORIM_BILLING_HOST={CUSTOM_HOST}",
         "-C", "cmake.define.QUORIM_STRICT_ARGUMENT_TYPES=OFF",
         *(f"-Ccmake.define.{define}" for define in BUILD_DEFINES), str(ROOT)],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return target


def run_in_build(target: pathlib.Path, code: str) -> str:
    env = dict(os.environ, PYTHONPATH=str(target))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=env, cwd=target)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


@pytest.mark.build
def test_build_setting_puts_the_host_into_the_message(custom_build):
    output = run_in_build(custom_build, (
        "import quorim.errors as e\n"
        "assert e.__file__.startswith(%r), e.__file__\n"
        "print(e.InsufficientCreditsError(2, 1))\n") % str(custom_build))
    assert output == credits_message(
        "2.00", "1.00", f". Add credits at https://{CUSTOM_HOST}/billing") + "\n"


@pytest.mark.build
def test_build_without_strict_types_accepts_str_and_list_subclasses(custom_build):
    output = run_in_build(custom_build, """if True:
        import quorim.errors as e

        class Name(str):
            pass

        class Names(list):
            pass

        job_id, types = Name("job-9"), Names([Name("A100"), "L4"])
        failed = e.JobFailedError(job_id, Name("задача"), Name("log"))
        assert failed.job_id is job_id and type(failed.logs) is Name
        assert failed.args == ("Job job-9 failed: задача",) and type(failed.args[0]) is str
        assert e.JobTimeoutError(job_id, 3).args == ("Job job-9 timed out after 3 seconds",)
        gpu = e.GPUUnavailableError(Name("H100"), types)
        assert gpu.available_types is types
        assert gpu.args == ("GPU type 'H100' is not available. Available: A100, L4",)
        empty = Names()
        alone = e.GPUUnavailableError(Name("H100"), empty)
        assert alone.available_types is not empty and type(alone.available_types) is list
        assert alone.args == ("GPU type 'H100' is not available",)
        print("ok")
        """)
    assert output == "ok\n"


@pytest.mark.build
@pytest.mark.parametrize("host", [
    'evil"host', "a/b", "host name", "-x.com", "x-.com", "a..b", ".a", "a.", "", "host:",
    "host:123456", "host:80:81", "bad\\host", "höst.de", "a;b", "x" * 254,
    "host:0", "host:65536", "x" * 64 + ".com",
])
def test_build_refuses_a_host_that_is_no_host_name(tmp_path, host):
    result = subprocess.run(
        [_cmake(), "-S", str(ROOT), "-B", str(tmp_path / "build"),
         f"-DPython_EXECUTABLE={sys.executable}", f"-DQUORIM_BILLING_HOST={host}",
         *(f"-D{define}" for define in BUILD_DEFINES)],
        capture_output=True, text=True)
    assert result.returncode != 0
    assert "QUORIM_BILLING_HOST must be a host name" in result.stderr
    # CMake wraps long messages; compare with the line breaks folded.
    assert f"not '{host}'" in " ".join(result.stderr.split())


@pytest.mark.build
@pytest.mark.parametrize("host", ["localhost", "a-b.c1.example:1", "127.0.0.1:65535"])
def test_build_accepts_host_names(tmp_path, host):
    result = subprocess.run(
        [_cmake(), "-S", str(ROOT), "-B", str(tmp_path / "build"),
         f"-DPython_EXECUTABLE={sys.executable}", f"-DQUORIM_BILLING_HOST={host}",
         *(f"-D{define}" for define in BUILD_DEFINES)],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
