"""A column of objects is read once per frame: the pickers and Execute of
Set values and Replace value share one reading of its cells, a frame written
to in place between two moves is read afresh (never an old kind), and a kind
kept for a frame goes with the frame. Replace value finds a value among
objects as pandas compares them, and another column's numbers go into
nullable numbers read only in the rows that take them."""
import decimal
import gc
import weakref
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from picker_driving import type_into
from typed_value_steps import executed, keeper_of, refused, setting_from, sync  # noqa: F401

import quivera._kinds as kinds
from quivera.transformations import AssignValuesStep, RowFilterStep, SubstituteStep


def numbers_as_objects():
    return pd.DataFrame({"k": [1, 2, 3, 4], "o": pd.Series([1.5, 2.0, None, 4.0], dtype=object),
                         "d": pd.Series([Decimal("1.5"), Decimal("2"), None, Decimal("4")], dtype=object)})


def passes(action):
    before = kinds._object_cell_passes
    action()
    return kinds._object_cell_passes - before


def set_values_moves(df):
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    for target in ["o", "k", "o", "d", "o"]:
        step.test_set_target(target)
    type_into(step.positive_value_selector, "9", "non-string value")
    step.update_code_preview()
    step.execute()
    return step


def replace_value_moves(df):
    step = SubstituteStep(frame_keeper=keeper_of(df))
    for column in ["o", "k", "o", None, "d", "o"]:
        step.test_set_column(column)
    type_into(step.find_value, "2", "non-string value")
    type_into(step.replace_value, "9", "non-string value")
    step.update_code_preview()
    step.execute()
    return step


@pytest.mark.parametrize("moves", [set_values_moves, replace_value_moves], ids=["Set values", "Replace value"])
def test_each_column_of_objects_is_read_once_for_every_pick_and_the_execute(moves):
    df = numbers_as_objects()
    steps = []
    # o and d: read once each, whatever the picks, the preview and Execute ask
    assert passes(lambda: steps.append(moves(df))) == 2
    assert steps[0].result is not None
    # another dialog on the same frame reads nothing again
    assert passes(lambda: moves(df)) == 0


WRITES = {
    "a cell by loc": lambda df: df.loc.__setitem__((0, "o"), "n/a"),
    "a cell by iloc": lambda df: df.iloc.__setitem__((3, 1), "n/a"),
    "the whole column": lambda df: df.__setitem__("o", pd.Series(["a", 2.0, None, 4.0], dtype=object)),
    "in place by a method": lambda df: df.fillna({"o": "n/a"}, inplace=True),
}


@pytest.mark.parametrize("write", list(WRITES))
def test_a_frame_written_in_place_between_two_picks_is_read_afresh(write):
    df = numbers_as_objects()
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("o")
    # numbers held as objects: typed values are numbers first
    assert step.positive_value_selector.type_dropdown.value == "non-string value"
    frame = step.df  # the frame the dialog reads, as the notebook may hold it
    WRITES[write](frame)
    step.test_set_target("k")
    step.test_set_target("o")
    # text among the objects now: typed values are text first
    assert step.positive_value_selector.type_dropdown.value == "string value"
    type_into(step.positive_value_selector, "x", "string value")
    step.execute()
    assert step.result["result_df"]["o"].tolist()[1:] == ["x", "x", "x"]


def filter_step(keeper):
    step = RowFilterStep(frame_keeper=keeper)
    step.test_select_column("k")
    step.test_filter(greater_than="0")
    return step


def set_values_step(keeper):
    step = AssignValuesStep(frame_keeper=keeper)
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("o")
    type_into(step.positive_value_selector, "7", "non-string value")
    return step


@pytest.mark.parametrize("make", [filter_step, set_values_step], ids=["Filter", "Set values"])
def test_the_input_frame_of_an_undone_step_is_released_with_the_kinds_read_of_it(make):
    keeper = keeper_of(numbers_as_objects())
    first = SubstituteStep(frame_keeper=keeper)
    first.test_set_column("o")
    type_into(first.find_value, "2", "non-string value")
    type_into(first.replace_value, "3", "non-string value")
    first.execute()
    step = make(keeper)
    input_frame = weakref.ref(step.get_df())
    step.execute()
    assert step.result is not None
    keeper.undo()
    keeper.undo()
    # a new step replaces the undone ones: undo and redo no longer reach the frame
    replacing = make(keeper)
    replacing.execute()
    del step, first, replacing
    gc.collect()
    assert input_frame() is None
    # what is kept belongs to frames still alive
    assert all(reference() is not None for reference, _ in kinds._object_kind_frames.values())
    kept = {key for _, labels in kinds._object_kind_frames.values() for key in labels.values()}
    assert set(kinds._object_kinds) <= kept


def test_replace_value_finds_a_value_among_objects_as_pandas_compares_them():
    df = pd.DataFrame({"o": pd.Series([Decimal("1.5"), None, np.nan, "2", 2.0, pd.NA], dtype=object)})
    for typed, found in [("2", True), ("decimal.Decimal('1.5')", True), ("1.5", True), ("3", False), ("'2'", True)]:
        step = SubstituteStep(frame_keeper=keeper_of(df))
        step.test_set_column("o")
        type_into(step.find_value, typed, "non-string value")
        type_into(step.replace_value, "9", "non-string value")
        if found:
            expected = df["o"].replace(eval(typed, {"decimal": decimal}), 9)
            pd.testing.assert_series_equal(executed(step, df)["o"], expected)
        else:
            with pytest.raises(Exception, match="No cell of the column <b>o</b> holds the value <b>3</b>"):
                step.execute()


# (target type, source values): the first row is left by k > 1; None where it is refused
NULLABLE_TARGETS = [
    ("Int8", [300, 5, 6], [1, 5, 6]),
    ("Int8", [1, 300, 6], None),
    ("UInt8", [-1, 2, 3], [1, 2, 3]),
    ("UInt8", [1, -1, 3], None),
    ("Int64", [0.5, 2.0, 3.0], [1, 2, 3]),
    ("Int64", [1.0, 2.5, 3.0], None),
    ("Int64", [1.0, np.nan, 3.0], [1, None, 3]),
    ("Float32", [0.1, 0.5, 0.25], [1.0, 0.5, 0.25]),
    ("Float32", [0.5, 0.1, 0.25], None),
]


@pytest.mark.parametrize("target, values, written", NULLABLE_TARGETS)
def test_another_columns_numbers_go_into_nullable_numbers_read_only_in_the_rows_taken(target, values, written):
    df = pd.DataFrame({"k": [1, 2, 3], "t": pd.array([1, 1, 1], dtype=target), "s": values})
    step = setting_from(df, "t", "s")
    if written is None:
        refused(step, "Nothing was changed")
        return
    result = executed(step, df)
    assert result["t"].dtype == target
    assert [None if pd.isna(v) else v for v in result["t"]] == written
