"""The compiled module and the plain-Python one agree in everything a caller sees, but for the
differences inherent to plain Python, listed once in the table of docs/implementations.md.

Every setting of construction_cases.py and implementation_cases.py runs in fresh interpreters
once with the compiled module and once with the plain one (the installed package's errors.py, with
the same build settings, the compiled module left out). Each listed difference rewrites what
either implementation shows of it into one form; what is still unequal after that is a
difference the table does not list, and fails the test.
"""

from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
from collections.abc import Callable

import pytest

import construction_cases
import implementation_cases
import quorim
from lines import CONSTRUCTOR_LINES

# Both implementations are needed: the compiled one is installed, the plain one beside it.
pytestmark = pytest.mark.compiled

DOCUMENT = pathlib.Path(__file__).resolve().parents[1] / "docs" / "implementations.md"
CASES = [*construction_cases.CASES, *implementation_cases.CASES]
RUNNER = pathlib.Path(implementation_cases.__file__)

Observation = dict
Rewrite = Callable[[Observation, str], Observation]


def documented_differences() -> dict[str, str]:
    """The table of docs/implementations.md: difference id -> what a caller sees."""
    rows = re.findall(r"^\| `([a-z-]+)` \| (.+?) \|", DOCUMENT.read_text(), re.MULTILINE)
    return dict(rows)


# --- How each listed difference shows, and the one form both are rewritten into ----------------

DEFINITION_LINES = {lines.definition for lines in CONSTRUCTOR_LINES.values()}
# The plain module binds its arguments in each constructor's first statement.
FIRST_BODY_LINES = {lines.definition + 1 for lines in CONSTRUCTOR_LINES.values()}


def module_frames(entries: list, implementation: str) -> list:
    """The traceback entries in quorim/errors.py as their lines alone, the entries of binding
    failures left out: the compiled module reports binding at the definition line and exact-type
    refusals with no entry, while plain Python binds before the constructor's frame exists or in
    its first statement, with frames of the module's helpers below it."""
    kept: list = []
    i = 0
    while i < len(entries):
        file, name, line = entries[i]
        if file != "errors.py":
            kept.append(entries[i])
            i += 1
            continue
        helpers = 0
        while (implementation == "plain" and i + 1 + helpers < len(entries)
               and entries[i + 1 + helpers][0] == "errors.py"
               and entries[i + 1 + helpers][1].startswith("_")):
            helpers += 1
        binding = (line in DEFINITION_LINES if implementation == "compiled"
                   else helpers > 0 and line in FIRST_BODY_LINES)
        if not binding:
            kept.append(["errors.py", "__init__", line])
        i += 1 + helpers
    return kept


def rewrite_entries(observation: Observation, implementation: str) -> Observation:
    outcome = observation.get("outcome")
    if isinstance(outcome, dict) and "entries" in outcome:
        outcome["entries"] = module_frames(outcome["entries"], implementation)
    return observation


COMPILED_BINDING = [
    (r"__init__\(\) takes (?:exactly|at least|at most) (\d+) positional arguments? \((\d+) given\)",
     lambda m: "too few" if int(m[2]) < int(m[1]) else "too many"),
    (r"__init__\(\) got an unexpected keyword argument '(.*)'", lambda m: f"keyword {m[1]}"),
    (r"__init__\(\) got multiple values for keyword argument '(.*)'", lambda m: f"keyword {m[1]}"),
    (r"(?:__init__\(\) )?keywords must be strings", lambda m: "keywords not str"),
]
PLAIN_BINDING = [
    (r"(?:\w+\.)*__init__\(\) missing \d+ required positional arguments?: .*",
     lambda m: "too few"),
    (r"(?:\w+\.)*__init__\(\) takes (?:from \d+ to )?\d+ positional arguments? but \d+ (?:was|were)"
     r" given", lambda m: "too many"),
    (r"(?:\w+\.)*__init__\(\) got an unexpected keyword argument '([^']*)'(?:\. Did you mean .*)?",
     lambda m: f"keyword {m[1]}"),
    (r"(?:\w+\.)*__init__\(\) got multiple values for argument '(.*)'",
     lambda m: f"keyword {m[1]}"),
    (r"(?:\w+\.)*(?:__init__\(\) )?keywords must be strings", lambda m: "keywords not str"),
]


def rewrite_binding_message(observation: Observation, implementation: str) -> Observation:
    outcome = observation.get("outcome")
    if isinstance(outcome, dict) and outcome.get("raised") == "TypeError":
        for pattern, kind in COMPILED_BINDING if implementation == "compiled" else PLAIN_BINDING:
            match = re.fullmatch(pattern, outcome["text"])
            if match:
                outcome["text"] = f"<binding refused: {kind(match)}>"
                break
    return observation


def rewrite_keyword_comparisons(observation: Observation, implementation: str) -> Observation:
    """The comparisons of a str-subclass keyword name with the parameters' names, made by the
    binder (with the parameters not yet filled, then those filled by position) or by the
    interpreter (with every parameter in order): which names it was compared with is dropped."""
    events = observation.get("events")
    if events:
        observation["events"] = [
            event[:2] + [["str", "<a parameter>"]] if event[0] == ["str", "'Loud.__eq__'"]
            else event for event in events]
        # One comparison where the binder matches a name, several where the interpreter walks up
        # to it.
        observation["events"] = [event for i, event in enumerate(observation["events"])
                                 if i == 0 or event != observation["events"][i - 1]]
    return observation


