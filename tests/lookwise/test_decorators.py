import ipywidgets as widgets
import pytest

from quivera.lookwise import base
from quivera.lookwise.base import (
    EMBEDDABLE_ERROR_MESSAGE,
    AsyncEmbeddable,
    Embeddable,
    embeddable_plain_async,
    embeddable_plain_blocking,
    embeddable_with_outlet_async,
    embeddable_with_outlet_blocking,
)

from embeddable_support import error_text, wait_until

A, B, C = (widgets.HTML(x) for x in "abc")

DECORATORS = [
    (embeddable_plain_blocking, Embeddable),
    (embeddable_plain_async, AsyncEmbeddable),
    (embeddable_with_outlet_blocking, Embeddable),
    (embeddable_with_outlet_async, AsyncEmbeddable),
]


@pytest.mark.parametrize("decorator, base_class", DECORATORS)
def test_decorated_function_keeps_its_metadata_and_builds_a_new_class_each_time(decorator, base_class):
    def vadezud(df, **kwargs):
        """A glimpse of all columns."""

    vadezud.hint = "quv.vadezud("
    decorated = decorator(vadezud)
    other = decorator(vadezud)
    assert (decorated.__name__, decorated.__qualname__, decorated.__doc__) == (
        "vadezud", vadezud.__qualname__, "A glimpse of all columns.")
    assert decorated.__module__ == __name__ and decorated.hint == "quv.vadezud("
    assert decorated.__wrapped__ is vadezud
    first, second = decorated(1), other(1)
    assert type(first) is not type(second)
    assert type(first).__name__ == "EmbeddableClass"
    assert type(first).__module__ == "quivera.lookwise.base"
    assert type(first).__bases__ == (base_class,)
    assert not hasattr(base, "EmbeddableClass")


@pytest.mark.parametrize(
    "result, expected",
    [(A, [A]), ([A, B, C], [A, B, C]), ((A, B), [A, B]), (None, [])],
)
def test_plain_variant_shows_what_the_function_returns(result, expected):
    component = embeddable_plain_blocking(lambda **kwargs: result)()
    assert list(component.children) == expected


def test_plain_variant_passes_arguments_and_the_two_keywords():
    calls = []

    @embeddable_plain_blocking
    def summary(df, column, **kwargs):
        calls.append((df, column, kwargs))
        return A

    first, second = summary("df", "age", bins=3), summary("df", "age", bins=3)
    assert first is not second
    assert calls == [("df", "age", {"frame_keeper": None, "parent_tabs": None, "bins": 3})] * 2


def test_plain_variant_failure_is_the_error_widget():
    @embeddable_plain_blocking
    def broken(**kwargs):
        raise KeyError("x")

    (only,) = broken().children
    assert error_text(only) == EMBEDDABLE_ERROR_MESSAGE


def test_plain_variant_with_an_outlet_fills_the_outlet_and_not_itself():
    received = {}

    @embeddable_plain_blocking
    def chart(**kwargs):
        received.update(kwargs)
        return [A, B]

    outlet = widgets.VBox()
    component = chart(outlet=outlet)
    assert outlet.children == (A, B)
    assert component.children == ()
    assert "outlet" not in received


def test_outlet_variant_builds_into_a_default_outlet():
    received = {}

    @embeddable_with_outlet_blocking
    def table(df, outlet=None, loading=None, **kwargs):
        received.update(outlet=outlet, loading=loading, kwargs=kwargs)
        outlet.children = [A, B]

    component = table("df")
    (outlet,) = component.children
    assert isinstance(outlet, widgets.VBox) and outlet is received["outlet"]
    assert outlet.children == (A, B)
    assert isinstance(received["loading"], widgets.HTML) and received["loading"] is not component.loading
    assert received["kwargs"] == {"frame_keeper": None, "parent_tabs": None}


@pytest.mark.parametrize("border", [True, False, None])
def test_outlet_variant_border_replaces_the_layout_and_is_never_passed_on(border):
    received = {}

    @embeddable_with_outlet_blocking
    def table(outlet=None, loading=None, **kwargs):
        received.update(kwargs)

    outlet = widgets.VBox(layout=widgets.Layout(width="10px"))
    layout = outlet.layout
    keywords = {} if border is None else {"border": border}
    table(outlet=outlet, **keywords)
    assert "border" not in received
    if border:
        assert outlet.layout is not layout and outlet.layout.border == "1px solid grey"
        assert outlet.layout.width is None
    else:
        assert outlet.layout is layout


def test_outlet_variant_failure_replaces_what_was_put_into_the_outlet():
    @embeddable_with_outlet_blocking
    def table(outlet=None, loading=None, **kwargs):
        outlet.children = [A, B]
        raise ValueError("late")

    outlet = widgets.VBox()
    component = table(outlet=outlet)
    (error,) = outlet.children
    assert error_text(error) == EMBEDDABLE_ERROR_MESSAGE
    assert component.children == (outlet,)


def shown_content(component):
    """What a component of either variant shows: its children, or its outlet's."""
    children = component.children
    if len(children) == 1 and type(children[0]) is widgets.VBox:
        return children[0].children
    return children


def fill(**kwargs):
    if "outlet" in kwargs:
        kwargs["outlet"].children = [A]
    return A


@pytest.mark.parametrize("decorator", [embeddable_plain_async, embeddable_with_outlet_async])
def test_async_decorators_show_loading_then_fill_on_the_timer_thread(async_calls, decorator):
    import threading

    gate = threading.Event()
    component = decorator(lambda **kwargs: (gate.wait(10), fill(**kwargs))[1])()
    (loading,) = component.children
    assert "quivera-load-spinner" in loading.value
    gate.set()
    wait_until(lambda: shown_content(component) == (A,))


@pytest.mark.parametrize("decorator", [embeddable_plain_async, embeddable_with_outlet_async])
def test_async_decorators_are_filled_at_once_when_async_calls_are_off(sync_calls, decorator):
    assert shown_content(decorator(fill)()) == (A,)


def test_wrong_arguments_yield_the_error_widget_not_an_exception():
    @embeddable_with_outlet_blocking
    def strict(df):  # accepts none of the keywords a component passes
        pass

    (outlet,) = strict("df").children
    assert error_text(outlet.children[0]) == EMBEDDABLE_ERROR_MESSAGE
