class QuorimError(Exception):
    pass


class AuthenticationError(QuorimError):
    pass


class NotAuthenticatedError(AuthenticationError):
    pass


class InvalidAPIKeyError(AuthenticationError):
    pass


class ExecutionError(QuorimError):
    pass


class JobFailedError(ExecutionError):
    def __init__(self, job_id: "str", message: "str", logs: "str" = ""):
        _bind_job_failed(job_id, message, logs); self.job_id = job_id
        self.logs = logs
        _super(__class__, self).__init__(f"Job {job_id} failed: {message}")


class JobTimeoutError(ExecutionError):
    def __init__(self, job_id: "str", timeout_seconds: "int"):
        timeout_seconds = _bind_job_timeout(job_id, timeout_seconds); self.job_id = job_id
        self.timeout_seconds = timeout_seconds
        _super(__class__, self).__init__(f"Job {job_id} timed out after {timeout_seconds} seconds")


class SerializationError(QuorimError):
    pass


class NetworkError(QuorimError):
    pass


class RateLimitError(QuorimError):
    def __init__(self, retry_after: "int | None" = 60):
        retry_after = _bind_rate_limit(retry_after); self.retry_after = retry_after
        if retry_after:
            _super(__class__, self).__init__(f"Rate limit exceeded. Retry after {retry_after} seconds.")
        else:
            _super(__class__, self).__init__("Rate limit exceeded.")


class InsufficientCreditsError(QuorimError):
    def __init__(self, required: "float", available: "float"):
        required, available = _bind_insufficient_credits(required, available); self.required = required
        self.available = available
        _super(__class__, self).__init__(
            f"Insufficient credits: need ${required:.2f}, have ${available:.2f}. "
            f"Add credits at {_BILLING_PAGE}"
        )


class QuotaExceededError(QuorimError):
    pass


class GPUUnavailableError(QuorimError):
    def __init__(self, gpu_type: "str", available_types: "list" = None):
        _bind_gpu_unavailable(gpu_type, available_types); self.gpu_type = gpu_type
        self.available_types = available_types if available_types else []
        msg = f"GPU type '{gpu_type}' is not available"
        if self.available_types:
            msg += f". Available: {', '.join(self.available_types)}"
        _super(__class__, self).__init__(msg)


class ConfigurationError(QuorimError):
    pass


# The module in plain Python, for interpreters the compiled module does not support.
#
# Every line above keeps its number: the compiled module's traceback entries name "quorim/errors.py"
# and a line, which shows this file's statement there, and this module's own frames name the same
# lines. So the classes come first, and what they use is defined below them, looked up when a
# constructor runs. Each constructor's first statement binds its arguments as the compiled
# module's binder does (conversions, then exact-type tests, in parameter order) before its first
# store; the interpreter itself reports a wrong number of arguments or a bad keyword.

# The build settings; a build writes its own values here (CMakeLists.txt).
_BILLING_HOST = "quorim.dev"
_STRICT_ARGUMENT_TYPES = True

_BILLING_PAGE = f"https://{_BILLING_HOST}/billing"
# The built-in super as the import finds it; a later replacement of builtins.super changes nothing.
# Held by a staticmethod, which calls what it holds (from 3.10 on), so that the namespace holds no
# class but the module's fourteen.
_super = staticmethod(super)

_SUBCLASS_NOTE = (
    "Constructor arguments are typed from their annotations more strictly than PEP 484 asks: "
    "subclasses of built-in types are rejected. Build quorim with "
    "QUORIM_STRICT_ARGUMENT_TYPES=OFF to accept them.")
# Reads a float subclass's stored value, never its own __float__.
_stored_float = float.__float__


def _type_text(value):
    """The name of the type of `value` as the interpreter's own messages write it (CPython: the
    first 200 bytes of the type's C name, which a class statement's name is, and a C type's dotted
    name). object.__format__ refuses a format with that text, and runs no code of `value`."""
    try:
        object.__format__(value, " ")
    except TypeError as refusal:
        text = str(refusal)
    return text[_REFUSAL_HEAD:len(text) - _REFUSAL_TAIL]


def _refusal_parts():
    """The lengths of the text around the type name in object.__format__'s refusal."""
    try:
        object.__format__(None, " ")
    except TypeError as refusal:
        head, _, tail = str(refusal).partition(type(None).__name__)
    return len(head), len(tail)


_REFUSAL_HEAD, _REFUSAL_TAIL = _refusal_parts()
del _refusal_parts


def _wrong_type(name, expected, value, note=""):
    return TypeError(f"Argument '{name}' has incorrect type (expected {expected}, "
                     f"got {_type_text(value)}){note}")


def _exact(name, expected, value):
    """Refuses `value` unless its type is `expected` (or, where the build accepts them, a
    subclass of it)."""
    if type(value) is not expected:
        if not issubclass(type(value), expected):
            raise _wrong_type(name, expected.__name__, value)
        if _STRICT_ARGUMENT_TYPES:
            raise _wrong_type(name, expected.__name__, value, ". " + _SUBCLASS_NOTE)


def _converts(cls, *names):
    """Whether instances of `cls` have one of the conversions `names`, of their own or inherited:
    what gives the interpreter's number slots of a type."""
    return any(name in vars(base) for base in cls.__mro__ for name in names)


