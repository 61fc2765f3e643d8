"""What the tests expect of each CPython version, kept in one place.

Most of what differs between versions is read off the running interpreter when this module is
imported, each fact from the interpreter alone and never from quorim.errors, so that a module
that behaves wrongly still fails: those facts need nothing written down. What cannot be observed
from Python is one `Version` row per minor version in BY_VERSION; supporting another CPython is
its row there. Faults of single releases are listed, by release, in KNOWN_FAULTS.

The plain-Python module also runs on other implementations (PyPy), which take the row of the
CPython version they implement. What is observed through CPython's object layouts or its C API
(ctypes.pythonapi, _testcapi) is observed on CPython only; elsewhere those facts take the value
that says so, and the tests that need them skip.
"""

from __future__ import annotations

import ctypes
import dataclasses
import functools
import operator
import os
import sys
import threading
from collections.abc import Mapping
from dataclasses import dataclass

# Whether the interpreter is CPython, whose object layouts and C API the tests may reach into.
CPYTHON: bool = sys.implementation.name == "cpython"
# The reason of the tests that skip elsewhere.
CPYTHON_ONLY = "reaches into CPython's objects or its C API, which this interpreter does not have"


def load_testcapi():
    """CPython's _testcapi module, or None where it cannot be imported (PyPy has a module of that
    name that builds itself from C sources it does not ship, and fails with OSError)."""
    try:
        import _testcapi
    except (ImportError, OSError):
        return None
    return _testcapi


# --- Per minor version: what cannot be observed -----------------------------------------------


@dataclass(frozen=True)
class Version:
    """The facts of one minor version that the running interpreter does not show from Python."""

    # The ids its headers give the module slots the module declares, by name: "create" and
    # "exec", then "multiple_interpreters" and "gil" from the version that defines them.
    module_slots: Mapping[str, int]
    # Code defining `run(code, own_gil)`: runs `code` in a new subinterpreter that checks
    # extensions for multi-interpreter support, with a GIL of its own or sharing the main one,
    # through the version's test-only interfaces (they change without notice between versions).
    subinterpreter_runner: str
    # The memory-failure windows (how many allocations in a row fail; 0: every one from the start
    # on) under which a subinterpreter survives a refused import of the module.
    subinterpreter_failure_windows: tuple[int, ...]
    # Outcomes of that import which come from the interpreter before it reaches the module.
    subinterpreter_import_faults: frozenset[str]

    @property
    def own_gil_subinterpreters(self) -> bool:
        """Whether a subinterpreter can have a GIL of its own. Such interpreters came with the
        slot by which a module says whether it may be imported into them."""
        return "multiple_interpreters" in self.module_slots


# Before 3.12 every subinterpreter shares the main GIL and none checks extensions.
_SHARED_GIL_RUNNER = """
import _testcapi
def run(code, own_gil):
    assert not own_gil
    _testcapi.run_in_subinterp(code)
"""

# From 3.13 a subinterpreter's configuration is an object of the _interpreters module.
_ISOLATED_CONFIG_RUNNER = """
import _interpreters, _testinternalcapi
def run(code, own_gil):
    config = _interpreters.new_config("isolated" if own_gil else "legacy")
    config.check_multi_interp_extensions = True
    _testinternalcapi.run_in_subinterp_with_config(code, config)
"""

# From 3.13 an extension is imported in a subinterpreter on a thread state of the main
# interpreter that is made first, and a failure to make it is reported without an exception set.
_ISOLATED_CONFIGS = Version(
    module_slots={"create": 1, "exec": 2, "multiple_interpreters": 3, "gil": 4},
    subinterpreter_runner=_ISOLATED_CONFIG_RUNNER,
    subinterpreter_failure_windows=(1, 2, 3),
    subinterpreter_import_faults=frozenset({"returned without a result or an exception"}))

