"""The shipped stubs against the module itself: the class tree and the attribute types, which the
stub checker leaves alone (it compares signatures and names only)."""

from __future__ import annotations

import ast
import pathlib
import types
import typing

import pytest

import quorim
import quorim.errors as errors

STUB = pathlib.Path(quorim.__file__).parent / "errors.pyi"


def stub_classes() -> dict[str, tuple[list[str], dict[str, str]]]:
    """Class name -> (base names, attribute name -> annotation text), in stub order."""
    classes = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.ClassDef):
            bases = [ast.unparse(base) for base in node.bases]
            attributes = {item.target.id: ast.unparse(item.annotation) for item in node.body
                          if isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name)}
            classes[node.name] = (bases, attributes)
    return classes


def conforms(value: object, hint: object) -> bool:
    """Whether `value` has exactly the type `hint` describes (no subclasses: the constructors
    store exact built-in types)."""
    origin = typing.get_origin(hint)
    if origin in (typing.Union, types.UnionType):
        return any(conforms(value, arg) for arg in typing.get_args(hint))
    if origin is list:
        (item,) = typing.get_args(hint)
        return type(value) is list and all(conforms(v, item) for v in value)
    if hint is None or hint is type(None):
        return value is None
    return type(value) is hint


def test_stub_declares_the_classes_in_module_order_with_their_bases():
    runtime = {name: value for name, value in vars(errors).items() if isinstance(value, type)}
    declared = stub_classes()
    assert list(declared) == list(runtime)
    for name, (bases, _) in declared.items():
        assert bases == [base.__name__ for base in runtime[name].__bases__], name


# Instances covering each branch of each constructor that decides what an attribute holds.
INSTANCES = [
    errors.JobFailedError("job-1", "failed"),
    errors.JobFailedError("job-1", "failed", "logs"),
    errors.JobTimeoutError("job-1", 300),
    errors.JobTimeoutError("job-1", 2.9),
    errors.JobTimeoutError("job-1", True),
    errors.RateLimitError(),
    errors.RateLimitError(None),
    errors.RateLimitError(0.5),
    errors.InsufficientCreditsError(12.5, 3.25),
    errors.InsufficientCreditsError(10, True),
    errors.GPUUnavailableError("H100"),
    errors.GPUUnavailableError("H100", []),
    errors.GPUUnavailableError("H100", ["A100", "L4"]),
    errors.NetworkError("connection reset", 104),
    errors.QuorimError(),
]


@pytest.mark.parametrize("instance", INSTANCES, ids=repr)
def test_instance_attributes_are_the_declared_ones_with_the_declared_types(instance):
    declared = stub_classes()
    annotations = {}
    for cls in type(instance).__mro__:
        annotations.update(declared.get(cls.__name__, ([], {}))[1])
    assert set(vars(instance)) == set(annotations)
    for name, text in annotations.items():
        hint = eval(text, {})
        assert conforms(getattr(instance, name), hint), (name, text, getattr(instance, name))


@pytest.mark.parametrize("value,hint,expected", [
    (3, int, True),
    (True, int, False),
    (None, int | None, True),
    (3.0, int | None, False),
    (["a"], list[str], True),
    ([1], list[str], False),
    (("a",), list[str], False),
])
def test_the_type_test_tells_types_apart(value, hint, expected):
    assert conforms(value, hint) is expected


def test_the_stub_documents_the_module_each_class_and_attribute_and_the_classes_keep_none():
    tree = ast.parse(STUB.read_text())
    assert ast.get_docstring(tree)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        assert ast.get_docstring(node), node.name
        # The module's own classes carry no docstring: editors read the stub's.
        assert getattr(errors, node.name).__doc__ is None, node.name
        for item, following in zip(node.body, node.body[1:] + [None]):
            if isinstance(item, ast.AnnAssign):
                assert (isinstance(following, ast.Expr)
                        and isinstance(following.value, ast.Constant)
                        and isinstance(following.value.value, str)), (node.name, item.target)


@pytest.mark.parametrize("instance,message", [
    (errors.JobFailedError("job-1", "out of memory", "logs"), "out of memory"),
    (errors.JobTimeoutError("job-1", 300), None),
    (errors.RateLimitError(), None),
    (errors.InsufficientCreditsError(12.5, 3.25), None),
    (errors.GPUUnavailableError("H100", ["A100"]), None),
], ids=lambda value: type(value).__name__)
def test_the_message_the_stub_documents_is_the_one_the_class_composes(instance, message):
    """Each parameterised class's docstring quotes its message; filled in with the instance's
    attributes (and the message argument), it begins the instance's text."""
    (node,) = [node for node in ast.parse(STUB.read_text()).body
               if isinstance(node, ast.ClassDef) and node.name == type(instance).__name__]
    documented = " ".join(ast.get_docstring(node).split())
    template = documented.split("The message is ``", 1)[1].split("``", 1)[0]
    assert str(instance).startswith(template.format(**vars(instance), message=message))
