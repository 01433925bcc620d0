"""Forms that are valid to the user but that pandas cannot carry out are
refused with a message in the user's words (what is wrong, with the column
and an example value, and what to do), pandas' own text folded away after it
where pandas spoke; nothing is recorded."""
import time
import warnings

import numpy as np
import pandas as pd
import pytest
from background_threads import wait_for_threads
from frame_keeper_doubles import replay_export

import quivera._runtime_flags as flags
import quivera.transformations.merge_step as merge_step
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow
from quivera.transformations import (
    AssignValuesStep, BucketStep, CategoryCodesStep, Concat, DedupeStepTransformer, GroupbyWithMultiselect, MergeStep,
    NamedAggregateStep, OrderingStep, ReplaceMissingValues, RowFilterStep, SubstituteStep, TidyNamesStep, UnpivotStep,
    WidenStep,
)
from quivera.transformations import bucket_step as b


@pytest.fixture
def sync(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def widen(df, variable, value):
    step = WidenStep(frame_keeper=FrameKeeper(df, {"df": df}))
    step.test_set_columns(variable, value)
    return step


def aggregate(df, column, function):
    step = GroupbyWithMultiselect(frame_keeper=FrameKeeper(df, {"df": df}))
    step.test_select_groupby_columns(["k"])
    row = step.aggregation_section.get_selectors()[0]
    row.field_picker.value = [column]
    row.aggregation_dropdown.value = [function]
    return step


def named_aggregate(df, column, function):
    step = NamedAggregateStep(frame_keeper=FrameKeeper(df, {"df": df}))
    step.test_select_groupby_columns(["k"])
    step.test_select_aggregation(function, column, "result")
    return step


def plain(step_class, df):
    return step_class(frame_keeper=FrameKeeper(df, {"df": df}))


LONG = pd.DataFrame({"id": [1, 1, 1, 2], "metric": ["a", "a", "b", "a"], "amount": [1.0, 2.0, 3.0, 4.0]})
GROUPS = pd.DataFrame(
    {
        "k": [1, 1, 2, 2],
        "x": [1.0, 2.0, np.nan, np.nan],
        "tags": [["a"], ["b", "c"], [], ["d"]],
    }
)
# pandas builds no index of half floats, so it groups by none.
HALF_FLOAT_KEYS = pd.DataFrame({"k": pd.Series([0.5, 0.5, 2.0], dtype="float16"),
                                "letters": pd.Series(["a", None, "b"], dtype="str")})

CASES = {
    "widen with a repeated row and variable": (
        lambda: widen(LONG, "metric", "amount"),
        ["1 combinations of <b>id</b>, <b>metric</b> occur more than once", "<li>id=1, metric=&#x27;a&#x27;</li>",
         "<b>Group by and aggregate</b>", "aggregation (such as the sum or the mean) of <b>amount</b>"],
    ),
    "widen of one column twice": (
        lambda: widen(LONG, "amount", "amount"),
        ["choose two different columns"],
    ),
    "unpivot of a frame with a column named value": (
        lambda: plain(UnpivotStep, pd.DataFrame({"id": [1], "value": [2], "other": [3]})),
        ["a column named <b>value</b>", "rename the column <b>value</b> first"],
    ),
    "clean names of a frame without columns": (
        lambda: plain(TidyNamesStep, pd.DataFrame(index=[1, 2])),
        ["no columns, so there are no names to clean"],
    ),
    "index of the min value of a group without values": (
        lambda: aggregate(GROUPS, "x", "idxmin"),
        ["in the group <b>k=2</b> the column <b>x</b> holds only missing values", "<b>Drop missing values</b>",
         "<summary>Details</summary><code>ValueError: idxmin with skipna=True encountered all NA values"],
    ),
    "index of the max value, named": (
        lambda: named_aggregate(GROUPS, "x", "idxmax"),
        ["in the group <b>k=2</b> the column <b>x</b> holds only missing values", "ValueError: idxmax"],
    ),
    "count of distinct lists": (
        lambda: aggregate(GROUPS, "tags", "nunique"),
        ["The column <b>tags</b> holds lists", "for example <code>[&#x27;a&#x27;]</code>", "<b>To String</b>",
         "TypeError: unhashable type"],
    ),
    "group by half floats": (
        lambda: aggregate(HALF_FLOAT_KEYS, "letters", "first"),
        ["The column <b>k</b> holds half-precision numbers (float16), which pandas cannot group by",
         "<b>Change data type</b>"],
    ),
    "named aggregation by half floats": (
        lambda: named_aggregate(HALF_FLOAT_KEYS, "letters", "nunique"),
        ["The column <b>k</b> holds half-precision numbers (float16), which pandas cannot group by"],
    ),
    "median of lists": (
        lambda: aggregate(GROUPS, "tags", "median"),
        ["The column <b>tags</b> holds lists", "TypeError: agg function failed"],
    ),
}


# Cells holding lists, and forms whose result pandas cannot build.
LISTS = pd.DataFrame({"k": [1, 1, 2], "tags": [["a"], ["b", "c"], ["a"]], "x": [1.0, 2.0, 3.0]})
KINDS = pd.DataFrame({"k": [1, 1, 2], "c": pd.Categorical(["b", "a", "b"]), "z": [1 + 2j, 3 - 1j, 2j]})


def sort_by(df, *columns):
    step = plain(OrderingStep, df)
    for i, column in enumerate(columns):
        if i:
            step.sort_section.add_selector()
        step.test_select_column(column)
    return step


def encode(df, columns):
    step = plain(CategoryCodesStep, df)
    step.test_set_columns(columns)
    return step


def join(df, key, other=None):
    other = df.copy() if other is None else other
    step = MergeStep(frame_keeper=FrameKeeper(df, {"df": df, "other": other}))
    step.test_set_right_dataframe("other")
    step.test_set_key_pairs([(key, key)])
    return step


def side_by_side(df, other):
    step = Concat(frame_keeper=FrameKeeper(df, {"df": df, "other": other}))
    step.test_set_frames(["other"])
    step.test_set_direction("horizontal")
    return step


def group_by_tags():
    step = aggregate(LISTS, "x", "sum")
    step.test_select_groupby_columns(["tags"])
    return step


LIST_CELLS = ["The column <b>tags</b> holds lists", "for example <code>[&#x27;a&#x27;]</code>", "<b>To String</b>",
              "TypeError: unhashable type"]
CASES.update({
    "duplicates of rows with lists": (lambda: plain(DedupeStepTransformer, LISTS),
                                      LIST_CELLS + ["cannot compare to find duplicates"]),
    "sort by lists": (lambda: sort_by(LISTS, "k", "tags"), LIST_CELLS + ["cannot sort by"]),
    "codes of lists": (lambda: encode(LISTS, ["tags"]), LIST_CELLS + ["cannot give codes to"]),
    "group by lists": (group_by_tags, LIST_CELLS + ["cannot group by"]),
    "join on lists": (lambda: join(LISTS, "tags"), LIST_CELLS + ["cannot join on"]),
    "pivot by lists": (lambda: widen(LISTS, "tags", "x"), LIST_CELLS + ["cannot use as row or column labels"]),
    "pivot to a column named like a kept one": (
        lambda: widen(pd.DataFrame({"id": [1, 2], "metric": ["id", "b"], "amount": [1.0, 2.0]}), "metric", "amount"),
        ["The column <b>metric</b> holds the value <b>&#x27;id&#x27;</b>", "the kept column <b>id</b>",
         "<b>Rename columns</b>"],
    ),
    **{f"{function} of an unordered category": (
        lambda function=function, build=build: build(KINDS, "c", function),
        ["The column <b>c</b> is a category whose categories have no order", f"for <b>{function}</b>",
         "<b>Change data type</b>"],
    ) for function, build in [("min", aggregate), ("max", named_aggregate), ("idxmin", named_aggregate),
                              ("idxmax", aggregate)]},
    **{f"{function} of complex numbers": (
        lambda function=function, build=build: build(KINDS, "z", function),
        ["The column <b>z</b> holds complex numbers", f"their <b>{function}</b>", "<b>New column formula</b>"],
    ) for function, build in [("sem", aggregate), ("std", named_aggregate), ("var", aggregate)]},
    "join whose endings _x and _y give a name that exists": (
        lambda: join(pd.DataFrame({"k": [1, 2], "v": [1.0, 2.0], "v_x": [3, 4]}), "k",
                     pd.DataFrame({"k": [1, 2], "v": [5.0, 6.0]})),
        ["would hold two columns of one name", "<b>_x</b> and <b>_y</b>", "<b>Rename columns</b>", "MergeError"],
    ),
    "side by side with a repeated row label": (
        lambda: side_by_side(pd.DataFrame({"a": [1, 2]}, index=[0, 0]), pd.DataFrame({"b": [3, 4]})),
        ["The dataframe <b>df</b> has the row label <b>0</b> more than once", "Please concatenate vertically",
         "InvalidIndexError"],
    ),
})


def assert_refused_in_words(step, expected):
    keeper = step.frame_keeper
    before = keeper.get_current_df().copy()
    with pytest.raises(QuiveraError) as raised:
        step.execute()
    message = str(raised.value)
    for text in expected:
        assert text in message
    assert step.result is None and keeper.transformations == []
    pd.testing.assert_frame_equal(keeper.get_current_df(), before)


@pytest.mark.parametrize("case", CASES)
def test_a_refusal_says_what_is_wrong_and_what_to_do_and_records_nothing(sync, case):
    build, expected = CASES[case]
    assert_refused_in_words(build(), expected)


def test_a_pivot_larger_than_the_join_limit_is_refused_with_its_size(sync, monkeypatch):
    monkeypatch.setattr(merge_step, "MAX_RESULT_CELLS", 1_000)
    rows = 50  # every row its own: 50 rows and 50 variable columns besides the index
    df = pd.DataFrame({"id": range(rows), "metric": [f"m{i}" for i in range(rows)], "amount": np.arange(rows * 1.0)})
    step = widen(df, "metric", "amount")
    with pytest.raises(QuiveraError, match="50 rows \u00d7 51 columns</b> \\(2,550 cells\\)"):
        step.execute()
    assert step.frame_keeper.transformations == []
    monkeypatch.setattr(merge_step, "MAX_RESULT_CELLS", 2_550)
    step.execute()
    assert step.frame_keeper.get_current_df().shape == (50, 51)


def pivoted_without_warnings(df):
    """The pivot of day and amount, executed and its program replayed with
    warnings as errors, then a step that adds a column."""
    step = widen(df, "day", "amount")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
        replay = replay_export(step.frame_keeper, df.copy())
        replay["later"] = 1
    return replay


@pytest.mark.parametrize("values", [np.arange(600.0), pd.array(range(600), dtype="Int64"), [f"t{i}" for i in range(600)]])
def test_the_program_of_a_pivot_to_many_columns_runs_without_warnings(sync, values):
    df = pd.DataFrame({"id": np.repeat(np.arange(4), 150), "day": list(range(150)) * 4, "amount": values})
    assert pivoted_without_warnings(df).shape == (4, 152)


def test_the_program_of_a_pivot_keeping_many_columns_runs_without_warnings(sync):
    kept = {f"c{i}": [0, 0, 1, 1] for i in range(110)}
    df = pd.DataFrame({**kept, "name": ["a", "a", "b", "b"], "day": [1, 2, 1, 2], "amount": [1.0, 2.0, 3.0, 4.0]})
    replay = pivoted_without_warnings(df)
    assert list(replay.columns) == [*kept, "name", "1", "2", "later"]  # the program names columns with text
    assert replay["2"].tolist() == [2.0, 4.0] and replay["name"].tolist() == ["a", "b"]


def test_the_error_modal_shows_the_message_and_pandas_text_folded_after_it(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", False)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    step = aggregate(GROUPS, "tags", "nunique")
    window = SideWindow()
    step.render_in(window)
    step.execute()
    wait_for_threads()
    modal = window.__error_modal__
    assert "quivera-active-modal" in modal._dom_classes
    html = modal._view_stack[-1]["content"].value
    assert html.index("holds lists") < html.index("<details>") < html.index("unhashable type")
    assert step.frame_keeper.transformations == []


def filtered(step_class, df, column, greater_than):
    step = plain(step_class, df)
    step.test_select_column(column)
    step.test_filter(greater_than=greater_than)
    return step


def set_to(df, target, kind, value):
    step = filtered(AssignValuesStep, df, "k", "0")
    step.test_set_target(target)
    step.positive_value_selector.type_dropdown.value = kind
    step.positive_value_selector.value_input.value = value
    return step


def replaced(df, column, find, replacement):
    step = plain(SubstituteStep, df)
    step.test_set_column(column)
    step.find_value.type_dropdown.value = "non-string value"
    step.find_value.value_input.value = find
    step.replace_value.type_dropdown.value = "non-string value"
    step.replace_value.value_input.value = replacement
    return step


def filled(df, strategy):
    step = plain(ReplaceMissingValues, df)
    step.test_set_columns(["n"])
    step.test_set_strategy(strategy)
    return step


def binned(df, method, **inputs):
    step = BucketStep(frame_keeper=FrameKeeper(df, {"df": df}), column="n")
    step.binning_type.value = method
    for name, text in inputs.items():
        getattr(step.bin_provider, name).value = text
    return step


VALUES = pd.DataFrame({
    "k": [1, 2, 3],
    "x": [0.5, 1.5, 2.5],
    "id": [2**60 + 3, 7, 8],
    "n": pd.array([1, None, 2], dtype="Int64"),
})

VALUE_CASES = {
    "filter of numbers by a text": (
        lambda: filtered(RowFilterStep, VALUES, "k", "'USA'"),
        ["The column <b>k</b> holds numbers (int64)", "<b>USA</b>", "TypeError: Invalid comparison"],
    ),
    "filter of numbers by a word that names nothing": (
        lambda: filtered(RowFilterStep, VALUES, "k", "USA"),
        ["The value <b>USA</b> of the condition <b>&#x27;k&#x27; &gt;</b> is neither a number nor a column name",
         "NameError"],
    ),
    "set values where numbers are compared with a text": (
        lambda: filtered(AssignValuesStep, VALUES, "k", "'USA'"),
        ["The column <b>k</b> holds numbers (int64)", "<b>USA</b>"],
    ),
    "set a float column to a whole number beyond 2**53": (
        lambda: set_to(VALUES, "x", "non-string value", "1152921504606846979"),
        ["<b>x</b> holds <b>float64</b> values", "<b>1152921504606846979</b> exactly",
         "stored as <b>1152921504606846976</b>"],
    ),
    "set a float column to a column of whole numbers beyond 2**53": (
        lambda: set_to(VALUES, "x", "value of column", "id"),
        ["The column <b>id</b> holds whole numbers beyond 2<sup>53</sup>, for example <b>1152921504606846979</b>",
         "the column <b>x</b>"],
    ),
    "replace by a whole number beyond 2**53 in a float column": (
        lambda: replaced(VALUES, "x", "0.5", "2**60 + 3"),
        ["<b>x</b> holds <b>float64</b> values", "<b>1152921504606846979</b> exactly"],
    ),
    "set an int64 column to 2**63": (
        lambda: set_to(VALUES, "k", "non-string value", "2**63"),
        ["The value <b>9223372036854775808</b> is larger than any whole number the column <b>k</b>", "<b>int64</b>"],
    ),
    "replace by 2**64 in an int64 column": (
        lambda: replaced(VALUES, "k", "1", "2**64"),
        ["The value <b>18446744073709551616</b> is larger than any whole number the column <b>k</b>"],
    ),
    "None as the value to find": (
        lambda: replaced(VALUES, "x", "None", "0"),
        ["The value to find is <b>None</b>", "<b>missing value</b>"],
    ),
    "fill whole numbers with their mean of 1.5": (
        lambda: filled(VALUES, "mean"),
        ["The mean of <b>n</b> is <b>1.5</b>, which has a fraction", "Invalid value &#x27;1.5&#x27; for dtype"],
    ),
    "fill whole numbers with their median of 1.5": (
        lambda: filled(VALUES, "median"),
        ["The median of <b>n</b> is <b>1.5</b>"],
    ),
    "fixed-interval bins from min_value": (
        lambda: binned(VALUES, b.FIXED_INTERVAL_BINS, min_value="min_value", bin_width="1"),
        ["<b>min_value</b> cannot be computed here", "NameError"],
    ),
}


@pytest.mark.parametrize("case", VALUE_CASES)
def test_a_value_that_cannot_go_in_is_refused_in_words(sync, case):
    build, expected = VALUE_CASES[case]
    assert_refused_in_words(build(), expected)