BY_VERSION: dict[tuple[int, int], Version] = {
    (3, 10): Version(
        module_slots={"create": 1, "exec": 2},
        subinterpreter_runner=_SHARED_GIL_RUNNER,
        subinterpreter_failure_windows=(1, 0),
        subinterpreter_import_faults=frozenset()),
    # From 3.11 a subinterpreter cannot survive a window that never closes: the traceback entry
    # the interpreter adds to the MemoryError in the caller's frame, still inside the window,
    # fails, and chaining that failure aborts the process.
    (3, 11): Version(
        module_slots={"create": 1, "exec": 2},
        subinterpreter_runner=_SHARED_GIL_RUNNER,
        subinterpreter_failure_windows=(1, 2, 3),
        subinterpreter_import_faults=frozenset()),
    (3, 12): Version(
        module_slots={"create": 1, "exec": 2, "multiple_interpreters": 3},
        subinterpreter_runner="""
import _testcapi
def run(code, own_gil):
    _testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=not own_gil, allow_fork=True, allow_exec=True,
        allow_threads=True, allow_daemon_threads=False, check_multi_interp_extensions=True,
        gil=2 if own_gil else 1)
""",
        subinterpreter_failure_windows=(1, 2, 3),
        subinterpreter_import_faults=frozenset()),
    (3, 13): _ISOLATED_CONFIGS,
    (3, 14): _ISOLATED_CONFIGS,
    # 3.15 numbers the slots anew, the module slots from 84; its headers give the old numbers
    # only to builds for older stable ABIs.
    (3, 15): dataclasses.replace(_ISOLATED_CONFIGS, module_slots={
        "create": 84, "exec": 85, "multiple_interpreters": 86, "gil": 87}),
}

# The versions the module is built for, oldest first.
SUPPORTED = sorted(BY_VERSION)

try:
    CURRENT = BY_VERSION[sys.version_info[:2]]
except KeyError:
    raise ImportError(
        f"the tests have no row for CPython {sys.version_info[0]}.{sys.version_info[1]}: add "
        f"one to BY_VERSION in tests/versions.py (the fields of Version say what each holds)"
    ) from None

# --- Per release: known faults of the interpreter ---------------------------------------------


@dataclass(frozen=True)
class InterpreterFault:
    description: str
    # The crash is this fault when the innermost frames are all among these functions.
    functions: frozenset[str]
    depth: int


KNOWN_FAULTS: dict[tuple[int, int, int], list[InterpreterFault]] = {
    # Inserting with a default counts the new entry before the resize that makes room for it, and
    # reports success when that resize fails: the type being readied (or the interned strings)
    # goes on with a dictionary that claims an entry it never got, and the next resize of it, or
    # the collector walking it, reads that entry.
    (3, 13, 0): [InterpreterFault(
        "a dictionary left inconsistent by a failed resize in an insertion with a default",
        frozenset({"unicode_get_hash", "build_indices_unicode", "build_indices_generic",
                   "dictresize", "visit_decref", "visit_reachable", "dict_traverse"}), 2)],
}

# The known faults of the running release.
RELEASE_FAULTS: list[InterpreterFault] = KNOWN_FAULTS.get(tuple(sys.version_info[:3]), [])

# --- Observed: str storage ----------------------------------------------------------------------
#
# Up to 3.11 a str can be a legacy string, holding only its wchar_t buffer until it is readied:
# every head carries the wchar_t cache (`wstr`, and `wstr_length` in the compact head) and the
# state has a `ready` bit. 3.12 removed legacy strings together with the functions that made
# them, the cache and the bit, and spends that bit on `statically_allocated`. A debug build has
# the same heads: it adds no fields to PyObject_HEAD unless built to trace references.

_OBJECT_HEAD = (
    ("ob_refcnt", ctypes.c_ssize_t),
    ("ob_type", ctypes.c_void_p),
    ("length", ctypes.c_ssize_t),
    ("hash", ctypes.c_ssize_t),
    ("interned", ctypes.c_uint, 2),
    ("kind", ctypes.c_uint, 3),
    ("compact", ctypes.c_uint, 1),
    ("ascii", ctypes.c_uint, 1),
)


@dataclass(frozen=True)
class StrLayout:
    """The str heads as cpython/unicodeobject.h declares them."""
    ascii_fields: tuple  # PyASCIIObject
    compact_fields: tuple  # what PyCompactUnicodeObject adds to it

    def structures(self) -> tuple[type[ctypes.Structure], type[ctypes.Structure]]:
        """PyASCIIObject and PyCompactUnicodeObject as ctypes structures."""
        ascii_head = type("ASCIIObject", (ctypes.Structure,), {"_fields_": list(self.ascii_fields)})
        compact_head = type("CompactUnicodeObject", (ctypes.Structure,),
                            {"_fields_": [("base", ascii_head), *self.compact_fields]})
        return ascii_head, compact_head


