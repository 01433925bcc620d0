import sys
import types

import ipywidgets as widgets
import pandas as pd
import pytest

import quivera.helper
from quivera.lookwise.base import catch_empty_df, embeddable_plain_blocking, user_exposed_function

EMPTY_NOTICE = "This component is not available because the dataframe contains 0 rows."


class Keeper:
    def __init__(self, df):
        self.df = df

    def get_current_df(self):
        return self.df


class Tabs:
    def __init__(self, frame_keeper):
        self.frame_keeper = frame_keeper
        self.tabs = []

    def add_tab(self, view, closable=True):
        self.tabs.append((view, closable))


class TabView:
    def __init__(self, **kwargs):
        self.kwargs = kwargs


@pytest.fixture
def stand_ins(monkeypatch):
    """Stand-ins for the frame keeper, tab bar and tab view, recorded as built."""
    keeper_module = types.ModuleType("quivera.frame_keeper")
    keeper_module.FrameKeeper = Keeper
    viz = types.ModuleType("quivera.viz")
    viz.EmbeddableToTabviewable = TabView
    monkeypatch.setitem(sys.modules, "quivera.frame_keeper", keeper_module)
    monkeypatch.setitem(sys.modules, "quivera.viz", viz)
    monkeypatch.setattr(quivera.helper, "TabSection", Tabs, raising=False)


def make_vadezud(calls):
    @user_exposed_function
    @catch_empty_df
    @embeddable_plain_blocking
    def vadezud(df, **kwargs):
        """A glimpse of all columns."""
        calls.append(kwargs)
        return widgets.HTML("glimpse")

    return vadezud


FRAME = pd.DataFrame({"a": [1, 2]})


def test_the_stack_keeps_name_and_doc():
    from quivera.lookwise.base import log_function

    for layer in (make_vadezud([]), log_function(make_vadezud([]))):
        assert (layer.__name__, layer.__doc__) == ("vadezud", "A glimpse of all columns.")


def test_a_notebook_call_opens_the_component_in_a_fixed_tab(stand_ins):
    calls = []
    tabs = make_vadezud(calls)(FRAME)
    assert isinstance(tabs, Tabs) and isinstance(tabs.frame_keeper, Keeper)
    (view, closable), = tabs.tabs
    assert closable is False
    assert view.kwargs["title"] == "vadezud"
    assert view.kwargs["frame_keeper"] is tabs.frame_keeper and view.kwargs["parent_tabs"] is tabs
    assert [w.value for w in view.kwargs["embeddable"].children] == ["glimpse"]
    assert calls == [{"frame_keeper": tabs.frame_keeper, "parent_tabs": tabs}]


def test_a_call_with_both_keywords_returns_the_bare_component(stand_ins):
    keeper, tabs = Keeper(FRAME), Tabs(None)
    component = make_vadezud([])(FRAME, frame_keeper=keeper, parent_tabs=tabs)
    assert [w.value for w in component.children] == ["glimpse"] and tabs.tabs == []


def test_a_frame_keeper_alone_gets_a_new_tab_bar(stand_ins):
    keeper = Keeper(FRAME)
    tabs = make_vadezud([])(df=FRAME, frame_keeper=keeper)
    assert tabs.frame_keeper is keeper and len(tabs.tabs) == 1


def test_tab_bar_alone_gets_a_new_frame_keeper_and_no_tab(stand_ins):
    calls, tabs = [], Tabs(None)
    make_vadezud(calls)(FRAME, parent_tabs=tabs)
    assert isinstance(calls[0]["frame_keeper"], Keeper) and calls[0]["frame_keeper"].df is FRAME
    assert tabs.tabs == []


def test_an_empty_frame_shows_the_notice_in_the_tab_without_calling_the_function(stand_ins):
    calls = []
    tabs = make_vadezud(calls)(FRAME.iloc[:0])
    (view, _), = tabs.tabs
    assert view.kwargs["embeddable"].value == EMPTY_NOTICE and calls == []


@pytest.mark.parametrize(
    "keeper_frame, shows_notice",
    [
        (pd.DataFrame({"a": []}), True),
        (pd.DataFrame(index=[0, 1]), False),  # rows without columns are not empty
        (FRAME, False),
    ],
)
def test_catch_empty_df_counts_the_rows_of_the_current_frame(keeper_frame, shows_notice):
    guarded = catch_empty_df(lambda df, **kwargs: "component")
    result = guarded(FRAME.iloc[:0] if not shows_notice else FRAME, frame_keeper=Keeper(keeper_frame))
    if shows_notice:
        assert isinstance(result, widgets.HTML) and result.value == EMPTY_NOTICE
    else:
        assert result == "component"


@pytest.mark.parametrize("keywords", [{}, {"frame_keeper": None}])
def test_catch_empty_df_without_a_frame_keeper_calls_through(keywords):
    assert catch_empty_df(lambda df, **kwargs: "component")(FRAME.iloc[:0], **keywords) == "component"


def test_without_the_tab_view_module_a_notebook_call_fails_with_an_import_error(monkeypatch, stand_ins):
    monkeypatch.setitem(sys.modules, "quivera.viz", types.ModuleType("quivera.viz"))
    with pytest.raises(ImportError):
        make_vadezud([])(FRAME)


@pytest.mark.parametrize("rows, shows_notice", [(0, True), (2, False)])
def test_catch_empty_df_reads_a_real_frame_keeper(rows, shows_notice):
    from quivera.frame_keeper import FrameKeeper

    frame = pd.DataFrame({"a": range(rows)})
    keeper = FrameKeeper(frame, symbols={"frame": frame})
    result = catch_empty_df(lambda df, **kwargs: "component")(frame, frame_keeper=keeper)
    assert (getattr(result, "value", None) == EMPTY_NOTICE) is shows_notice
