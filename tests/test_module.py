"""Importing the module: create and exec steps, interpreter binding, registry and failures."""

from __future__ import annotations

import builtins
import json
import os
import shutil
import subprocess
import sys

import pytest

import quorim.errors as errors
from helpers import MODULE_SLOTS, run_ok, run_python
from lines import IMPORT_LINE, LINES
from versions import CPYTHON, CURRENT, PRELOAD_REPLACES_PY_GETVERSION, VERSION_TEXT_IS_KEPT

CLASS_NAMES = [name for name, value in vars(errors).items() if isinstance(value, type)]

# Checks, in the child, that an imported module is whole.
WHOLE = '''
import quorim.errors as e
assert [n for n, v in vars(e).items() if isinstance(v, type)] == %r
assert str(e.JobFailedError("j", "m")) == "Job j failed: m"
assert e.RateLimitError.__init__.__defaults__ == (60,)
''' % (CLASS_NAMES,)


MODULE_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                     "__builtins__", "__test__"}


def test_namespace_after_import():
    public = {name for name in vars(errors) if not name.startswith("_")}
    assert public == set(CLASS_NAMES)
    assert MODULE_ATTRIBUTES <= set(vars(errors))
    assert errors.__test__ == {} and type(errors.__test__) is dict
    assert errors.__builtins__ is builtins
    assert errors.__doc__ is None
    assert errors.__package__ == "quorim" and errors.__file__ == errors.__spec__.origin
    assert errors.__loader__ is errors.__spec__.loader
    assert not hasattr(errors, "__path__")
    assert sys.modules["quorim.errors"] is errors


@pytest.mark.compiled
def test_namespace_holds_nothing_else():
    # The plain module's namespace also holds the private names its constructors look up.
    assert set(vars(errors)) == set(CLASS_NAMES) | MODULE_ATTRIBUTES


@pytest.mark.compiled
def test_reimport_returns_the_same_module():
    run_ok('''
        import importlib, sys
        import quorim.errors as first
        failed = first.JobFailedError
        del sys.modules["quorim.errors"]
        second = importlib.import_module("quorim.errors")
        assert second is first and second.JobFailedError is failed
    ''')


@pytest.mark.compiled
def test_second_module_object_is_refused():
    run_ok(MODULE_SLOTS + '''
import types
spec = types.SimpleNamespace(name="quorim.errors")
first, second = create(spec), create(spec)
assert first is not second
execute(first)
try:
    execute(second)
except RuntimeError as error:
    assert str(error) == ("Module 'errors' has already been imported. "
                          "Re-initialisation is not supported."), error
    tb = error.__traceback__
    while tb is not None:
        assert tb.tb_frame.f_code.co_filename != "quorim/errors.py"
        tb = tb.tb_next
else:
    raise AssertionError("second exec succeeded")
assert not hasattr(second, "QuorimError")
assert str(first.JobFailedError("j", "m")) == "Job j failed: m"
assert execute(first) == 0 and create(spec) is first
''')


