"""Instructions per construction, counted with callgrind, for every constructor form.

    python benchmarks/instructions.py                   # the table of every form
    python benchmarks/instructions.py --breakdown 'JobFailedError("job-42", "boom")'

Each statement runs in a loop under valgrind --tool=callgrind twice, 5,000 and 25,000 times; the
difference of the two totals over 20,000 is the cost of one run, start-up and import cancelled
out. Hash randomisation is off so that both runs probe dictionaries alike. Every form runs with
the classes of quorim.errors and with those of pure_errors.py; the floor is `Exception(m)`, m a
message made beforehand. The figures include the loop itself (the `pass` row). --breakdown
prints the inclusive cost per run of the functions under the statement, which names the module's
own functions only when it is installed unstripped (pip install -C install.strip=false ...).
The import rows count a whole fresh interpreter importing each module, less one importing an
empty module.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import pathlib
import platform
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
import quorim.errors as ours
from quorim.errors import *
import pure_errors as pure
types = ["A100", "L4"]
m = "Job job-42 failed: CUDA out of memory"
"""

# Every constructor form: the call, with E standing for the class.
FORMS = [
    ("JobFailedError", 'E("job-42", "CUDA out of memory")'),
    ("JobFailedError", 'E(job_id="job-42", message="CUDA out of memory")'),
    ("JobTimeoutError", 'E("job-43", 300)'),
    ("JobTimeoutError", 'E(job_id="job-43", timeout_seconds=300)'),
    ("RateLimitError", "E(30)"),
    ("RateLimitError", "E(retry_after=30)"),
    ("RateLimitError", "E(None)"),
    ("RateLimitError", "E()"),
    ("InsufficientCreditsError", "E(12.5, 3.25)"),
    ("InsufficientCreditsError", "E(required=12.5, available=3.25)"),
    ("GPUUnavailableError", 'E("H100", types)'),
    ("GPUUnavailableError", 'E(gpu_type="H100", available_types=types)'),
    ("GPUUnavailableError", 'E("H100")'),
]


def form_statement(module: str, cls: str, call: str) -> str:
    """The statement of a form: E bound beforehand, as a global like the floor's Exception."""
    return f"E = {module}.{cls}\n{call}"


def callgrind_total(argv: list[str], out: pathlib.Path) -> int:
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
        capture_output=True, text=True, check=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    total = re.search(r"refs:\s+([\d,]+)", result.stderr)
    assert total is not None, result.stderr
    return int(total.group(1).replace(",", ""))


def import_instructions(directory: pathlib.Path, loaded: str) -> dict[str, int]:
    """Instructions of `import <package>.errors` for the three packages of run.py's import tree
    (the compiled module, the plain-Python one and an empty one, both from their bytecode
    caches), each in a fresh interpreter that imported its package and `loaded` first: the
    whole run, the package import and start-up included, which the differences cancel."""
    import run  # the import tree is the timing benchmark's
    tree = directory / f"imports-{loaded or 'bare'}"
    tree.mkdir()
    run.import_tree(tree)
    before = f"import {loaded}; " if loaded else ""
    return {package: callgrind_total(
        [sys.executable, "-I", "-c", f"import sys; sys.path.insert(0, {str(tree)!r}); {before}"
         f"import {package}; import {package}.errors"], directory / f"import-{package}.out")
        for package in ("quorim", "pure_quorim", "empty_quorim")}


def profile(statement: str, runs: int, directory: pathlib.Path) -> tuple[int, pathlib.Path]:
    *bindings, body = statement.split("\n")
    script = directory / f"loop-{abs(hash((statement, runs)))}.py"
    script.write_text(SETUP + "".join(f"{line}\n" for line in bindings)
                      + f"def loop(n):\n    for _ in range(n):\n        {body}\nloop({runs})\n")
    out = script.with_suffix(".callgrind")
    return callgrind_total([sys.executable, str(script)], out), out


def per_run(statement: str, directory: pathlib.Path) -> float:
    short, _ = profile(statement, SHORT, directory)
    long, _ = profile(statement, LONG, directory)
    return (long - short) / (LONG - SHORT)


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


def breakdown(statement: str, top: int, directory: pathlib.Path) -> None:
    _, short = profile(statement, SHORT, directory)
    _, long = profile(statement, LONG, directory)
    before, after = inclusive_costs(short), inclusive_costs(long)
    costs = sorted(((after[f] - before.get(f, 0)) / (LONG - SHORT), f) for f in after)
    for cost, function in reversed(costs[-top:]):
        print(f"{cost:9,.0f}  {function[:110]}")


def table(directory: pathlib.Path, jobs: int) -> None:
    statements = ["pass", "Exception(m)"]
    for cls, call in FORMS:
        statements += [form_statement("ours", cls, call), form_statement("pure", cls, call)]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        counts = dict(zip(statements, pool.map(lambda s: per_run(s, directory), statements)))
    floor = counts["Exception(m)"]
    print(f"CPython {platform.python_version()}: instructions per run, the loop ({counts['pass']:,.0f}) "
          f"included; floor `Exception(m)` {floor:,.0f}")
    print()
    print("| form | quorim.errors | pure Python | pure/ours | ours/floor |")
    print("|---|---:|---:|---:|---:|")
    for cls, call in FORMS:
        ours = counts[form_statement("ours", cls, call)]
        pure = counts[form_statement("pure", cls, call)]
        print(f"| `{call.replace('E(', cls + '(', 1)}` | {ours:,.0f} | {pure:,.0f} | "
              f"{pure / ours:.2f}x | {ours / floor:.2f}x |")
    print()
    print("| import, beyond an empty module's | quorim.errors | pure Python | pure/ours |")
    print("|---|---:|---:|---:|")
    for loaded, label in (("", "fresh interpreter"), ("copyreg", "copyreg loaded")):
        counts = import_instructions(directory, loaded)
        ours = counts["quorim"] - counts["empty_quorim"]
        pure = counts["pure_quorim"] - counts["empty_quorim"]
        print(f"| {label} | {ours:,} | {pure:,} | {pure / ours:.2f}x |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--breakdown", metavar="STATEMENT",
                        help="the functions under one statement, inclusive cost per run")
    parser.add_argument("--top", type=int, default=40, help="functions --breakdown shows")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="callgrind runs at once")
    options = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("instructions.py needs valgrind")
    with tempfile.TemporaryDirectory(prefix="quorim-callgrind-") as name:
        directory = pathlib.Path(name)
        if options.breakdown:
            breakdown(options.breakdown, options.top, directory)
        else:
            table(directory, options.jobs)


if __name__ == "__main__":
    main()
