"""Constructor calls in every setting that decides which road a construction takes, each observed
in everything a caller can see: the instance (type, args, attributes in their order and whether
each is an argument object, text), or the exception (type, text, every traceback entry, its
context), and every call into code of the program that the construction makes, in order.

    python construction_cases.py CASE    # prints the observations of one case as JSON

Each case runs in a fresh interpreter and imports quorim.errors itself, so that it may prepare the
interpreter first (a replaced builtins.super) and change the classes as it likes. The test compares
the observations of the installed module with those of a build without its shortcuts.
"""

from __future__ import annotations

import builtins
import functools
import gc
import json
import os
import sys
import threading
from typing import Any, Callable

import versions

_testcapi = versions.load_testcapi()

CASES: dict[str, Callable[["Observer"], None]] = {}


def case(function: Callable[["Observer"], None]) -> Callable[["Observer"], None]:
    CASES[function.__name__] = function
    return function


def load():
    import quorim.errors
    return quorim.errors


def load_with_super(replacement: Any):
    """The module, its exec step run with builtins.super replaced; only that step, since the
    import system's own code uses the zero-argument super()."""
    import importlib.util

    import quorim
    spec = importlib.util.find_spec("quorim.errors")
    module = importlib.util.module_from_spec(spec)
    real_super, builtins.super = builtins.super, replacement
    try:
        spec.loader.exec_module(module)
    finally:
        builtins.super = real_super
    sys.modules["quorim.errors"] = quorim.errors = module
    return module


class Key(str):
    """A str subclass as a keyword name or a dictionary key; equal to the str of its text."""


class Loud(str):
    """A str subclass whose comparisons are recorded."""

    def __eq__(self, other):
        OBSERVER.event("Loud.__eq__", str(self), other)
        return str.__eq__(self, other)

    __hash__ = str.__hash__


# --- Observations -----------------------------------------------------------------------------


def describe(value: Any, arguments: tuple = ()) -> Any:
    """A JSON-able description of `value`; an object among `arguments` is named by its position."""
    for i, argument in enumerate(arguments):
        if value is argument and not isinstance(value, (bool, type(None))):
            return {"argument": i, "type": type(value).__name__}
    if isinstance(value, (bool, int, float, str, type(None))):
        return [type(value).__name__, repr(value)]
    if isinstance(value, (tuple, list)):
        return [type(value).__name__, [describe(item, arguments) for item in value]]
    if isinstance(value, dict):
        return ["dict", [[describe(k), describe(v, arguments)] for k, v in value.items()]]
    if isinstance(value, type):
        return ["class", value.__qualname__]
    if isinstance(value, BaseException):
        return describe_instance(value, arguments)
    attributes = getattr(value, "__dict__", None)
    if isinstance(attributes, dict):
        return ["object", type(value).__qualname__,
                [[name, describe(item, arguments)] for name, item in attributes.items()]]
    return ["object", type(value).__qualname__]


def describe_instance(instance: BaseException, arguments: tuple = ()) -> dict:
    attributes = getattr(instance, "__dict__", {})
    return {"type": type(instance).__qualname__,
            "args": describe(instance.args, arguments),
            "attributes": [[name, describe(value, arguments)] for name, value in attributes.items()],
            "str": str(instance)}


def describe_error(error: BaseException) -> dict:
    entries = []
    tb = error.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        entries.append([os.path.basename(code.co_filename), code.co_name, tb.tb_lineno])
        tb = tb.tb_next
    context = error.__context__
    return {"raised": type(error).__qualname__, "text": str(error), "entries": entries,
            "context": None if context is None else [type(context).__qualname__, str(context)]}


class Observer:
    def __init__(self) -> None:
        self.observations: list = []
        self.events: list = []
        self.call_tuple: tuple | None = None  # the tuple a call passes by *args, if any

    def event(self, *what: Any) -> None:
        self.events.append([describe(item) for item in what])

    def note(self, label: str, value: Any) -> None:
        self.observations.append({"note": label, "value": value, "events": self.take_events()})

    def take_events(self) -> list:
        events, self.events = self.events, []
        return events

    def observe(self, label: str, function: Callable[..., Any], *args: Any,
                instance: Any = None, **kwargs: Any) -> Any:
        """Calls `function` and records the outcome; `instance` is the object an __init__ call
        initialises, described instead of the result."""
        arguments = (*args, *kwargs.values())
        try:
            result = function(*args, **kwargs)
        except BaseException as error:  # noqa: BLE001 - every outcome is an observation
            outcome = describe_error(error)
            if instance is not None:
                outcome["instance"] = describe(instance, arguments)
            result = None
        else:
            shown = instance if instance is not None else result
            outcome = {"returned": describe(result, arguments)}
            if instance is not None:
                outcome["instance"] = describe(shown, arguments)
        self.observations.append({"call": label, "outcome": outcome,
                                  "events": self.take_events()})
        return result