@pytest.mark.compiled
def test_create_step_with_unusual_specs():
    output = run_ok(MODULE_SLOTS + '''
import json

class MissingLoader(AttributeError):
    pass

class Spec:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)

def raising(error):
    return property(lambda self: (_ for _ in ()).throw(error))

def outcome(spec):
    try:
        module = create(spec)
    except Exception as error:
        return [type(error).__name__, str(error)]
    return {key: repr(vars(module).get(key, "absent"))
            for key in ("__name__", "__loader__", "__file__", "__package__", "__path__")}

class WithRaisingOrigin(Spec):
    origin = raising(ValueError("origin unreadable"))

class WithMissingLoader(Spec):
    loader = raising(MissingLoader("no loader"))

cases = {
    "bare": Spec(name="quorim.errors"),
    "nones": Spec(name="quorim.errors", loader=None, origin=None, parent=None,
                  submodule_search_locations=None),
    "values": Spec(name="pkg.errors", loader="L", origin="/x/errors.so", parent="pkg",
                   submodule_search_locations=["/x"]),
    "no name": Spec(origin="/x"),
    "raising origin": WithRaisingOrigin(name="quorim.errors"),
    "loader attribute error subclass": WithMissingLoader(name="quorim.errors", origin="/o"),
}
print(json.dumps({name: outcome(spec) for name, spec in cases.items()}))
''')
    results = json.loads(output)
    assert results["bare"] == {"__name__": "'quorim.errors'", "__loader__": "None",
                               "__file__": "'absent'", "__package__": "None",
                               "__path__": "'absent'"}
    assert results["nones"] == {"__name__": "'quorim.errors'", "__loader__": "None",
                                "__file__": "None", "__package__": "None",
                                "__path__": "'absent'"}
    assert results["values"] == {"__name__": "'pkg.errors'", "__loader__": "'L'",
                                 "__file__": "'/x/errors.so'", "__package__": "'pkg'",
                                 "__path__": "['/x']"}
    assert results["no name"] == ["AttributeError", "'Spec' object has no attribute 'name'"]
    assert results["raising origin"] == ["ValueError", "origin unreadable"]
    assert results["loader attribute error subclass"]["__file__"] == "'/o'"
    assert results["loader attribute error subclass"]["__loader__"] == "None"


SUBINTERPRETER_IMPORT = '''
import _testcapi, json, tempfile, os
path = tempfile.mktemp()
code = """
import json
try:
    import quorim.errors
    outcome = ["imported"]
except BaseException as error:
    outcome = [type(error).__name__, str(error)]
with open(%r, "w") as handle:
    json.dump(outcome, handle)
""" % path
_testcapi.run_in_subinterp(code)
with open(path) as handle:
    print(json.load(handle))
os.remove(path)
'''

INTERPRETER_CHANGE = ["ImportError", "Interpreter change detected - this module can only be "
                      "loaded into one interpreter per process."]


@pytest.mark.compiled
def test_second_interpreter_is_refused():
    output = run_ok("import quorim.errors" + SUBINTERPRETER_IMPORT + WHOLE)
    assert eval(output) == INTERPRETER_CHANGE


OWN_GIL_REFUSAL = ["ImportError", "module quorim.errors does not support loading in "
                                  "subinterpreters"]

# What a subinterpreter's import gives: (kind, imported in the main interpreter first) ->
# outcome. An interpreter with a GIL of its own is refused by the interpreter before the create
# step, so the module stays free for the main interpreter; one that shares the GIL reaches the
# module's own binding.
SUBINTERPRETER_OUTCOMES = {("shared GIL", True): INTERPRETER_CHANGE}
if CURRENT.own_gil_subinterpreters:
    SUBINTERPRETER_OUTCOMES["own GIL", False] = OWN_GIL_REFUSAL


@pytest.mark.compiled
@pytest.mark.parametrize("kind,main_first", list(SUBINTERPRETER_OUTCOMES))
def test_subinterpreter_kinds(kind, main_first):
    output = run_ok(CURRENT.subinterpreter_runner
                    + ("import quorim.errors\n" if main_first else "")
                    + SUBINTERPRETER_IMPORT.replace("_testcapi.run_in_subinterp(code)",
                                                    f"run(code, {kind == 'own GIL'})") + WHOLE)
    assert eval(output) == SUBINTERPRETER_OUTCOMES[kind, main_first]


# What the module declares in each slot the interpreter defines: the create and exec steps (their
# addresses, not compared), which subinterpreters may import it (1: those sharing the main GIL),
# and whether it needs the GIL (null: it does).
DECLARED = {"create": "step", "exec": "step", "multiple_interpreters": 1, "gil": None}


@pytest.mark.compiled
def test_module_slots_declare_the_interpreters_it_supports():
    steps = (CURRENT.module_slots["create"], CURRENT.module_slots["exec"])
    output = run_ok(MODULE_SLOTS + f"""
print(repr({{slot: "step" if slot in {steps!r} else value for slot, value in _found.items()}}))
""")
    assert eval(output) == {slot: DECLARED[name] for name, slot in CURRENT.module_slots.items()}


