"""A plugin's dialog shows a widget its package keeps at module level (a
settings dropdown). Dropping the dialog closes the widgets the dialog made,
in its constructor and in its callbacks, and never the package's: reopened,
the dialog shows the same, still open, dropdown. The package is imported
either by the notebook or while the search box loads installed plugins."""
import gc
import importlib
import importlib.metadata
import sys
import time

import ipywidgets as widgets
import pytest
from ipywidgets.widgets import widget as widget_registry
from frame_keeper_doubles import run_step
from picker_driving import choose_in_browser
from view_doubles import widget_tree

import quivera._runtime_flags as flags
import quivera.plugins.plugin_bases as plugin_bases
from quivera.radozava import show

import pandas as pd

MODULE = "settings_plugin_package"
LABEL = "Package settings"
VIEW_LABEL = "Package settings tab"

PACKAGE_SOURCE = f'''
import ipywidgets as widgets
from quivera.plugins import TransformationPlugin, ViewPlugin

SETTINGS = widgets.Dropdown(options=["fast", "exact"], description="Mode")


class SettingsView(ViewPlugin):
    name = "{VIEW_LABEL}"
    description = "shows the package's settings as the whole tab"

    def render(self):
        self.outlet.set_content(SETTINGS)


class SettingsStep(TransformationPlugin):
    name = "{LABEL}"
    description = "copies the frame in the package's mode"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.note = widgets.HTML("made by the dialog")
        self.details = widgets.VBox()
        self.more = widgets.Button(description="More")
        self.more.on_click(self._show_more)

    def _show_more(self, button):
        self.details.children = [widgets.HTML("made by a callback")]

    def render(self):
        self.set_title("{LABEL}")
        self.set_content(SETTINGS, self.note, self.more, self.details)

    def get_code(self):
        return "DF_NEW = DF_OLD.copy()"

    def get_description(self):
        return "Copy"
'''


class EntryPoint:
    name = MODULE

    def load(self):
        return importlib.import_module(MODULE)


@pytest.fixture
def package(tmp_path, monkeypatch, undo_levels):
    """The plugin's package on the path, not yet imported; afterwards it is
    gone again, with its dropdown, so that later tests see no plugin."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    undo_levels(1)
    (tmp_path / f"{MODULE}.py").write_text(PACKAGE_SOURCE)
    monkeypatch.syspath_prepend(str(tmp_path))
    before = set(widget_registry._instances)
    yield
    sys.modules.pop(MODULE, None)
    for model_id in set(widget_registry._instances) - before:
        widget_registry._instances[model_id].close()
    gc.collect()


def import_in_the_notebook(monkeypatch):
    importlib.import_module(MODULE)


def import_from_the_search_box(monkeypatch):
    """As an installed package: the search box loads it while the interface renders."""
    monkeypatch.setattr(plugin_bases, "_entry_points_loaded", False)
    monkeypatch.setattr(importlib.metadata, "entry_points", lambda group: [EntryPoint()])


def close_with_the_cross(radozava, dialog):
    radozava.side_window_outlet._header_row.children[-1].click()


def open_another_dialog(radozava, dialog):
    choose_in_browser(radozava.search, "Add Python Code")


def execute_beyond_the_undo_depth(radozava, dialog):
    dialog.execute()
    for _ in range(2):
        run_step(radozava.frame_keeper, "df2 = DF_OLD.copy()")
    assert not hasattr(dialog, "note")  # its form is gone: it can never be edited again


@pytest.mark.parametrize("load", [import_in_the_notebook, import_from_the_search_box])
@pytest.mark.parametrize("drop", [close_with_the_cross, open_another_dialog, execute_beyond_the_undo_depth])
def test_a_dropped_plugin_dialog_leaves_its_packages_widget_open(package, monkeypatch, load, drop):
    load(monkeypatch)
    df = pd.DataFrame({"a": [1, 2, 3]})
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    run_step(radozava.frame_keeper, "df2 = DF_OLD.copy()")
    settings = sys.modules[MODULE].SETTINGS

    choose_in_browser(radozava.search, LABEL)
    dialog = radozava.side_window_outlet._last_viewable
    dialog.more.click()
    made = [dialog.note, dialog.more, dialog.details, dialog.details.children[0], dialog.execute_button]
    assert settings in widget_tree(dialog._content_boxes[0])
    drop(radozava, dialog)

    assert settings.comm is not None and settings.layout.comm is not None
    assert [widget for widget in made if widget.comm is not None] == []
    choose_in_browser(radozava.search, LABEL)
    reopened = radozava.side_window_outlet._last_viewable
    assert reopened is not dialog
    shown = widget_tree(reopened.outlet)
    assert settings in shown and [widget for widget in shown if widget.comm is None] == []


def test_a_closed_plugin_tab_leaves_its_packages_widget_open(package, monkeypatch):
    import_in_the_notebook(monkeypatch)
    df = pd.DataFrame({"a": [1, 2, 3]})
    interface = show(df, symbols={"df": df}).children[1]
    radozava = interface.frame_keeper.radozava
    settings = sys.modules[MODULE].SETTINGS
    for _ in range(2):
        choose_in_browser(radozava.search, VIEW_LABEL)
        tab_window = interface.tab_windows[-1]
        assert tab_window.outlet.children[0] is settings
        tab_window.tab._handle_message_from_js(tab_window.tab, {"type": "on_close"}, None)
        assert tab_window not in interface.tab_windows
        assert settings.comm is not None
