"""Instructions per construction, counted with callgrind, for every constructor form.

    python benchmarks/instructions.py                   # the table of every form
    python benchmarks/instructions.py --breakdown 'JobFailedError("job-42", "boom")' [--callees]

Each statement runs in a loop under valgrind --tool=callgrind twice, 5,000 and 25,000 times; the
difference of the two totals over 20,000 is the cost of one run, start-up and import cancelled
out. Hash randomisation is off so that both runs probe dictionaries alike. Every form runs with
the classes of quorim.errors and with those of its plain-Python module (plain.py loads the one
installed beside the compiled module), and beside it the same end state is built in plain Python:
an Exception of the form's message, made beforehand, and its attributes.
The floor is `Exception(m)`, m a message made beforehand. The figures are net of the loop itself
(the `pass` statement). --breakdown prints the inclusive cost per run of the functions under the
statement, which names the module's own functions only when it is installed unstripped (pip
install -C install.strip=false ...); with --callees, also what each one's calls of each other
function cost. It needs the compiled module and CPython; where
quorim.errors is the plain-Python module (PyPy), run.py times it.
The import rows count a whole fresh interpreter importing each module, less one importing an
empty module.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SHORT, LONG = 5_000, 25_000

SETUP = f"""
import sys
sys.path.insert(0, {str(HERE)!r})
import quorim.errors as ours
from quorim.errors import *
import plain
pure = plain.load()
types = ["A100", "L4"]
m = "Job job-42 failed: CUDA out of memory"
"""

# Every constructor form: the call, with E standing for the class, and the same end state built
# in plain Python from its message made beforehand: an Exception with the form's attributes, its
# args the message alone, without a check or any formatting.
JOB_FAILED = ('m = "Job job-42 failed: CUDA out of memory"',
              'e = Exception(m); e.job_id = "job-42"; e.logs = ""')
JOB_TIMEOUT = ('m = "Job job-43 timed out after 300 seconds"',
               'e = Exception(m); e.job_id = "job-43"; e.timeout_seconds = 300')
RETRY = ('m = "Rate limit exceeded. Retry after 30 seconds."', "e = Exception(m); e.retry_after = 30")
CREDITS = ('m = "Insufficient credits: need $12.50, have $3.25. Add credits at '
           'https://quorim.dev/billing"',
           "e = Exception(m); e.required = 12.5; e.available = 3.25")
GPU_LISTED = ('m = "GPU type \'H100\' is not available. Available: A100, L4"',
              'e = Exception(m); e.gpu_type = "H100"; e.available_types = types')
FORMS = [
    ("JobFailedError", 'E("job-42", "CUDA out of memory")', JOB_FAILED),
    ("JobFailedError", 'E(job_id="job-42", message="CUDA out of memory")', JOB_FAILED),
    ("JobTimeoutError", 'E("job-43", 300)', JOB_TIMEOUT),
    ("JobTimeoutError", 'E(job_id="job-43", timeout_seconds=300)', JOB_TIMEOUT),
    ("RateLimitError", "E(30)", RETRY),
    ("RateLimitError", "E(retry_after=30)", RETRY),
    ("RateLimitError", "E(None)", ('m = "Rate limit exceeded."',
                                   "e = Exception(m); e.retry_after = None")),
    ("RateLimitError", "E()", ('m = "Rate limit exceeded. Retry after 60 seconds."',
                               "e = Exception(m); e.retry_after = 60")),
    ("InsufficientCreditsError", "E(12.5, 3.25)", CREDITS),
    ("InsufficientCreditsError", "E(required=12.5, available=3.25)", CREDITS),
    ("GPUUnavailableError", 'E("H100", types)', GPU_LISTED),
    ("GPUUnavailableError", 'E(gpu_type="H100", available_types=types)', GPU_LISTED),
    ("GPUUnavailableError", 'E("H100")', ('m = "GPU type \'H100\' is not available"',
                                         'e = Exception(m); e.gpu_type = "H100"; '
                                         "e.available_types = []")),
]


def form_statement(module: str, cls: str, call: str) -> str:
    """The statement of a form: E bound beforehand, as a global like the floor's Exception."""
    return f"E = {module}.{cls}\n{call}"


