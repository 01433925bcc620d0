import ipywidgets as widgets
import pytest

import quivera
from quivera import widgets as qw

REGISTERED = [
    (qw.Tab, "QuvTabView", "QuvTabModel"),
    (qw.BaseButton, "ButtonView", "ButtonModel"),
    (qw.GlyphButton, "GlyphButtonView", "GlyphButtonModel"),
    (qw.BaseClipboardButton, "QuvClipboardButtonView", "QuvClipboardButtonModel"),
    (qw.FocusFrame, "QuvFocusFrameView", "QuvFocusFrameModel"),
    (qw.VadezudRow, "QuvVadezudRowView", "QuvVadezudRowModel"),
    (qw.VadezudHeader, "QuvVadezudHeaderView", "QuvVadezudHeaderModel"),
    (qw.UiThreadRelay, "QuvUiThreadRelayView", "QuvUiThreadRelayModel"),
    (qw.ClickableWidget, "QuvClickableView", "QuvClickableModel"),
    (qw.FocusPoint, "QuvFocusPointView", "QuvFocusPointModel"),
    (qw.IntSlider, "QuvIntSliderView", "QuvIntSliderModel"),
    (qw.FloatSlider, "QuvFloatSliderView", "QuvFloatSliderModel"),
    (qw.FolderList, "QuvFolderListView", "QuvFolderListModel"),
    (qw.LiveFigure, "QuvLiveFigureView", "QuvLiveFigureModel"),
]

# Unregistered subclasses and the registered class whose view draws them.
INHERITED = [
    (qw.Button, qw.BaseButton),
    (qw.CloseButton, qw.GlyphButton),
    (qw.BackButton, qw.GlyphButton),
    (qw.ClipboardButton, qw.BaseClipboardButton),
]

IDENTITY = ["_view_name", "_model_name", "_view_module", "_model_module", "_view_module_version", "_model_module_version"]


@pytest.mark.parametrize("cls, view, model", REGISTERED, ids=lambda v: getattr(v, "__name__", v))
def test_registered_class_names_its_view_in_the_quivera_module(cls, view, model):
    widget = cls()
    assert (widget._view_name, widget._model_name) == (view, model)
    assert (widget._view_module, widget._model_module) == ("quivera", "quivera")
    assert widget._view_module_version == widget._model_module_version == quivera.__widgets_version__
    # the class sets all six itself, in order, synced
    own = [name for name in cls.__dict__ if name in IDENTITY]
    assert own == IDENTITY
    assert all(cls.class_traits()[name].metadata.get("sync") for name in IDENTITY)


@pytest.mark.parametrize("cls, base", INHERITED, ids=lambda v: v.__name__)
def test_unregistered_subclass_is_drawn_by_its_base_view(cls, base):
    widget = cls()
    assert (widget._view_name, widget._model_name) == (base._view_name.default_value, base._model_name.default_value)
    assert not any(name in cls.__dict__ for name in IDENTITY)


def test_python_subclass_of_a_widget_keeps_the_view_of_its_base():
    class Shout(qw.Button):
        pass

    class Framed(qw.FocusFrame):
        pass

    assert Shout()._view_name == "ButtonView"
    assert Framed()._view_name == "QuvFocusFrameView"


def test_registered_classes_are_known_to_ipywidgets():
    registry = widgets.widgets.widget._registry
    version = quivera.__widgets_version__
    for cls, view, model in REGISTERED:
        if cls is qw.BaseButton:
            continue  # the class-layer demo registers a button under the same names
        assert registry.get("quivera", version, model, "quivera", version, view) is cls
