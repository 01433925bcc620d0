"""The exploration tab: the overview lands when it is the latest render and
the tab still shows its loading box; without the explore suite it says so."""
import sys
import types

import ipywidgets as widgets
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.views import FrameChartView


@pytest.fixture
def calls(monkeypatch):
    made = []

    def plot(df, frame_keeper=None, parent_tabs=None, preview_columns_selection=None):
        made.append((df, preview_columns_selection))
        return widgets.HTML(f"overview of {len(df)} rows")

    module = types.ModuleType("quivera.lookwise.explore_suite")
    module.plot = plot
    monkeypatch.setitem(sys.modules, "quivera.lookwise.explore_suite", module)
    return made


def opened(monkeypatch, synchronous=True):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", synchronous)
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, symbols={"df": df}, df_name="df")
    tabs = TabSection(keeper)
    view = FrameChartView(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    return view


def body_text(view):
    return view.outlet.outlet.children[0].children[0].value


def test_the_overview_replaces_the_loading_box(monkeypatch, calls):
    view = opened(monkeypatch)
    assert view.outlet.tab.title == "Exploration"
    assert body_text(view) == "overview of 3 rows" and len(calls) == 1


def test_late_overviews_are_dropped(monkeypatch, calls):
    import quivera.lookwise.base as base

    monkeypatch.setattr(base, "execute_asynchronously", lambda *args: None)  # overviews built by hand below
    view = opened(monkeypatch)
    first_loading = view._loading_box
    view.render()
    view.show_plot(view._render_id - 1, first_loading)  # an older render
    assert calls == [] and "Loading" in view.outlet.outlet.children[0].children[0].children[0].value
    body = view.outlet.outlet
    body.children = (widgets.VBox([widgets.HTML("another tab")]),)  # the body given to another tab
    view.show_plot(view._render_id, view._loading_box)
    assert body.children[0].children[0].value == "another tab"


def test_without_the_explore_suite_the_tab_says_so(monkeypatch):
    monkeypatch.setitem(sys.modules, "quivera.lookwise.explore_suite", None)
    view = opened(monkeypatch)
    assert "explore suite" in body_text(view)
