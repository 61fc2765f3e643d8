"""What a build from source makes: the compiled module with the plain-Python one beside it where
the compiled one fits, the plain-Python module alone in a py3-none-any wheel where it does not or
where compiling fails, each saying why in one line, and the build settings in both."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import sysconfig
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

pytestmark = pytest.mark.build

# Where the compiled module fits: CPython 3.10 to 3.15 with the global interpreter lock.
COMPILED_FITS = (sys.implementation.name == "cpython" and (3, 10) <= sys.version_info[:2] <= (3, 15)
                 and not sysconfig.get_config_var("Py_GIL_DISABLED"))


def build_wheel(directory: pathlib.Path, *settings: str,
                env: dict[str, str] | None = None) -> tuple[pathlib.Path, str]:
    """The wheel pip builds from the checkout with the config settings given, and pip's verbose
    output, which holds the build's own."""
    result = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "-v", "--no-build-isolation", "--no-deps",
         "-C", f"build-dir={directory / 'build'}", *settings, "-w", str(directory), str(ROOT)],
        capture_output=True, text=True, env={**os.environ, **(env or {})})
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    (wheel,) = directory.glob("quorim-*.whl")
    return wheel, result.stdout + result.stderr


def module_files(wheel: pathlib.Path) -> list[str]:
    with zipfile.ZipFile(wheel) as archive:
        return sorted(name for name in archive.namelist() if name.startswith("quorim/errors"))


def plain_source(wheel: pathlib.Path) -> str:
    with zipfile.ZipFile(wheel) as archive:
        return archive.read("quorim/errors.py").decode()


def test_a_build_on_this_interpreter_says_which_module_it_made(tmp_path):
    wheel, output = build_wheel(tmp_path)
    files = module_files(wheel)
    if COMPILED_FITS:
        assert "built quorim.errors, the compiled module with the plain-Python one beside it" in output
        assert not wheel.name.endswith("-py3-none-any.whl")
        assert files == sorted(["quorim/errors.py", "quorim/errors.pyi",
                                f"quorim/errors{sysconfig.get_config_var('EXT_SUFFIX')}"])
    else:
        assert "built quorim.errors in plain Python only" in output
        assert wheel.name.endswith("-py3-none-any.whl")
        assert files == ["quorim/errors.py", "quorim/errors.pyi"]


def test_a_failed_compilation_gives_the_plain_module(tmp_path):
    # A compiler that compiles nothing: CMake's test of it fails, and the build starts over
    # without it.
    wheel, output = build_wheel(tmp_path, env={"CXX": "false"})
    if COMPILED_FITS:
        assert ("built quorim.errors in plain Python only: compiling the compiled module failed"
                in output)
    assert wheel.name.endswith("-py3-none-any.whl")
    assert module_files(wheel) == ["quorim/errors.py", "quorim/errors.pyi"]


@pytest.mark.parametrize("compiled", [
    pytest.param("ON", marks=pytest.mark.skipif(not COMPILED_FITS, reason="no compiled module here")),
    "OFF"])
def test_the_build_settings_reach_the_plain_module(tmp_path, compiled):
    settings = ["-C", "cmake.define.QUORIM_BILLING_HOST=billing.example.com:8443",
                "-C", "cmake.define.QUORIM_STRICT_ARGUMENT_TYPES=OFF",
                "-C", f"cmake.define.QUORIM_COMPILED={compiled}"]
    if compiled == "OFF":
        settings += ["-C", "wheel.platlib=false"]
    wheel, _ = build_wheel(tmp_path, *settings)
    source = plain_source(wheel)
    assert '\n_BILLING_HOST = "billing.example.com:8443"\n' in source
    assert "\n_STRICT_ARGUMENT_TYPES = False\n" in source
    # Only the two setting lines differ from the checkout's file, so every line keeps its number.
    checkout = (ROOT / "src" / "quorim" / "errors.py").read_text().splitlines()
    built = source.splitlines()
    assert len(built) == len(checkout)
    assert [i for i, (a, b) in enumerate(zip(checkout, built)) if a != b] == [
        checkout.index('_BILLING_HOST = "quorim.dev"'), checkout.index("_STRICT_ARGUMENT_TYPES = True")]

