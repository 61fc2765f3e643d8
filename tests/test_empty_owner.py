"""Constructor bodies reached through a function whose owning class was never set.

Such a function cannot be made from Python, so a small program embeds the interpreter, links the
module's sources and makes one for each constructor (tests/embed/empty_owner.cpp).
"""

from __future__ import annotations

import pytest

from embedding import embedding_program, run_program  # noqa: F401 - a fixture
from lines import LINES

# The compiled module's sources, linked into an embedding program.
pytestmark = pytest.mark.compiled


def outcome(stored: list[str], class_name: str, line: int) -> str:
    """The attributes stored before the failure and the traceback entries, as the program prints
    them."""
    return f"{stored} [('quorim.errors.{class_name}.__init__', {line})]"


EXPECTED = {
    "JobFailedError": outcome(["job_id", "logs"], "JobFailedError", LINES["JobFailedError"].init),
    "JobTimeoutError": outcome(["job_id", "timeout_seconds"], "JobTimeoutError",
                               LINES["JobTimeoutError"].init),
    "RateLimitError 7": outcome(["retry_after"], "RateLimitError", LINES["RateLimitError"].init),
    "RateLimitError None": outcome(["retry_after"], "RateLimitError",
                                   LINES["RateLimitError"].init_without_retry),
    "InsufficientCreditsError": outcome(["required", "available"], "InsufficientCreditsError",
                                        LINES["InsufficientCreditsError"].init),
    "GPUUnavailableError": outcome(["gpu_type", "available_types"], "GPUUnavailableError",
                                   LINES["GPUUnavailableError"].init),
}


@pytest.mark.build
def test_every_body_fails_after_storing_its_attributes(embedding_program):
    result = run_program(embedding_program("empty_owner"))
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == len(EXPECTED)
    for line, expected in zip(lines, EXPECTED.values()):
        assert line.endswith("RuntimeError super(): empty __class__ cell " + expected), line
