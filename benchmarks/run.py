"""Times quorim.errors against its plain-Python module and the floor, and prints one table.

Every row is measured in this one process run (the import rows in fresh subprocesses started from
it): each statement runs with the classes of quorim.errors, with those of the plain-Python module
(`plain.py` loads the one installed beside the compiled module), and as the floor, a bare
`Exception` built from a message made beforehand. Where quorim.errors is the plain-Python module
itself (PyPy, free-threaded CPython, a plain-only install), there is no compiled module to time:
the table shows the plain module against the floor, and says so. Each statement stores its result
(the instance, or the exception caught) in a list slot, so that no interpreter can drop a
construction whose result is never used, as PyPy's JIT does. A time is the minimum over the repeats
of the mean time per run, measured with timeit (garbage collection off); the repeats of the
variants of a row are interleaved so that drift of the machine hits them alike.

    python benchmarks/run.py [--repeat N] [--imports N] [--quick]
"""

from __future__ import annotations

import argparse
import pathlib
import platform
import py_compile
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import timeit
from dataclasses import dataclass

import quorim.errors

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import plain  # noqa: E402

# The compiled module, or nothing where quorim.errors is the plain-Python module itself.
COMPILED = None if quorim.errors.__file__.endswith(".py") else quorim.errors
PLAIN = plain.load() if COMPILED is not None else quorim.errors

GPU_TYPES = ["A100", "L4"]


@dataclass
class Row:
    group: str
    label: str
    cls: str   # the class E names in `call`
    call: str  # an expression calling E
    kind: str  # "construct": the call; "fail": the call, its TypeError caught;
               # "raise": the instance raised and caught through the root class Q

    @property
    def stmt(self) -> str:
        return statement(self.kind, self.call, "TypeError" if self.kind == "fail" else "Q")


def statement(kind: str, call: str, caught: str) -> str:
    """The timed statement: the result kept in `keep`, made, made and refused, or raised."""
    if kind == "construct":
        return f"keep[0] = {call}"
    if kind == "fail":
        return f"try:\n    {call}\nexcept {caught} as error:\n    keep[0] = error"
    return f"try:\n    raise {call}\nexcept {caught} as error:\n    keep[0] = error"


TYPICAL = [
    ("JobFailedError", 'E("job-42", "CUDA out of memory")',
     'E(job_id="job-42", message="CUDA out of memory")'),
    ("JobTimeoutError", 'E("job-43", 300)', 'E(job_id="job-43", timeout_seconds=300)'),
    ("RateLimitError", "E(30)", "E(retry_after=30)"),
    ("InsufficientCreditsError", "E(12.5, 3.25)", "E(required=12.5, available=3.25)"),
    ("GPUUnavailableError", 'E("H100", types)', 'E(gpu_type="H100", available_types=types)'),
]


def rows() -> list[Row]:
    def named(cls: str, call: str) -> str:
        return call.replace("E(", cls + "(", 1)

    result = [Row("construct, positional", named(cls, call), cls, call, "construct")
              for cls, call, _ in TYPICAL]
    result += [
        Row("construct, positional", "RateLimitError(None)", "RateLimitError", "E(None)",
            "construct"),
        Row("construct, positional", "RateLimitError()", "RateLimitError", "E()", "construct"),
        Row("construct, positional", 'GPUUnavailableError("H100")', "GPUUnavailableError",
            'E("H100")', "construct"),
    ]
    result += [Row("construct, keywords", named(cls, call), cls, call, "construct")
               for cls, _, call in TYPICAL]
    result += [
        Row("failing call", 'JobFailedError("job-42"): too few arguments', "JobFailedError",
            'E("job-42")', "fail"),
        Row("failing call", 'JobFailedError(..., log="x"): unexpected keyword', "JobFailedError",
            'E("job-42", "boom", log="x")', "fail"),
        Row("failing call", 'JobFailedError(42, "boom"): exact type', "JobFailedError",
            'E(42, "boom")', "fail"),
    ]
    result += [Row("raise + except QuorimError", cls, cls, call, "raise")
               for cls, call, _ in TYPICAL]
    result.append(Row("raise + except QuorimError", "NetworkError", "NetworkError",
                      'E("connection reset")', "raise"))
    return result


