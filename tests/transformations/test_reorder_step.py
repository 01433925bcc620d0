"""Moving columns: explicit and abstract code for every position, the anchor
refused among the moved columns, and every program replayed over the zoo."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import ReorderStep
from quivera.transformations import reorder_step as rs
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401

POSITIONS = {
    "start": (rs.START_OF_DATAFRAME, None, ["d", "b", "a", "c", "e"]),
    "end": (rs.END_OF_DATAFRAME, None, ["a", "c", "e", "d", "b"]),
    "before c": (rs.BEFORE_SELECTED_COLUMN, "c", ["a", "d", "b", "c", "e"]),
    "after c": (rs.AFTER_SELECTED_COLUMN, "c", ["a", "c", "d", "b", "e"]),
    "before a": (rs.BEFORE_SELECTED_COLUMN, "a", ["d", "b", "a", "c", "e"]),
    "after e": (rs.AFTER_SELECTED_COLUMN, "e", ["a", "c", "e", "d", "b"]),
}


def frame(columns):
    return pd.DataFrame([list(range(len(columns)))], columns=columns)


@pytest.mark.parametrize("code_type", [rs.CODE_TYPE_DISCRETE, rs.CODE_TYPE_ABSTRACT])
@pytest.mark.parametrize("position", POSITIONS)
def test_every_position_in_both_code_types(position, code_type):
    df = frame(list("abcde"))
    keeper, dialog = open_dialog(ReorderStep, df)
    where, anchor, order = POSITIONS[position]
    dialog.test_select_columns(["d", "b"])
    dialog.test_select_position(where, anchor)
    dialog.code_type.value = code_type
    assert execute_and_replay(keeper, dialog, df).columns.tolist() == order
    assert dialog.get_description() == "<b>Rearranged the order of the columns</b>"


def test_worked_codes():
    _, dialog = open_dialog(ReorderStep, frame(list("abcde")))
    dialog.test_select_columns(["d", "b"])
    dialog.test_select_position(rs.AFTER_SELECTED_COLUMN, "c")
    assert dialog.get_discrete_code() == "DF_NEW = DF_OLD[['a', 'c'] + ['d', 'b'] + ['e']]"
    assert dialog.get_abstract_code() == (
        "old_columns = [x for x in DF_OLD.columns if x not in ['d', 'b']]\n"
        "insert_index = old_columns.index('c') + 1\n"
        "DF_NEW = DF_OLD[old_columns[:insert_index] + ['d', 'b'] + old_columns[insert_index:]]")


def test_an_anchor_among_the_moved_columns_is_refused():
    keeper, dialog = open_dialog(ReorderStep, frame(list("abc")))
    dialog.test_select_columns(["a", "b"])
    dialog.test_select_position(rs.BEFORE_SELECTED_COLUMN, "b")
    for code_type in (rs.CODE_TYPE_DISCRETE, rs.CODE_TYPE_ABSTRACT):
        dialog.code_type.value = code_type
        with pytest.raises(QuiveraError, match="itself among the columns to move"):
            dialog.execute()
    assert keeper.transformations == []


@pytest.mark.parametrize("count, first", [(29, rs.CODE_TYPE_DISCRETE), (30, rs.CODE_TYPE_ABSTRACT)])
def test_wide_frames_start_on_the_abstract_code(count, first):
    _, dialog = open_dialog(ReorderStep, frame([f"c{i}" for i in range(count)]))
    assert dialog.code_type.value == first


def test_names_with_quotes_and_backslashes_in_the_abstract_code():
    names = ["a", "it's", "back\\slash\\", 'say "hi"']
    df = frame(names)
    keeper, dialog = open_dialog(ReorderStep, df)
    dialog.test_select_columns(["a"])
    dialog.test_select_position(rs.AFTER_SELECTED_COLUMN, "back\\slash\\")
    dialog.code_type.value = rs.CODE_TYPE_ABSTRACT
    assert execute_and_replay(keeper, dialog, df).columns.tolist() == ["it's", "back\\slash\\", "a", 'say "hi"']


@pytest.mark.parametrize("name", zoo_names())
def test_every_zoo_frame(name):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(ReorderStep, original)
    start = keeper.get_current_df()
    moved = list(start.columns[-2:])[::-1]
    dialog.test_select_columns(moved)
    dialog.test_select_position(rs.START_OF_DATAFRAME)
    result = execute_and_replay(keeper, dialog, original)
    pdt.assert_frame_equal(result, start[moved + [c for c in start.columns if c not in moved]])


def test_renders_its_form():
    _, dialog = open_dialog(ReorderStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Change column order"
    assert html_texts(widgets)[:3] == ["Move the columns", "to the position", "Code type"]