OBSERVER = Observer()


# --- The calls made in each setting -----------------------------------------------------------


def job_failed_calls():
    return [(("job-42", "boom"), {}), (("job-42", "boom", "log"), {}),
            (("job-42",), {"message": "boom", "logs": "log"}), ((), {"job_id": "j", "message": "m"}),
            (("job-42",), {}), (("a", "b", "c", "d"), {}), (("a", "b"), {"log": "x"}),
            (("a", "b"), {"job_id": "x"}), ((42, "boom"), {}), ((Key("j"), "boom"), {})]


def job_timeout_calls():
    return [(("job", 300), {}), (("job",), {"timeout_seconds": 2.9}), (("job", "x"), {}),
            (("job", float("nan")), {}), (("job", -7), {})]


def rate_limit_calls():
    return [((30,), {}), ((), {}), ((None,), {}), ((), {"retry_after": 0}), ((1, 2), {}),
            ((True,), {})]


def insufficient_credits_calls():
    return [((12.5, 3.25), {}), ((), {"required": 1, "available": -0.0}), (("x", 1), {}),
            ((float("inf"), float("nan")), {})]


def gpu_unavailable_calls():
    return [(("H100", ["A100", "L4"]), {}), (("H100",), {}),
            ((), {"gpu_type": "H", "available_types": []}), (("H100", [1]), {}),
            (("H100", ("A100",)), {}), (("café", ["A100", "ÿ"]), {}), (("H", ["задача", "🚀"]), {}),
            (("🚀", ["a", ""]), {}), (("H", [""]), {}), (("H", [Key("k")]), {})]


CALLS = {
    "JobFailedError": job_failed_calls,
    "JobTimeoutError": job_timeout_calls,
    "RateLimitError": rate_limit_calls,
    "InsufficientCreditsError": insufficient_credits_calls,
    "GPUUnavailableError": gpu_unavailable_calls,
}


def bytecode_call(cls: type, args: tuple, kwargs: dict) -> Any:
    """The call written out, so that the interpreter makes it as a vector call."""
    names = {f"a{i}": value for i, value in enumerate(args)}
    source = ", ".join([*names, *(f"{key}=k{i}" for i, key in enumerate(kwargs))])
    names.update({f"k{i}": value for i, value in enumerate(kwargs.values())})
    return eval(f"E({source})", {"E": cls, **names})  # noqa: S307 - the test's own text


def star_call(cls: type, args: tuple, kwargs: dict) -> Any:
    OBSERVER.call_tuple = args
    try:
        return cls(*args, **kwargs)
    finally:
        OBSERVER.call_tuple = None


def init_call(cls: type, args: tuple, kwargs: dict, instance: Any) -> Any:
    return cls.__init__(instance, *args, **kwargs)


FORMS: dict[str, Callable[[type, tuple, dict], Any]] = {
    "call": bytecode_call,
    "star": star_call,
    "partial": lambda cls, args, kwargs: functools.partial(cls, *args[:1])(*args[1:], **kwargs),
    "map": lambda cls, args, kwargs: (next(map(cls, *([a] for a in args))) if args and not kwargs
                                      else cls(*args, **kwargs)),
    "type.__call__": lambda cls, args, kwargs: type.__call__(cls, *args, **kwargs),
    "vectorcall": lambda cls, args, kwargs: _testcapi.pyobject_vectorcall(
        cls, (*args, *kwargs.values()), tuple(kwargs) or None),
    "fastcalldict": lambda cls, args, kwargs: _testcapi.pyobject_fastcalldict(cls, args, kwargs),
}


