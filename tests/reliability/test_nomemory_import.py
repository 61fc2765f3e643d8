"""Memory exhaustion at every allocation of the module's import.

`import_sweep.py` forks one fresh process per failure point from a template that has not loaded
the module: the import fails with MemoryError and leaves nothing registered, or succeeds; after
the hooks are removed an ordinary import in the same process gives a whole module (fourteen
classes, every constructor's message, traceback entries naming the constructors, pickling).
"""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys

import pytest

from conftest import LONG_SWEEP

SWEEP = pathlib.Path(__file__).with_name("import_sweep.py")

# Memory failures inside the compiled module's C code, made by the interpreter's test hooks.
pytestmark = [pytest.mark.compiled,
              pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")]


def test_every_failure_point_of_the_import_is_survived(sweep_figures):
    runs, margin = ("0,1,2,3,8", "12") if LONG_SWEEP else ("0,1,2", "5")
    result = subprocess.run([sys.executable, str(SWEEP), runs, margin], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["anomalies"] == [], result.stderr
    # The import needs a few hundred allocations; a sweep that stopped early found none.
    assert report["allocations"] > 100 and report["outcomes"]["failed"] > 100
    sweep_figures("import", report)