def namespace(module, cls: str) -> dict:
    return {"E": getattr(module, cls), "Q": module.QuorimError, "types": GPU_TYPES,
            "keep": [None]}


def floor_for(row: Row) -> tuple[str, dict]:
    """The floor of a row: a bare Exception from the message the class makes, made beforehand;
    raised and caught for the rows that raise or fail."""
    try:
        message = str(eval(row.call, namespace(quorim.errors, row.cls)))
    except TypeError as error:
        message = str(error)
    kind = "construct" if row.kind == "construct" else "raise"
    return statement(kind, "Exception(m)", "Exception"), {"m": message, "keep": [None]}


def best_time(timers: list[tuple[timeit.Timer, int]], repeat: int) -> list[float]:
    best = [float("inf")] * len(timers)
    for _ in range(repeat):
        for i, (timer, number) in enumerate(timers):
            best[i] = min(best[i], timer.timeit(number) / number)
    return best


def calibrated(stmt: str, ns: dict, budget: float) -> tuple[timeit.Timer, int]:
    timer = timeit.Timer(stmt, globals=ns)
    number, elapsed = timer.autorange()
    return timer, max(1, int(number * budget / max(elapsed, 1e-9)))


def modules() -> list:
    """The modules timed, the compiled one first where there is one."""
    return [module for module in (COMPILED, PLAIN) if module is not None]


def time_rows(rows: list[Row], repeat: int, budget: float) -> list[tuple[Row, list[float]]]:
    """Per row the times of each module of modules(), then of the floor."""
    results = []
    for row in rows:
        floor_stmt, floor_ns = floor_for(row)
        timers = [calibrated(row.stmt, namespace(module, row.cls), budget)
                  for module in modules()]
        timers.append(calibrated(floor_stmt, floor_ns, budget))
        results.append((row, best_time(timers, repeat)))
    return results


IMPORT_PROBE = """
import sys, time
sys.path.insert(0, {directory!r})
{before}
import {package}
start = time.perf_counter_ns()
import {package}.errors
print(time.perf_counter_ns() - start)
"""


def import_packages() -> list[str]:
    """The packages of import_tree, in the order of modules() and the floor last."""
    return (["quorim"] if COMPILED is not None else []) + ["pure_quorim", "empty_quorim"]


def import_tree(directory: pathlib.Path) -> None:
    """The packages of import_packages() side by side, so that their module files are found alike:
    `quorim` with a copy of the installed compiled module (where there is one), `pure_quorim` with
    the plain-Python module and `empty_quorim` with an empty module, both of these from their
    bytecode caches."""
    installed = pathlib.Path(quorim.__file__).parent
    for package in import_packages():
        (directory / package).mkdir()
        shutil.copy(installed / "__init__.py", directory / package / "__init__.py")
    if COMPILED is not None:
        compiled = pathlib.Path(COMPILED.__file__)
        shutil.copy(compiled, directory / "quorim" / compiled.name)
    shutil.copy(plain.PATH, directory / "pure_quorim" / "errors.py")
    (directory / "empty_quorim" / "errors.py").write_text("")
    for source in directory.glob("*/*.py"):
        py_compile.compile(str(source), doraise=True)


def time_imports(count: int, loaded: str = "") -> list[float]:
    """Median import time, in seconds, of the compiled quorim.errors (where there is one), of the
    plain-Python module from its bytecode cache and of an empty module from its cache, each in
    `count` fresh interpreters that imported its package and the modules `loaded` names
    (comma-separated) beforehand."""
    with tempfile.TemporaryDirectory(prefix="quorim-bench-") as directory:
        import_tree(pathlib.Path(directory))
        before = f"import {loaded}" if loaded else ""
        probes = [IMPORT_PROBE.format(directory=directory, before=before, package=package)
                  for package in import_packages()]
        samples: list[list[int]] = [[] for _ in probes]
        for _ in range(count):
            for i, probe in enumerate(probes):
                output = subprocess.run([sys.executable, "-I", "-c", probe], check=True,
                                        capture_output=True, text=True).stdout
                samples[i].append(int(output))
    return [statistics.median(s) / 1e9 for s in samples]


