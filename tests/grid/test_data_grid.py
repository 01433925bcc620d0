import json

import numpy as np
import pandas as pd
import pytest
from ipywidgets import VBox

from quivera.grid import DataGrid, show_grid


class Recorder:
    """Stands in for a grid's `send`: keeps what the kernel sends its browser side."""

    def __init__(self, grid):
        self.messages = []
        grid.send = lambda content, buffers=None: self.messages.append((content, buffers))

    def last(self):
        return self.messages[-1]


def browser_says(grid, content):
    grid._handle_grid_message(grid, content, [])


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [3, 1, 2], 7: ["x", "y", "z"], ("t", 1): [0.5, 1.5, 2.5]})


@pytest.fixture
def main_grid(frame):
    grid = show_grid()
    grid.update_df(df=frame, df_column_indices=[("t", 1), "a"])
    return grid


def test_main_grid_is_a_widget_a_vbox_can_hold():
    grid = show_grid()
    assert isinstance(grid, DataGrid)
    assert grid._options == {"main": True}
    VBox([grid])


def test_update_df_shows_the_labelled_columns_in_order(main_grid):
    schema = main_grid._schema
    assert [(c["name"], c["dtype"], c["position"]) for c in schema["columns"]] == [
        ("", "int64", -1),
        ("(t, 1)", "float64", 2),
        ("a", "int64", 0),
    ]
    assert schema["row_count"] == 3


def test_update_df_without_labels_shows_every_column_and_duplicates_once(frame):
    grid = show_grid()
    grid.update_df(df=frame)
    assert len(grid._schema["columns"]) == 4
    twice = pd.DataFrame([[1, 2]], columns=["d", "d"])
    grid.update_df(df=twice, df_column_indices=["d", "d"])
    assert [c["position"] for c in grid._schema["columns"]] == [-1, 0, 1]


def test_a_page_request_is_answered_with_just_those_rows_and_columns(main_grid):
    sent = Recorder(main_grid)
    browser_says(main_grid, {"type": "grid_page", "request": 5, "begin": 1, "end": 3, "columns": [0, 2]})
    content, buffers = sent.last()
    assert content == {
        "type": "grid_page", "request": 5, "generation": main_grid._schema["generation"],
        "begin": 1, "end": 3, "row_count": 3, "columns": [0, 2],
    }
    assert json.loads(buffers[0]) == [["1", "1"], ["2", "2"]]
    assert json.loads(buffers[1]) == [[], []]


@pytest.mark.parametrize(
    "message, expected",
    [
        ({"type": "quv_relabel_step", "column": 1, "field": "(t, 1)"},
         {"type": "quv_relabel_step", "field": ("t", 1), "column_index": 3}),
        ({"type": "quv_change_dtype", "column": 2, "field": "a"},
         {"type": "quv_change_dtype", "field": "a", "column_index": 1}),
        ({"type": "quv_cell_text_selection", "column": 1, "selected_text": "1.5"},
         {"type": "quv_cell_text_selection", "selected_text": "1.5", "column_index": 3}),
        ({"type": "quv_grid_rendered"}, {"type": "quv_grid_rendered"}),
        ({"type": "quv_initial_user_code", "initial_user_code": "df = 1\n"},
         {"type": "quv_initial_user_code", "initial_user_code": "df = 1\n"}),
    ],
)
def test_quv_messages_reach_the_handler_with_frame_labels_and_positions(main_grid, message, expected):
    got = []
    main_grid.set_quiv_callback_handler(got.append)
    browser_says(main_grid, message)
    assert got == [expected]
    assert type(got[0].get("field")) is type(expected.get("field"))


def test_the_handler_reads_the_frame_column_that_was_clicked(main_grid, frame):
    """column_index counts frame columns from 1, whatever subset the grid shows."""
    got = []
    main_grid.set_quiv_callback_handler(got.append)
    browser_says(main_grid, {"type": "quv_cell_text_selection", "column": 2, "selected_text": "3"})
    assert frame.columns[got[0]["column_index"] - 1] == "a"


def test_internal_messages_do_not_reach_the_handler_and_no_handler_is_fine(main_grid):
    got = []
    browser_says(main_grid, {"type": "quv_grid_rendered"})
    main_grid.set_quiv_callback_handler(got.append)
    Recorder(main_grid)
    browser_says(main_grid, {"type": "grid_page", "request": 1, "begin": 0, "end": 1})
    browser_says(main_grid, {"no type": 1})
    assert got == []


