"""Instructions per construction, counted with callgrind, for the profile behind the timings.

    python benchmarks/instructions.py                   # every statement below
    python benchmarks/instructions.py --breakdown 'JobFailedError("job-42", "boom")'

Each statement runs in a loop under valgrind --tool=callgrind twice, 5,000 and 25,000 times; the
difference of the two totals over 20,000 is the cost of one run, start-up and import cancelled
out. Hash randomisation is off so that both runs probe dictionaries alike. --breakdown prints the
inclusive cost per run of the functions under the statement, which names the module's own
functions only when it is installed unstripped (pip install -C install.strip=false ...).
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SHORT, LONG = 5_000, 25_000

SETUP = f"""
import sys
sys.path.insert(0, {str(HERE)!r})
from quorim.errors import *
import pure_errors as pure
types = ["A100", "L4"]
m = "Job job-42 failed: CUDA out of memory"
"""

STATEMENTS = [
    "pass",
    "Exception(m)",
    'JobFailedError("job-42", "CUDA out of memory")',
    'pure.JobFailedError("job-42", "CUDA out of memory")',
    'JobFailedError(job_id="job-42", message="CUDA out of memory")',
    'JobTimeoutError("job-43", 300)',
    "RateLimitError(30)",
    "RateLimitError(None)",
    "InsufficientCreditsError(12.5, 3.25)",
    'GPUUnavailableError("H100", types)',
    'GPUUnavailableError("H100")',
]


def profile(statement: str, runs: int, directory: pathlib.Path) -> tuple[int, pathlib.Path]:
    script = directory / "loop.py"
    script.write_text(f"{SETUP}\ndef loop(n):\n    for _ in range(n):\n        {statement}\n"
                      f"loop({runs})\n")
    out = directory / f"callgrind.{runs}"
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
         str(script)], capture_output=True, text=True, check=True,
        env={**os.environ, "PYTHONHASHSEED": "0"})
    total = re.search(r"refs:\s+([\d,]+)", result.stderr)
    assert total is not None, result.stderr
    return int(total.group(1).replace(",", "")), out


def inclusive_costs(out: pathlib.Path) -> dict[str, int]:
    listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                              str(out)], capture_output=True, text=True, check=True).stdout
    costs: dict[str, int] = {}
    for line in listing.splitlines():
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+(\S.*?)(?: \[.*\])?$", line)
        if match and "PROGRAM TOTALS" not in line:
            name = match.group(2).split(":", 1)[-1]
            costs[name] = costs.get(name, 0) + int(match.group(1).replace(",", ""))
    return costs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--breakdown", metavar="STATEMENT",
                        help="the functions under one statement, inclusive cost per run")
    parser.add_argument("--top", type=int, default=40, help="functions --breakdown shows")
    options = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("instructions.py needs valgrind")
    with tempfile.TemporaryDirectory(prefix="quorim-callgrind-") as name:
        directory = pathlib.Path(name)
        if options.breakdown:
            _, short = profile(options.breakdown, SHORT, directory)
            _, long = profile(options.breakdown, LONG, directory)
            before, after = inclusive_costs(short), inclusive_costs(long)
            per_run = sorted(((after[f] - before.get(f, 0)) / (LONG - SHORT), f) for f in after)
            for cost, function in reversed(per_run[-options.top:]):
                print(f"{cost:9,.0f}  {function[:110]}")
            return
        print("| statement | instructions per run |")
        print("|---|---:|")
        for statement in STATEMENTS:
            short_total, _ = profile(statement, SHORT, directory)
            long_total, _ = profile(statement, LONG, directory)
            print(f"| `{statement}` | {(long_total - short_total) / (LONG - SHORT):,.0f} |")


if __name__ == "__main__":
    main()
