"""Faults of the interpreter itself that a memory-failure sweep can run into (listed by release in
versions.py), and how a crash is told to be one.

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

from versions import RELEASE_FAULTS

_FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?([A-Za-z_][\w:]*) \(")


def debugger_available() -> bool:
    return bool(RELEASE_FAULTS) and shutil.which("gdb") is not None


def crash_stack(pid: int) -> list[str] | None:
    """Attaches gdb to `pid`, a process stopped by SIGSTOP before the work that crashes, lets it
    run and returns the function names of its stack at the crash, innermost first; None when the
    system lets no debugger trace a process (no ptrace, as under a user-mode emulator), so that
    the crash cannot be told apart. The process is killed afterwards, also when the debugger
    fails."""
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
    frames = [match.group(1) for line in result.stdout.splitlines()
              if (match := _FRAME.match(line))]
    if not frames and "ptrace:" in result.stdout + result.stderr:
        return None
    return frames


def known_fault(frames: list[str]) -> str | None:
    """The description of the known fault of this interpreter release that `frames` show."""
    for fault in RELEASE_FAULTS:
        innermost = frames[:fault.depth]
        if len(innermost) == fault.depth and set(innermost) <= fault.functions:
            return fault.description
    return None
