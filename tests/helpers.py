"""Helpers shared by the tests: fresh interpreters and traceback entries."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import types

from versions import CURRENT

FILE_NAME = "quorim/errors.py"

# Each class of the module and its base, in the order the module defines them.
CLASS_TREE = {
    "QuorimError": "Exception",
    "AuthenticationError": "QuorimError",
    "NotAuthenticatedError": "AuthenticationError",
    "InvalidAPIKeyError": "AuthenticationError",
    "ExecutionError": "QuorimError",
    "JobFailedError": "ExecutionError",
    "JobTimeoutError": "ExecutionError",
    "SerializationError": "QuorimError",
    "NetworkError": "QuorimError",
    "RateLimitError": "QuorimError",
    "InsufficientCreditsError": "QuorimError",
    "QuotaExceededError": "QuorimError",
    "GPUUnavailableError": "QuorimError",
    "ConfigurationError": "QuorimError",
}


def run_python(code: str, *args: str, env: dict[str, str] | None = None,
               timeout: float = 120) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a fresh interpreter (this one's executable) and returns the result."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, *args, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=full_env, timeout=timeout,
    )


def run_ok(code: str, *args: str, env: dict[str, str] | None = None) -> str:
    """Runs `code` in a fresh interpreter, expects success and returns its standard output."""
    result = run_python(code, *args, env=env)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def in_module_file(code: types.CodeType) -> bool:
    """Whether `code` is of "quorim/errors.py": the compiled module's entries name that file
    itself, the plain module's frames the path it was loaded from."""
    return code.co_filename == FILE_NAME or code.co_filename.endswith("/" + FILE_NAME)


def module_entries(error: BaseException) -> list[tuple[str, int]]:
    """(function name, line) of each traceback entry in "quorim/errors.py", outermost first."""
    entries = []
    tb: types.TracebackType | None = error.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if in_module_file(code):
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


def constructor_name(cls: type | str) -> str:
    """The function name of the entries a constructor's body adds: the compiled module names the
    constructor in full, the plain module's entries are the frames of the `__init__` function."""
    from implementation import COMPILED

    name = cls if isinstance(cls, str) else cls.__name__
    return f"quorim.errors.{name}.__init__" if COMPILED else "__init__"


# Prepended to subprocess code that drives the module's create and exec steps directly: `create`
# calls the Py_mod_create slot with any spec object, `execute` the Py_mod_exec slot.
MODULE_SLOTS = f"""
_CREATE, _EXEC = {CURRENT.module_slots["create"]}, {CURRENT.module_slots["exec"]}
""" + '''
import ctypes, importlib.util
ORIGIN = importlib.util.find_spec("quorim.errors").origin

class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]

class _ModuleDef(ctypes.Structure):
    # PyModuleDef up to its slots, as moduleobject.h declares it: PyModuleDef_Base (an object
    # head, m_init, m_index, m_copy), then the definition's own fields. The sizes are this
    # machine's, the head that of object's instances.
    _fields_ = [("ob_base", ctypes.c_char * object.__basicsize__), ("m_init", ctypes.c_void_p),
                ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p),
                ("m_name", ctypes.c_char_p), ("m_doc", ctypes.c_char_p),
                ("m_size", ctypes.c_ssize_t), ("m_methods", ctypes.c_void_p),
                ("m_slots", ctypes.POINTER(_Slot))]

def _slots():
    library = ctypes.PyDLL(ORIGIN)
    library.PyInit_errors.restype = ctypes.c_void_p
    definition = library.PyInit_errors()
    fields = _ModuleDef.from_address(definition)
    assert fields.m_name == b"errors", f"PyModuleDef misread: m_name {fields.m_name!r}"
    table = fields.m_slots
    found, i = {}, 0
    while table[i].slot:
        found[table[i].slot] = table[i].value
        i += 1
    return definition, found

DEFINITION, _found = _slots()
_create = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p)(_found[_CREATE])
_exec = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(_found[_EXEC])

def create(spec):
    return _create(spec, DEFINITION)

def execute(module):
    return _exec(module)
'''