# Imports the module with `super` taken out of builtins, through the create and exec steps alone:
# the import system's own Python code may need super (it does from 3.12). `failure` is what the
# import raised, if anything.
IMPORT_WITHOUT_SUPER = '''
import _imp, builtins, importlib.util, sys, types
found = importlib.util.find_spec("quorim.errors")
spec = types.SimpleNamespace(name=SPEC_NAME, loader=found.loader, origin=found.origin,
                             parent=found.parent, submodule_search_locations=None)
failure = None
saved = builtins.super
del builtins.super
try:
    _imp.exec_dynamic(_imp.create_dynamic(spec))
except BaseException as error:
    failure = error
finally:
    builtins.super = saved
'''


def without_super(name: str = "quorim.errors") -> str:
    return IMPORT_WITHOUT_SUPER.replace("SPEC_NAME", repr(name))


@pytest.mark.compiled
def test_first_create_binds_even_when_the_import_fails():
    output = run_ok(without_super() + '''
assert type(failure) is NameError, failure
''' + SUBINTERPRETER_IMPORT + WHOLE)
    assert eval(output) == INTERPRETER_CHANGE


@pytest.mark.compiled
def test_builtins_without_super_fail_the_import_and_a_retry_starts_over():
    run_ok(without_super() + '''
assert type(failure) is NameError and str(failure) == "name 'super' is not defined", failure
tb, entry = failure.__traceback__, None
while tb is not None:
    code = tb.tb_frame.f_code
    if code.co_filename == "quorim/errors.py":
        entry = (code.co_name, tb.tb_lineno)
    tb = tb.tb_next
assert entry == ("init quorim.errors", IMPORT_LINE), entry
assert "quorim.errors" not in sys.modules
'''.replace("IMPORT_LINE", str(IMPORT_LINE)) + WHOLE)


@pytest.mark.compiled
def test_import_under_another_name_registers_quorim_errors_when_free():
    run_ok('''
import importlib.util, sys
origin = importlib.util.find_spec("quorim.errors").origin

def load(name):
    spec = importlib.util.spec_from_file_location(name, origin)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module

sentinel = object()
sys.modules["quorim.errors"] = sentinel
other = load("errors")
assert sys.modules["quorim.errors"] is sentinel
assert other.JobFailedError.__module__ == "quorim.errors"
del sys.modules["quorim.errors"]
''')
    run_ok('''
import importlib.util, sys
spec = importlib.util.spec_from_file_location(
    "errors", importlib.util.find_spec("quorim.errors").origin)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
assert sys.modules["quorim.errors"] is module
import importlib
assert importlib.import_module("quorim.errors") is module
''')


@pytest.mark.skipif(not CPYTHON, reason="this interpreter's class statements need builtins.super "
                    "themselves (PyPy's do)")
def test_failed_import_under_another_name_leaves_no_registry_entry():
    run_ok('''
import builtins, importlib.util, sys
spec = importlib.util.spec_from_file_location(
    "errors", importlib.util.find_spec("quorim.errors").origin)
module = importlib.util.module_from_spec(spec)
saved = builtins.super
del builtins.super
try:
    spec.loader.exec_module(module)
except NameError:
    pass
else:
    raise AssertionError("exec succeeded without super")
builtins.super = saved
assert "quorim.errors" not in sys.modules
''' + WHOLE)


