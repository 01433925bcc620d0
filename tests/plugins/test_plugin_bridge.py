import inspect

import pytest

import quivera.plugins as plugins
import quivera.widgets as widgets
from quivera.plugins import plugin_bridge

CLASSES = ["Button", "CloseButton", "Multiselect", "Singleselect", "Text"]


@pytest.mark.parametrize("name", CLASSES)
def test_each_class_is_a_documented_direct_subclass_of_the_widget(name):
    cls = getattr(plugins, name)
    assert cls is getattr(plugin_bridge, name)
    assert cls.__bases__ == (getattr(widgets, name),)
    assert getattr(plugin_bridge, "_" + name) is getattr(widgets, name)
    assert cls.__doc__


@pytest.mark.parametrize(
    "name, sections",
    [
        ("Button", ["Button widget.", "Parameters", "description", "style", "Raises", "ValueError", "Example"]),
        ("Multiselect", ["Multi-select dropdown", "Parameters", "options", "value", "placeholder", "max_items", "width", "Example"]),
        ("Singleselect", ["Single-select dropdown", "Parameters", "options", "value", "placeholder", "width", "Example"]),
        ("Text", ["Text widget.", "on_submit", "Parameters", "description", "placeholder", "value", "width", "Example"]),
    ],
)
def test_documentation_for_plugin_authors(name, sections):
    doc = inspect.getdoc(getattr(plugins, name))
    positions = [doc.find(section) for section in sections]
    assert -1 not in positions and positions == sorted(positions)
    assert inspect.getdoc(plugins.CloseButton) == "Close button widget."


@pytest.mark.parametrize(
    "args, kwargs, classes, description",
    [
        (("primary",), {}, {"quivera-button-primary"}, ""),
        ((), {"description": "Go"}, {"quivera-button-secondary"}, "Go"),
        ((None,), {}, set(), ""),
    ],
)
def test_button_takes_its_style_by_position(args, kwargs, classes, description):
    button = plugins.Button(*args, **kwargs)
    assert set(button._dom_classes) & {"quivera-button-primary", "quivera-button-secondary"} == classes
    assert button.description == description


@pytest.mark.parametrize("style, error", [("fancy", ValueError), (3, TypeError)])
def test_button_refuses_other_styles(style, error):
    with pytest.raises(error) as caught:
        plugins.Button(style=style)
    if error is TypeError:
        assert "style" in str(caught.value)


def test_button_click_callback_receives_the_button():
    clicked = []
    button = plugins.Button(description="Go", on_click=clicked.append)
    button.click()
    assert clicked == [button]


def test_close_button_is_the_widget_as_it_is():
    assert isinstance(plugins.CloseButton(), widgets.CloseButton)
    assert "__init__" not in plugins.CloseButton.__dict__


def test_plain_multiselect():
    dropdown = plugins.Multiselect()
    assert (dropdown.options, dropdown.value, dropdown.placeholder) == ([], [], "")
    assert dropdown._dom_classes == ("quivera-overflow-visible",)


def test_multiselect_positional_arguments_in_order():
    dropdown = plugins.Multiselect([("A", 1), ("B", 2), ("C", 3)], [3, 1, 2], "Pick", 2, "md")
    assert (dropdown.value, dropdown.placeholder, dropdown.max_items) == ([3, 1], "Pick", 2)
    assert dropdown._dom_classes == ("quivera-overflow-visible", "pick-list-md")


def test_multiselect_value_of_unknown_values_selects_nothing():
    assert plugins.Multiselect(options=["a"], value=["z"]).value == []


def test_singleselect_defaults_and_value():
    assert (plugins.Singleselect().value, plugins.Singleselect().placeholder) == (None, "")
    assert plugins.Singleselect(["a", "b"], "b").value == "b"
    dropdown = plugins.Singleselect(["a", "b"], None, "Pick", "sm")
    assert (dropdown.placeholder, dropdown._dom_classes) == ("Pick", ("quivera-overflow-visible", "pick-list-sm"))


def test_further_keywords_reach_the_base():
    changes = []
    dropdown = plugins.Singleselect(options=["a", "b"], set_soft_value=True, on_change=changes.append)
    assert dropdown.value == "a"
    dropdown.value = "b"
    assert changes == [dropdown]


@pytest.mark.parametrize(
    "args, kwargs, label, placeholder, value",
    [
        ((), {}, "", "", ""),
        ((), {"description": None}, None, "", ""),
        (("Name", "Ada"), {}, "Name", "Name", "Ada"),
        ((), {"description": "Name", "placeholder": "Type"}, "Name", "Type", ""),
    ],
)
def test_text_description_placeholder_and_value(args, kwargs, label, placeholder, value):
    text = plugins.Text(*args, **kwargs)
    assert (text._input.placeholder, text.value) == (placeholder, value)
    if label is None:
        assert text.children == (text._input,)
    else:
        assert len(text.children) == 2 and text.description == label


def test_text_width_and_submit():
    submitted = []
    text = plugins.Text("Name", "Ada", None, "md", on_submit=submitted.append)
    assert "quivera-width-md" in text._input._dom_classes
    text._input._handle_message_from_js(text._input, {"type": "on_press_enter"})
    assert submitted == [text._input] and submitted[0].value == "Ada"


@pytest.mark.parametrize("name, count", [("Button", 1), ("Multiselect", 5), ("Singleselect", 4), ("Text", 4)])
def test_no_positional_argument_beyond_the_named_ones(name, count):
    with pytest.raises(TypeError):
        getattr(plugins, name)(*([None] * (count + 1)))
