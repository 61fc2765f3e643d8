"""The attribute stores and the inherited-constructor call of the five bodies, each case written
once for every way through a body: the order of the stores, a refused store, a class between the
owning class and Exception, super() on an object of another class, a subclass's own __init__ and
initialising an instance again."""

from __future__ import annotations

from typing import Any

import pytest

from body_fixtures import (BODIES, Foreign, MixinInitFailed, Refused, behind_mixin, recording,
                           refusing)
from helpers import constructor_name, module_entries
from lines import LINES

VARIANTS = list(BODIES.values())


def typed(attributes: dict[str, Any]) -> list[tuple[str, type, Any]]:
    """The attributes in their order, each with its type, so that 3 and 3.0 differ."""
    return [(name, type(value), value) for name, value in attributes.items()]


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_watching_setattr_sees_the_stores_in_order_then_the_reads(body):
    for call in (body.call, *body.again):
        cls = recording(body.cls)
        error = cls(*call.args, **call.kwargs)
        assert cls.log == ([("set", name) for name in call.attributes]
                           + [("get", name) for name in call.reads])
        assert error.args == (call.message,)


@pytest.mark.parametrize("body,name", [(body, name) for body in VARIANTS for name in body.stored],
                         ids=str)
def test_refused_store(body, name):
    """The refusal itself fails the call, with one entry at the store's line; on an instance that
    outlives the failure the earlier stores stay and `args` is untouched."""
    args, kwargs = body.call.args, body.call.kwargs
    stored = list(body.call.attributes.items())
    earlier = dict(stored[:body.stored.index(name)])
    subclass, refusal = refusing(body.cls, name)
    with pytest.raises(Refused) as caught:
        subclass(*args, **kwargs)
    assert caught.value is refusal
    assert module_entries(caught.value) == [
        (constructor_name(body.cls), LINES[body.cls.__name__].stores[name])]
    error = subclass.__new__(subclass, *args)
    with pytest.raises(Refused):
        error.__init__(*args, **kwargs)
    assert typed(vars(error)) == typed(earlier)
    assert error.args == args


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_init_between_owner_and_exception_is_reached(body):
    cls = behind_mixin(body.cls)
    error = cls(*body.call.args, **body.call.kwargs)
    assert cls.mixin.calls == [(body.call.message,)]
    assert error.args == (body.call.message,)


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_failing_inherited_init(body):
    cls = behind_mixin(body.cls, fail=True)
    error = cls.__new__(cls, *body.call.args)
    with pytest.raises(MixinInitFailed) as caught:
        error.__init__(*body.call.args, **body.call.kwargs)
    assert module_entries(caught.value) == [(constructor_name(body.cls), body.init_line)]
    assert typed(vars(error)) == typed(body.call.attributes)
    assert cls.mixin.calls == [(body.call.message,)]
    assert error.args == body.call.args


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_super_refuses_an_instance_of_another_class(body):
    target = Foreign()
    with pytest.raises(TypeError, match=r"super\(type, obj\)") as caught:
        body.cls.__init__(target, *body.call.args, **body.call.kwargs)
    assert module_entries(caught.value) == [(constructor_name(body.cls), body.init_line)]
    assert typed(vars(target)) == typed(body.call.attributes)


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_subclass_init_calling_the_inherited_one(body):
    class Calling(body.cls):
        def __init__(self, tag, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.tag = tag

    for call in (body.call, *body.again):
        error = Calling("own", *call.args, **call.kwargs)
        # A method search starting after the subclass rather than after the owning class would
        # find the owning class's __init__ again and recurse.
        assert error.args == (call.message,)
        assert typed(vars(error)) == typed({**call.attributes, "tag": "own"})


@pytest.mark.parametrize("body", VARIANTS, ids=str)
def test_calling_init_again_replaces_attributes_and_args(body):
    error = body.cls(*body.call.args, **body.call.kwargs)
    for call in (*body.again, body.call):
        before = dict(vars(error))
        assert error.__init__(*call.args, **call.kwargs) is None
        assert error.args == (call.message,)
        assert typed(vars(error)) == typed(call.attributes)
        for name in call.fresh:
            assert vars(error)[name] is not before[name], name
