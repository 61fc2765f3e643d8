"""Pickling and copying: every class round-trips, in-process and across processes."""

from __future__ import annotations

import copy
import copyreg
import gc
import json
import os
import pathlib
import pickle

import pytest

import quorim.errors as errors
from helpers import CLASS_TREE, run_ok, run_python
from implementation import COMPILED
from lines import IMPORT_LINE

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
PARAMETERISED = [errors.JobFailedError, errors.JobTimeoutError, errors.RateLimitError,
                 errors.InsufficientCreditsError, errors.GPUUnavailableError]

# One or more instances of each of the fourteen classes, as source text: the same text builds the
# instance here and inside a worker process.
EXAMPLES = [
    "JobFailedError('job-42', 'CUDA out of memory')",
    "JobFailedError('job-43', 'killed', logs='step 3 of 7\\nOOM')",
    "JobFailedError('задача-1', 'сбой 🔥', '日志')",
    "JobFailedError('', '')",
    "JobTimeoutError('job-44', 300)",
    "JobTimeoutError('job-45', -1)",
    "JobTimeoutError('job-46', 2.9)",
    "JobTimeoutError('job-47', 10**40)",
    "RateLimitError()",
    "RateLimitError(None)",
    "RateLimitError(0)",
    "RateLimitError(True)",
    "InsufficientCreditsError(12.5, 3.25)",
    "InsufficientCreditsError(10, True)",
    "InsufficientCreditsError(float('inf'), -0.0)",
    "InsufficientCreditsError(float('nan'), 1e300)",
    "GPUUnavailableError('H100')",
    "GPUUnavailableError('H100', [])",
    "GPUUnavailableError('H100', ['A100', 'L4'])",
    "GPUUnavailableError(\"it's\", [''])",
    "QuorimError()",
    "QuorimError('base message')",
    "AuthenticationError('denied')",
    "NotAuthenticatedError('no API key configured')",
    "InvalidAPIKeyError('key revoked', 401)",
    "ExecutionError('runner lost')",
    "SerializationError('cannot encode', b'\\x00\\xff')",
    "NetworkError('connection reset', 104)",
    "QuotaExceededError('monthly quota', {'limit': 100, 'used': 100})",
    "ConfigurationError()",
]


def build(source: str) -> BaseException:
    return eval(source, vars(errors))


def observable(error: BaseException) -> object:
    """Everything a user can see of an instance, in a form that compares by value (a NaN included)
    and survives JSON."""
    return json.loads(json.dumps({
        "class": f"{type(error).__module__}.{type(error).__qualname__}",
        "args": repr(error.args),
        "str": str(error),
        "attributes": {name: f"{type(value).__name__}: {value!r}"
                       for name, value in vars(error).items()},
    }))


def raise_example(source: str) -> None:
    """Runs in a worker process."""
    raise build(source)


def pickle_round_trip(protocol):
    return lambda error: pickle.loads(pickle.dumps(error, protocol))


ROUND_TRIPS = {
    **{f"pickle-{protocol}": pickle_round_trip(protocol) for protocol in PROTOCOLS},
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}


# Tests that hook into the collector's callbacks, which not every interpreter has (PyPy has not).
needs_gc_callbacks = pytest.mark.skipif(not hasattr(gc, "callbacks"),
                                        reason="needs gc.callbacks, which this interpreter has not")


def round_trips(round_trip, value: object) -> bool:
    """Whether `round_trip` gives back `value` alone, an attribute of an example: PyPy's pickle
    writes infinities and NaN in protocol 0 as it cannot read them back."""
    try:
        round_trip(value)
    except ValueError:
        return False
    return True


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
@pytest.mark.parametrize("source", EXAMPLES)
def test_every_class_round_trips(source, round_trip):
    original = build(source)
    if not all(round_trips(round_trip, value) for value in vars(original).values()):
        pytest.skip("this interpreter's pickle cannot round-trip the attributes themselves")
    restored = round_trip(original)
    assert restored is not original
    assert type(restored) is type(original)
    assert observable(restored) == observable(original)


