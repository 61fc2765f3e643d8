"""Faults of the interpreter itself that a memory-failure sweep can run into, by version.

A sweep fails allocations that the interpreter's own code seldom sees fail, and some releases
mishandle a few of them. A crashed attempt is put down to such a fault only when a debugger,
running the same attempt again, stops with the fault's functions as the innermost frames: the
crash is then inside the interpreter's own code, with no frame of the module above it.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class InterpreterFault:
    description: str
    # The crash is this fault when the innermost frames are all among these functions.
    functions: frozenset[str]
    depth: int


KNOWN_FAULTS: dict[tuple[int, int, int], list[InterpreterFault]] = {
    # Inserting with a default counts the new entry before the resize that makes room for it, and
    # reports success when that resize fails: the type being readied (or the interned strings)
    # goes on with a dictionary that claims an entry it never got, and the next resize of it, or
    # the collector walking it, reads that entry.
    (3, 13, 0): [InterpreterFault(
        "a dictionary left inconsistent by a failed resize in an insertion with a default",
        frozenset({"unicode_get_hash", "build_indices_unicode", "build_indices_generic",
                   "dictresize", "visit_decref", "visit_reachable", "dict_traverse"}), 2)],
}

_FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?([A-Za-z_][\w:]*) \(")


def crash_frames(argv: list[str]) -> list[str]:
    """The function names of the stack at the crash of `python argv`, run under gdb."""
    result = subprocess.run(
        ["gdb", "-q", "-batch", "-ex", "run", "-ex", "bt 20", "--args", sys.executable, *argv],
        capture_output=True, text=True, timeout=300)
    return [match.group(1) for line in result.stdout.splitlines()
            if (match := _FRAME.match(line))]


def known_crash(argv: list[str]) -> str | None:
    """The description of the known interpreter fault that crashes `python argv`, if any."""
    faults = KNOWN_FAULTS.get(tuple(sys.version_info[:3]), [])
    if not faults or shutil.which("gdb") is None:
        return None
    frames = crash_frames(argv)
    for fault in faults:
        innermost = frames[:fault.depth]
        if len(innermost) == fault.depth and set(innermost) <= fault.functions:
            return fault.description
    return None
