import threading

import ipywidgets as widgets
import pytest

from quivera.lookwise.base import EMBEDDABLE_ERROR_MESSAGE, AsyncEmbeddable, Embeddable

from embeddable_support import error_text, is_loading, wait_until


class Recording(Embeddable):
    def init_embeddable(self, *args, **kwargs):
        self.received = (args, kwargs, threading.get_ident())
        self.set_content(widgets.HTML("done"))


class AsyncRecording(AsyncEmbeddable):
    gate = None

    def init_embeddable(self, *args, **kwargs):
        if self.gate is not None:
            self.gate.wait(10)
        self.received = (args, kwargs, threading.get_ident())
        self.set_content(widgets.HTML("done"))


class Failing(Embeddable):
    def init_embeddable(self, *args, **kwargs):
        self.set_content(widgets.HTML("partial"))
        raise ValueError("no such column")


class AsyncFailing(AsyncEmbeddable):
    def init_embeddable(self, *args, **kwargs):
        raise ValueError("no such column")


def test_arguments_reach_init_embeddable_with_the_two_keywords_always_given():
    keeper = object()
    component = Recording("df", 3, frame_keeper=keeper, colour="red")
    args, kwargs, _ = component.received
    assert args == ("df", 3)
    assert kwargs == {"frame_keeper": keeper, "parent_tabs": None, "colour": "red"}
    assert list(kwargs) == ["frame_keeper", "parent_tabs", "colour"]
    assert component.frame_keeper is keeper and component.parent_tabs is None
    # Made when first asked for, then always the same widget.
    assert is_loading(component.loading) and component.loading is component.loading
    assert [w.value for w in component.children] == ["done"]


def test_positional_arguments_never_become_the_keywords():
    component = Recording(1, 2, 3)
    assert component.received[0] == (1, 2, 3)
    assert component.frame_keeper is None and component.parent_tabs is None


@pytest.mark.parametrize("cls", [Failing, type("NoHook", (Embeddable,), {})])
def test_a_failing_or_missing_init_embeddable_becomes_the_error_widget(cls):
    component = cls()
    (only,) = component.children
    assert error_text(only) == EMBEDDABLE_ERROR_MESSAGE


def test_the_error_widget_holds_the_trace_of_the_failure():
    (error,) = Failing().children
    text = error.children[1].outputs[0]["text"]
    assert text.startswith("Traceback") and "ValueError: no such column" in text
    assert "init_embeddable" in text


def test_set_content_replaces_the_children():
    component = Recording()
    a, b = widgets.HTML("a"), widgets.HTML("b")
    component.set_content(a, b)
    assert component.children == (a, b)
    component.set_content()
    assert component.children == ()


def test_async_component_shows_its_own_loading_widget_until_the_timer_thread_fills_it(async_calls):
    gate = threading.Event()
    AsyncRecording.gate = gate
    try:
        component = AsyncRecording("df", key=1)
        (shown,) = component.children
        assert is_loading(shown) and shown is not component.loading
        gate.set()
        wait_until(lambda: hasattr(component, "received"))
    finally:
        AsyncRecording.gate = None
    wait_until(lambda: [getattr(w, "value", None) for w in component.children] == ["done"])
    args, kwargs, thread = component.received
    assert (args, kwargs) == (("df",), {"frame_keeper": None, "parent_tabs": None, "key": 1})
    assert thread != threading.get_ident()


def test_async_component_is_filled_in_the_constructor_when_async_calls_are_off(sync_calls):
    component = AsyncRecording()
    assert component.received[2] == threading.get_ident()
    assert [w.value for w in component.children] == ["done"]


def test_a_failed_background_build_replaces_the_loading_widget_with_the_error(async_calls):
    component = AsyncFailing()
    wait_until(lambda: error_text(component.children[0]) is not None)
    (only,) = component.children
    assert error_text(only) == EMBEDDABLE_ERROR_MESSAGE
    assert "ValueError: no such column" in only.children[1].outputs[0]["text"]


def test_python_subclass_can_override_the_lifecycle():
    class Deferred(Recording):
        def __start_lifecycle__(self, *args, **kwargs):
            self.pending = (args, kwargs)

    component = Deferred(1)
    assert component.pending == ((1,), {"frame_keeper": None, "parent_tabs": None})
    assert not hasattr(component, "received")
    component.__call_init_embeddable__(*component.pending[0], **component.pending[1])
    assert component.received[0] == (1,)
