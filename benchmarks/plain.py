"""The plain-Python quorim.errors the package installs beside the compiled module, loaded under a
name of its own: the benchmarks' baseline, and what PyPy and free-threaded CPython run."""

from __future__ import annotations

import importlib.util
import pathlib
import types

import quorim

PATH = pathlib.Path(quorim.__file__).parent / "errors.py"


def load(name: str = "plain_errors") -> types.ModuleType:
    spec = importlib.util.spec_from_file_location(name, PATH)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
