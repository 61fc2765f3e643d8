"""The embedding programs of tests/embed, built from this checkout by CMake (the targets of
QUORIM_BUILD_TESTS), once per test session, and run with this environment's interpreter."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
from collections.abc import Callable
from typing import Any

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


def _checked(command: list[str]) -> None:
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"


@pytest.fixture(scope="session")
def embedding_program(tmp_path_factory) -> Callable[[str], pathlib.Path]:
    """Builds the program of a target on first use and gives its path; the build directory is
    configured once, for this interpreter."""
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or "cmake"
    build = tmp_path_factory.mktemp("embed") / "build"
    built: dict[str, pathlib.Path] = {}

    def program(target: str) -> pathlib.Path:
        if not built:
            _checked([cmake, "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                      "-DQUORIM_BUILD_TESTS=ON", "-DQUORIM_WARNINGS_AS_ERRORS=ON",
                      f"-DPython_EXECUTABLE={sys.executable}"])
        if target not in built:
            _checked([cmake, "--build", str(build), "--target", target])
            built[target] = build / target
        return built[target]

    return program


def run_program(program: pathlib.Path, *args: str, env: dict[str, str] | None = None,
                **options: Any) -> subprocess.CompletedProcess[str]:
    """Runs an embedding program with this interpreter's installation as its home; `options` go to
    subprocess.run."""
    return subprocess.run([str(program), *args], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONHOME": sys.base_prefix, **(env or {})},
                          **options)
