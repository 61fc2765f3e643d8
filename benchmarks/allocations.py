"""Counts the memory blocks one construction of each class leaves and allocates in passing.

    python benchmarks/allocations.py

Blocks left: sys.getallocatedblocks() over many constructions kept alive, divided by their
number; bytes left: the same with tracemalloc. Allocator calls: _testcapi.set_nomemory makes
only the k-th allocation after it fail; the largest k that makes the construction fail, plus one,
is the number of allocations one construction makes. The count runs with earlier constructions
kept alive, so that the free lists of the kept types are empty and every kept block is a real
allocation, as in a program that keeps its exceptions; transient objects of types with free
lists (the argument tuples of calls, the keyword dictionary and its names tuple) are recycled and
cost no allocation.

The least a construction can leave: the instance, its `args` tuple, its attribute dictionary (a
dictionary object and its values array, as for any instance with attributes), the message, and
the `float` attributes of InsufficientCreditsError or the new empty list of GPUUnavailableError.
"""

from __future__ import annotations

import gc
import sys
import tracemalloc

import _testcapi

import quorim.errors as q

GPU_TYPES = ["A100", "L4"]
KEPT = 100_000


def cases():
    message = str(q.JobFailedError("job-42", "CUDA out of memory"))
    reinit_target = q.JobFailedError("job-42", "CUDA out of memory")
    reinit = q.JobFailedError.__init__
    # (label, make, least blocks left, what the allocations in passing are)
    return [
        ("floor: Exception(m), m made beforehand", lambda: Exception(message), 2, "none"),
        ('JobFailedError("job-42", "CUDA out of memory")',
         lambda: q.JobFailedError("job-42", "CUDA out of memory"), 5,
         "none"),
        ('JobFailedError(job_id=..., message=...)',
         lambda: q.JobFailedError(job_id="job-42", message="CUDA out of memory"), 5,
         "the argument array the init slot makes of the keywords"),
        ('JobTimeoutError("job-43", 300)', lambda: q.JobTimeoutError("job-43", 300), 5,
         "none (the digits are written into the message)"),
        ("RateLimitError(30)", lambda: q.RateLimitError(30), 5,
         "none (the digits are written into the message)"),
        ("RateLimitError(None)", lambda: q.RateLimitError(None), 4,
         "none (the message is the fixed text)"),
        ("InsufficientCreditsError(12.5, 3.25)", lambda: q.InsufficientCreditsError(12.5, 3.25),
         7, "none (the module writes the amounts' digits)"),
        ('GPUUnavailableError("H100", types)', lambda: q.GPUUnavailableError("H100", GPU_TYPES),
         5, "the in-place resize of the message"),
        ('GPUUnavailableError("H100")', lambda: q.GPUUnavailableError("H100"), 6,
         "none"),
        ("JobFailedError.__init__ again on an instance",
         lambda: reinit(reinit_target, "job-42", "CUDA out of memory"), 0,
         "the new message (it and its args tuple replace the old)"),
    ]


def blocks_left(make) -> float:
    for _ in range(1000):
        make()
    kept = [None] * KEPT
    before = sys.getallocatedblocks()
    for i in range(KEPT):
        kept[i] = make()
    return (sys.getallocatedblocks() - before) / KEPT


def bytes_left(make) -> float:
    kept = [None] * (KEPT // 10)
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for i in range(len(kept)):
        kept[i] = make()
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return (after - before) / len(kept)


def allocator_calls(make, limit: int = 60) -> int:
    kept = [make() for _ in range(5000)]  # empties the free lists of the kept types
    failing = []
    for k in range(limit):
        _testcapi.set_nomemory(k, k + 1)
        try:
            made = make()
        except MemoryError:
            _testcapi.remove_mem_hooks()
            failing.append(k)
            # The failed attempt gave its blocks back to the free lists; take them out again.
            for _ in range(3):
                kept.append(make())
            continue
        _testcapi.remove_mem_hooks()
        kept.append(made)
    if failing != list(range(len(failing))):
        raise RuntimeError(f"an allocation failure was tolerated: failing attempts {failing}")
    return len(failing)


def main() -> None:
    gc.disable()
    rows = []
    for label, make, least, passing in cases():
        left = blocks_left(make)
        calls = allocator_calls(make)
        rows.append([label, f"{left:.2f}", f"{bytes_left(make):.0f}", str(least), str(calls),
                     f"{calls - round(left)}", passing])
    header = ["construction", "blocks left", "bytes left", "least left", "allocations",
              "in passing", "what passes"]
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) for i in range(len(header))]
    numeric = {1, 2, 3, 4, 5}

    def fmt(cells):
        return "| " + " | ".join(c.rjust(w) if i in numeric else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(cells, widths))) + " |"

    print(fmt(header))
    print("|" + "|".join("-" * (w + 1) + (":" if i in numeric else "-")
                         for i, w in enumerate(widths)) + "|")
    for row in rows:
        print(fmt(row))


if __name__ == "__main__":
    main()