@pytest.mark.compiled
def test_a_failing_lookup_of_a_base_fails_the_import():
    """A key of the module namespace that hashes like a class name and whose comparison raises
    once the class is stored: the lookup of that base fails the import with that error, as a name
    lookup would."""
    run_ok(MODULE_SLOTS + '''
import types
class Clashing:
    armed = True
    def __hash__(self):
        return hash("QuorimError")
    def __eq__(self, other):
        # Once the root class is stored (an insertion may compare more than once).
        if Clashing.armed and any(isinstance(v, type) for v in module.__dict__.values()):
            raise LookupError("compared")
        return False
module = create(types.SimpleNamespace(name="quorim.errors"))
module.__dict__[Clashing()] = None
try:
    execute(module)
except LookupError as error:
    tb, entry = error.__traceback__, None
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == "quorim/errors.py":
            entry = (tb.tb_frame.f_code.co_name, tb.tb_lineno)
        tb = tb.tb_next
    assert entry == ("init quorim.errors", LINE), entry
else:
    raise AssertionError("the import succeeded")
Clashing.armed = False
assert isinstance(module.QuorimError, type) and not hasattr(module, "AuthenticationError")
'''.replace("LINE", str(LINES["AuthenticationError"].statement)))


@pytest.mark.compiled
def test_one_code_object_per_failing_line():
    def failure(call):
        with pytest.raises(TypeError) as raised:
            call()
        tb = raised.value.__traceback__
        while tb.tb_next is not None:
            tb = tb.tb_next
        return tb.tb_frame.f_code, tb.tb_lineno

    first, line = failure(lambda: errors.JobFailedError())
    second, _ = failure(lambda: errors.JobFailedError(1, 2, 3, 4, 5))
    other, other_line = failure(lambda: errors.JobTimeoutError())
    assert line == LINES["JobFailedError"].definition
    assert other_line == LINES["JobTimeoutError"].definition
    assert first is second and first is not other


# Fails the n-th allocation of an import for n = 1, 2, ..., each attempt in a forked copy of a
# process that has not loaded the module, until an attempt fails at the constructor line of
# JobFailedError (DEFINITION_LINE). That copy then imports the module whole and reports the
# entries of a failing call at that line.
DEFINITION_LINE_SWEEP = '''
import _imp, _testcapi, importlib.util, json, os, sys, types
found = importlib.util.find_spec("quorim.errors")
spec = types.SimpleNamespace(name=found.name, loader=found.loader, origin=found.origin,
                             parent=found.parent, submodule_search_locations=None)

def entries(error):
    tb, found = error.__traceback__, []
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == "quorim/errors.py":
            found.append([code.co_name, tb.tb_lineno])
        tb = tb.tb_next
    return found

def attempt(n):
    _testcapi.set_nomemory(n, n + 1)
    try:
        _imp.exec_dynamic(_imp.create_dynamic(spec))
    except MemoryError as error:
        _testcapi.remove_mem_hooks()
        if entries(error) != [["init quorim.errors", DEFINITION_LINE]]:
            return None
    else:
        return None
    finally:
        _testcapi.remove_mem_hooks()
    import quorim.errors as e
    try:
        e.JobFailedError()
    except TypeError as error:
        return entries(error)

for n in range(1, 2000):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        result = attempt(n)
        os.write(write, json.dumps(result).encode())
        os._exit(0)
    os.close(write)
    os.waitpid(pid, 0)
    result = json.loads(os.read(read, 1 << 16) or b"null")
    os.close(read)
    if result is not None:
        print(json.dumps(result))
        break
'''


@pytest.mark.compiled
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_failed_import_and_later_call_at_one_line_name_their_own_functions():
    # An import that failed while JobFailedError's constructor was being made reports the
    # constructor's line as "init quorim.errors"; a later failing call at that line must still
    # name the constructor.
    line = LINES["JobFailedError"].definition
    output = run_ok(DEFINITION_LINE_SWEEP.replace("DEFINITION_LINE", str(line)))
    assert output, "no allocation failure reached the constructor's line"
    assert json.loads(output) == [["quorim.errors.JobFailedError.__init__", line]]


# The version the module was built for is the one running the tests; the shims report another
# minor version, another major version, and the same minor version at another micro version.
BUILT_FOR = f"{sys.version_info[0]}.{sys.version_info[1]}"
OTHER_MINOR = f"{sys.version_info[0]}.{sys.version_info[1] + 1}"
SAME_MINOR = f"{BUILT_FOR}.0"

