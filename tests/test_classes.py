"""The exception hierarchy and the constructor function objects."""

from __future__ import annotations

import ctypes
import inspect
import json
import os
import pickle

import pytest

import quorim.errors as errors
from helpers import CLASS_TREE as TREE
from helpers import run_ok, run_python
from lines import LINES
from versions import CPYTHON, EMPTY_CODE_STACK_SIZE, TypeHead

PARAMETERISED = ["JobFailedError", "JobTimeoutError", "RateLimitError",
                 "InsufficientCreditsError", "GPUUnavailableError"]
PLAIN = [name for name in TREE if name not in PARAMETERISED]

# Constructor metadata: signature text of __init__, defaults, annotations, code locals, arguments.
CONSTRUCTORS = {
    "JobFailedError": ("(self, job_id: 'str', message: 'str', logs: 'str' = '')", ("",),
                       {"job_id": "str", "message": "str", "logs": "str"},
                       ("self", "job_id", "message", "logs"), 4),
    "JobTimeoutError": ("(self, job_id: 'str', timeout_seconds: 'int')", None,
                        {"job_id": "str", "timeout_seconds": "int"},
                        ("self", "job_id", "timeout_seconds"), 3),
    "RateLimitError": ("(self, retry_after: 'int | None' = 60)", (60,),
                       {"retry_after": "int | None"}, ("self", "retry_after"), 2),
    "InsufficientCreditsError": ("(self, required: 'float', available: 'float')", None,
                                 {"required": "float", "available": "float"},
                                 ("self", "required", "available"), 3),
    "GPUUnavailableError": ("(self, gpu_type: 'str', available_types: 'list' = None)", (None,),
                            {"gpu_type": "str", "available_types": "list"},
                            ("self", "gpu_type", "available_types", "msg"), 3),
}


def test_namespace_holds_the_fourteen_classes_in_source_order():
    classes = [name for name, value in vars(errors).items() if isinstance(value, type)]
    assert classes == list(TREE)


@pytest.mark.parametrize("name,base", TREE.items())
def test_class_identity(name, base):
    cls = getattr(errors, name)
    assert cls.__bases__ == (getattr(errors, base, Exception),)
    assert type(cls) is type
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "quorim.errors")
    assert cls.__doc__ is None


@pytest.mark.parametrize("name", TREE)
def test_class_namespace_matches_a_class_statement(name):
    cls = getattr(errors, name)
    namespace = {"__module__": "quorim.errors", "__qualname__": name}
    if name in PARAMETERISED:
        namespace["__init__"] = lambda self: None
    assert list(vars(cls)) == list(vars(type(name, cls.__bases__, namespace)))


def test_method_resolution_order():
    assert [c.__name__ for c in errors.JobFailedError.__mro__] == [
        "JobFailedError", "ExecutionError", "QuorimError", "Exception", "BaseException", "object"]


@pytest.mark.parametrize("family,members", [
    ("AuthenticationError", {"AuthenticationError", "NotAuthenticatedError", "InvalidAPIKeyError"}),
    ("ExecutionError", {"ExecutionError", "JobFailedError", "JobTimeoutError"}),
    ("QuorimError", set(TREE)),
])
def test_catching_a_family_catches_exactly_its_members(family, members):
    caught = {name for name in TREE if issubclass(getattr(errors, name), getattr(errors, family))}
    assert caught == members


@pytest.mark.parametrize("name", PLAIN)
def test_plain_classes_behave_like_exception(name):
    cls = getattr(errors, name)
    assert "__init__" not in vars(cls)
    error = cls("text", 2)
    assert error.args == ("text", 2) and str(error) == "('text', 2)"
    assert str(cls("only")) == "only" and cls().args == ()
    with pytest.raises(errors.QuorimError) as raised:
        raise error
    assert raised.value is error


def test_uncaught_error_is_reported_by_its_dotted_name():
    result = run_python("import quorim.errors as e\nraise e.JobFailedError('j', 'm')")
    assert result.stderr.splitlines()[-1] == "quorim.errors.JobFailedError: Job j failed: m"


@pytest.mark.parametrize("name", PARAMETERISED)
def test_constructor_metadata(name):
    cls = getattr(errors, name)
    signature, defaults, annotations, local_names, argcount = CONSTRUCTORS[name]
    init = vars(cls)["__init__"]
    assert init.__name__ == "__init__"
    assert init.__qualname__ == f"{name}.__init__"
    assert init.__module__ == "quorim.errors"
    assert init.__doc__ is None and init.__kwdefaults__ is None
    assert init.__defaults__ == defaults
    assert init.__annotations__ == annotations
    assert list(init.__annotations__) == list(annotations)
    assert init.__globals__ is vars(errors)
    code = init.__code__
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (argcount, 0, 0)
    assert code.co_varnames == local_names and code.co_nlocals == len(local_names)
    assert (code.co_name, code.co_firstlineno) == ("__init__", LINES[name].definition)
    assert str(inspect.signature(init)) == signature
    assert str(inspect.signature(cls)) == signature.replace("self, ", "").replace("(self)", "()")


