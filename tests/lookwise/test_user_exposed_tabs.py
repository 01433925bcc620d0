"""A user-level analysis function opened from the notebook, with the real frame
keeper and tab bar; the tab view of the analysis package is stood in for by a
small TabViewable until that package exists."""

import sys
import types

import ipywidgets as widgets
import pandas as pd
import pytest

from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection, TabViewable
from quivera.lookwise.base import catch_empty_df, embeddable_plain_blocking, user_exposed_function


class EmbeddableTab(TabViewable):
    def __init__(self, title, embeddable, **kwargs):
        super().__init__(**kwargs)
        self.title = title
        self.embeddable = embeddable

    def render(self):
        self.set_title(self.title)
        self.set_content(self.embeddable)


@pytest.fixture
def notebook(monkeypatch):
    frame = pd.DataFrame({"a": [1, 2, 3]})
    namespace = {"frame": frame}
    user_symbols = types.ModuleType("quivera.setup.user_symbols")
    user_symbols.get_user_symbols = lambda: namespace
    viz = types.ModuleType("quivera.viz")
    viz.EmbeddableToTabviewable = EmbeddableTab
    monkeypatch.setitem(sys.modules, "quivera.setup.user_symbols", user_symbols)
    monkeypatch.setitem(sys.modules, "quivera.viz", viz)
    return frame


@user_exposed_function
@catch_empty_df
@embeddable_plain_blocking
def patterns(df, **kwargs):
    return widgets.HTML(f"{len(df)} rows")


def tab_content(window):
    """The widgets the tab's view shows."""
    return window.outlet.children[0].children


def test_a_notebook_call_returns_a_tab_bar_with_one_fixed_tab(notebook):
    section = patterns(notebook)
    assert isinstance(section, TabSection) and isinstance(section.frame_keeper, FrameKeeper)
    assert section.frame_keeper.tab_section is section
    (window,) = section.tab_windows
    assert (window.tab.title, window.tab.closable) == ("patterns", False)
    assert section.active_window is window
    (component,) = tab_content(window)
    assert [w.value for w in component.children] == ["3 rows"]


def test_an_empty_current_frame_puts_the_notice_in_the_tab(notebook):
    empty = notebook.iloc[:0]
    keeper = FrameKeeper(empty, symbols={"empty": empty})
    section = patterns(notebook, frame_keeper=keeper)
    assert keeper.tab_section is section
    (window,) = section.tab_windows
    (notice,) = tab_content(window)
    assert notice.value == "This component is not available because the dataframe contains 0 rows."
