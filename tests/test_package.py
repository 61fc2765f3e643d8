"""The installed package, the built library and the demonstration."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

import quorim
import quorim.errors

ROOT = pathlib.Path(__file__).resolve().parents[1]
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
BUILD_DIR = os.environ.get("QUORIM_BUILD_DIR", str(ROOT / "build" / "release"))


def test_installed_package_holds_the_module_stubs_and_python_files_only():
    package = pathlib.Path(quorim.__file__).parent
    assert pathlib.Path(quorim.errors.__file__) == package / f"errors{SUFFIX}"
    files = {p.relative_to(package).as_posix() for p in package.rglob("*")
             if "__pycache__" not in p.parts}
    assert files == {"__init__.py", "__main__.py", f"errors{SUFFIX}", "errors.pyi", "py.typed"}


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_entry_point_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", quorim.errors.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_errors"]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    directory = tmp_path_factory.mktemp("wheel")
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-deps",
         "-C", f"build-dir={BUILD_DIR}", "-w", str(directory), str(ROOT)],
        check=True, capture_output=True)
    (built,) = directory.glob("quorim-*.whl")
    return built


@pytest.mark.build
def test_wheel_holds_the_module_stubs_and_python_files_only(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    package_files = sorted(n for n in names if not n.startswith("quorim-"))
    assert package_files == ["quorim/__init__.py", "quorim/__main__.py", f"quorim/errors{SUFFIX}",
                             "quorim/errors.pyi", "quorim/py.typed"]
    assert not [n for n in names if n.endswith((".cpp", ".hpp", ".map"))]


def assert_demonstration(output: str) -> None:
    assert "QuorimError\n" in output and "      JobTimeoutError\n" in output
    assert "JobFailedError: Job job-42 failed: CUDA out of memory" in output
    assert "RateLimitError: Rate limit exceeded." in output
    # An example of each parameterised class's message.
    for line in ["JobTimeoutError: Job job-43 timed out after 300 seconds",
                 "RateLimitError: Rate limit exceeded. Retry after 60 seconds.",
                 "InsufficientCreditsError: Insufficient credits: need $12.50, have $3.25. ",
                 "GPUUnavailableError: GPU type 'H100' is not available. Available: A100, L4",
                 "GPUUnavailableError: GPU type 'B200' is not available\n"]:
        assert line in output


def test_demonstration_prints_the_tree_and_caught_errors():
    output = subprocess.run([sys.executable, "-m", "quorim"], capture_output=True, text=True,
                            check=True).stdout
    assert_demonstration(output)


@pytest.mark.build
def test_wheel_installs_into_a_fresh_environment_and_runs(wheel, tmp_path):
    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(environment)], check=True)
    python = str(environment / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                    str(wheel)], check=True, capture_output=True)
    # Run from an empty directory, so that nothing but the installed package can be imported.
    run = tmp_path / "run"
    run.mkdir()
    location = subprocess.run([python, "-c", "import quorim.errors; print(quorim.errors.__file__)"],
                              cwd=run, capture_output=True, text=True, check=True).stdout
    assert pathlib.Path(location.strip()).is_relative_to(environment)
    output = subprocess.run([python, "-m", "quorim"], cwd=run, capture_output=True, text=True,
                            check=True).stdout
    assert_demonstration(output)


def _other_interpreters():
    found = []
    for name in ("python3.11", "python3.12", "python3.9"):
        path = shutil.which(name)
        if path and subprocess.run([path, "-c", "import sysconfig"], capture_output=True).returncode == 0:
            found.append(path)
    return found


@pytest.mark.build
@pytest.mark.parametrize("interpreter", _other_interpreters() or [None])
def test_build_refuses_another_interpreter_version(tmp_path, interpreter):
    if interpreter is None:
        pytest.skip("no other CPython version on this machine")
    version = subprocess.run([interpreter, "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True, check=True).stdout.strip()
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or "cmake"
    result = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path),
                             f"-DPython_EXECUTABLE={interpreter}"], capture_output=True, text=True)
    assert result.returncode != 0
    folded = " ".join(result.stderr.split())
    assert f"quorim.errors is built for CPython 3.10 only, but the Python found is {version}" in folded