def every_call(o: Observer, cls: type, calls: str | None = None) -> None:
    """Every call of the constructor family `calls` (by default the class's own) in every form, and
    as a direct call of __init__ on a new instance."""
    family = CALLS[calls or next(c.__name__ for c in cls.__mro__ if c.__name__ in CALLS)]
    for args, kwargs in family():
        for form, make in FORMS.items():
            o.observe(f"{cls.__qualname__} {form} {describe(args)} {describe(kwargs)}",
                      make, cls, args, kwargs)
        try:
            instance = cls.__new__(cls)
        except BaseException as error:  # noqa: BLE001
            o.note("__new__", describe_error(error))
            continue
        o.observe(f"{cls.__qualname__} __init__ {describe(args)} {describe(kwargs)}",
                  init_call, cls, args, kwargs, instance, instance=instance)


def recording_init(label: str, raising: bool = False):
    def __init__(self, *args, **kwargs):
        OBSERVER.event(label, type(self), args, kwargs)
        if raising:
            raise ValueError(f"{label} refuses")
        super(owner[0], self).__init__(*args, **kwargs)
    owner: list = []
    return __init__, owner


def mixin(label: str, raising: bool = False) -> type:
    """A class with a recording __init__ that calls on; an Exception, so that in a class after a
    constructor's class it comes before Exception in the MRO."""
    init, owner = recording_init(label, raising)
    cls = type(label, (Exception,), {"__init__": init})
    owner.append(cls)
    return cls


# --- Settings -------------------------------------------------------------------------------


@case
def plain(o: Observer) -> None:
    errors = load()
    for name in CALLS:
        every_call(o, getattr(errors, name))


@case
def subclasses(o: Observer) -> None:
    errors = load()
    for name in CALLS:
        base = getattr(errors, name)
        every_call(o, type(f"Bare{name}", (base,), {}))
        init, owner = recording_init(f"Own{name}.__init__")
        own = type(f"Own{name}", (base,), {"__init__": init})
        owner.append(own)
        every_call(o, own)


@case
def mixins_before_and_after(o: Observer) -> None:
    errors = load()
    for name in ("JobFailedError", "RateLimitError", "GPUUnavailableError"):
        base = getattr(errors, name)
        every_call(o, type("Before", (mixin("BeforeMixin"), base), {}))
        after = mixin("AfterMixin")
        every_call(o, type("After", (base, after), {}))
        every_call(o, type("Refusing", (base, mixin("RefusingMixin", raising=True)), {}))
        # Without its __init__ the mixin lets the search go on to Exception.
        cls = type("After", (base, after), {})
        every_call(o, cls)
        del after.__init__
        every_call(o, cls)


class Descriptor:
    """An __init__ that is neither a function nor a slot wrapper: its binding is recorded."""

    def __get__(self, instance, owner):
        OBSERVER.event("Descriptor.__get__", type(instance), owner)

        def bound(*args, **kwargs):
            OBSERVER.event("Descriptor bound call", args, kwargs)
        return bound


@case
def odd_initialisers_after(o: Observer) -> None:
    errors = load()
    initialisers = {
        "descriptor": Descriptor(),
        "staticmethod": staticmethod(lambda *args: OBSERVER.event("staticmethod", args)),
        "classmethod": classmethod(lambda cls, *args: OBSERVER.event("classmethod", cls, args)),
        "BaseException.__init__": BaseException.__init__,
        "Exception.__init__": Exception.__init__,
        "ValueError.__init__": ValueError.__init__,
        "object.__init__": object.__init__,
        "not callable": 42,
    }
    for name in ("JobFailedError", "JobTimeoutError", "InsufficientCreditsError"):
        base = getattr(errors, name)
        for label, init in initialisers.items():
            o.note("initialiser", label)
            every_call(o, type("After", (base, type("M", (Exception,), {"__init__": init})), {}))


@case
def odd_keys_in_class_dictionaries(o: Observer) -> None:
    """Dictionaries after the owning class whose keys are not all exact str: a lookup of __init__
    there may compare keys through their own equality, which runs code."""
    errors = load()
    namespaces = [{1: "one"}, {Key("other"): "key"}, {Loud("other"): "loud"},
                  {Loud("__init__"): "loud"}]
    for name in ("JobFailedError", "RateLimitError", "GPUUnavailableError"):
        base = getattr(errors, name)
        for namespace in namespaces:
            every_call(o, type("After", (base, type("Odd", (Exception,), dict(namespace))), {}))