def test_send_and_refresh_reach_the_browser_side(main_grid):
    sent = Recorder(main_grid)
    main_grid.refresh_grid()
    main_grid.send({"type": "quv_live_code_export", "code_export": "df", "initial_user_code": ""})
    assert [m for m, _ in sent.messages] == [
        {"type": "grid_refresh"},
        {"type": "quv_live_code_export", "code_export": "df", "initial_user_code": ""},
    ]


def test_a_new_frame_starts_a_new_generation(main_grid):
    before = main_grid._schema["generation"]
    main_grid.update_df(df=pd.DataFrame({"z": [1]}), df_column_indices=["z"])
    assert main_grid._schema["generation"] == before + 1
    assert main_grid._schema["row_count"] == 1


@pytest.fixture
def table(frame):
    grid = show_grid(frame, show_toolbar=False, grid_options={
        "forceFitColumns": False, "editable": True, "enableColumnReorder": True,
        "minVisibleRows": 5, "maxVisibleRows": 5,
    })
    Recorder(grid)
    return grid


def test_table_takes_qgrid_options(table, frame):
    assert table._options == {
        "main": False, "forceFitColumns": False, "editable": True, "enableColumnReorder": True,
        "minVisibleRows": 5, "maxVisibleRows": 5,
    }
    assert table.df is frame


def test_selection_reports_positions_in_the_grids_sorted_order(table):
    events = []
    table.on("selection_changed", lambda event, grid: events.append((event, grid.get_changed_df())))
    browser_says(table, {"type": "grid_page", "request": 1, "begin": 0, "end": 3,
                         "sort": [{"id": 1, "descending": True}]})
    browser_says(table, {"type": "grid_selection", "rows": [0, 2]})
    event, shown = events[0]
    assert event == {"name": "selection_changed", "old": [], "new": [0, 2], "source": "gui"}
    assert shown.iloc[event["new"]]["a"].tolist() == [3, 1]
    assert table.get_selected_rows() == [0, 2]
    assert table.get_selected_df()["a"].tolist() == [3, 1]


def test_off_stops_a_handler(table):
    events = []
    handler = lambda event, grid: events.append(event)  # noqa: E731
    table.on(["selection_changed"], handler)
    table.off("selection_changed", handler)
    browser_says(table, {"type": "grid_selection", "rows": [1]})
    assert events == []


@pytest.mark.parametrize(
    "column, text, value",
    [(1, "10", 10), (2, "new", "new"), (3, "7.25", 7.25), (1, "not a number", 1)],
)
def test_edits_land_in_the_changed_frame_only(table, frame, column, text, value):
    original = frame.copy()
    sort = [{"id": 1, "descending": False}]
    browser_says(table, {"type": "grid_page", "request": 1, "begin": 0, "end": 3, "sort": sort})
    browser_says(table, {"type": "grid_edit", "row": 0, "column": column, "text": text, "sort": sort})
    changed = table.get_changed_df()
    assert changed[frame.columns[column - 1]].loc[1] == value  # sorted row 0 is frame row 1
    assert changed.index.tolist() == changed.sort_values("a").index.tolist()
    pd.testing.assert_frame_equal(frame, original)


def test_setting_df_replaces_the_frame_and_forgets_edits(table):
    table._handle_grid_message(table, {"type": "grid_edit", "row": 0, "column": 1, "text": "9"}, [])
    new = pd.DataFrame({"q": np.arange(4)})
    table.df = new
    assert table.get_changed_df() is new
    assert table._schema["row_count"] == 4


def test_filters_keep_rows_whose_text_contains_the_typed_text(table):
    sent = Recorder(table)
    view = {"sort": [{"id": 1, "descending": True}], "filter": [{"id": 2, "text": "Y"}, {"id": 0, "text": "1"}]}
    browser_says(table, {"type": "grid_page", "request": 1, "begin": 0, "end": 100, **view})
    content, buffers = sent.last()
    assert (content["row_count"], content["end"]) == (1, 1)
    assert json.loads(buffers[0]) == [["1", "1", "y", "1.5"]]
    browser_says(table, {"type": "grid_page", "request": 2, "begin": 0, "end": 100,
                         "filter": [{"id": 2, "text": "x"}, ]})
    assert json.loads(sent.last()[1][0]) == [["0", "3", "x", "0.5"]]
    browser_says(table, {"type": "grid_selection", "rows": [0]})
    assert table.get_selected_df()[7].tolist() == ["x"]