def _integer(name, value):
    """int(value) for any number (complex, or a type with a conversion to int or float, or an
    index); an exact int as it is."""
    if type(value) is int:
        return value
    if not (issubclass(type(value), complex) or _converts(type(value), "__index__", "__int__",
                                                          "__float__")):
        raise _wrong_type(name, "int", value)
    return int(value)


def _real(value):
    """A new float of the number `value` stands for: a float's own value, or its conversion to
    float or its index; anything else is refused as the interpreter refuses it. Never the caller's
    object, and bit for bit the value (the double negation copies a float exactly)."""
    cls = type(value)
    if cls is float:
        return -(-value)
    if cls is int:
        return float(value)
    if issubclass(cls, float):
        return _stored_float(value)
    if not _converts(cls, "__float__", "__index__"):
        # Refused by the interpreter's conversion to a C double, which the compiled module's float
        # rule calls, with its message. Imported here, not with the module, whose import imports
        # no module but copyreg, as the compiled module's does.
        from math import isnan
        isnan(value)
    return -(-float(value))


def _bind_job_failed(job_id, message, logs):
    _exact("job_id", str, job_id)
    _exact("message", str, message)
    _exact("logs", str, logs)


def _bind_job_timeout(job_id, timeout_seconds):
    timeout_seconds = _integer("timeout_seconds", timeout_seconds)
    _exact("job_id", str, job_id)
    return timeout_seconds


def _bind_rate_limit(retry_after):
    return None if retry_after is None else _integer("retry_after", retry_after)


def _bind_insufficient_credits(required, available):
    return _real(required), _real(available)


def _bind_gpu_unavailable(gpu_type, available_types):
    _exact("gpu_type", str, gpu_type)
    if available_types is not None:
        _exact("available_types", list, available_types)


def _classes():
    """The classes the class statements above made, and the five among them with a constructor of
    their own, in source order. They are found from Exception's subclasses, not by their names:
    while the module was imported, the program (a collector callback, another thread) may have
    taken a name out of the namespace or bound it to something else. The classes are the tree
    below a QuorimError whose constructors are functions of this namespace, each read through
    type's own descriptors, so that no metaclass of the program's runs."""
    subclasses = type.__subclasses__
    qualname_of = type.__dict__["__qualname__"].__get__
    namespace_of = type.__dict__["__dict__"].__get__
    function = type(_classes)

    def constructor(cls):
        init = namespace_of(cls).get("__init__")
        return type(init) is function and init.__globals__ is globals()

    for root in subclasses(Exception):
        if qualname_of(root) != "QuorimError":
            continue
        tree, pending = [], [root]
        while pending:
            cls = pending.pop()
            tree.append(cls)
            pending.extend(subclasses(cls))
        built = [cls for cls in tree if constructor(cls)]
        if built:
            built.sort(key=lambda cls: namespace_of(cls)["__init__"].__code__.co_firstlineno)
            return tree, built
    return [], []


def _forget_class_statements(classes):
    """From 3.13 a class statement records its first line and the attributes its methods store in
    the class namespace; the compiled module's classes, made as type() makes them, hold neither."""
    for cls in classes:
        for name in ("__firstlineno__", "__static_attributes__"):
            if name in vars(cls):
                type.__delattr__(cls, name)


def _register_reductions(classes):
    """Registers with copyreg, for each of `classes`, a reduction that rebuilds an instance
    through the class's __new__ from its args and restores its attributes, so that no constructor
    runs again. When copyreg cannot be imported or refuses a registration, the ones made are taken
    back and the classes pickle as any exception does; memory exhaustion and what is not an error
    (KeyboardInterrupt, SystemExit) fail the import."""
    args_of = BaseException.__dict__["args"].__get__
    attributes_of = BaseException.__dict__["__dict__"].__get__

    def reduce_error(error, /):
        if not issubclass(type(error), BaseException):
            raise TypeError(f"expected an exception instance, not {_type_text(error)}")
        cls, args, attributes = type(error), args_of(error), attributes_of(error)
        if dict.__len__(attributes) == 0:
            return newobj, (cls, *args)
        return newobj, (cls, *args), attributes

    try:
        import copyreg
        newobj = copyreg.__newobj__
    except MemoryError:
        raise
    except Exception:
        return
    for count, cls in enumerate(classes):
        try:
            copyreg.pickle(cls, reduce_error)
        except MemoryError:
            raise
        except Exception:
            break
    else:
        return
    # A refusal halfway: the five pickle alike, so the ones registered are taken back, unless
    # their entries are someone else's by now.
    try:
        table = copyreg.dispatch_table
    except MemoryError:
        raise
    except Exception:
        return
    for cls in classes[:count]:
        try:
            if table[cls] is reduce_error:
                del table[cls]
        except MemoryError:
            raise
        except Exception:
            pass


_tree, _constructed = _classes()
_forget_class_statements(_tree)
_register_reductions(_constructed)
del _classes, _forget_class_statements, _register_reductions, _tree, _constructed

# As the compiled module has them: the builtins module itself, and doctest's table of extra tests.
import builtins as __builtins__
__test__ = {}
