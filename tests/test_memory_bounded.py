"""Memory stays bounded by the undo depth in the real interface: a user opens
a dialog from the search box, changes its form a few times (each change
rebuilds parts of it) and executes it, over and over. Only the frames that
undo can still reach stay alive, and no widget that a form replaced, nor any
widget of a released dialog, stays open (ipywidgets keeps every open widget,
and what it refers to, for as long as the kernel runs)."""
import gc
import time
import weakref

import numpy as np
import pandas as pd
import pytest
from ipywidgets.widgets import widget as widget_registry
from picker_driving import choose_in_browser

import quivera._runtime_flags as flags
from quivera import config
from quivera.radozava import show
from quivera.transformations import TypeCastStep

UNDO_LEVELS = 2
STEPS = 8


@pytest.fixture
def quick(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    saved = config.get_option("global.undo_levels")
    config.set_option("global.undo_levels", UNDO_LEVELS)
    yield
    config.set_option("global.undo_levels", saved)


def frame(rows=2000):
    return pd.DataFrame(
        {
            "price": np.arange(rows, dtype="float64"),
            "count": np.arange(rows, dtype="int64"),
            "name": [f"item {i}" for i in range(rows)],
            "key": np.arange(rows) % 10,
        }
    )


def open_dialog(radozava, label):
    choose_in_browser(radozava.search, label)
    return radozava.side_window_outlet._last_viewable


def change_conditions(row):
    """Column and condition changed a few times, as a user looks around."""
    for column, conditions in [("name", ["contains", "starts with"]), ("price", ["==", ">"]), ("key", ["<"])]:
        choose_in_browser(row.column_dropdown, column)
        for condition in conditions:
            choose_in_browser(row.condition_dropdown, condition)
    choose_in_browser(row.column_dropdown, "price")
    choose_in_browser(row.condition_dropdown, "<")


def filter_rows(radozava, step_number):
    dialog = open_dialog(radozava, "Filter")
    row = dialog.condition_section.get_selectors()[0]
    change_conditions(row)
    row.condition.test_set_value(str(2000 - step_number))
    dialog.execute()


def set_values(radozava, step_number):
    dialog = open_dialog(radozava, "Set or update values")
    change_conditions(dialog.condition_section.get_selectors()[0])
    dialog.condition_section.get_selectors()[0].condition.test_set_value("5")
    for column in ["name", "key", "price"]:
        choose_in_browser(dialog.target_column_dropdown, column)
    choose_in_browser(dialog.positive_value_selector.type_dropdown, "non-string value")
    # Values below 5 keep the condition met at every step, so each step sets some rows.
    dialog.positive_value_selector.value_input.value = str(step_number % 5)
    dialog.execute()


def manipulate_strings(radozava, step_number):
    dialog = open_dialog(radozava, "String manipulations")
    for label in ["split string", "find and replace substring", "to lowercase", "find and replace substring"]:
        choose_in_browser(dialog.manipulation_dropdown, label)
    dialog.manipulator.test_set_find_replace_input("item", f"thing {step_number}", False)
    dialog.execute()


def select_columns(radozava, step_number):
    dialog = open_dialog(radozava, "Select or drop columns")
    picker = dialog.columns
    for labels in [["[Numeric columns]"], ["[Columns with data type]"], ["[Columns that match regex]"], ["price"]]:
        choose_in_browser(picker._main_selector, *labels)
    choose_in_browser(picker._main_selector, "price", "count", "name", "key")
    dialog.execute()


def join_frames(radozava, step_number):
    dialog = open_dialog(radozava, "Join / Merge dataframes")
    for name in ["lookup", "other", "lookup"]:
        choose_in_browser(dialog.table_selector.right_df_dropdown, name)
    choose_in_browser(dialog.field_picker.type, "Select some columns")
    choose_in_browser(dialog.field_picker.type, "Keep all columns")
    choose_in_browser(dialog.field_picker.type, "Drop some columns")
    choose_in_browser(dialog.field_picker.columns, "label")  # every step joins on the key alone
    key_pair = dialog.key_selector.get_selectors()[0]
    choose_in_browser(key_pair.dropdowns["left"], "key")
    choose_in_browser(key_pair.dropdowns["right"], "key")
    dialog.execute()


DIALOGS = {
    "filter": filter_rows,
    "set values": set_values,
    "string manipulations": manipulate_strings,
    "select columns": select_columns,
    "join": join_frames,
}


@pytest.mark.parametrize("name", DIALOGS)
def test_only_the_frames_undo_reaches_stay_alive_and_no_replaced_widget_stays_open(quick, name):
    df = frame()
    lookup = pd.DataFrame({"key": range(10), "label": [f"k{i}" for i in range(10)]})
    other = pd.DataFrame({"key": range(10), "weight": np.arange(10.0)})
    radozava = show(df, symbols={"df": df, "lookup": lookup, "other": other}).children[1].frame_keeper.radozava
    keeper = radozava.frame_keeper
    frames = []
    open_widgets = []
    for step_number in range(STEPS):
        DIALOGS[name](radozava, step_number)
        assert len(keeper.transformations) == step_number + 1
        frames.append(weakref.ref(keeper.get_current_df()))
        gc.collect()
        open_widgets.append(len(widget_registry._instances))
    gc.collect()
    alive = [number for number, frame_ref in enumerate(frames) if frame_ref() is not None]
    assert alive == list(range(STEPS - UNDO_LEVELS - 1, STEPS))
    # Once the undo depth is full, each step closes as many widgets as it opens.
    steady = open_widgets[UNDO_LEVELS + 1:]
    assert steady == [steady[0]] * len(steady), open_widgets


def test_undone_steps_that_a_new_step_replaces_let_go_of_their_frames(quick):
    df = frame()
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    keeper = radozava.frame_keeper
    frames = []
    open_widgets = []
    for step_number in range(STEPS):
        filter_rows(radozava, step_number)
        frames.append(weakref.ref(keeper.get_current_df()))
        if step_number % 2:
            keeper.undo()  # the next step replaces it
        gc.collect()
        open_widgets.append(len(widget_registry._instances))
    alive = [number for number, frame_ref in enumerate(frames) if frame_ref() is not None]
    # Exactly the frames that undo and redo reach: the current one, the ones
    # undo steps back to, and the undone step that redo would bring back.
    reachable = {id(keeper.get_current_df())}
    while keeper.undo_is_possible():
        keeper.undo()
        reachable.add(id(keeper.get_current_df()))
    while keeper.redo_is_possible():
        keeper.redo()
        reachable.add(id(keeper.get_current_df()))
    assert {id(frames[number]()) for number in alive} == reachable and 7 in alive
    assert open_widgets[-1] == open_widgets[-3] == open_widgets[-5], open_widgets


@pytest.mark.parametrize("leave", ["open another dialog", "close the window", "go back from a dialog on top"])
def test_dialogs_left_without_executing_let_go_of_their_frames(quick, leave):
    df = frame()
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    keeper = radozava.frame_keeper
    frames = []
    open_widgets = []
    for step_number in range(STEPS):
        looked_at = open_dialog(radozava, "Filter")
        change_conditions(looked_at.condition_section.get_selectors()[0])
        if leave == "close the window":
            radozava.side_window_outlet._close_click(None)
        if leave == "go back from a dialog on top":
            TypeCastStep(frame_keeper=keeper, column="price").add_to(radozava.side_window_outlet)
            radozava.side_window_outlet._back_click(None)
        del looked_at
        filter_rows(radozava, step_number)
        frames.append(weakref.ref(keeper.get_current_df()))
        gc.collect()
        open_widgets.append(len(widget_registry._instances))
    alive = [number for number, frame_ref in enumerate(frames) if frame_ref() is not None]
    assert alive == list(range(STEPS - UNDO_LEVELS - 1, STEPS))
    steady = open_widgets[UNDO_LEVELS + 1:]
    assert steady == [steady[0]] * len(steady), open_widgets