def rewrite_constructor_metadata(observation: Observation, implementation: str) -> Observation:
    if observation.get("note", "").endswith(".__init__"):
        facts = observation["value"]
        facts["type"] = "<its type>"
        facts["closure"] = "<its closure>"
        for field in ("co_flags", "co_freevars", "co_filename"):
            facts["code"][field] = "<its code>"
    return observation


def rewrite_module_namespace(observation: Observation, implementation: str) -> Observation:
    if observation.get("note") == "module namespace":
        observation["value"] = [name for name in observation["value"]
                                if not (name.startswith("_") and not name.startswith("__"))
                                and name != "__cached__"]
    elif observation.get("note") == "module":
        observation["value"]["file"] = "<its file>"
    return observation


def rewrite_reduction(observation: Observation, implementation: str) -> Observation:
    if observation.get("note") == "reduction":
        observation["value"]["type"] = "<its type>"
    return observation


def rewrite_depths(observation: Observation, implementation: str) -> Observation:
    """The recursion settings: at which depth a construction meets the recursion limit, with
    which text and where, depends on the frames each implementation makes; both meet it."""
    value = observation.get("value")
    if "below the recursion limit" in observation.get("note", ""):
        observation["value"] = sorted({"made" if item == "made" else "meets the limit"
                                       for item in value})
    elif "fail" in observation.get("note", ""):
        observation["value"] = "meets the limit" if value[1] else "never meets the limit"
    return observation


def rewrite_counts(observation: Observation, implementation: str) -> Observation:
    """Reference counts read while a body runs: the plain module's frames hold references too."""
    observation["events"] = [[part if part[0] != "int" else ["int", "<a count>"]
                              for part in event] if event[:1] == [["str", "'__setattr__'"]]
                             else event for event in observation.get("events", [])]
    return observation


def rewrite_allocations(observation: Observation, implementation: str) -> Observation:
    """Under memory exhaustion each implementation fails at its own allocations."""
    if "allocation" in observation.get("call", ""):
        observation["outcome"] = "<whatever memory exhaustion gives>"
    return observation


# Difference id (a row of docs/implementations.md) -> its rewrite, for every case or for the cases
# named.
REWRITES: dict[str, tuple[Rewrite, tuple[str, ...]]] = {
    "traceback-entries": (rewrite_entries, ()),
    "binding-messages": (rewrite_binding_message, ()),
    "keyword-name-comparisons": (rewrite_keyword_comparisons, ("keyword_names",)),
    "constructor-objects": (rewrite_constructor_metadata, ()),
    "module-namespace": (rewrite_module_namespace, ()),
    "reduction-function": (rewrite_reduction, ()),
    "recursion-depth": (rewrite_depths, ("recursion_through_python",
                                         "recursion_through_the_constructor",
                                         "recursion_limit_at_each_step")),
    "reference-counts": (rewrite_counts, ("references_held_while_a_body_runs",)),
    "memory-exhaustion": (rewrite_allocations, ("one_allocation_failing",)),
}


def rewritten(observations: list, implementation: str, case: str) -> list:
    for identifier, (rewrite, cases) in REWRITES.items():
        if not cases or case in cases:
            observations = [rewrite(observation, implementation) for observation in observations]
    return observations


# --- Running both --------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def plain_site(tmp_path_factory) -> pathlib.Path:
    """A directory holding the installed package without its compiled module, so that
    quorim.errors is the plain-Python module built with the same settings."""
    site = tmp_path_factory.mktemp("plain-site")
    shutil.copytree(pathlib.Path(quorim.__file__).parent, site / "quorim",
                    ignore=shutil.ignore_patterns("errors.*.so", "errors.*.pyd", "__pycache__"))
    return site


def observe(case: str, site: pathlib.Path | None) -> list:
    env = dict(os.environ)
    if site is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(site), env.get("PYTHONPATH")]))
    result = subprocess.run([sys.executable, str(RUNNER), case], capture_output=True, text=True,
                            env=env, timeout=600)
    assert result.returncode == 0, f"{case}: exit {result.returncode}\n{result.stderr}"
    return json.loads(result.stdout)


def test_the_plain_module_is_the_one_imported(plain_site):
    (imported,) = observe("classes_and_constructors", plain_site)[-2:-1]
    assert imported["value"]["file"] == "py"


def test_every_rewrite_is_a_documented_difference():
    assert set(REWRITES) <= set(documented_differences())


@pytest.mark.parametrize("case", CASES)
def test_both_implementations_agree_but_for_the_documented_differences(case, plain_site):
    compiled = rewritten(observe(case, None), "compiled", case)
    plain = rewritten(observe(case, plain_site), "plain", case)
    assert len(compiled) == len(plain)
    for mine, theirs in zip(compiled, plain):
        assert mine == theirs
