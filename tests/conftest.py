"""Run against the plain-Python module, the suite leaves out the tests marked `compiled`."""

from __future__ import annotations

import pytest

from implementation import COMPILED


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if COMPILED:
        return
    skip = pytest.mark.skip(reason="tests the compiled module itself (marker `compiled`)")
    for item in items:
        if item.get_closest_marker("compiled") is not None:
            item.add_marker(skip)
