"""Constructor bodies reached through a function whose owning class was never set.

Such a function cannot be made from Python, so a small program embeds the interpreter, links the
module's sources and makes one for each constructor (tests/embed/empty_owner.cpp).
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXPECTED = {
    "JobFailedError": "['job_id', 'logs'] [('quorim.errors.JobFailedError.__init__', 25)]",
    "JobTimeoutError": "['job_id', 'timeout_seconds'] "
                       "[('quorim.errors.JobTimeoutError.__init__', 32)]",
    "RateLimitError 7": "['retry_after'] [('quorim.errors.RateLimitError.__init__', 47)]",
    "RateLimitError None": "['retry_after'] [('quorim.errors.RateLimitError.__init__', 49)]",
    "InsufficientCreditsError": "['required', 'available'] "
                                "[('quorim.errors.InsufficientCreditsError.__init__', 56)]",
    "GPUUnavailableError": "['gpu_type', 'available_types'] "
                           "[('quorim.errors.GPUUnavailableError.__init__', 73)]",
}


@pytest.mark.build
def test_every_body_fails_after_storing_its_attributes(tmp_path):
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or "cmake"
    build = tmp_path / "build"
    subprocess.run([cmake, "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                    "-DQUORIM_BUILD_TESTS=ON", "-DQUORIM_WARNINGS_AS_ERRORS=ON",
                    f"-DPython_EXECUTABLE={sys.executable}"],
                   check=True, capture_output=True)
    subprocess.run([cmake, "--build", str(build), "--target", "empty_owner"],
                   check=True, capture_output=True)
    result = subprocess.run([str(build / "empty_owner")], capture_output=True, text=True,
                            env={**os.environ, "PYTHONHOME": sys.base_prefix}, check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == len(EXPECTED)
    for line, expected in zip(lines, EXPECTED.values()):
        assert line.endswith("RuntimeError super(): empty __class__ cell " + expected), line
