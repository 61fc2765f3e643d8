"""Faults of the interpreter itself that a memory-failure sweep can run into, by version.

A sweep fails allocations that the interpreter's own code seldom sees fail, and some releases
mishandle a few of them. A crashed attempt is put down to such a fault only when a debugger,
attached to a second copy of the same attempt (forked from the same template, so in the same
state), stops with the fault's functions as the innermost frames: the crash is then inside the
interpreter's own code, with no frame of the module above it.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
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


def debugger_available() -> bool:
    return bool(KNOWN_FAULTS.get(tuple(sys.version_info[:3]))) and shutil.which("gdb") is not None


def crash_stack(pid: int) -> list[str]:
    """Attaches gdb to `pid`, a process stopped by SIGSTOP before the work that crashes, lets it
    run and returns the function names of its stack at the crash, innermost first. The process
    is killed afterwards, also when the debugger fails."""
    # The debugger must not load what is preloaded into the process it debugs (a sanitizer's
    # runtime).
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    try:
        result = subprocess.run(
            ["gdb", "-q", "-batch", "-p", str(pid), "-ex", "handle SIGSTOP nostop noprint nopass",
             "-ex", "signal 0", "-ex", "bt 20", "-ex", "kill"],
            capture_output=True, text=True, timeout=120, env=env)
    except subprocess.TimeoutExpired:
        return []
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return [match.group(1) for line in result.stdout.splitlines()
            if (match := _FRAME.match(line))]


def known_fault(frames: list[str]) -> str | None:
    """The description of the known fault of this interpreter release that `frames` show."""
    for fault in KNOWN_FAULTS.get(tuple(sys.version_info[:3]), []):
        innermost = frames[:fault.depth]
        if len(innermost) == fault.depth and set(innermost) <= fault.functions:
            return fault.description
    return None