_WITH_WCHAR_CACHE = StrLayout(
    (*_OBJECT_HEAD, ("ready", ctypes.c_uint, 1), ("wstr", ctypes.c_void_p)),
    (("utf8_length", ctypes.c_ssize_t), ("utf8", ctypes.c_void_p),
     ("wstr_length", ctypes.c_ssize_t)),
)
_WITHOUT_WCHAR_CACHE = StrLayout(
    (*_OBJECT_HEAD, ("statically_allocated", ctypes.c_uint, 1)),
    (("utf8_length", ctypes.c_ssize_t), ("utf8", ctypes.c_void_p)),
)

# Whether legacy strings exist: read off the C API, which exports the function that makes them
# exactly while they exist.
LEGACY_STRINGS: bool = CPYTHON and hasattr(ctypes.pythonapi, "PyUnicode_FromUnicode")
STR_LAYOUT = _WITH_WCHAR_CACHE if LEGACY_STRINGS else _WITHOUT_WCHAR_CACHE


def _check_str_layout() -> None:
    # The heads must give the sizes the interpreter reports of a new ASCII string and a new
    # compact Latin-1 one, neither with a cached copy: with a misread head, reading or writing a
    # string's storage would go astray.
    ascii_head, compact_head = STR_LAYOUT.structures()
    ascii_text, latin1_text = "".join(["a", "b"]), chr(0xE9) * 2
    if (sys.getsizeof(ascii_text) != ctypes.sizeof(ascii_head) + 3
            or sys.getsizeof(latin1_text) != ctypes.sizeof(compact_head) + 3):
        raise ImportError(
            f"the str heads of CPython {sys.version_info[0]}.{sys.version_info[1]} are not those "
            f"in tests/versions.py: add them there from its cpython/unicodeobject.h")


if CPYTHON:
    _check_str_layout()

# --- Observed: type object layout ----------------------------------------------------------
#
# Tests that reach into a type object through its address read it with this structure. Its fields
# take the running machine's sizes from ctypes and the object head the size of object's own
# instances (which a build tracing references makes larger), so that it holds on every
# architecture without a table.


class TypeHead(ctypes.Structure):
    """The start of PyTypeObject, as cpython/object.h declares it (on CPython only: elsewhere
    objects have no head to size it by)."""
    _fields_ = [
        ("ob_base", ctypes.c_char * (object.__basicsize__ if CPYTHON else 0)),
        ("ob_size", ctypes.c_ssize_t),
        ("tp_name", ctypes.c_char_p),
        ("tp_basicsize", ctypes.c_ssize_t),
        ("tp_itemsize", ctypes.c_ssize_t),
        ("tp_dealloc", ctypes.c_void_p),
        ("tp_vectorcall_offset", ctypes.c_ssize_t),
        *((slot, ctypes.c_void_p) for slot in (
            "tp_getattr", "tp_setattr", "tp_as_async", "tp_repr", "tp_as_number",
            "tp_as_sequence", "tp_as_mapping", "tp_hash", "tp_call", "tp_str", "tp_getattro",
            "tp_setattro", "tp_as_buffer")),
        ("tp_flags", ctypes.c_ulong),
        ("tp_doc", ctypes.c_char_p),
        ("tp_traverse", ctypes.c_void_p),
        ("tp_clear", ctypes.c_void_p),
    ]

    @classmethod
    def of(cls, tp: type) -> TypeHead:
        return cls.from_address(id(tp))


def _check_type_head() -> None:
    # The sizes and names read through the structure must be those the interpreter reports of a
    # static type and of a class.
    class Probe:
        pass

    for tp, name in ((int, b"int"), (Probe, b"Probe")):
        head = TypeHead.of(tp)
        if (head.tp_name, head.tp_basicsize, head.tp_itemsize, head.tp_flags) != (
                name, tp.__basicsize__, tp.__itemsize__, tp.__flags__):
            raise ImportError(
                f"the head of PyTypeObject in tests/versions.py does not match CPython "
                f"{sys.version_info[0]}.{sys.version_info[1]} on this machine")


