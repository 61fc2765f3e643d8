"""The shortcuts of the constructors change nothing a caller can see.

The module takes shortcuts where a construction provably ends as the interpreter's own calls would:
the base exceptions' initialiser called directly instead of through a super proxy, the message and
its digits written by the module. Every setting of construction_cases.py runs once with the
installed module and once with a build of the same sources without the shortcuts, each in fresh
interpreters, and the two must observe exactly the same. The digits and the list of types are
checked against the interpreter's own writers with either module.
"""

from __future__ import annotations

import ctypes
import json
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import construction_cases
import quorim
import quorim.errors
from body_fixtures import ASCII, STORAGE_SHOWN, storage, widest
from versions import CPYTHON_ONLY, load_testcapi

_testcapi = load_testcapi()
# The settings reach the constructors through _testcapi's calls and its memory hooks.
needs_testcapi = pytest.mark.skipif(_testcapi is None, reason=CPYTHON_ONLY)

ROOT = pathlib.Path(__file__).resolve().parents[1]
CASES = pathlib.Path(construction_cases.__file__)


def installed_settings() -> list[str]:
    """The build settings that show in the installed module's behaviour, so that the reference
    build makes the same messages and refusals."""
    message = str(quorim.errors.InsufficientCreditsError(1, 1))
    host = re.fullmatch(r".*https://(.+)/billing", message)
    assert host is not None, message
    try:
        quorim.errors.JobFailedError(construction_cases.Key("j"), "m")
        strict = "OFF"
    except TypeError:
        strict = "ON"
    return [f"-DQUORIM_BILLING_HOST={host.group(1)}", f"-DQUORIM_STRICT_ARGUMENT_TYPES={strict}"]


@pytest.fixture(scope="module")
def reference(tmp_path_factory) -> pathlib.Path:
    """A directory holding the package quorim with the module built without its shortcuts."""
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or "cmake"
    build = tmp_path_factory.mktemp("reference-build")
    subprocess.run([cmake, "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                    "-DQUORIM_BUILD_TESTS=ON", "-DQUORIM_WARNINGS_AS_ERRORS=ON",
                    f"-DPython_EXECUTABLE={sys.executable}", *installed_settings()],
                   check=True, capture_output=True)
    subprocess.run([cmake, "--build", str(build), "--target", "errors_reference"], check=True,
                   capture_output=True)
    (library,) = (build / "reference" / "quorim").glob("errors*")
    site = tmp_path_factory.mktemp("reference-site")
    shutil.copytree(pathlib.Path(quorim.__file__).parent, site / "quorim",
                    ignore=shutil.ignore_patterns("errors.*", "__pycache__"))
    shutil.copy(library, site / "quorim" / library.name)
    return site


def observe(case: str, path: pathlib.Path | None = None) -> list:
    env = dict(os.environ)
    if path is not None:
        env["PYTHONPATH"] = os.pathsep.join([str(path), env.get("PYTHONPATH", "")])
    result = subprocess.run([sys.executable, str(CASES), case], capture_output=True, text=True,
                            env=env, timeout=600)
    assert result.returncode == 0, f"{case}: exit {result.returncode}\n{result.stderr}"
    return json.loads(result.stdout)


def loaded_from(path: pathlib.Path | None) -> str:
    env = dict(os.environ)
    if path is not None:
        env["PYTHONPATH"] = str(path)
    return subprocess.run([sys.executable, "-c", "import quorim.errors as e; print(e.__file__)"],
                          capture_output=True, text=True, env=env, check=True).stdout.strip()


@pytest.mark.compiled
@pytest.mark.build
def test_reference_build_is_the_one_imported(reference):
    assert pathlib.Path(loaded_from(reference)).parent == reference / "quorim"
    assert loaded_from(None) == quorim.errors.__file__


@pytest.mark.compiled
@pytest.mark.build
@pytest.mark.parametrize("case", list(construction_cases.CASES))
def test_shortcuts_observe_what_the_interpreters_calls_observe(case, reference):
    ours, general = observe(case), observe(case, reference)
    for mine, theirs in zip(ours, general):
        assert mine == theirs
    assert len(ours) == len(general)


@needs_testcapi
@pytest.mark.parametrize("case", list(construction_cases.CASES))
def test_every_setting_runs_to_its_end(case):
    assert observe(case)


# --- The class call -----------------------------------------------------------------------------


@needs_testcapi
@pytest.mark.parametrize("name", list(construction_cases.CALLS))
def test_classes_are_called_as_type_calls_them(name):
    """A class's own vectorcall entry would be reached by calls with the caller's argument tuple,
    which it could not hand on as `args`; the classes have none, on every version."""
    with pytest.raises(TypeError, match="does not support vectorcall"):
        _testcapi.pyvectorcall_call(getattr(quorim.errors, name), ("job", "boom"))


