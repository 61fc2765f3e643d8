"""Memory exhaustion at every allocation of representative constructor calls.

Each case of `cases.CASES` is swept in a child interpreter by `constructor_sweep.py`: every
attempt gives the outcome of the undisturbed call or a MemoryError, never a crash, a SystemError
or a wrong or partial result, and a second pass over all failure points leaves reference counts
and allocated memory as the first left them.
"""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys

import pytest

import cases
from conftest import LONG_SWEEP

SWEEP = pathlib.Path(__file__).with_name("constructor_sweep.py")
# Runs of failing allocations: 1 fails exactly one, 0 every one from the start point on.
RUNS = "0,1,2,3,8" if LONG_SWEEP else "0,1"
MARGIN = "8" if LONG_SWEEP else "3"


def sweep(case: str, tmp_path: pathlib.Path) -> dict:
    progress = tmp_path / "progress"
    result = subprocess.run(
        [sys.executable, str(SWEEP), case, RUNS, MARGIN], capture_output=True, text=True,
        timeout=300, env={**os.environ, "QUORIM_SWEEP_PROGRESS": str(progress)})
    if result.returncode != 0:
        last = progress.read_text().strip() if progress.exists() else "before the first attempt"
        pytest.fail(f"sweep of {case} died with status {result.returncode} at the attempt "
                    f"(start, stop) = {last}\n{result.stderr}")
    return json.loads(result.stdout)


@pytest.mark.parametrize("case", list(cases.CASES))
def test_every_failure_point_is_survived(case, tmp_path, record_property):
    report = sweep(case, tmp_path)
    assert report["anomalies"] == []
    # Past the last allocation the call itself succeeds again: the sweep reached the end.
    assert report["outcomes"]["exact"] >= int(MARGIN)
    record_property("failure_points", report["attempts"])
    record_property("allocations", report["allocations"])