def test_examples_cover_every_class():
    classes = {name for name, value in vars(errors).items() if isinstance(value, type)}
    assert {type(build(source)).__name__ for source in EXAMPLES} == classes


def edited_after_construction() -> errors.JobFailedError:
    error = errors.JobFailedError("job-1", "failed", "logs")
    error.job_id = "job-2"
    del error.logs
    error.attempt = 3
    error.args = ("replaced", "args")
    return error


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_the_instance_state_is_restored_without_running_the_constructor(round_trip):
    # A constructor run would have rebuilt `logs`, dropped `attempt` or failed on two args.
    restored = round_trip(edited_after_construction())
    assert restored.args == ("replaced", "args")
    assert vars(restored) == {"job_id": "job-2", "attempt": 3}


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
@pytest.mark.parametrize("cls", PARAMETERISED)
def test_instance_made_by_new_alone_round_trips(cls, round_trip):
    restored = round_trip(cls.__new__(cls))
    assert type(restored) is cls and restored.args == () and vars(restored) == {}


DEEP_ROUND_TRIPS = {name: trip for name, trip in ROUND_TRIPS.items() if name != "copy"}


@pytest.mark.parametrize("round_trip", DEEP_ROUND_TRIPS.values(), ids=DEEP_ROUND_TRIPS.keys())
def test_an_attribute_that_refers_back_to_the_instance(round_trip):
    error = errors.GPUUnavailableError("H100", ["A100"])
    error.itself = error
    restored = round_trip(error)
    assert restored.itself is restored
    assert restored.available_types == ["A100"]


def test_copies_share_the_type_list_as_copy_semantics_say():
    error = errors.GPUUnavailableError("H100", ["A100", "L4"])
    assert copy.copy(error).available_types is error.available_types
    deep = copy.deepcopy(error)
    assert deep.available_types == error.available_types
    assert deep.available_types is not error.available_types
    assert pickle.loads(pickle.dumps(error)).available_types is not error.available_types


def test_one_reduction_is_registered_for_the_five_exact_classes_only():
    reductions = {cls: copyreg.dispatch_table.get(cls) for cls in PARAMETERISED}
    assert None not in reductions.values()
    assert len(set(reductions.values())) == 1
    plain = [value for value in vars(errors).values()
             if isinstance(value, type) and value not in PARAMETERISED]
    assert len(plain) == 9
    assert [cls for cls in plain if cls in copyreg.dispatch_table] == []


def test_the_reduction_rebuilds_through_new_with_args_and_attributes():
    reduce = copyreg.dispatch_table[errors.JobTimeoutError]
    error = errors.JobTimeoutError("job-1", 5)
    assert reduce(error) == (copyreg.__newobj__, (errors.JobTimeoutError, str(error)),
                             {"job_id": "job-1", "timeout_seconds": 5})
    # Nothing to restore: no state item at all.
    bare = errors.JobTimeoutError.__new__(errors.JobTimeoutError, "a", "b")
    assert reduce(bare) == (copyreg.__newobj__, (errors.JobTimeoutError, "a", "b"))
    with pytest.raises(TypeError, match="expected an exception instance, not int"):
        reduce(42)
    # The instance is its one argument, and no keyword names it.
    with pytest.raises(TypeError):
        reduce(error=error)


@needs_gc_callbacks
def test_the_reduction_holds_the_attributes_it_packs():
    """Making the reduction's tuples can run the collector (on 3.10 and 3.11 at the allocation
    itself), whose callback here gives the instance another dictionary: the reduction packs the
    dictionary the instance had when it began, held meanwhile (a freed one would soon be reused
    for another)."""
    run_ok('''
import copyreg, gc, itertools
from quorim.errors import JobFailedError
error = JobFailedError("job-0", "boom")
reduce = copyreg.dispatch_table[JobFailedError]
reducing = False
numbers = itertools.count(1)

def replace_the_dictionary(phase, info):
    if phase == "start" and reducing:
        error.__dict__ = {"job_id": f"job-{next(numbers)}", "logs": ""}

gc.callbacks.append(replace_the_dictionary)
# Held, so that the reductions' 3-tuples are new allocations, which the collector counts, rather
# than tuples taken from the interpreter's free list.
held = [tuple([i, i, i]) for i in range(5000)]
reductions = []
gc.set_threshold(1)
for _ in range(200):
    before = dict(vars(error))
    reducing = True
    reductions.append((before, reduce(error)))
    reducing = False
gc.set_threshold(700)
gc.callbacks.remove(replace_the_dictionary)
for before, (newobj, arguments, attributes) in reductions:
    assert attributes == before, (attributes, before)
''')


