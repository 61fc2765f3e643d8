"""Shared set-up of the reliability tests: the helpers of the test suite, and the long sweep."""

from __future__ import annotations

import json
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
# The tests import `helpers` from the suite's directory and the sweep drivers from this one.
for directory in (HERE.parent, HERE):
    if str(directory) not in sys.path:
        sys.path.insert(0, str(directory))

# QUORIM_LONG_SWEEP=1 widens the memory-failure sweeps: longer runs of failing allocations, each
# class call also made as a direct __init__ call, and a wider margin past the last allocation.
LONG_SWEEP = os.environ.get("QUORIM_LONG_SWEEP", "") not in ("", "0")


@pytest.fixture
def sweep_figures():
    """Records the figures of a sweep as a JSON line in the file QUORIM_SWEEP_FIGURES names, if
    any (docs/reliability.md quotes them)."""
    path = os.environ.get("QUORIM_SWEEP_FIGURES")

    def record(name: str, report: dict) -> None:
        if path:
            figures = {key: report[key] for key in ("allocations", "attempts", "outcomes")}
            with open(path, "a", encoding="utf-8") as file:
                file.write(json.dumps({"sweep": name, **figures}) + "\n")
    return record
