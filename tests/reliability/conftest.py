"""Shared set-up of the reliability tests: the helpers of the test suite, and the long sweep."""

from __future__ import annotations

import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
# The tests import `helpers` from the suite's directory and the sweep drivers from this one.
for directory in (HERE.parent, HERE):
    if str(directory) not in sys.path:
        sys.path.insert(0, str(directory))

# QUORIM_LONG_SWEEP=1 widens the memory-failure sweeps: runs of failing allocations, more calling
# forms and a wider margin past the last allocation of each call.
LONG_SWEEP = os.environ.get("QUORIM_LONG_SWEEP", "") not in ("", "0")
