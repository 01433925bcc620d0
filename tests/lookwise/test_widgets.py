import threading
import traceback

import ipywidgets as widgets
import pytest

from quivera.lookwise import base
from quivera.lookwise.base import (
    EMBEDDABLE_ERROR_MESSAGE,
    LOADING_ERROR_MESSAGE,
    TracebackOutput,
    css_spinner,
    get_default_outlet,
    get_loading_widget,
)


def test_loading_widget_is_a_new_html_spinner_each_time():
    assert css_spinner() == "<div class='quivera-load-spinner'></div>"
    first, second = get_loading_widget(), get_loading_widget()
    assert isinstance(first, widgets.HTML) and first is not second
    assert first.value == "<br><div class='quivera-load-spinner'></div> Loading ..."


def test_default_outlet_is_a_new_empty_box():
    first, second = get_default_outlet(), get_default_outlet()
    assert isinstance(first, widgets.VBox) and first.children == ()
    assert first is not second


@pytest.mark.parametrize("fn", [css_spinner, get_loading_widget, get_default_outlet])
def test_the_argumentless_helpers_reject_arguments(fn):
    with pytest.raises(TypeError):
        fn(1)


class MyList(list):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        ((1, 2), [1, 2]),
        (None, []),
        ("ab", ["ab"]),
        ({1}, [{1}]),
    ],
)
def test_convert_to_list(value, expected):
    assert base._convert_to_list(value) == expected


def test_convert_to_list_keeps_a_list_and_wraps_a_list_subclass():
    items = [1, 2]
    assert base._convert_to_list(items) is items
    sub = MyList([1])
    assert base._convert_to_list(x=sub) == [sub] and base._convert_to_list(sub)[0] is sub


def test_error_widget_shows_the_message_above_the_trace_being_handled():
    box = widgets.VBox()
    try:
        raise KeyError("missing <column>")
    except KeyError:
        expected = traceback.format_exc()
        error = base._error_widget(LOADING_ERROR_MESSAGE, outlet=box)
        default = base._error_widget()
    assert box.children == ()
    message, trace = error.children
    assert message.value == LOADING_ERROR_MESSAGE
    assert default.children[0].value == EMBEDDABLE_ERROR_MESSAGE
    assert type(trace) is TracebackOutput
    assert trace.outputs == ({"output_type": "stream", "name": "stderr", "text": expected},)
    assert expected.rstrip().endswith("KeyError: 'missing <column>'")


def test_error_widget_never_shows_another_threads_failure():
    inside = threading.Event()
    release = threading.Event()

    def fail_and_wait():
        try:
            raise ValueError("other thread")
        except ValueError:
            inside.set()
            release.wait(10)

    thread = threading.Thread(target=fail_and_wait)
    thread.start()
    assert inside.wait(10)
    try:
        raise RuntimeError("this thread")
    except RuntimeError:
        error = base._error_widget()
    release.set()
    thread.join()
    text = error.children[1].outputs[0]["text"]
    assert "this thread" in text and "other thread" not in text