@case
def other_exception_types(o: Observer) -> None:
    errors = load()
    for name in ("JobFailedError", "RateLimitError"):
        base = getattr(errors, name)
        every_call(o, type("ThenKeyError", (base, KeyError), {}))
        every_call(o, type("KeyErrorThen", (KeyError, base), {}), name)
        every_call(o, type("ThenOSError", (base, OSError), {}))
    every_call(o, type("TwoFamilies", (errors.JobFailedError, errors.JobTimeoutError), {}))
    every_call(o, type("TwoFamilies", (errors.JobTimeoutError, errors.JobFailedError), {}))
    every_call(o, type("TwoFamilies", (errors.GPUUnavailableError, errors.RateLimitError), {}))


@case
def init_reassigned_deleted_restored(o: Observer) -> None:
    errors = load()
    for name in CALLS:
        cls = getattr(errors, name)
        original = cls.__init__
        every_call(o, cls)
        cls.__init__ = lambda self, *a, **k: OBSERVER.event("replacement __init__", a, k)
        every_call(o, cls)
        del cls.__init__
        every_call(o, cls)
        cls.__init__ = original
        every_call(o, cls)


@case
def new_reassigned_deleted(o: Observer) -> None:
    errors = load()
    for name in ("JobFailedError", "RateLimitError"):
        cls = getattr(errors, name)

        def __new__(cls, *args, **kwargs):
            OBSERVER.event("__new__", cls, args, kwargs)
            return Exception.__new__(cls, "from __new__")
        cls.__new__ = staticmethod(__new__)
        every_call(o, cls)
        del cls.__new__
        every_call(o, cls)
        errors.QuorimError.__new__ = staticmethod(__new__)
        every_call(o, cls)
        del errors.QuorimError.__new__
        every_call(o, cls)
        cls.__new__ = ValueError.__new__
        every_call(o, cls)


@case
def base_gains_an_init(o: Observer) -> None:
    errors = load()
    every_call(o, errors.JobFailedError)
    init, owner = recording_init("ExecutionError.__init__")
    owner.append(errors.ExecutionError)
    errors.ExecutionError.__init__ = init
    every_call(o, errors.JobFailedError)
    every_call(o, errors.JobTimeoutError)
    del errors.ExecutionError.__init__
    every_call(o, errors.JobFailedError)
    errors.QuorimError.__init__ = lambda self, *a: OBSERVER.event("QuorimError.__init__", a)
    every_call(o, errors.GPUUnavailableError)


@case
def bases_changed(o: Observer) -> None:
    errors = load()
    every_call(o, errors.JobFailedError)
    front = mixin("FrontMixin")
    errors.JobFailedError.__bases__ = (front, errors.ExecutionError)
    every_call(o, errors.JobFailedError)
    errors.JobFailedError.__bases__ = (errors.ExecutionError,)
    every_call(o, errors.JobFailedError)
    sub = type("Sub", (errors.JobFailedError,), {})
    every_call(o, sub)
    sub.__bases__ = (errors.JobTimeoutError,)
    every_call(o, sub)
    errors.ExecutionError.__bases__ = (errors.QuorimError, mixin("BackMixin"))
    every_call(o, errors.JobTimeoutError)


class MroDuringChange:
    """A metaclass's `mro` whose lookup constructs instances of the class while `active`: CPython
    looks it up after it has installed a changed MRO and before it has told the class's caches."""

    def __init__(self) -> None:
        self.active = False
        self.observer: Observer | None = None

    def __get__(self, cls, metaclass=None):
        if cls is None:
            return self
        if self.active and self.observer is not None:
            self.active = False
            every_call(self.observer, cls)
            self.active = True
        return lambda: type.mro(cls)


@case
def bases_changed_while_an_mro_watches(o: Observer) -> None:
    errors = load()
    watching = MroDuringChange()
    watching.observer = o
    meta = type("Meta", (type,), {"mro": watching})
    cls = meta("Watched", (errors.JobFailedError,), {})
    every_call(o, cls)
    watching.active = True
    cls.__bases__ = (errors.JobFailedError, mixin("LateMixin"))
    cls.__bases__ = (errors.JobFailedError,)
    watching.active = False
    every_call(o, cls)