if CPYTHON:
    _check_type_head()


def type_name(value: object) -> str:
    """The name the interpreter's messages give the type of `value`. On CPython its tp_name, read
    from the type object: a class statement's bare name, a C type's name as its definition spells
    it (dotted or not, and from 3.13 dotted for more of the standard library's types). Elsewhere
    the name in the interpreter's refusal of a format for `value`, which is object's own and runs
    no code of the value."""
    if CPYTHON:
        return TypeHead.of(type(value)).tp_name.decode()
    try:
        object.__format__(value, " ")
    except TypeError as refusal:
        text = str(refusal)
    return text.partition(" passed to ")[2].removesuffix(".__format__")


# --- Observed: immortal objects -----------------------------------------------------------------


def _immortal(value: object) -> bool:
    """Whether the count of `value` stays fixed when a reference is taken (never, where objects
    have no reference count)."""
    is_immortal = getattr(sys, "_is_immortal", None)
    if is_immortal is not None:
        return bool(is_immortal(value))
    if not CPYTHON:
        return False
    count = sys.getrefcount(value)
    holder = [value]
    fixed = sys.getrefcount(value) == count
    del holder
    return fixed


@dataclass(frozen=True)
class Immortality:
    """Which kinds of shared object keep one fixed reference count, each found by probing an
    object of its kind that nothing else uses. From 3.12 small integers, static types and
    interned strings are immortal; 3.13 makes strings interned at run time mortal again, not
    those a code object names (nor the interpreter's own identifiers, which code objects of the
    standard library name too)."""
    small_ints: bool
    static_types: bool
    code_names: bool  # strings a code object holds as names, such as its local variable names
    run_time_interned: bool  # strings interned at run time, by sys.intern

    @classmethod
    def observe(cls) -> Immortality:
        name = f"probe_{id(object()):x}"
        local_names = compile(f"def probe({name}): pass", "<probe>", "exec").co_consts[0]
        return cls(small_ints=_immortal(7), static_types=_immortal(range),
                   code_names=_immortal(local_names.co_varnames[0]),
                   run_time_interned=_immortal(sys.intern(f"interned_{id(object()):x}")))


IMMORTAL = Immortality.observe()

# --- Observed: texts of the interpreter -------------------------------------------------------


def _super_refusal() -> str:
    class RefusingType:
        pass

    class UnrelatedObject:
        pass

    try:
        super(RefusingType, UnrelatedObject())
    except TypeError as error:
        text = str(error)
    else:
        raise AssertionError("super() accepted an unrelated object")
    return (text.replace("{", "{{").replace("}", "}}").replace("UnrelatedObject", "{obj}")
            .replace("RefusingType", "{type}"))


# The interpreter's refusal of super(type, obj) for an obj of an unrelated type, with the names of
# the two types as the fields `obj` and `type` (3.13 names them).
SUPER_REFUSAL: str = _super_refusal()


# What stands for each C conversion where the C API cannot be called: the interpreter's own
# conversion of the same kind.
_PYTHON_CONVERSIONS = {"PyNumber_Long": int, "PyNumber_Index": operator.index,
                       "PyFloat_AsDouble": float}


def conversion_error(function: str, value: object) -> str:
    """The message with which the interpreter's C conversion `function` (PyNumber_Long,
    PyNumber_Index or PyFloat_AsDouble) refuses `value`. The conversions' texts for a bad
    __int__, __index__ or __float__ result are worded differently in some versions. Outside
    CPython, the refusal of the interpreter's own conversion of that kind."""
    if CPYTHON:
        convert = ctypes.pythonapi[function]
        convert.argtypes = [ctypes.py_object]
        convert.restype = ctypes.c_double if function == "PyFloat_AsDouble" else ctypes.py_object
    else:
        convert = _PYTHON_CONVERSIONS[function]
    try:
        convert(value)
    except Exception as error:
        return str(error)
    raise AssertionError(f"{function} accepted {value!r}")


def formatted_with_precision(text: str, precision: int) -> str:
    """What PyUnicode_FromFormat makes of `text` under "%.<precision>s": the first `precision`
    bytes of its UTF-8 form, decoded. A character the precision cuts in two becomes U+FFFD up to
    3.13; later versions leave it out. Other implementations write names whole in their
    messages."""
    if not CPYTHON:
        return text
    format_ = ctypes.pythonapi["PyUnicode_FromFormat"]
    format_.restype = ctypes.py_object
    return format_(f"%.{precision}s".encode(), text.encode())


