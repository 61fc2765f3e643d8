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


def test_installed_package_holds_the_module_and_python_files_only():
    package = pathlib.Path(quorim.__file__).parent
    assert pathlib.Path(quorim.errors.__file__) == package / f"errors{SUFFIX}"
    files = {p.relative_to(package).as_posix() for p in package.rglob("*")
             if "__pycache__" not in p.parts}
    assert files == {"__init__.py", "__main__.py", f"errors{SUFFIX}"}


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_entry_point_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", quorim.errors.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_errors"]


def test_wheel_holds_the_module_and_python_files_only(tmp_path):
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-deps",
         "-C", f"build-dir={BUILD_DIR}", "-w", str(tmp_path), str(ROOT)],
        check=True, capture_output=True)
    (wheel,) = tmp_path.glob("quorim-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    package_files = sorted(n for n in names if not n.startswith("quorim-"))
    assert package_files == ["quorim/__init__.py", "quorim/__main__.py", f"quorim/errors{SUFFIX}"]
    assert not [n for n in names if n.endswith((".cpp", ".hpp", ".map"))]


def test_demonstration_prints_the_tree_and_caught_errors():
    output = subprocess.run([sys.executable, "-m", "quorim"], capture_output=True, text=True,
                            check=True).stdout
    assert "QuorimError\n" in output and "      JobTimeoutError\n" in output
    assert "JobFailedError: Job job-42 failed: CUDA out of memory" in output
    assert "RateLimitError: Rate limit exceeded." in output