def touch_every_class() -> None:
    """Looks an attribute up on every class, which gives each a type version tag again."""
    for cls in object.__subclasses__():
        getattr(cls, "x", None)


@case
def type_cache_cleared_and_refilled(o: Observer) -> None:
    errors = load()
    late = type("LateMixin", (Exception,), {})
    cls = type("Mixed", (errors.JobFailedError, late), {})
    # Where a cleared cache gives the type version tags out again from the first, the same
    # lookups after each clearing give the same class the same tag, before and after its MRO
    # gained an __init__.
    sys._clear_type_cache()
    touch_every_class()
    every_call(o, cls)
    init, owner = recording_init("LateMixin.__init__")
    owner.append(late)
    late.__init__ = init
    sys._clear_type_cache()
    touch_every_class()
    every_call(o, cls)


def namespace_of(cls: type) -> dict:
    """The dictionary behind a class's __dict__, which changes without the class being told."""
    (namespace,) = [r for r in gc.get_referents(cls) if isinstance(r, dict) and "__module__" in r]
    return namespace


@case
def class_dictionaries_changed_behind_the_classes(o: Observer) -> None:
    errors = load()
    late = type("LateMixin", (Exception,), {})
    cls = type("Mixed", (errors.JobFailedError, late), {})
    every_call(o, cls)
    init, owner = recording_init("LateMixin.__init__")
    owner.append(late)
    namespace_of(late)["__init__"] = init
    every_call(o, cls)
    del namespace_of(late)["__init__"]
    every_call(o, cls)
    # Between the owning class and Exception, for the module's own class.
    init, owner = recording_init("ExecutionError.__init__")
    owner.append(errors.ExecutionError)
    namespace_of(errors.ExecutionError)["__init__"] = init
    every_call(o, errors.JobFailedError)
    del namespace_of(errors.ExecutionError)["__init__"]
    every_call(o, errors.JobFailedError)
    # Not the dictionaries the class call looks __init__ up in: the interpreter's attribute cache
    # holds its entries borrowed, and one for an object dropped behind the class's back crashes
    # the interpreter, with or without the module.


class Released:
    """An object whose release is recorded."""

    def __init__(self, label: str) -> None:
        self.label = label

    def __del__(self) -> None:
        OBSERVER.event("released", self.label)


class BoundInit(Released):
    """What a descriptor gives as a bound __init__: a call whose result is not None."""

    def __init__(self) -> None:
        super().__init__("bound __init__")

    def __call__(self, *args, **kwargs) -> Released:
        OBSERVER.event("bound __init__ called", args, kwargs)
        return Released("result")


class BindingDescriptor:
    """An __init__ that binds to a new object on each lookup."""

    def __get__(self, instance, owner):
        OBSERVER.event("BindingDescriptor.__get__", type(instance))
        return BoundInit()


@case
def own_init_replaced_behind_the_class(o: Observer) -> None:
    """An __init__ that is no constructor function in a class's own dictionary, put there behind
    the class's back, so that its slots are not told: the init slot binds it, calls it, and
    releases the binding and the result in the interpreter's order."""
    errors = load()
    for name in CALLS:
        cls = getattr(errors, name)
        namespace = namespace_of(cls)
        # Kept alive until the attribute cache no longer holds it (borrowed).
        original = namespace["__init__"]
        namespace["__init__"] = BindingDescriptor()
        sys._clear_type_cache()
        o.observe(f"{name} with a binding descriptor", bytecode_call, cls, ("a", "b"), {"c": 1})
        namespace["__init__"] = original
        sys._clear_type_cache()
        del original
        o.observe(f"{name} restored", bytecode_call, cls, *CALLS[name]()[0])


@case
def references_held_while_a_body_runs(o: Observer) -> None:
    """What a construction holds while its body runs shows in reference counts: a base's
    __setattr__ reads those of the instance, the value stored and the keyword names, which are
    made at run time so that no constant or interned copy holds them too."""
    errors = load()
    names = ["".join(["job", "_id"]), "".join(["mess", "age"])]
    values = ["".join(["job", "-1"]), "".join(["bo", "om"])]

    def __setattr__(self, name, value):
        OBSERVER.event("__setattr__", name, sys.getrefcount(self), sys.getrefcount(value),
                       [sys.getrefcount(n) for n in names])
        object.__setattr__(self, name, value)
    errors.QuorimError.__setattr__ = __setattr__
    cls = errors.JobFailedError
    keywords = dict(zip(names, values))
    for form, make in FORMS.items():
        o.observe(f"positional {form}", make, cls, tuple(values), {})
        o.observe(f"keywords {form}", make, cls, (), keywords)
        o.observe(f"both {form}", make, cls, values[:1], {names[1]: values[1]})
    del errors.QuorimError.__setattr__


