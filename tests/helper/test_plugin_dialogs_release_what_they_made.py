"""A plugin's dialog closes with it everything its code made: the widgets of
a view it built as a part of its form, those a plain function built on a
thread the dialog started (also after the dialog closed), and all of it
while another library holds the widget module's construction hook. Widgets
the plugin keeps across dialogs (cached lazily at module level, made inside
`shared`) stay open, and a reopened dialog shows them again."""
import importlib
import sys
import threading
import time

import ipywidgets as widgets
import pandas as pd
import pytest
from ipywidgets.widgets import widget as widget_registry
from picker_driving import choose_in_browser
from view_doubles import widget_tree

import quivera._runtime_flags as flags
from quivera.radozava import show

MODULE = "plugin_with_parts"

PACKAGE_SOURCE = '''
import functools
import threading

import ipywidgets as widgets
from quivera.plugins import TransformationPlugin, shared
from quivera.transformations import RowFilterStep

GO = threading.Event()


@functools.cache
@shared
def mode_picker():
    return widgets.Dropdown(options=["fast", "exact"], description="Mode")


@functools.lru_cache(maxsize=None)
@shared
def unit_picker():
    return widgets.Dropdown(options=["m", "km"], description="Unit")


_PICKERS = {}


def scale_picker():
    if "scale" not in _PICKERS:
        with shared():
            _PICKERS["scale"] = widgets.FloatSlider(description="Scale")
    return _PICKERS["scale"]


def fill_preview(box, rows):
    GO.wait(10)
    box.children = [widgets.HBox([widgets.Label(str(row)), widgets.IntText(row)]) for row in rows]


class Copy(TransformationPlugin):
    def get_code(self):
        return "DF_NEW = DF_OLD.copy()"

    def get_description(self):
        return "Copy"


class CachedSettings(Copy):
    name = "Cached settings"

    def render(self):
        self.set_title(self.name)
        self.set_content(mode_picker(), unit_picker(), scale_picker(), widgets.HTML("made by the dialog"))


class FilterInside(Copy):
    name = "Filter inside"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.inner = RowFilterStep(frame_keeper=self.frame_keeper)

    def render(self):
        self.set_title(self.name)
        self.set_content(self.inner.condition_section, self.rename_df_group)


class PreviewOnAThread(Copy):
    name = "Preview on a thread"

    def render(self):
        self.preview = widgets.VBox()
        self.worker = threading.Thread(target=fill_preview, args=(self.preview, range(4)))
        self.worker.start()
        self.set_title(self.name)
        self.set_content(self.preview)
'''


@pytest.fixture
def plugin(tmp_path, monkeypatch):
    """The plugin's package, imported by the notebook; afterwards it is gone
    again with its widgets, so that later tests see no plugin."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    (tmp_path / f"{MODULE}.py").write_text(PACKAGE_SOURCE)
    monkeypatch.syspath_prepend(str(tmp_path))
    before = set(widget_registry._instances)
    yield importlib.import_module(MODULE)
    module = sys.modules.pop(MODULE)
    module.GO.set()
    for model_id in set(widget_registry._instances) - before:
        widget_registry._instances[model_id].close()


@pytest.fixture
def interface(plugin):
    df = pd.DataFrame({"price": [1.0, 2.0, 3.0], "name": ["a", "b", "c"]})
    return show(df, symbols={"df": df}).children[1].frame_keeper.radozava


def open_dialog(radozava, label):
    before = set(widget_registry._instances)
    choose_in_browser(radozava.search, label)
    return radozava.side_window_outlet._last_viewable, before


def close_with_the_cross(radozava):
    radozava.side_window_outlet._header_row.children[-1].click()


def left_open(radozava, before):
    """The widgets made since `before` that are still open, but the header the
    hidden side window keeps until it is drawn again (the window's own)."""
    header = set()
    for widget in widget_tree(radozava.side_window_outlet._header_row):
        header |= {widget, widget.layout, getattr(widget, "style", None)}
    return [widget for model_id, widget in list(widget_registry._instances.items())
            if model_id not in before and widget not in header]


def test_widgets_a_plugin_caches_across_dialogs_stay_open_and_show_again(plugin, interface):
    shared = [plugin.mode_picker(), plugin.unit_picker(), plugin.scale_picker()]
    for _ in range(2):
        dialog, _ = open_dialog(interface, "Cached settings")
        note = dialog._content_boxes[-1].children[3]
        assert all(widget in widget_tree(dialog.outlet) for widget in shared)
        close_with_the_cross(interface)
        assert note.comm is None
        assert [widget for widget in shared if widget.comm is None] == []
    assert [plugin.mode_picker(), plugin.unit_picker(), plugin.scale_picker()] == shared


def test_a_cached_widget_first_made_inside_the_dialog_is_still_shared(plugin, interface):
    plugin.mode_picker.cache_clear()
    plugin._PICKERS.clear()
    dialog, _ = open_dialog(interface, "Cached settings")
    made_in_dialog = [plugin.mode_picker(), plugin.scale_picker()]
    close_with_the_cross(interface)
    assert [widget for widget in made_in_dialog if widget.comm is None] == []
    reopened, _ = open_dialog(interface, "Cached settings")
    assert [widget for widget in widget_tree(reopened.outlet) if widget.comm is None] == []


def test_a_view_built_as_a_part_of_the_dialog_closes_with_it(plugin, interface):
    dialog, before = open_dialog(interface, "Filter inside")
    row = dialog.inner.condition_section.get_selectors()[0]
    choose_in_browser(row.column_dropdown, "name")
    inner_widgets = widget_tree(dialog.inner.condition_section)
    close_with_the_cross(interface)
    assert [widget for widget in inner_widgets if widget.comm is not None] == []
    assert left_open(interface, before) == []


@pytest.mark.parametrize("thread_ends", ["before the dialog closes", "after the dialog closed"])
def test_what_a_thread_of_the_dialog_builds_closes_with_it(plugin, interface, thread_ends):
    dialog, before = open_dialog(interface, "Preview on a thread")
    if thread_ends == "before the dialog closes":
        plugin.GO.set()
        dialog.worker.join()
        assert len(dialog.preview.children) == 4
    close_with_the_cross(interface)
    plugin.GO.set()
    dialog.worker.join()
    assert left_open(interface, before) == []


class AnotherLibrary:
    """A library that takes the widget module's construction hook for itself
    after quivera loaded, without calling the one it found."""

    def __init__(self):
        self.seen = []
        self.listening = True

    def hook(self, widget):
        if self.listening:
            self.seen.append(widget)


@pytest.fixture
def another_library():
    library = AnotherLibrary()
    saved = widgets.Widget._widget_construction_callback
    widgets.Widget.on_widget_constructed(library.hook)
    yield library
    widgets.Widget._widget_construction_callback = saved
    library.listening = False
    library.seen.clear()


def test_a_dialog_closes_what_it_made_while_another_library_holds_the_hook(interface, another_library):
    dialog, before = open_dialog(interface, "Filter")
    made = {id(widget) for model_id, widget in widget_registry._instances.items() if model_id not in before}
    assert made and made <= {id(widget) for widget in another_library.seen}  # its hook still runs
    close_with_the_cross(interface)
    assert left_open(interface, before) == []