# Makes a fresh interpreter report QUORIM_TEST_VERSION as its version where Py_GetVersion keeps
# the text it formatted once: the text is written into that buffer, no longer than the real one.
REPORTED_VERSION = '''
import ctypes, os
_version = ctypes.pythonapi.Py_GetVersion
_version.restype = ctypes.c_void_p
_text = os.environ["QUORIM_TEST_VERSION"].encode()
assert len(_text) <= len(ctypes.string_at(_version()))
ctypes.memmove(_version(), _text + b"\\0", len(_text) + 1)
assert ctypes.string_at(_version()) == _text, "Py_GetVersion does not report the text written"
'''

VERSION_SHIM = r'''
const char *Py_GetVersion(void) { return QUORIM_TEST_VERSION; }
'''

VERSIONS_REPORTED = [f"{OTHER_MINOR}.4", "2.7.18", SAME_MINOR]


@pytest.fixture(scope="module")
def report_version(tmp_path_factory):
    """How a fresh interpreter is made to report another version: for a version text, the code to
    run before the import and the environment. Where each call of Py_GetVersion formats the text
    anew, a preloaded library replaces the function, if the dynamic linker lets it."""
    if VERSION_TEXT_IS_KEPT:
        return lambda version: (REPORTED_VERSION, {"QUORIM_TEST_VERSION": version})
    if not PRELOAD_REPLACES_PY_GETVERSION:
        pytest.skip(f"{sys.executable} defines Py_GetVersion itself: a preloaded one is not used")
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("the libraries preloaded already must stay first")
    if shutil.which("gcc") is None:
        pytest.skip("needs gcc")
    directory = tmp_path_factory.mktemp("version")
    source = directory / "version.c"
    source.write_text(VERSION_SHIM)
    shims = {}
    for version in VERSIONS_REPORTED:
        library = directory / f"libversion{len(shims)}.so"
        subprocess.run(["gcc", "-shared", "-fPIC", f'-DQUORIM_TEST_VERSION="{version} (main) [GCC]"',
                        "-o", str(library), str(source)], check=True)
        shims[version] = str(library)
    seen = run_ok("import ctypes; f = ctypes.CDLL(None).Py_GetVersion; "
                  "f.restype = ctypes.c_char_p; print(f().decode())",
                  env={"LD_PRELOAD": shims["2.7.18"]})
    assert seen.split()[0] == "2.7.18", "the preloaded Py_GetVersion is not the one called"
    return lambda version: ("", {"LD_PRELOAD": shims[version]})


WARNING_PROBE = '''
import json, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import quorim.errors as e
print(json.dumps([[w.category.__name__, str(w.message)] for w in caught
                  if "quorim" in str(w.message)]))
assert str(e.JobTimeoutError("j", 5)) == "Job j timed out after 5 seconds"
'''


def mismatch(runtime: str) -> list[list[str]]:
    return [["RuntimeWarning", f"compile time Python version {BUILT_FOR} of module "
             f"'quorim.errors' does not match runtime version {runtime}"]]


@pytest.mark.compiled
@pytest.mark.parametrize("version,expected", [
    (f"{OTHER_MINOR}.4", mismatch(OTHER_MINOR)),
    ("2.7.18", mismatch("2.7")),
    (SAME_MINOR, []),
])
def test_runtime_version_warning(report_version, version, expected):
    setup, env = report_version(version)
    output = run_ok(setup + WARNING_PROBE, env=env)
    assert json.loads(output) == expected


@pytest.mark.compiled
def test_runtime_version_warning_as_error_fails_the_import(report_version):
    setup, env = report_version(f"{OTHER_MINOR}.4")
    result = run_python(setup + '''
try:
    import quorim.errors
except RuntimeWarning as error:
    tb, names = error.__traceback__, []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert "init quorim.errors" not in names, names
    print("refused:", error)
''', "-W", "error::RuntimeWarning", env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"refused: compile time Python version {BUILT_FOR} ")
