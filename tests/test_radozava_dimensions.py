import numpy as np
import pandas as pd
import pytest

from radozava_support import execute_step, frame, grids, sync_calls, ui, waits  # noqa: F401 (fixtures)

from quivera.radozava import MAX_PREVIEW_COLUMNS, show


def open_on(df):
    return show(df, symbols={"df": df}).children[1].frame_keeper.radozava


def shown_columns(radozava):
    return radozava.grid.named("update_df")[-1][2]


def wide(count):
    return pd.DataFrame(np.zeros((1, count), dtype=np.int8), columns=[f"c{i}" for i in range(count)])


@pytest.mark.parametrize(
    "shape, text",
    [
        ((0, 3), "0 rows × 3 columns - preview"),
        ((999, 2), "999 rows × 2 columns - preview"),
        ((1000, 2), "1,000 rows × 2 columns - preview"),
        ((1_234_567, 12), "1,234,567 rows × 12 columns - preview"),
    ],
)
def test_the_shape_text(grids, waits, shape, text):
    radozava = open_on(pd.DataFrame(np.zeros(shape, dtype=np.int8), columns=[f"c{i}" for i in range(shape[1])]))
    assert radozava.shape_label.value == text
    assert radozava.dimensions_line.children[0] is radozava.shape_label
    assert radozava.dimensions_line.children[1] is radozava.preview_columns
    assert radozava.dimensions_line.children[2].description == "Update"


@pytest.mark.parametrize(
    "count, entries, shown",
    [
        (MAX_PREVIEW_COLUMNS, ["[All columns]"], 100),
        (MAX_PREVIEW_COLUMNS + 1, ["[First 100 columns]", "[Last 100 columns]"], 100),
        (3, ["[All columns]"], 3),
    ],
)
def test_wide_frames_offer_the_first_and_last_columns(grids, waits, count, entries, shown):
    radozava = open_on(wide(count))
    picker = radozava.preview_columns
    offered = [option["value"] for option in picker._main_selector.options]
    assert offered[: len(entries)] == entries
    assert offered[len(entries)] == "c0"
    assert picker.get_selection() == {"type": entries[0]}
    assert shown_columns(radozava) == [f"c{i}" for i in range(shown)]


def test_update_stores_the_choice_and_reloads_the_grid(ui):
    ui.preview_columns.value = ["b"]
    assert shown_columns(ui) == ["a", "b"]  # a change without Update changes nothing
    assert ui.frame_keeper.get_preview_columns_selection() is None

    update = ui.dimensions_line.children[2]
    update.click()
    update.click()

    assert ui.frame_keeper.get_preview_columns_selection() == {"type": "column_names", "value": ["b"]}
    assert [call[2] for call in ui.grid.named("update_df")[-2:]] == [["b"], ["b"]]


def test_the_choice_travels_with_undo_and_redo(ui, sync_calls):
    execute_step(ui, new_name="df1")
    ui.preview_columns.value = ["a"]
    ui.dimensions_line.children[2].click()
    execute_step(ui, new_name="df2")
    ui.preview_columns.value = ["b", "a"]
    ui.dimensions_line.children[2].click()
    assert shown_columns(ui) == ["b", "a"]

    ui.frame_keeper.undo()
    assert shown_columns(ui) == ["a"]
    assert ui.preview_columns.get_selection() == {"type": "column_names", "value": ["a"]}
    ui.frame_keeper.redo()
    assert shown_columns(ui) == ["b", "a"]
    ui.frame_keeper.undo()
    ui.frame_keeper.undo()
    assert shown_columns(ui) == ["a", "b"]
