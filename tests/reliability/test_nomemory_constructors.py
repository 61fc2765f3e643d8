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

# Memory failures inside the compiled module's C code, made by the interpreter's test hooks.
pytestmark = pytest.mark.compiled

SWEEP = pathlib.Path(__file__).with_name("constructor_sweep.py")
# Runs of failing allocations: 1 fails exactly one, 2 two in a row, 0 every one from the start
# point on.
RUNS = "0,1,2,3,8" if LONG_SWEEP else "0,1,2"
MARGIN = "8" if LONG_SWEEP else "3"
# The long sweep makes each class call a second time as a direct call of __init__ on an instance
# made beforehand, which leaves out the interpreter's own allocations of the class call.
FORMS = ["as listed", "init"] if LONG_SWEEP else ["as listed"]


def sweep(case: str, form: str, tmp_path: pathlib.Path) -> dict:
    progress = tmp_path / "progress"
    result = subprocess.run(
        [sys.executable, str(SWEEP), case, RUNS, MARGIN, form], capture_output=True, text=True,
        timeout=300, env={**os.environ, "QUORIM_SWEEP_PROGRESS": str(progress)})
    if result.returncode != 0:
        last = progress.read_text().strip() if progress.exists() else "before the first attempt"
        pytest.fail(f"sweep of {case} died with status {result.returncode} at the attempt "
                    f"(start, stop) = {last}\n{result.stderr}")
    return json.loads(result.stdout)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("case", list(cases.CASES))
def test_every_failure_point_is_survived(case, form, tmp_path, sweep_figures):
    report = sweep(case, form, tmp_path)
    assert report["anomalies"] == []
    # Past the last allocation the call itself succeeds again: the sweep reached the end.
    assert report["outcomes"]["exact"] >= int(MARGIN)
    sweep_figures(f"{case} ({form})", report)