def with_one_allocation_failing(index: int, cls: type, args: tuple, kwargs: dict) -> Any:
    """The class call with allocation `index` (from 0, counted from here) of the process failing.
    The call is made from this frame, so that no Python frame is pushed while allocations fail
    (3.11 loses the MemoryError of a frame it cannot push)."""
    _testcapi.set_nomemory(index, index + 1)
    try:
        return cls(*args, **kwargs)
    finally:
        _testcapi.remove_mem_hooks()


@case
def one_allocation_failing(o: Observer) -> None:
    """Each allocation of a call that binding refuses failing in turn: the call fails where the
    interpreter's own calls would, with what they would raise. (Past binding, the shortcuts make
    fewer allocations, docs/performance.md.)"""
    errors = load()
    calls = {"four arguments": (("a", "b", "c", "d"), {}),
             "five arguments": (("a", "b", "c", "d", "e"), {}),
             "an unexpected keyword": (("a", "b"), {"log": "c"})}
    for label, (args, kwargs) in calls.items():
        for index in range(16):
            o.observe(f"{label}, allocation {index} failing", with_one_allocation_failing, index,
                      errors.JobFailedError, args, kwargs)


@case
def super_replaced_before_import(o: Observer) -> None:
    real_super = builtins.super

    class RecordingSuper(real_super):
        def __init__(self, *args):
            OBSERVER.event("super", args)
            real_super.__init__(self, *args)
    errors = load_with_super(RecordingSuper)
    for name in CALLS:
        every_call(o, getattr(errors, name))


@case
def super_replaced_by_a_function(o: Observer) -> None:
    real_super = builtins.super

    def fake_super(*args):
        OBSERVER.event("fake super", args)
        return real_super(*args)
    errors = load_with_super(fake_super)
    every_call(o, errors.JobFailedError)


class Claims:
    """An object that claims, through __class__, to be an instance of a class it is not."""

    def __init__(self, claimed: type) -> None:
        self.__dict__["claimed"] = claimed

    @property  # type: ignore[misc]
    def __class__(self):
        OBSERVER.event("Claims.__class__")
        return self.__dict__["claimed"]


@case
def foreign_instances(o: Observer) -> None:
    errors = load()
    for name in CALLS:
        cls = getattr(errors, name)
        others = [object(), type("Plain", (), {})(), ValueError("v"), Claims(cls),
                  Claims(type("Sub", (cls,), {})), type("Sub", (cls,), {})]
        others.append(errors.JobTimeoutError.__new__(errors.JobTimeoutError)
                      if cls is not errors.JobTimeoutError
                      else errors.JobFailedError.__new__(errors.JobFailedError))
        for other in others:
            for args, kwargs in CALLS[name]()[:2]:
                o.observe(f"{name}.__init__ on {type(other).__qualname__}", cls.__init__, other,
                          *args, instance=other, **kwargs)


def let_the_c_calls_meet_their_limit() -> None:
    """Where the C calls count a recursion limit of their own (3.12, 3.13), Python frames must not
    reach theirs first. Where the limit of the C calls is the stack left (3.14 on), the depth that
    meets it depends on how much stack each C frame takes, which no two builds share; the stack of
    the cases' thread is too large to run out of, and the Python frames meet their limit first."""
    if versions.c_recursion_limit() == "count":
        sys.setrecursionlimit(50_000)


@case
def recursion_through_python(o: Observer) -> None:
    errors = load()

    def nest(depth: int, cls: type, args: tuple):
        return nest(depth - 1, cls, args) if depth else cls(*args)
    limit = sys.getrecursionlimit()
    for cls, args in [(errors.JobFailedError, ("j", "m")), (errors.RateLimitError, (None,)),
                      (errors.GPUUnavailableError, ("H", ["A"]))]:
        outcomes = []
        for depth in range(limit - 30, limit + 3):
            try:
                nest(depth, cls, args)
                outcomes.append("made")
            except RecursionError as error:
                entries = describe_error(error)["entries"]
                outcomes.append([str(error), [e for e in entries if e[0] == "errors.py"]])
        o.note(f"{cls.__name__} below the recursion limit", outcomes)