def ns(seconds: float) -> str:
    return f"{seconds * 1e9:,.0f}"


def print_table(results: list[tuple[str, str, list[float], str]]) -> None:
    if COMPILED is not None:
        header = ["benchmark", "quorim.errors ns", "plain module ns", "floor ns", "plain/ours",
                  "ours/floor"]
    else:
        header = ["benchmark", "plain module ns", "floor ns", "plain/floor"]
    lines = []
    for group, label, times, floor_name in results:
        *measured, floor = times
        line = [f"{group}: {label}", *map(ns, measured), f"{ns(floor)} {floor_name}"]
        if COMPILED is not None:
            ours, pure = measured
            line += [f"{pure / ours:.2f}x", f"{ours / floor:.2f}x"]
        else:
            line.append(f"{measured[0] / floor:.2f}x")
        lines.append(line)
    widths = [max(len(header[i]), *(len(line[i]) for line in lines)) for i in range(len(header))]

    def fmt(cells: list[str]) -> str:
        first = cells[0].ljust(widths[0])
        rest = [cell.rjust(widths[i + 1]) for i, cell in enumerate(cells[1:])]
        return "| " + " | ".join([first, *rest]) + " |"

    print(fmt(header))
    print("|" + "|".join("-" * (w + 1) + (":" if i else "-") for i, w in enumerate(widths)) + "|")
    for line in lines:
        print(fmt(line))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=9, help="timeit repeats per variant")
    parser.add_argument("--imports", type=int, default=201,
                        help="fresh interpreters per import variant")
    parser.add_argument("--quick", action="store_true", help="few repeats, for a smoke run")
    options = parser.parse_args()
    repeat, imports, budget = options.repeat, options.imports, 0.05
    if options.quick:
        repeat, imports, budget = 2, 11, 0.01

    timed = time_rows(rows(), repeat, budget)
    results = [(row.group, row.label, times, "(A)" if row.kind == "construct" else "(B)")
               for row, times in timed]
    import_times = time_imports(imports)
    results.append(("import", "fresh interpreter, median", import_times, "(C)"))
    # Programs that use re, copy or pickle have copyreg loaded already, which quorim.errors
    # imports to register its reductions.
    results.append(("import", "fresh interpreter with copyreg loaded, median",
                    time_imports(imports, "copyreg"), "(C)"))

    print(f"{platform.python_implementation()} {platform.python_version()} ({sys.executable}), "
          f"{platform.machine()}, quorim.errors from {quorim.errors.__file__}")
    if COMPILED is None:
        print("quorim.errors is the plain-Python module here: no compiled module to time; the "
              "plain module against the floor.")
    print()
    print_table(results)
    print()
    print(textwrap.dedent("""\
        Floors: (A) Exception(m), m the same message made beforehand; (B) try: raise
        Exception(m) / except Exception, m the same message; (C) import of an empty module
        from its bytecode cache. Every statement keeps its result (the instance, or the
        exception caught) in a list slot. Imports: each module as `errors` of a package
        already imported, the packages in one directory; the installed compiled module copied
        there, the plain-Python one from its bytecode cache. Times: minimum over the repeats
        of the mean per run."""))
    constructors = [times for row, times in timed if row.kind == "construct"]
    worst_floor = max(times[0] / times[-1] for times in constructors)
    if COMPILED is None:
        print(f"Constructors: furthest from the floor {worst_floor:.2f}x.")
        return
    worst_speedup = min(pure / ours for ours, pure, _ in constructors)
    ours_import, pure_import, _ = import_times
    ours_copyreg, pure_copyreg, _ = results[-1][2]
    print(f"Constructors: slowest speed-up over the plain module {worst_speedup:.2f}x; furthest "
          f"from the floor {worst_floor:.2f}x. Import: plain/ours "
          f"{pure_import / ours_import:.2f}x, with copyreg loaded "
          f"{pure_copyreg / ours_copyreg:.2f}x (target at least 1x). The constructor targets are "
          "instruction counts: benchmarks/instructions.py.")


if __name__ == "__main__":
    main()
