import ipywidgets as widgets
import pytest

from quivera.widgets import BackButton, BaseButton, Button, CloseButton, GlyphButton

from widget_messages import Recorder, click_from_browser

CLOSE_PATH = (
    "M-160.4 434.2l-37.2-37.2 37.1-37.1-7-7-37.1 37.1-37.1-37.1-7 7 37.1 37.1-37.2 37.2 7.1 7 "
    "37.1-37.2 37.2 37.2"
)
BACK_PATH = "M30.83 32.67l-9.17-9.17 9.17-9.17L28 11.5l-12 12 12 12z"


@pytest.mark.parametrize(
    "args, kwargs, classes",
    [
        ((), {}, ("quivera-button-secondary",)),
        ((), {"icon": "undo"}, ("quivera-icon-button", "quivera-button-secondary")),
        ((), {"description": "Undo last step", "icon": "undo"}, ("quivera-button-secondary",)),
        (("Execute",), {"style": "primary"}, ("quivera-button-primary",)),
        ((), {"style": None}, ()),
        ((), {"icon": "undo", "style": None}, ("quivera-icon-button",)),
        ((), {"css_classes": ["a", "b"], "style": "primary"}, ("a", "b", "quivera-button-primary")),
        ((), {"css_classes": ["quivera-button-primary"], "style": "primary"}, ("quivera-button-primary",)),
        ((), {"css_classes": ("x",), "icon": "refresh"}, ("x", "quivera-icon-button", "quivera-button-secondary")),
    ],
)
def test_button_css_classes_in_order(args, kwargs, classes):
    assert Button(*args, **kwargs)._dom_classes == classes


def test_button_label_icon_and_untouched_style_trait():
    button = Button("Execute", "play", "primary")
    assert (button.description, button.icon) == ("Execute", "play")
    # our `style` is a look; ipywidgets' button style keeps its default
    assert isinstance(button.style, widgets.ButtonStyle)
    assert button.style.button_color is None


@pytest.mark.parametrize("style", ["warning", "", "Primary", "SECONDARY"])
def test_unknown_style_is_refused(style):
    with pytest.raises(ValueError) as caught:
        Button(style=style)
    assert str(caught.value) == "The 'style' argument has to be one of ['primary', 'secondary']"


class Text(str):
    pass


@pytest.mark.parametrize(
    "kwargs, argument, given",
    [
        ({"description": 5}, "description", "int"),
        ({"icon": ["undo"]}, "icon", "list"),
        ({"style": 1.5}, "style", "float"),
        ({"description": Text("x")}, "description", "Text"),
        ({"description": 5, "style": 3}, "description", "int"),  # first failing argument wins
    ],
)
def test_button_argument_types(kwargs, argument, given):
    with pytest.raises(TypeError) as caught:
        Button(**kwargs)
    message = str(caught.value)
    assert argument in message and "str" in message and given in message


def test_button_refuses_a_fourth_positional_argument():
    with pytest.raises(TypeError):
        Button("Go", "", "primary", print)


@pytest.mark.parametrize("cls", [BaseButton, Button, CloseButton, BackButton])
def test_click_callback_given_at_construction_runs_once_per_click_and_can_be_removed(cls):
    clicked = Recorder()
    button = cls(on_click=clicked)
    click_from_browser(button)
    assert clicked.calls == [button]
    button.on_click(clicked, remove=True)
    click_from_browser(button)
    assert clicked.calls == [button]


@pytest.mark.parametrize("kwargs", [{}, {"on_click": None}])
def test_base_button_without_callback_runs_nothing(kwargs):
    button = BaseButton(**kwargs)
    assert button._click_handlers.callbacks == []
    click_from_browser(button)


def test_base_button_takes_callback_and_classes_by_position_and_passes_style_on():
    clicked = Recorder()
    button = BaseButton(clicked, ["one", "two", "one"], description="Go", style={"button_color": "red"})
    assert button._dom_classes == ("one", "two")
    assert button.style.button_color == "red"
    button.click()
    assert clicked.calls == [button]
    with pytest.raises(TypeError):
        BaseButton(None, [], "third")


def test_two_callbacks_both_run_with_the_button():
    first, second = Recorder(), Recorder()
    button = Button("Go", on_click=first)
    button.on_click(second)
    click_from_browser(button)
    assert first.calls == second.calls == [button]


@pytest.mark.parametrize(
    "cls, svg_size, view_box, path, classes",
    [
        (GlyphButton, "12", "", "", ()),
        (CloseButton, "12", "-255 340 100 100", CLOSE_PATH, ("quivera-glyph-button", "quivera-close-button-cypress-id")),
        (BackButton, "20", "0 -8 48 48", BACK_PATH, ("quivera-glyph-button",)),
    ],
)
def test_glyph_buttons_drawing_data(cls, svg_size, view_box, path, classes):
    button = cls()
    assert (button.svg_size, button.view_box, button.path) == (svg_size, view_box, path)
    assert button.description == ""
    assert button._dom_classes == classes


@pytest.mark.parametrize("cls, name", [(CloseButton, "Close"), (BackButton, "Back")])
def test_glyph_buttons_are_named_by_their_tooltip_unless_the_caller_names_them(cls, name):
    # The browser side names an unlabelled button by its tooltip (aria-label).
    assert cls().tooltip == name
    assert cls(tooltip="Close the dialog").tooltip == "Close the dialog"


def test_glyph_button_takes_its_traits_by_keyword():
    assert GlyphButton(svg_size="20").svg_size == "20"
    assert GlyphButton(svg_size="20").view_box == ""
    assert GlyphButton.svg_size.help == "Size of the svg in pixes. e.g. '12'"
    with pytest.raises(TypeError):
        GlyphButton("20")


@pytest.mark.parametrize(
    "cls, keyword, value",
    [
        (CloseButton, "css_classes", ["quivera-glyph-button"]),
        (CloseButton, "path", "M0 0"),
        (BackButton, "svg_size", "12"),
        (BackButton, "view_box", "0 0 1 1"),
    ],
)
def test_fixed_glyph_keywords_cannot_be_repeated(cls, keyword, value):
    with pytest.raises(TypeError, match=keyword):
        cls(**{keyword: value})


def test_close_buttons_have_separate_class_lists():
    first, second = CloseButton(), CloseButton()
    first.add_class("extra")
    assert "extra" not in second._dom_classes


def test_glyph_button_passes_button_keywords_through():
    button = BackButton(description="Back", disabled=True)
    assert (button.description, button.disabled) == ("Back", True)
