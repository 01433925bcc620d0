import ipywidgets as widgets
import pytest
import traitlets

from quivera.widgets import ClickableWidget, FocusFrame, FocusPoint, Tab, UiThreadRelay

CONTAINERS = [(FocusFrame, "quivera-focusframe"), (ClickableWidget, "quivera-clickable")]


@pytest.mark.parametrize("cls, css_class", CONTAINERS)
def test_container_children_by_position_or_keyword(cls, css_class):
    a, b = widgets.Label("a"), widgets.Label("b")
    assert cls().children == ()
    assert cls([a, b]).children == cls(children=[a, b]).children == (a, b)
    box = cls([a], layout=widgets.Layout(width="20px"))
    assert box.layout.width == "20px"
    assert box._dom_classes == (css_class,)


@pytest.mark.parametrize("cls", [FocusFrame, ClickableWidget, UiThreadRelay])
def test_container_refuses_what_box_refuses(cls):
    with pytest.raises(TypeError):
        cls([], [])
    with pytest.raises(traitlets.TraitError):
        cls(["not a widget"])


def test_frame_keeps_its_class_when_children_change():
    frame = FocusFrame([widgets.Label("old")])
    outer = widgets.VBox([frame])
    new = widgets.Label("new")
    frame.children = [new]
    assert frame.children == (new,) and outer.children == (frame,)
    assert frame._dom_classes == ("quivera-focusframe",)


@pytest.mark.parametrize(
    "args, kwargs, title, closable",
    [((), {}, "", True), (("Data", False), {}, "Data", False), ((), {"title": "Data", "closable": False}, "Data", False)],
)
def test_tab_construction(args, kwargs, title, closable):
    tab = Tab(*args, **kwargs)
    assert (tab.title, tab.closable) == (title, closable)
    assert tab._dom_classes == ("quivera-tab",)


@pytest.mark.parametrize(
    "args, kwargs, error",
    [(("a", True, "third"), {}, TypeError), ((None,), {}, traitlets.TraitError), ((), {"closable": None}, traitlets.TraitError)],
)
def test_tab_argument_errors(args, kwargs, error):
    with pytest.raises(error):
        Tab(*args, **kwargs)


def test_tab_title_change_reaches_the_browser_as_a_trait_change(messages_to_browser):
    tab = Tab("Data")
    sent = messages_to_browser(tab)
    tab.title = "Summary"
    assert sent == [] and sent.updates == [{"title": "Summary"}]


def test_focus_point_sends_focus(messages_to_browser):
    point = FocusPoint()
    sent = messages_to_browser(point)
    assert point.focus() is None
    assert sent == [({"type": "focus"}, None)]
    with pytest.raises(TypeError):
        FocusPoint(1)