class Deeper:
    """A timeout whose conversion makes another JobTimeoutError, `depth` levels deep, the innermost
    one making `last()`: a chain of C calls that ends in the construction `last` makes."""

    def __init__(self, cls: type, depth: int, last: Callable[[], Any]) -> None:
        self.cls, self.depth, self.last = cls, depth, last

    def __index__(self) -> int:
        if self.depth:
            self.cls("inner", Deeper(self.cls, self.depth - 1, self.last))
        else:
            self.last()
        return 1


@case
def recursion_through_the_constructor(o: Observer) -> None:
    errors = load()
    let_the_c_calls_meet_their_limit()

    def fails(cls: type, form: str, depth: int, last: Callable[[], Any]) -> list | None:
        try:
            FORMS[form](cls, ("outer", Deeper(cls, depth, last)), {})
        except RecursionError as error:
            module = [e for e in describe_error(error)["entries"] if e[0] == "errors.py"]
            return [str(error), len(module), module[-3:]]
        return None
    lasts = {"JobFailedError": lambda: errors.JobFailedError("j", "m"),
             "RateLimitError(None)": lambda: errors.RateLimitError(None),
             "GPUUnavailableError": lambda: errors.GPUUnavailableError("H", ["A"]),
             "subclass": lambda: type("Sub", (errors.InsufficientCreditsError,), {})(1, 2)}
    for cls in (errors.JobTimeoutError, type("Sub", (errors.JobTimeoutError,), {})):
        for form in ("call", "star", "type.__call__"):
            for label, last in lasts.items():
                low, high = 0, 1
                while fails(cls, form, high, last) is None:
                    low, high = high, high * 2
                while high - low > 1:
                    middle = (low + high) // 2
                    low, high = (low, middle) if fails(cls, form, middle, last) else (middle, high)
                o.note(f"{cls.__name__} {form}, then {label}: first depth that fails",
                       [high, fails(cls, form, high, last)])


def padded(levels: int, innermost: Callable[[], Any]) -> Any:
    """`innermost()` below `levels` calls from C into Python, each one more level of the C calls'
    recursion depth (and of Python's before 3.12)."""
    if levels == 0:
        return innermost()
    return sorted([levels], key=lambda _: padded(levels - 1, innermost))


@case
def recursion_limit_at_each_step(o: Observer) -> None:
    errors = load()
    let_the_c_calls_meet_their_limit()
    sub = type("Sub", (errors.JobFailedError,), {})
    constructions = [(errors.JobFailedError, ("j", "m"), {}), (errors.RateLimitError, (None,), {}),
                     (errors.RateLimitError, (), {"retry_after": 5}),
                     (errors.GPUUnavailableError, ("H", ["A"]), {}), (sub, ("j", "m"), {})]
    for cls, args, kwargs in constructions:
        for form in ("call", "star", "type.__call__", "vectorcall"):
            def attempt(levels: int) -> Any:
                try:
                    padded(levels, lambda: FORMS[form](cls, args, kwargs))
                except RecursionError as error:
                    module = [e for e in describe_error(error)["entries"] if e[0] == "errors.py"]
                    return [str(error), module]
                return None
            low, high = 0, 1
            while attempt(high) is None:
                low, high = high, high * 2
            while high - low > 1:
                middle = (low + high) // 2
                low, high = (low, middle) if attempt(middle) else (middle, high)
            o.note(f"{cls.__name__} {form} {describe(args)}: least levels that fail",
                   [high, attempt(high)])