def test_reduction_lives_outside_the_module_and_class_namespaces():
    reduce = copyreg.dispatch_table[errors.JobFailedError]
    assert reduce not in vars(errors).values()
    for value in vars(errors).values():
        if isinstance(value, type):
            assert not {"__reduce__", "__reduce_ex__", "__getstate__", "__setstate__",
                        "__getnewargs__", "__getnewargs_ex__"} & set(vars(value)), value


# Ways copyreg can be unusable while the module is imported. copyreg is made whole again before
# anything is pickled.
UNUSABLE_COPYREG = {
    "not importable": "sys.modules['copyreg'] = None",
    "pickle raises": "copyreg.pickle = refuse",
    "read-only dispatch table": "copyreg.dispatch_table = types.MappingProxyType({})",
}

IMPORT_WITH_UNUSABLE_COPYREG = """
    import copyreg, json, pickle, sys, types

    def refuse(*args):
        raise RuntimeError("no registrations here")

    saved = sys.modules["copyreg"], copyreg.pickle, copyreg.dispatch_table
    {breakage}
    import quorim.errors as errors
    sys.modules["copyreg"], copyreg.pickle, copyreg.dispatch_table = saved

    class PlainJobFailedError(Exception):
        def __init__(self, job_id: str, message: str, logs: str = "") -> None:
            super().__init__(f"Job {{job_id}} failed: {{message}}")
            self.job_id, self.message, self.logs = job_id, message, logs

    def outcome(action):
        try:
            restored = action()
        except Exception as error:
            return ["raised", type(error).__name__]
        return ["restored", repr(restored), vars(restored)]

    def by_default_reduction(error):
        # What BaseException's own reduction makes unpickling do: call the class with args,
        # then restore the attributes.
        def rebuild():
            rebuilt = type(error)(*error.args)
            rebuilt.__setstate__(vars(error))
            return rebuilt
        return rebuild

    calls = {{"JobFailedError": ("j", "m"), "JobTimeoutError": ("j", 5), "RateLimitError": (),
             "InsufficientCreditsError": (1, 2.5), "GPUUnavailableError": ("H100", ["A100"])}}
    classes = [name for name, value in vars(errors).items() if isinstance(value, type)]
    errors_made = {{name: getattr(errors, name)(*calls.get(name, ("text",))) for name in classes}}
    print(json.dumps({{
        "namespace": sorted(vars(errors)),
        "classes": classes,
        "messages": {{name: str(error) for name, error in errors_made.items()}},
        "registered": [cls.__name__ for cls in copyreg.dispatch_table
                       if getattr(cls, "__module__", None) == "quorim.errors"],
        "pickled": {{name: outcome(lambda: pickle.loads(pickle.dumps(errors_made[name])))
                    for name in calls}},
        "by default": {{name: outcome(by_default_reduction(errors_made[name])) for name in calls}},
        "plain": outcome(lambda: pickle.loads(pickle.dumps(PlainJobFailedError("j", "m")))),
    }}))
"""


@pytest.fixture(scope="module")
def usual_import() -> dict:
    """The report of an import with copyreg whole, made as the other imports are: a namespace
    compared with this process's would differ by what calls here have added to it since (the
    plain module's warning registry)."""
    return json.loads(run_ok(IMPORT_WITH_UNUSABLE_COPYREG.format(breakage="pass")))


