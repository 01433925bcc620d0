import sys
import types

import ipywidgets as widgets
import pandas as pd
import pytest

from frame_keeper_doubles import FakeRadozava, run_step
from quivera.frame_keeper import FrameKeeper
import quivera.helper.utils as helper_utils

NOTHING = "Currently, there is nothing to show. Please add some transformations"
NORMALIZED = "<b>Automatic dataframe normalization:</b>"
MANUAL = "<b>Manual user transformations:</b>"


class StandInButton(widgets.Button):
    """The package button's interface, for while quivera.widgets is not built."""

    def __init__(self, description="", icon="", style="secondary", css_classes=(), on_click=None, **kwargs):
        super().__init__(description=description, icon=icon, **kwargs)
        self.quivera_style = style
        self.handlers = []

    def on_click(self, callback, remove=False):
        self.handlers.append(callback)
        super().on_click(callback, remove)


@pytest.fixture(autouse=True)
def button_module(monkeypatch):
    try:
        from quivera.widgets import Button  # noqa: F401
    except ImportError:
        monkeypatch.setitem(sys.modules, "quivera.widgets", types.SimpleNamespace(Button=StandInButton))


def content(widget):
    if isinstance(widget, widgets.HTML):
        return widget.value
    return [child.value if isinstance(child, widgets.HTML) else ("button", child.description, child.icon)
            for child in widget.children]


def keeper_on(df):
    return FrameKeeper(df, {"df": df})


EDIT = ("button", "Edit last step", "pencil")
PLAIN = pd.DataFrame({"a": [1]})
ALL_FIVE = pd.Series([5, 6], index=pd.MultiIndex.from_tuples([(1, "x"), (2, "y")], names=[12, "12"]), name=(1, 2))


@pytest.mark.parametrize(
    "start, steps, expected",
    [
        (PLAIN, [], NOTHING),
        (pd.DataFrame([[1, 2]]), [], [NORMALIZED, "Normalize column names via converting them into strings"]),
        (PLAIN, ["first", "second"], ["first", "second", EDIT]),
        (pd.DataFrame({"a": [1]}).rename_axis("i"), ["first"],
         [NORMALIZED, "Normalize row index via reset", MANUAL, "first", EDIT]),
        (ALL_FIVE, [], [NORMALIZED, "Normalize series via converting to dataframe",
                        "Normalize columns via flattening multi-index columns", "Normalize row index via reset",
                        "Normalize column names via converting them into strings",
                        "Normalize column names via renaming duplicate names"]),
    ],
    ids=["nothing", "normalised start", "steps", "normalised start and steps", "all five notes"],
)
def test_render_steps(start, steps, expected):
    keeper = keeper_on(start)
    for description in steps:
        run_step(keeper, "DF_NEW = DF_OLD", "df2", description=description)
    assert content(keeper.render_steps()) == expected


def test_descriptions_with_notes_and_released_frames_are_listed_unchanged(undo_levels):
    undo_levels(1)
    keeper = keeper_on(PLAIN)
    run_step(keeper, "DF_NEW = DF_OLD['a']", "s1", description="<b>one</b>")
    run_step(keeper, "DF_NEW = DF_OLD", "s2", description="two")
    run_step(keeper, "DF_NEW = DF_OLD", "s3", description="three")
    assert keeper.transformations[0].result["result_df"] is None
    assert content(keeper.render_steps()) == [
        "<b>one</b> and, afterwards, normalized dataframe", "two", "three", EDIT]


@pytest.mark.parametrize("levels, undos", [(0, 0), (1, 1)])
def test_no_edit_button_while_undo_is_not_offered(undo_levels, levels, undos):
    undo_levels(levels)
    keeper = keeper_on(PLAIN)
    for name in ["s1", "s2"]:
        run_step(keeper, "DF_NEW = DF_OLD", name, description=name)
    for _ in range(undos):
        keeper.undo()
    listed = ["s1", "s2"][: 2 - undos]
    assert content(keeper.render_steps()) == listed  # undone steps are not listed


def test_edit_button_logs_then_opens_the_step_that_is_last_at_click_time(monkeypatch):
    calls = []
    monkeypatch.setattr(helper_utils, "log_action", lambda *args: calls.append(args))
    keeper = keeper_on(PLAIN)
    radozava = FakeRadozava(keeper)
    run_step(keeper, "DF_NEW = DF_OLD", "s1")
    button = keeper.render_steps().children[-1]
    later = run_step(keeper, "DF_NEW = DF_OLD", "s2")
    later.add_to = lambda outlet: calls.append(("add_to", outlet))
    button.click()
    assert calls == [("general", "HistoryView", "click edit last transformation button"),
                     ("add_to", radozava.side_window_outlet)]


def test_edit_click_with_no_steps_left_does_nothing():
    keeper = keeper_on(PLAIN)
    FakeRadozava(keeper)
    step = run_step(keeper, "DF_NEW = DF_OLD", "s1")
    button = keeper.render_steps().children[-1]
    keeper.undo()
    button.click()
    keeper._open_edit_last_transformation()
    assert step.outlets == []