def end_state_statement(end_state: tuple[str, str]) -> str:
    """The end-state statement of a form: its message bound beforehand."""
    return "\n".join(end_state)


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
    # A name of the same length in every run: the paths a run holds shift the interpreter's
    # memory layout, which moves the counts by a few instructions.
    digest = hashlib.sha256(f"{statement}\n{runs}".encode()).hexdigest()[:16]
    script = directory / f"loop-{digest}.py"
    script.write_text(SETUP + "".join(f"{line}\n" for line in bindings)
                      + f"def loop(n):\n    for _ in range(n):\n        {body}\nloop({runs})\n")
    out = script.with_suffix(".callgrind")
    return callgrind_total([sys.executable, str(script)], out), out


def per_run(statement: str, directory: pathlib.Path) -> float:
    short, _ = profile(statement, SHORT, directory)
    long, _ = profile(statement, LONG, directory)
    return (long - short) / (LONG - SHORT)


def inclusive_costs(out: pathlib.Path, calls: dict[tuple[str, str], int] | None = None
                    ) -> dict[tuple[str, str], int]:
    """The inclusive cost of each function of a callgrind output, keyed by its object and name: its
    own cost lines and those of its calls to other functions, whatever source file the lines name.
    Code inlined from other files (fi=, fe=) stays the function's: callgrind_annotate lists each
    such file's share of a function by itself, with the calls made from it, beside the whole, so
    that adding the shares up counts them twice. A call of a function to itself is left out, its
    cost being among the function's own lines already; recursion through another function (a'2
    calling b'2 calling a'2) still counts the inner activations again, which a profile without call
    stacks cannot tell from the outer ones. `calls`, when given, receives the inclusive cost of the
    calls from each function to each other one, keyed by their names."""
    names: dict[tuple[str, str], str] = {}
    positions = 1
    obj = callee_obj = ""
    function = callee = ("", "")
    calling = False
    costs: dict[tuple[str, str], int] = {}
    with out.open() as lines:
        for line in lines:
            assignment = re.match(r"([a-z]+)=(.*)", line)
            if assignment:
                key, value = assignment.groups()
                # "(id) name" gives a name its id, "(id)" refers to it; files share one table,
                # objects another, functions a third.
                kind = "ob" if key.endswith("ob") else "fn" if key.endswith("fn") else "fl"
                match = re.fullmatch(r"\((\d+)\)(?: (.*))?", value)
                if match and match.group(2) is not None:
                    names[kind, match.group(1)] = match.group(2)
                name = names[kind, match.group(1)] if match else value
                if key == "ob":
                    obj = name
                elif key == "fn":
                    function = (obj, name)
                elif key == "cob":
                    callee_obj = name
                elif key == "cfn":
                    # A callee's object is named only where it is not the caller's, call by call.
                    callee, callee_obj = (callee_obj or obj, name), ""
                elif key == "calls":
                    calling = True
            elif line[0] in "0123456789+-*":
                # The line's position first, then its costs (instructions first), empty as zero;
                # after calls= the line is the call's, its inclusive cost.
                fields = line.split()
                cost = int(fields[positions]) if len(fields) > positions else 0
                if not calling or callee != function:
                    costs[function] = costs.get(function, 0) + cost
                if calling and callee != function and calls is not None:
                    edge = (function[1], callee[1])
                    calls[edge] = calls.get(edge, 0) + cost
                calling = False
            elif line.startswith("positions:"):
                positions = len(line.split()) - 1
    return costs


def breakdown(statement: str, top: int, directory: pathlib.Path, callees: bool) -> None:
    _, short = profile(statement, SHORT, directory)
    _, long = profile(statement, LONG, directory)
    calls_before: dict[tuple[str, str], int] = {}
    calls_after: dict[tuple[str, str], int] = {}
    before, after = inclusive_costs(short, calls_before), inclusive_costs(long, calls_after)
    costs = sorted(((after[f] - before.get(f, 0)) / (LONG - SHORT), f[1]) for f in after)
    for cost, function in reversed(costs[-top:]):
        print(f"{cost:9,.0f}  {function[:110]}")
        if not callees:
            continue
        # What the function's calls of each other function cost, over all its calls of it.
        made = sorted((((cost - calls_before.get(edge, 0)) / (LONG - SHORT), edge[1])
                       for edge, cost in calls_after.items() if edge[0] == function), reverse=True)
        for call_cost, callee in made:
            if round(call_cost):
                print(f"{'':11}{call_cost:9,.0f}  {callee[:100]}")


