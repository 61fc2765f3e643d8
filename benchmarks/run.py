"""Times quorim.errors against a plain-Python equivalent and the floor, and prints one table.

Every row is measured in this one process run (the import row in fresh subprocesses started from
it): each statement runs with the classes of quorim.errors, with those of the plain-Python module
(`plain.py` loads the one installed beside the compiled module), and as
the floor, a bare `Exception` built from a message made beforehand. A time is the minimum over the
repeats of the mean time per run, measured with timeit (garbage collection off); the repeats of
the three variants of a row are interleaved so that drift of the machine hits them alike.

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

pure_errors = plain.load()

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
        if self.kind == "construct":
            return self.call
        if self.kind == "fail":
            return f"try:\n    {self.call}\nexcept TypeError:\n    pass"
        return f"try:\n    raise {self.call}\nexcept Q:\n    pass"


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
    return {"E": getattr(module, cls), "Q": module.QuorimError, "types": GPU_TYPES}


def floor_for(row: Row) -> tuple[str, dict]:
    """The floor of a row: a bare Exception from the message our class makes, made beforehand;
    raised and caught for the rows that raise."""
    try:
        message = str(eval(row.call, namespace(quorim.errors, row.cls)))
    except TypeError as error:
        message = str(error)
    if row.kind == "construct":
        return "Exception(m)", {"m": message}
    return "try:\n    raise Exception(m)\nexcept Exception:\n    pass", {"m": message}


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


def time_rows(rows: list[Row], repeat: int, budget: float) -> list[tuple[Row, list[float]]]:
    results = []
    for row in rows:
        floor_stmt, floor_ns = floor_for(row)
        timers = [
            calibrated(row.stmt, namespace(quorim.errors, row.cls), budget),
            calibrated(row.stmt, namespace(pure_errors, row.cls), budget),
            calibrated(floor_stmt, floor_ns, budget),
        ]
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


def import_tree(directory: pathlib.Path) -> None:
    """Three packages side by side, so that their module files are found alike: `quorim` with a
    copy of the installed compiled module, `pure_quorim` with the plain-Python module and
    `empty_quorim` with an empty module, both of these from their bytecode caches."""
    installed = pathlib.Path(quorim.__file__).parent
    for package in ("quorim", "pure_quorim", "empty_quorim"):
        (directory / package).mkdir()
        shutil.copy(installed / "__init__.py", directory / package / "__init__.py")
    compiled = pathlib.Path(quorim.errors.__file__)
    shutil.copy(compiled, directory / "quorim" / compiled.name)
    shutil.copy(plain.PATH, directory / "pure_quorim" / "errors.py")
    (directory / "empty_quorim" / "errors.py").write_text("")
    for source in directory.glob("*/*.py"):
        py_compile.compile(str(source), doraise=True)


def time_imports(count: int, loaded: str = "") -> list[float]:
    """Median import time, in seconds, of quorim.errors, of the plain-Python module from its
    bytecode cache and of an empty module from its cache, each in `count` fresh interpreters that
    imported its package and the modules `loaded` names (comma-separated) beforehand."""
    with tempfile.TemporaryDirectory(prefix="quorim-bench-") as directory:
        import_tree(pathlib.Path(directory))
        before = f"import {loaded}" if loaded else ""
        probes = [IMPORT_PROBE.format(directory=directory, before=before, package=package)
                  for package in ("quorim", "pure_quorim", "empty_quorim")]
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
    header = ["benchmark", "quorim.errors ns", "pure Python ns", "floor ns", "pure/ours",
              "ours/floor"]
    lines = []
    for group, label, (ours, pure, floor), floor_name in results:
        lines.append([f"{group}: {label}", ns(ours), ns(pure), f"{ns(floor)} {floor_name}",
                      f"{pure / ours:.2f}x", f"{ours / floor:.2f}x"])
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

    print(f"Python {platform.python_version()} ({sys.executable}), {platform.machine()}, "
          f"quorim.errors from {quorim.errors.__file__}")
    print()
    print_table(results)
    print()
    print(textwrap.dedent("""\
        Floors: (A) Exception(m), m the same message made beforehand; (B) try: raise
        Exception(m) / except Exception, m the same message; (C) import of an empty module
        from its bytecode cache. Imports: each module as `errors` of a package already
        imported, the three packages in one directory; the installed compiled module copied
        there, the plain-Python one from its bytecode cache. Times: minimum over the repeats
        of the mean per run."""))
    constructors = [times for row, times in timed if row.kind == "construct"]
    worst_speedup = min(pure / ours for ours, pure, _ in constructors)
    worst_floor = max(ours / floor for ours, _, floor in constructors)
    ours_import, pure_import, _ = import_times
    ours_copyreg, pure_copyreg, _ = results[-1][2]
    print(f"Constructors: slowest speed-up over pure Python {worst_speedup:.2f}x; furthest from "
          f"the floor {worst_floor:.2f}x. Import: pure/ours {pure_import / ours_import:.2f}x, "
          f"with copyreg loaded {pure_copyreg / ours_copyreg:.2f}x (target at least 1x). The "
          "constructor targets are instruction counts: benchmarks/instructions.py.")


if __name__ == "__main__":
    main()
