"""Reference and memory leaks of the constructors, run in a fresh interpreter by leak_check.py:
allocated blocks and the reference counts of the module's shared objects stay flat over loops of
succeeding and failing calls, attribute reads, str(), raising and catching."""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys

from conftest import LONG_SWEEP

CHECK = pathlib.Path(__file__).with_name("leak_check.py")


def test_no_operation_leaks():
    rounds, calls = ("6", "1000") if LONG_SWEEP else ("4", "200")
    result = subprocess.run([sys.executable, str(CHECK), rounds, calls], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["leaks"] == {}