@pytest.mark.compiled
@pytest.mark.parametrize("name", PARAMETERISED)
def test_constructor_code_is_an_empty_one_of_the_file(name):
    """A code object that only names the constructor for signatures and traceback entries: no
    instructions, no names, the file's name alone, a function of no closure."""
    init = vars(getattr(errors, name))["__init__"]
    assert init.__closure__ is None
    code = init.__code__
    assert code.co_filename == "quorim/errors.py"
    # The interpreter adds CO_NOFREE to code without free or cell variables.
    assert code.co_flags & ~inspect.CO_NOFREE == inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS
    assert code.co_code == b"" and code.co_consts == () and code.co_names == ()
    # Made with stack size 0, which the interpreter may raise.
    assert code.co_stacksize == EMPTY_CODE_STACK_SIZE
    assert repr(init).startswith(f"<function {name}.__init__ at 0x")


@pytest.mark.skipif(not CPYTHON, reason="this interpreter makes the tuple anew at each read of "
                    "__defaults__ (PyPy does)")
def test_defaults_are_shared_module_objects():
    assert errors.JobFailedError.__init__.__defaults__ is errors.JobFailedError.__init__.__defaults__
    assert errors.RateLimitError.__init__.__defaults__[0] is 60  # noqa: F632 - the cached int


def test_constructor_is_a_method_descriptor():
    init = errors.JobFailedError.__init__
    assert init is vars(errors.JobFailedError)["__init__"]
    error = errors.JobFailedError("j", "m")
    bound = error.__init__
    assert bound.__self__ is error and bound.__func__ is init
    bound("k", "n")
    assert error.job_id == "k" and str(error) == "Job k failed: n"


@pytest.mark.compiled
def test_constructor_type_is_not_instantiable_or_mutable():
    function_type = type(errors.JobFailedError.__init__)
    with pytest.raises(TypeError):
        function_type()
    with pytest.raises(AttributeError):
        errors.JobFailedError.__init__.__defaults__ = ("x",)


@pytest.mark.compiled
def test_a_cleared_constructor_keeps_what_repr_and_reduce_read():
    """Clearing a function (what the collector does to one in unreachable garbage, called here
    directly) leaves it with empty names and its code, as the interpreter's own functions are
    left from 3.11 on."""
    output = run_ok(f'''
import ctypes, json
from quorim.errors import JobFailedError

function = JobFailedError.__init__
code = function.__code__
clear = ctypes.c_void_p.from_address(id(type(function)) + {TypeHead.tp_clear.offset}).value
ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(clear)(function)
print(json.dumps([repr(function).split(" at 0x")[0], function.__name__, function.__qualname__,
                  function.__code__ is code, function.__reduce__()]))
''')
    assert json.loads(output) == ["<function ", "", "", True, ""]


def library_ranges() -> list[range]:
    """The address ranges of every mapping of the extension's file in this process."""
    path = os.path.realpath(errors.__file__)
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].strip() == path:
                start, end = (int(bound, 16) for bound in fields[0].split("-"))
                ranges.append(range(start, end))
    return ranges


@pytest.mark.compiled
@pytest.mark.skipif(not os.path.exists("/proc/self/maps"), reason="needs /proc/self/maps")
def test_no_attribute_gives_away_an_address_inside_the_library():
    ranges = library_ranges()
    # The detector sees the library: its entry point lies in one of the ranges.
    entry = ctypes.cast(ctypes.PyDLL(errors.__file__).PyInit_errors, ctypes.c_void_p).value
    assert any(entry in mapping for mapping in ranges)
    functions = [getattr(errors, name).__init__ for name in PARAMETERISED]
    for owner in [*functions, type(functions[0])]:
        for name in ("__vectorcalloffset__", "__weaklistoffset__"):
            assert not hasattr(owner, name), (owner, name)
        for name in dir(owner):
            value = getattr(owner, name, None)
            if isinstance(value, int):
                assert not any(value in mapping for mapping in ranges), (owner, name, hex(value))


def test_constructor_pickles_and_copies_by_reference():
    import copy

    init = errors.GPUUnavailableError.__init__
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(init, protocol)) is init
    assert copy.copy(init) is init and copy.deepcopy(init) is init


class Recorder(Exception):
    """A base outside the module whose __init__ records what reaches it."""

    def __init__(self, *args):
        self.reached = args
        super().__init__(*args)


def test_inherited_constructor_continues_after_the_owning_class():
    class Sub(errors.JobFailedError, Recorder):
        def __init__(self, *args):
            self.sub_called = True
            super().__init__(*args)

    assert [c.__name__ for c in Sub.__mro__][:5] == [
        "Sub", "JobFailedError", "ExecutionError", "QuorimError", "Recorder"]
    error = Sub("j", "m")
    assert error.sub_called and error.reached == ("Job j failed: m",)
    assert error.args == ("Job j failed: m",)


def test_subclasses_inherit_signature_and_hooks_run():
    seen = []

    class Base(errors.QuorimError):
        def __init_subclass__(cls, **kwargs):
            seen.append(cls.__name__)
            super().__init_subclass__(**kwargs)

    class Child(Base):
        pass

    assert seen == ["Child"]
    assert str(inspect.signature(type("T", (errors.RateLimitError,), {}))) == (
        "(retry_after: 'int | None' = 60)")


def test_recursion_through_the_constructor_is_bounded():
    class Deep(errors.JobFailedError):
        def __setattr__(self, name, value):
            errors.JobFailedError.__init__(self, "j", "m")

    with pytest.raises(RecursionError):
        Deep("j", "m")
