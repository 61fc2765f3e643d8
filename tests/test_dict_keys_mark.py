"""The interpreter's mark of dictionaries whose keys are all exact str, as the module reads it.

The inherited-constructor call reads a class dictionary only where the mark says that a lookup in
it can compare no key through code of the program; a mark wrongly read would let such code run
there, and a calibration that failed would silently take the shortcut away.
tests/embed/dict_keys_mark.cpp links the module's sources, reads the mark as the import calibrated
it and compares it with the keys themselves over the dictionaries SHAPES makes.
"""

from __future__ import annotations

import pytest

from embedding import embedding_program, run_program  # noqa: F401 - a fixture
from helpers import CLASS_TREE

# The compiled module's sources, linked into an embedding program.
pytestmark = pytest.mark.compiled

SHAPES = '''
import gc

class Point:
    def __init__(self):
        self.x = 1
        self.y = 2

class Key(str):
    pass

class Plain:
    x = 1

    def method(self):
        pass

def keywords(**given):
    return given

def grown(count):
    grown = {}
    for i in range(count):
        grown[f"k{i}"] = i
    return grown

def edited(dictionary, *edits):
    for edit in edits:
        edit(dictionary)
    return dictionary

def delete(key):
    return lambda dictionary: dictionary.__delitem__(key)

def insert(key):
    return lambda dictionary: dictionary.__setitem__(key, 0)

def instance_dict(*edits):
    point = Point()
    for edit in edits:
        edit(point)
    return point.__dict__

def forced_into(cls, key):
    gc.get_referents(cls.__dict__)[0][key] = 0
    return cls

literal = {"a": 1, "b": 2}
shapes = {
    "literal": literal,
    "dict call": dict(a=1, b=2),
    "non-ASCII keys": {"\\u00e9": 1, "\\u043a\\u043b\\u044e\\u0447": 2, "\\U0001f600": 3},
    "empty": {},
    "cleared": edited({"a": 1, 1: 2}, dict.clear),
    "cleared, then a str key": edited({"a": 1, 1: 2}, dict.clear, insert("a")),
    "grown past resizes": grown(1000),
    "with deletions": edited(grown(100), *(delete(f"k{i}") for i in range(0, 100, 2))),
    "int key added": edited({"a": 1}, insert(1)),
    "int key added, then deleted": edited({"a": 1}, insert(1), delete(1)),
    "int key deleted, then grown": edited({"a": 1}, insert(1), delete(1),
                                          *(insert(f"k{i}") for i in range(100))),
    "str subclass key": {Key("a"): 1},
    "str subclass key among str": {"a": 1, Key("b"): 2},
    "str subclass key deleted": edited({"a": 1, Key("b"): 2}, delete("b")),
    "int keys": {1: 1, 2: 2},
    "None key": {None: 1},
    "keywords": keywords(a=1, b=2),
    "no keywords": keywords(),
    "keywords unpacked from a dict": keywords(**{"a": 1}),
    "split": instance_dict(),
    "split, attribute added": instance_dict(lambda p: setattr(p, "z", 3)),
    "split, attribute deleted": instance_dict(lambda p: delattr(p, "x")),
    "split, int key added": edited(instance_dict(), insert(1)),
    "split, str subclass key added": edited(instance_dict(), insert(Key("z"))),
    "copy": literal.copy(),
    "copy of split": instance_dict().copy(),
    "copy of an int key deleted": edited({"a": 1}, insert(1), delete(1)).copy(),
    "dict of split": dict(instance_dict()),
    "unpacked": {**literal},
    "fromkeys": dict.fromkeys(["a", "b"]),
    "comprehension": {key: 1 for key in "abc"},
    "module namespace": vars(errors),
    "globals": globals(),
    "class statement": Plain,
    "class statement, int key forced in": forced_into(type("Forced", (), {"x": 1}), 1),
    "class statement, str subclass key forced in": forced_into(type("Sub", (), {}), Key("k")),
    "BaseException": BaseException,
    "Exception": Exception,
    "ValueError": ValueError,
    "object": object,
    "type": type,
}
shapes.update((name, getattr(errors, name)) for name in CLASS_NAMES)
'''.replace("CLASS_NAMES", repr(list(CLASS_TREE)))

# The shapes whose keys are not all exact str.
MIXED = {"int key added", "str subclass key", "str subclass key among str", "int keys",
         "None key", "split, int key added", "split, str subclass key added",
         "class statement, int key forced in", "class statement, str subclass key forced in"}

# The dictionaries the inherited-constructor call reads, which must carry the mark for it to take
# its shortcut: classes made by a class statement (as the module makes its own) and the built-in
# exceptions.
RELIED_ON = {"class statement", "BaseException", "Exception", *CLASS_TREE}


@pytest.fixture(scope="module")
def marks(embedding_program):
    """(calibration outcomes, {shape: (marked, keys all exact str)}) as the program reports them."""
    result = run_program(embedding_program("dict_keys_mark"), SHAPES)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = [line.split("\t") for line in result.stdout.splitlines()]
    calibration = {name: value == "1" for name, value in rows[:2]}
    return calibration, {name: (marked == "1", exact == "1") for name, marked, exact in rows[2:]}


@pytest.mark.build
def test_the_import_calibrates_the_mark_and_captures_the_base_initialisers(marks):
    calibration, _ = marks
    assert calibration == {"dict_keys_marked": True, "base_initialisers_usable": True}


@pytest.mark.build
def test_the_mark_implies_exact_str_keys(marks):
    _, shapes = marks
    assert {name for name, (_, exact) in shapes.items() if not exact} == MIXED
    assert [name for name, (marked, exact) in shapes.items() if marked and not exact] == []
    # Unmarked dictionaries of exact str keys only lose the shortcut; which they are is shown.
    print("unmarked with exact str keys only:",
          sorted(name for name, (marked, exact) in shapes.items() if exact and not marked))
    assert [name for name in RELIED_ON if not shapes[name][0]] == []
