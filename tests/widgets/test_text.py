import ipywidgets
import pytest
import traitlets

import quivera
from quivera.widgets import Text
from quivera.widgets.text import TextBaseWidget

BOX_CLASSES = ("jupyter-widgets", "widget-inline-hbox", "widget-text", "quivera-input")


class Target:
    def __init__(self, log):
        self.log = log

    def execute(self):
        self.log.append(("execute", self.text.value))


def enter(text):
    text._input._handle_message_from_js(text._input, {"type": "on_press_enter"})


def test_text_box_protocol():
    box = TextBaseWidget()
    assert (box._view_name, box._model_name) == ("QuvTextView", "QuvTextModel")
    assert (box._view_module, box._model_module) == ("quivera", "quivera")
    assert box._view_module_version == box._model_module_version == quivera.__widgets_version__
    assert {"value", "placeholder", "focus_after_init", "_did_focus_after_init"} <= set(box.keys)
    assert (box.value, box.placeholder, box.focus_after_init, box._did_focus_after_init) == ("", "", False, False)
    assert box._dom_classes == ("jupyter-widgets", "widget-inline-hbox", "widget-text")


def test_plain_text():
    text = Text()
    assert text.children == (text._input,)
    assert (text.value, text._input.placeholder) == ("", "")
    assert text._input._dom_classes == BOX_CLASSES
    assert text._dom_classes == ()
    with pytest.raises(AttributeError):
        text.description
    text.placeholder = "hint"
    assert text._input.placeholder == "hint" == text.placeholder


@pytest.mark.parametrize(
    "kwargs, placeholder",
    [
        ({"description": "Name"}, "Name"),
        ({"description": "Name", "placeholder": ""}, ""),
        ({"description": "Name", "placeholder": "Type"}, "Type"),
        ({"placeholder": "Type"}, "Type"),
    ],
)
def test_placeholder_falls_back_to_the_description(kwargs, placeholder):
    assert Text(**kwargs)._input.placeholder == placeholder


def test_description_is_an_html_label_above_the_box():
    text = Text("Name <b>x</b>")
    label, box = text.children
    assert isinstance(label, ipywidgets.HTML) and box is text._input
    assert label._dom_classes == ("quivera-text-label",)
    assert text.description == "Name <b>x</b>"
    text.description = "Other"
    assert label.value == "Other"


@pytest.mark.parametrize(
    "width, css_classes, extra",
    [
        ("md", [], ("quivera-width-md",)),
        ("xxl", [], ("quivera-width-xxl",)),
        (None, ["a", "b"], ("a", "b")),
        ("sm", ["a"], ("quivera-width-sm", "a")),
    ],
)
def test_width_and_css_classes_go_to_the_box(width, css_classes, extra):
    text = Text(width=width, css_classes=css_classes)
    assert text._input._dom_classes == BOX_CLASSES + extra
    assert text._dom_classes == ()


def test_keywords_reach_the_box():
    text = Text(value="abc", focus_after_init=True)
    assert (text.value, text._input.focus_after_init) == ("abc", True)


def test_change_callbacks_run_once_per_real_change():
    calls = []
    text = Text(value="abc", on_change=calls.append)
    assert calls == []
    text.value = "abd"
    assert calls == [text]
    text.value = "abd"
    assert calls == [text]
    text._input.value = "typed"  # as the browser writes it
    assert calls == [text, text]


def test_change_callback_registration():
    calls = []
    text = Text()
    text.on_change(calls.append)
    text.on_change(calls.append)
    text.value = "x"
    text.on_change(calls.append, remove=True)
    text.on_change(print, remove=True)
    text.value = "y"
    assert calls == [text]


def test_enter_runs_submit_callbacks_then_execute_in_order():
    log = []
    target = Target(log)
    text = Text(execute=target, on_submit=lambda box: log.append(("first", box.value)), value="typed")
    target.text = text
    text.on_submit(lambda box: log.append(("later", box)))
    enter(text)
    assert log == [("first", "typed"), ("execute", "typed"), ("later", text._input)]


@pytest.mark.parametrize("message", [{}, {"type": "on_press_enter "}, {"type": "enter"}])
def test_other_messages_run_nothing(message):
    log = []
    target = Target(log)
    text = Text(execute=target, on_submit=log.append)
    text._input._handle_message_from_js(text._input, message)
    assert log == []


def test_execute_target_without_execute_is_ignored():
    log = []
    text = Text(execute=object(), on_submit=log.append)
    enter(text)
    assert log == [text._input]


def test_a_failing_execute_does_not_stop_later_callbacks():
    class Broken:
        def execute(self):
            raise RuntimeError("broken")

    log = []
    text = Text(execute=Broken())
    text.on_submit(log.append)
    enter(text)
    assert log == [text._input]


@pytest.mark.parametrize("value", [None, 3])
def test_value_must_be_text(value):
    with pytest.raises(traitlets.TraitError):
        Text(value=value)
    text = Text()
    with pytest.raises(traitlets.TraitError):
        text.value = value


def test_positional_arguments_in_order():
    log = []
    target = Target(log)
    text = Text("Name", "Type", target, log.append, log.append, "lg", ["c"])
    target.text = text
    assert (text.description, text._input.placeholder) == ("Name", "Type")
    assert text._input._dom_classes == BOX_CLASSES + ("quivera-width-lg", "c")
    text.value = "v"
    enter(text)
    assert log == [text, text._input, ("execute", "v")]