def _empty_stack_size() -> int:
    probe = (lambda: None).__code__
    return probe.replace(co_stacksize=0).co_stacksize


# The stack size of a code object made with stack size 0: 3.13 raises it to 1.
EMPTY_CODE_STACK_SIZE: int = _empty_stack_size()

# --- Observed: how the interpreter is linked ----------------------------------------------------


def _executable_defines_py_getversion() -> bool:
    """Whether the running executable holds the Py_GetVersion that symbol lookups find, rather
    than a shared libpython: true of a statically linked interpreter such as Debian's. The
    configuration cannot tell (Debian's reports a shared libpython it does not use), so the
    mapping that contains the function's code is looked up."""
    address = ctypes.cast(ctypes.pythonapi["Py_GetVersion"], ctypes.c_void_p).value
    executable = os.path.realpath(sys.executable)
    with open("/proc/self/maps", encoding="utf-8") as mappings:
        for mapping in mappings:
            fields = mapping.split(maxsplit=5)
            start, end = (int(bound, 16) for bound in fields[0].split("-"))
            if start <= address < end:
                return len(fields) == 6 and os.path.realpath(fields[5].strip()) == executable
    return False


# Whether a Py_GetVersion preloaded with LD_PRELOAD replaces the interpreter's own. The dynamic
# linker searches the executable before the preloaded libraries, and those before the libraries
# it needs: a preloaded definition wins over one in a shared libpython, never over one the
# executable exports itself.
PRELOAD_REPLACES_PY_GETVERSION: bool = (
    CPYTHON and os.path.exists("/proc/self/maps") and not _executable_defines_py_getversion())


def _version_text_is_kept() -> bool:
    """Whether Py_GetVersion formats its text once and hands out that one buffer on every call
    (3.12 on), so that text written into the buffer is what later calls report; before, each call
    formats it anew. The buffer is changed for a moment and put back."""
    version = ctypes.pythonapi.Py_GetVersion
    version.restype = ctypes.c_void_p
    buffer = version()
    original = ctypes.string_at(buffer)
    ctypes.memmove(buffer, b"x", 1)
    kept = ctypes.string_at(version())[:1] == b"x"
    ctypes.memmove(buffer, original, 1)
    return kept


VERSION_TEXT_IS_KEPT: bool = CPYTHON and _version_text_is_kept()


# --- Observed: what limits the recursion of C code --------------------------------------------


def _comparison_reaches(depth: int, recursion_limit: int, stack_size: int) -> bool:
    """Whether comparing two lists nested `depth` deep, which recurses in C alone, succeeds under
    `recursion_limit` in a thread with a stack of `stack_size` bytes."""
    reached: list[bool] = []

    def nested() -> list:
        value: list = []
        for _ in range(depth):
            value = [value]
        return value

    def attempt() -> None:
        first, second = nested(), nested()
        try:
            reached.append(first == second)
        except RecursionError:
            reached.append(False)

    old_limit, old_stack = sys.getrecursionlimit(), threading.stack_size(stack_size)
    sys.setrecursionlimit(recursion_limit)
    try:
        thread = threading.Thread(target=attempt)
        thread.start()
        thread.join()
    finally:
        sys.setrecursionlimit(old_limit)
        threading.stack_size(old_stack)
    return reached[0]


@functools.cache
def c_recursion_limit() -> str:
    """What sets the depth at which C code meets RecursionError: "python", the Python frames'
    limit, which it shares (up to 3.11); "count", a count of its own (3.12 and 3.13, lower in
    debug builds); "stack", how much of the thread's stack is left (3.14 on), so that it depends
    on how much each C frame takes. Where it is the stack, a depth that a small stack refuses
    passes in a large one; the small stack is tried only then, since a count of C frames may
    outgrow it."""
    if (_comparison_reaches(200_000, 1_000, 512 << 20)
            and not _comparison_reaches(200_000, 1_000, 1 << 20)):
        return "stack"
    return "count" if _comparison_reaches(150, 100, 16 << 20) else "python"