def check_end_states() -> None:
    """Each end state is what its form makes: the same args and the same attributes."""
    import quorim.errors as ours
    for cls, call, (message, statement) in FORMS:
        scope = {"types": ["A100", "L4"], "E": getattr(ours, cls)}
        made = eval(call, scope)  # noqa: S307 - the benchmark's own text
        exec(f"{message}\n{statement}", scope)  # noqa: S102
        built = scope["e"]
        assert (made.args, vars(made)) == (built.args, vars(built)), (call, statement)


def table(directory: pathlib.Path, jobs: int) -> None:
    check_end_states()
    # The imports once beforehand, so that no measured run writes the bytecode caches.
    subprocess.run([sys.executable, "-c", SETUP], check=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    statements = ["pass", "Exception(m)"]
    for cls, call, end_state in FORMS:
        statements += [form_statement("ours", cls, call), form_statement("pure", cls, call),
                       end_state_statement(end_state)]
    statements = list(dict.fromkeys(statements))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        counts = dict(zip(statements, pool.map(lambda s: per_run(s, directory), statements)))
    loop = counts["pass"]
    net = {statement: count - loop for statement, count in counts.items()}
    floor = net["Exception(m)"]
    print(f"CPython {platform.python_version()} ({build_kind()}): instructions per run, net of "
          f"the loop ({loop:,.0f}); floor `Exception(m)` {floor:,.0f}")
    print()
    print("| form | quorim.errors | plain module | end state | plain/ours | ours/end state |"
          " ours/floor |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for cls, call, end_state in FORMS:
        ours = net[form_statement("ours", cls, call)]
        pure = net[form_statement("pure", cls, call)]
        built = net[end_state_statement(end_state)]
        print(f"| `{call.replace('E(', cls + '(', 1)}` | {ours:,.0f} | {pure:,.0f} | {built:,.0f} | "
              f"{pure / ours:.2f}x | {ours / built:.2f}x | {ours / floor:.2f}x |")
    print()
    print("End states, each after its message made beforehand:")
    print()
    for statement in dict.fromkeys(end_state[1] for _, _, end_state in FORMS):
        print(f"- `{statement}`")
    print()
    print("| import, beyond an empty module's | quorim.errors | plain module | plain/ours |")
    print("|---|---:|---:|---:|")
    for loaded, label in (("", "fresh interpreter"), ("copyreg", "copyreg loaded")):
        counts = import_instructions(directory, loaded)
        ours = counts["quorim"] - counts["empty_quorim"]
        pure = counts["pure_quorim"] - counts["empty_quorim"]
        print(f"| {label} | {ours:,} | {pure:,} | {pure / ours:.2f}x |")


def build_kind() -> str:
    """How the interpreter holds libpython: in a shared library of its own, or linked in."""
    shared = sysconfig.get_config_var("Py_ENABLE_SHARED") and any(
        "libpython" in line for line in pathlib.Path("/proc/self/maps").read_text().splitlines())
    return "shared libpython" if shared else "static libpython"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--breakdown", metavar="STATEMENT",
                        help="the functions under one statement, inclusive cost per run")
    parser.add_argument("--top", type=int, default=40, help="functions --breakdown shows")
    parser.add_argument("--callees", action="store_true",
                        help="with --breakdown, the cost of each function's calls of each other")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="callgrind runs at once")
    options = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("instructions.py needs valgrind")
    import quorim.errors
    if quorim.errors.__file__.endswith(".py"):
        sys.exit("instructions.py counts the compiled module, which this interpreter does not have "
                 "(quorim.errors is the plain-Python module): time it with run.py")
    with tempfile.TemporaryDirectory(prefix="quorim-callgrind-") as name:
        directory = pathlib.Path(name)
        if options.breakdown:
            breakdown(options.breakdown, options.top, directory, options.callees)
        else:
            table(directory, options.jobs)


if __name__ == "__main__":
    main()
