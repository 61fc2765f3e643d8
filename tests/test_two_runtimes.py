"""The module imported again after the interpreter was finalised and started anew in the same
process, as an embedding program may do: the second runtime builds its own working classes.

tests/embed/two_runtimes.cpp runs the code below in two runtimes, one after the other, importing
the installed module in each.
"""

from __future__ import annotations

import pathlib

import pytest

import quorim.errors as errors
from embedding import embedding_program, run_program  # noqa: F401 - a fixture
from helpers import CLASS_TREE, FILE_NAME, constructor_name
from lines import LINES

# The compiled module's binding to a runtime, built into an embedding program.
pytestmark = pytest.mark.compiled

# Checks, in each runtime, that the import gave a whole module.
WHOLE = f"""
import pickle
import quorim.errors as errors
classes = {{name: value for name, value in vars(errors).items() if isinstance(value, type)}}
assert {{name: cls.__base__.__name__ for name, cls in classes.items()}} == {CLASS_TREE!r}, classes
error = errors.JobFailedError("j", "m")
assert str(error) == "Job j failed: m" and error.job_id == "j", error
copy = pickle.loads(pickle.dumps(error))
assert type(copy) is errors.JobFailedError and copy.job_id == "j", copy
try:
    errors.JobFailedError()
except TypeError as failure:
    entries, tb = [], failure.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == {FILE_NAME!r}:
            entries.append((tb.tb_frame.f_code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    expected = [({constructor_name(errors.JobFailedError)!r}, {LINES["JobFailedError"].definition})]
    assert entries == expected, entries
else:
    raise AssertionError("JobFailedError() succeeded")
"""


@pytest.mark.build
def test_each_runtime_imports_a_whole_module(embedding_program):
    # The directory the tests import the package from, so that the program imports the same build.
    packages = pathlib.Path(errors.__file__).resolve().parents[1]
    result = run_program(embedding_program("two_runtimes"), WHOLE,
                         env={"PYTHONPATH": str(packages)})
    assert (result.returncode, result.stdout) == (
        0, "runtime 1 ran the code\nruntime 2 ran the code\n"), result.stderr