# --- Writers of the module's own against the interpreter's --------------------------------------

# The widths of C's int and long long on this machine: the module converts a number through the
# wider and writes its digits from a 64-bit unsigned magnitude.
INT_BITS, LONG_LONG_BITS = (8 * ctypes.sizeof(kind) for kind in (ctypes.c_int, ctypes.c_longlong))
INTEGER_BOUNDARIES = sorted({sign * (base + delta)
                             for sign in (1, -1) for delta in (-1, 0, 1)
                             for base in (0, 2**(INT_BITS - 1), 2**INT_BITS, 2**(LONG_LONG_BITS - 1),
                                          2**LONG_LONG_BITS, 2**64, *(10**k for k in range(21)))})


@settings(deadline=None, max_examples=500)
@given(st.one_of(st.integers(),
                 st.integers(min_value=-2**LONG_LONG_BITS, max_value=2**LONG_LONG_BITS),
                 st.sampled_from(INTEGER_BOUNDARIES)))
def test_digits_of_an_int_are_its_text_form(number):
    digits = int.__repr__(number)
    assert str(quorim.errors.JobTimeoutError("j", number)) == f"Job j timed out after {digits} seconds"
    if number:
        assert str(quorim.errors.RateLimitError(number)) == (
            f"Rate limit exceeded. Retry after {digits} seconds.")


@pytest.mark.parametrize("number", INTEGER_BOUNDARIES)
def test_digits_at_the_machine_boundaries(number):
    error = quorim.errors.JobTimeoutError("j", number)
    assert error.args == (f"Job j timed out after {int.__repr__(number)} seconds",)
    assert storage(error.args[0]) == ASCII


TEXTS = st.text(alphabet=st.sampled_from("aZ9 ,'-éÿĀ高🚀\U0010ffff"), max_size=6)


@settings(deadline=None, max_examples=500)
@given(TEXTS, st.lists(TEXTS, min_size=1, max_size=5), st.booleans())
def test_listed_types_are_the_interpreters_join(gpu_type, names, as_tuple):
    class Reporting(quorim.errors.GPUUnavailableError):
        """Reads back a tuple, so that the message lists what the read returns."""

        def __getattribute__(self, name):
            value = super().__getattribute__(name)
            return tuple(value) if name == "available_types" and as_tuple else value

    for cls in (quorim.errors.GPUUnavailableError, Reporting):
        error = cls(gpu_type, list(names))
        expected = f"GPU type '{gpu_type}' is not available. Available: " + ", ".join(names)
        assert error.args == (expected,)
        if STORAGE_SHOWN:
            assert storage(error.args[0]) == widest(gpu_type, *names, ". Available: ")


def exact_ties() -> list[float]:
    """Amounts whose hundredfold lies exactly halfway between two whole numbers: odd eighths."""
    return [sign * n / 8 for sign in (1, -1) for n in range(1, 400, 2)] + [
        sign * (2**k + 0.125) for sign in (1, -1) for k in range(1, 50)]


AMOUNT_BOUNDARIES = [
    0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-300, 0.004999999999999999, 0.005,
    0.0050000000000000001, 0.015, 0.025, 1.005, 2.675, 1.995, 99.995, 99.999, 0.1, 0.7, 1e15,
    *[sign * math.ldexp(1.0, k) * factor for sign in (1, -1) for k in (52, 53, 59, 60, 63, 64, 66,
      100, 112, 113, 114, 200, 1023) for factor in (1.0, 1 - 2**-53, 1 + 2**-52)],
    1e22, 1e23, sys.float_info.max, -sys.float_info.max, math.inf, -math.inf, math.nan, -math.nan,
    *exact_ties()]


def amount_message(amount: float) -> str:
    return str(quorim.errors.InsufficientCreditsError(amount, amount))


@pytest.mark.parametrize("amount", AMOUNT_BOUNDARIES, ids=repr)
def test_two_decimals_at_ties_boundaries_and_signs(amount):
    text = format(amount, ".2f")
    assert amount_message(amount).startswith(f"Insufficient credits: need ${text}, have ${text}. ")


@settings(deadline=None, max_examples=2000)
@given(st.one_of(st.floats(), st.floats(min_value=-1e6, max_value=1e6),
                 st.integers(min_value=-2**40, max_value=2**40).map(lambda n: n / 200),
                 st.integers(min_value=0, max_value=2**64 - 1).map(
                     lambda bits: struct.unpack("<d", struct.pack("<Q", bits))[0])))
def test_two_decimals_are_the_float_formatters(amount):
    text = format(amount, ".2f")
    assert amount_message(amount).startswith(f"Insufficient credits: need ${text}, have ${text}. ")