@case
def keyword_names(o: Observer) -> None:
    errors = load()
    cls = errors.JobFailedError
    for names in [(Key("message"),), (Loud("message"),), ("message", "message"),
                  (Key("message"), "message"), (42,), ("self",), ("logs", Loud("nothing"))]:
        values = tuple(f"value-{i}" for i in range(len(names)))
        for callable_ in (cls, cls.__init__):
            leading = ("job",) if callable_ is cls else (cls.__new__(cls), "job")
            o.observe(f"vectorcall {callable_!r:.30} names {describe(names)}",
                      _testcapi.pyobject_vectorcall, callable_, (*leading, *values), names)
            o.observe(f"fastcalldict {callable_!r:.30} names {describe(names)}",
                      _testcapi.pyobject_fastcalldict, callable_, leading,
                      dict(zip(names, values)))
        o.observe(f"**keywords {describe(names)}", lambda: cls("job", **dict(zip(
            (str(n) if not isinstance(n, str) else n for n in names), values))))


@case
def watched_attribute_stores(o: Observer) -> None:
    errors = load()

    def __setattr__(self, name, value):
        OBSERVER.event("__setattr__", name, value, self.args,
                       OBSERVER.call_tuple is not None and self.args is OBSERVER.call_tuple)
        object.__setattr__(self, name, value)
    for name in ("JobFailedError", "GPUUnavailableError"):
        cls = getattr(errors, name)
        every_call(o, type("Watched", (cls,), {"__setattr__": __setattr__}))
        cls.__setattr__ = __setattr__
        every_call(o, cls)
        del cls.__setattr__
        every_call(o, cls)

    def getter(self):
        OBSERVER.event("job_id getter")
        return self.__dict__["job_id"]

    def setter(self, value):
        OBSERVER.event("job_id setter", value, self.args,
                       OBSERVER.call_tuple is not None and self.args is OBSERVER.call_tuple)
        self.__dict__["job_id"] = value
    errors.QuorimError.job_id = property(getter, setter)
    every_call(o, errors.JobFailedError)
    del errors.QuorimError.job_id
    every_call(o, errors.JobFailedError)

    def __del__(self):
        OBSERVER.event("__del__", self.args)
    errors.JobFailedError.__del__ = __del__
    every_call(o, errors.JobFailedError)


@case
def metaclass_and_class_state(o: Observer) -> None:
    errors = load()

    class Meta(type):
        def __call__(cls, *args, **kwargs):
            OBSERVER.event("Meta.__call__", cls, args, kwargs)
            return super().__call__(*args, **kwargs)
    every_call(o, Meta("Metered", (errors.JobFailedError,), {}))
    # A class dictionary with a str-subclass key: a lookup in it may compare with that key.
    odd = type("Odd", (errors.JobFailedError,), {Key("odd"): 1})
    every_call(o, odd)
    # An __init__ under a str-subclass key, in a class the search reaches: finding it compares.
    hidden = type("Hidden", (Exception,), {Loud("__init__"): lambda self, *a: OBSERVER.event(
        "hidden __init__", a)})
    every_call(o, type("HiddenAfter", (errors.JobFailedError, hidden), {}))
    errors.JobTimeoutError.__annotations__  # noqa: B018 - creates the class's annotations
    every_call(o, errors.JobTimeoutError)
    errors.RateLimitError.extra = 1
    every_call(o, errors.RateLimitError)


@case
def instances_made_again(o: Observer) -> None:
    errors = load()
    error = errors.JobFailedError("first", "made")
    o.observe("again", errors.JobFailedError.__init__, error, "second", "made", instance=error)
    error.__class__ = type("Sub", (errors.JobFailedError,), {})
    o.observe("as a subclass", errors.JobFailedError.__init__, error, "third", "made",
              instance=error)
    error.__class__ = errors.JobTimeoutError
    o.observe("as another class", errors.JobFailedError.__init__, error, "fourth", "made",
              instance=error)
    o.observe("its own class", errors.JobTimeoutError.__init__, error, "fifth", 5, instance=error)


def main() -> None:
    (name,) = sys.argv[1:]
    # The recursion cases go as deep as the interpreter's limits allow; 3.13 allows C calls deeper
    # than the main thread's stack holds, and from 3.14 the stack is the C calls' limit.
    threading.stack_size(512 * 1024 * 1024)
    failures: list = []

    def run() -> None:
        try:
            CASES[name](OBSERVER)
        except BaseException as error:  # noqa: BLE001 - reported through the exit status
            failures.append(error)
            raise
    runner = threading.Thread(target=run)
    runner.start()
    runner.join()
    if failures:
        sys.exit(1)
    json.dump(OBSERVER.observations, sys.stdout)


if __name__ == "__main__":
    main()