@pytest.mark.parametrize("breakage", UNUSABLE_COPYREG.values(), ids=UNUSABLE_COPYREG.keys())
def test_an_unusable_copyreg_leaves_the_import_whole_without_the_reductions(breakage,
                                                                             usual_import):
    report = json.loads(run_ok(IMPORT_WITH_UNUSABLE_COPYREG.format(breakage=breakage)))
    assert report["namespace"] == usual_import["namespace"]
    assert report["classes"] == list(CLASS_TREE)
    assert report["messages"]["JobFailedError"] == "Job j failed: m"
    assert report["messages"]["GPUUnavailableError"] == (
        "GPU type 'H100' is not available. Available: A100")
    assert report["registered"] == []
    # Each parameterised error pickles as any exception does, so that a constructor refusing the
    # message alone fails the load just as a Python class with that signature does.
    assert report["pickled"] == report["by default"]
    assert report["pickled"]["JobFailedError"] == report["plain"] == ["raised", "TypeError"]


REFUSED_HALFWAY = """
    import copyreg, json

    registered = []

    def pickle_twice_then_refuse(cls, reduce):
        if len(registered) == 2:
            raise ValueError("enough")
        registered.append(cls.__name__)
        copyreg.dispatch_table[cls] = reduce

    copyreg.dispatch_table[int] = len  # someone else's entry
    saved, copyreg.pickle = copyreg.pickle, pickle_twice_then_refuse
    import quorim.errors as errors
    copyreg.pickle = saved
    print(json.dumps({
        "offered": registered,
        "kept": [cls.__name__ for cls in copyreg.dispatch_table
                 if getattr(cls, "__module__", None) == "quorim.errors"],
        "others kept": copyreg.dispatch_table.get(int) is len,
        "constructs": str(errors.JobFailedError("j", "m")),
    }))
"""


def test_a_refusal_halfway_takes_back_the_reductions_already_registered():
    report = json.loads(run_ok(REFUSED_HALFWAY))
    assert report == {"offered": ["JobFailedError", "JobTimeoutError"], "kept": [],
                      "others kept": True, "constructs": "Job j failed: m"}


FATAL_DURING_REGISTRATION = """
    import copyreg, json, sys
    sys.path.insert(0, {tests!r})
    from helpers import module_entries

    def fail(*args):
        raise {exception}

    saved, copyreg.pickle = copyreg.pickle, fail
    failure = None
    try:
        import quorim.errors
    except BaseException as error:
        failure = [type(error).__name__, module_entries(error)]
    copyreg.pickle = saved
    registered_before_retry = "quorim.errors" in sys.modules
    import quorim.errors as errors
    print(json.dumps({{
        "failure": failure,
        "registered before retry": registered_before_retry,
        "registered after retry": [cls.__name__ for cls in copyreg.dispatch_table
                                   if getattr(cls, "__module__", None) == "quorim.errors"],
    }}))
"""


@pytest.mark.parametrize("exception", ["MemoryError", "KeyboardInterrupt"])
def test_memory_exhaustion_or_an_interrupt_during_registration_fails_the_import(exception):
    code = FATAL_DURING_REGISTRATION.format(tests=str(pathlib.Path(__file__).parent),
                                            exception=exception)
    report = json.loads(run_ok(code))
    failure, entries = report.pop("failure")
    assert report == {
        "registered before retry": False,
        "registered after retry": [cls.__name__ for cls in PARAMETERISED],
    }
    assert failure == exception
    # The plain module's entries are its own statements' and functions'.
    if COMPILED:
        assert entries == [["init quorim.errors", IMPORT_LINE]]


# A garbage-collector callback takes a parameterised class out of the namespace as soon as it is
# stored, while the import goes on building the classes after it.
NAMESPACE_CHANGED_DURING_IMPORT = """
    import copy, copyreg, gc, json, sys

    taken = []

    def take_out(phase, info):
        module = sys.modules.get("quorim.errors")
        if not taken and module is not None and "JobFailedError" in vars(module):
            taken.append(vars(module).pop("JobFailedError"))

    gc.callbacks.append(take_out)
    gc.set_threshold(1)
    import quorim.errors as errors
    gc.set_threshold(700)
    gc.callbacks.remove(take_out)
    [job_failed] = taken
    # By the registered reduction; pickle could not name a class that is not in the namespace.
    restored = copy.copy(job_failed("j", "m", "l"))
    print(json.dumps({
        "still in namespace": "JobFailedError" in vars(errors),
        "taken is the class": job_failed.__init__.__qualname__ == "JobFailedError.__init__",
        "registered": sorted(cls.__name__ for cls in copyreg.dispatch_table
                             if getattr(cls, "__module__", None) == "quorim.errors"),
        "restored": [type(restored) is job_failed, str(restored), vars(restored)],
    }))
"""


