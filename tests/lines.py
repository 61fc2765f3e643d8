"""The lines of "quorim/errors.py" that the module's traceback entries name, as the tests expect
them.

The figures are the tests' own: a test that took them from the module (a code object's first line,
a traceback it made) would agree with any line the module reported, right or wrong.
"""

from __future__ import annotations

from types import SimpleNamespace

# The entry "init quorim.errors" of a failed import, for every failure outside the class builds.
IMPORT_LINE = 1


class Lines(SimpleNamespace):
    """The lines of one class.

    statement: the class statement, reported when building the class fails.
    For the five classes with a constructor of their own, also:
    definition: the `def __init__` line, reported by argument binding and when building the
        constructor fails.
    stores: attribute name -> the line of its store (for InsufficientCreditsError, also of making
        the float), in the order the body stores them.
    message: composing the message: value texts, two-decimal texts, message assembly (for
        GPUUnavailableError, of its first three pieces).
    init: the inherited-constructor call: owning class, super(), the inherited __init__.
    RateLimitError also has truth_test (of retry_after) and init_without_retry (the inherited
    call of the branch without a retry time, whose message is the fixed text);
    GPUUnavailableError has read_back (reading available_types back, and its truth test) and
    listing (the second read, the join, the ". Available: " text and its append).
    """

    def constructor_lines(self) -> set[int]:
        """Every line a call of the constructor can report: its definition and each body step."""
        steps = {line for role, line in vars(self).items()
                 if role not in ("statement", "definition", "stores")}
        return {self.definition, *self.stores.values(), *steps}


# Every class, in the order the module defines them.
LINES = {
    "QuorimError": Lines(statement=1),
    "AuthenticationError": Lines(statement=5),
    "NotAuthenticatedError": Lines(statement=9),
    "InvalidAPIKeyError": Lines(statement=13),
    "ExecutionError": Lines(statement=17),
    "JobFailedError": Lines(statement=21, definition=22,
                            stores={"job_id": 23, "logs": 24},
                            message=25, init=25),
    "JobTimeoutError": Lines(statement=28, definition=29,
                             stores={"job_id": 30, "timeout_seconds": 31},
                             message=32, init=32),
    "SerializationError": Lines(statement=35),
    "NetworkError": Lines(statement=39),
    "RateLimitError": Lines(statement=43, definition=44,
                            stores={"retry_after": 45},
                            truth_test=46, message=47, init=47, init_without_retry=49),
    # The inherited call reports the line of super(), above the message steps.
    "InsufficientCreditsError": Lines(statement=52, definition=53,
                                      stores={"required": 54, "available": 55},
                                      init=56, message=57),
    "QuotaExceededError": Lines(statement=62),
    "GPUUnavailableError": Lines(statement=66, definition=67,
                                 stores={"gpu_type": 68, "available_types": 69},
                                 message=70, read_back=71, listing=72, init=73),
    "ConfigurationError": Lines(statement=76),
}

# The classes with a constructor of their own.
CONSTRUCTOR_LINES = {name: lines for name, lines in LINES.items() if hasattr(lines, "definition")}


def import_lines() -> set[int]:
    """Every line the "init quorim.errors" entry of a failed import can name: IMPORT_LINE, each
    class statement and each constructor definition."""
    return {IMPORT_LINE, *(lines.statement for lines in LINES.values()),
            *(lines.definition for lines in CONSTRUCTOR_LINES.values())}