@needs_gc_callbacks
def test_registration_takes_the_classes_it_built_not_the_namespace_entries():
    report = json.loads(run_ok(NAMESPACE_CHANGED_DURING_IMPORT))
    assert report == {
        "still in namespace": False,
        "taken is the class": True,
        "registered": sorted(cls.__name__ for cls in PARAMETERISED),
        "restored": [True, "Job j failed: m", {"job_id": "j", "logs": "l"}],
    }


class OutsideJobError(errors.JobFailedError):
    pass


class OptedInJobError(errors.JobFailedError):
    def __init__(self, job_id: str, message: str, attempt: int) -> None:
        super().__init__(job_id, message)
        self.attempt = attempt


class ReducingJobError(errors.JobTimeoutError):
    def __reduce__(self):
        return type(self), (self.job_id, self.timeout_seconds), vars(self)


@pytest.fixture
def opted_in():
    copyreg.pickle(OptedInJobError, copyreg.dispatch_table[errors.JobFailedError])
    yield OptedInJobError
    del copyreg.dispatch_table[OptedInJobError]


def test_a_subclass_keeps_the_default_reduction():
    # The default reduction calls the class with the one-element args, which its inherited
    # constructor refuses: the subclass must opt in to round-trip.
    assert OutsideJobError not in copyreg.dispatch_table
    error = OutsideJobError("job-1", "failed")
    with pytest.raises(TypeError) as refused:
        OutsideJobError(*error.args)
    with pytest.raises(TypeError) as caught:
        pickle.loads(pickle.dumps(error))
    assert str(caught.value) == str(refused.value)
    with pytest.raises(TypeError):
        copy.copy(OutsideJobError("job-1", "failed"))


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_a_subclass_opts_in_with_the_registered_reduction(opted_in, round_trip):
    restored = round_trip(opted_in("job-1", "failed", attempt=2))
    assert type(restored) is opted_in
    assert str(restored) == "Job job-1 failed: failed"
    assert vars(restored) == {"job_id": "job-1", "logs": "", "attempt": 2}


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_a_subclass_opts_in_with_a_reduce_method_of_its_own(round_trip):
    restored = round_trip(ReducingJobError("job-1", 7))
    assert type(restored) is ReducingJobError
    assert (restored.job_id, restored.timeout_seconds) == ("job-1", 7)
    assert str(restored) == "Job job-1 timed out after 7 seconds"


# The worker runs in a fresh interpreter so that a hang is bounded by the subprocess timeout
# (a stuck pool in this process would block its shutdown) and so that the spawned workers import
# the module themselves.
CROSS_PROCESS = """
    import concurrent.futures, json, multiprocessing
    import test_pickling

    if __name__ == "__main__":
        context = multiprocessing.get_context({method!r})
        results = []
        with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
            futures = [pool.submit(test_pickling.raise_example, source)
                       for source in test_pickling.EXAMPLES]
            for future in futures:
                error = future.exception(timeout=60)
                results.append({{"remote": type(error.__cause__).__name__,
                                 "error": test_pickling.observable(error)}})
        print(json.dumps(results))
"""


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_errors_raised_in_a_worker_process_reach_the_parent(method):
    tests = str(pathlib.Path(__file__).parent)
    path = os.pathsep.join(filter(None, [tests, os.environ.get("PYTHONPATH")]))
    result = run_python(CROSS_PROCESS.format(method=method), env={"PYTHONPATH": path},
                        timeout=120)
    assert result.returncode == 0, result.stderr
    received = json.loads(result.stdout)
    assert [entry["remote"] for entry in received] == ["_RemoteTraceback"] * len(EXAMPLES)
    assert [entry["error"] for entry in received] == [observable(build(s)) for s in EXAMPLES]
