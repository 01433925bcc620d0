"""Complex numbers and cells pandas cannot hash or order, met the way the user
meets them: the dialog opened on the frame, the form set, Execute. A result
pandas can compute is computed, and its exported program runs fresh with
warnings as errors; otherwise the step is refused with a sentence that names
the column and a value and says what to do, and nothing is recorded."""
import math

import numpy as np
import pandas as pd
import pytest
from fixture_zoo import odd_cell_frame
from frame_keeper_doubles import replay_export

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow
from quivera.transformations import (
    CategoryCodesStep, DedupeStepTransformer, GroupbyWithMultiselect, IndicatorColumnsStep, MergeStep,
    NamedAggregateStep, OrderingStep, WidenStep,
)
from quivera.transformations.resample_step import ResampleStep
from quivera.transformations.type_cast_step import ToCategoryTransformer


@pytest.fixture(autouse=True)
def sync(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def opened(step_class, df, **kwargs):
    """The dialog opened on `df` (bound as df; a zoo frame's name gives a fresh
    copy of that frame), rendered into a side window."""
    if isinstance(df, str):
        df = odd_cell_frame(df)
    step = step_class(frame_keeper=FrameKeeper(df, {"df": df, "other": df.copy()}), **kwargs)
    step.render_in(SideWindow())
    return step


def grouped(frame, column, function, keys=("k",), named=False, new_columns=False):
    if named:
        step = opened(NamedAggregateStep, frame)
        step.test_select_aggregation(function, column, "")
    else:
        step = opened(GroupbyWithMultiselect, frame)
        row = step.aggregation_section.get_selectors()[0]
        row.field_picker.value = [column]
        row.aggregation_dropdown.value = [function]
    step.groupby_columns.value = list(keys)
    step.merge_result.value = new_columns
    return step


def executed(step, original):
    """Executes the step; returns the result frame after checking that the
    exported program gives the same frame from `original`, run fresh with
    warnings as errors."""
    step.execute()
    result = step.frame_keeper.get_current_df()
    pd.testing.assert_frame_equal(replay_export(step.frame_keeper, original), result)
    return result


def assert_refused(step, *expected):
    keeper = step.frame_keeper
    with pytest.raises(QuiveraError) as raised:
        step.execute()
    message = str(raised.value)
    for text in expected:
        assert text in message, message
    for pandas_words in ("Traceback", "There is a tiny error"):
        assert pandas_words not in message
    assert keeper.transformations == []


# ----------------------------------------------------------------- complex numbers

def reference(values, function):
    """The aggregation of a group's values worked out by hand: missing values skipped."""
    present = [complex(v) for v in values if not pd.isna(v)]
    if function == "first":
        return present[0] if present else complex("nan")
    if function == "last":
        return present[-1] if present else complex("nan")
    if function == "prod":
        return math.prod(present, start=1 + 0j)
    if function == "sum":
        return sum(present, 0j)
    return sum(present, 0j) / len(present) if present else complex("nan")


COMPUTED = [(column, function, named, new_columns)
            for column in ("z", "z64") for function in ("first", "last", "prod", "sum", "mean")
            for named, new_columns in ((False, False), (True, True))]


@pytest.mark.parametrize("column, function, named, new_columns", COMPUTED)
def test_first_last_and_product_of_complex_numbers_are_computed(column, function, named, new_columns):
    df = odd_cell_frame("complex_numbers")
    result = executed(grouped("complex_numbers", column, function, named=named, new_columns=new_columns), df)
    name = f"{column}_{function}"
    assert result[name].dtype == df[column].dtype
    by_group = {k: reference(df.loc[df["k"] == k, column], function) for k in df["k"]}
    expected = np.array([by_group[k] for k in result["k"]])
    np.testing.assert_allclose(result[name].to_numpy().astype(complex), expected, rtol=1e-6)


def test_complex_numbers_beside_counts_of_the_same_column_keep_the_counts_whole():
    step = opened(GroupbyWithMultiselect, "complex_numbers")
    step.groupby_columns.value = ["k"]
    row = step.aggregation_section.get_selectors()[0]
    row.field_picker.value = ["z"]
    row.aggregation_dropdown.value = ["first", "count", "nunique"]
    result = executed(step, odd_cell_frame("complex_numbers"))
    assert result["z_count"].tolist() == [1, 1, 1] and result["z_count"].dtype == "int64"
    assert result["z_first"].tolist() == [3 - 1j, 2j, 1 + 1j]


REFUSED_COMPLEX = [(column, function, named) for column in ("z", "z64")
                   for function in ("median", "skew", "std", "var", "sem", "min", "max", "idxmin", "idxmax")
                   for named in (False, True)]


@pytest.mark.parametrize("column, function, named", REFUSED_COMPLEX)
def test_aggregations_complex_numbers_do_not_have_are_refused_in_words(column, function, named):
    assert_refused(grouped("complex_numbers", column, function, named=named),
                   f"The column <b>{column}</b> holds complex numbers (for example <code>", f"<b>{function}</b>",
                   "Please choose another aggregation")


def complex_objects():
    """Complex numbers kept as Python objects, as a column built from a list of them."""
    return pd.DataFrame({"k": [1, 1, 1, 2], "z": pd.Series([1 + 1j, 3 + 0j, 2 - 5j, 1j], dtype=object)})


@pytest.mark.parametrize("function", ["median", "var", "std", "min", "idxmax"])
@pytest.mark.parametrize("named", [False, True])
def test_complex_numbers_held_as_objects_are_refused_as_complex_columns(function, named):
    # pandas gave the median as the middle one by their text, and a real variance
    assert_refused(grouped(complex_objects(), "z", function, named=named),
                   "The column <b>z</b> holds complex numbers (for example <code>(1+1j)</code>)",
                   f"<b>{function}</b>", "Please choose another aggregation")


def test_sums_and_means_of_complex_numbers_held_as_objects_are_computed():
    df = complex_objects()
    result = executed(grouped(df, "z", "mean"), df)
    assert result["z_mean"].tolist() == [(6 - 4j) / 3, 1j]


@pytest.mark.parametrize("calculation, position", [("first()", 0), ("last()", -1)])
def test_change_datetime_frequency_takes_the_first_and_last_complex_number_of_each_period(calculation, position):
    df = odd_cell_frame("complex_numbers")
    step = opened(ResampleStep, df)
    step.test_set(amount="2", calculation=calculation)
    assert step.calculation_note.value == ""
    result = executed(step, df)
    for column in ("z", "z64"):
        assert result[column].dtype == df[column].dtype
        periods = [df[column].iloc[i:i + 2].dropna() for i in (0, 2)]
        expected = [values.iloc[position] if len(values) else complex("nan") for values in periods]
        np.testing.assert_allclose(result[column].to_numpy().astype(complex), expected, rtol=1e-6)


@pytest.mark.parametrize("calculation", ["min()", "max()"])
def test_change_datetime_frequency_leaves_complex_numbers_out_of_min_and_max_and_says_so(calculation):
    step = opened(ResampleStep, "complex_numbers")
    step.test_set(amount="2", calculation=calculation)
    assert "leaves out <b>z</b>, <b>z64</b>" in step.calculation_note.value
    assert "values that have an order (not complex numbers)" in step.calculation_note.value
    result = executed(step, odd_cell_frame("complex_numbers"))
    assert list(result.columns) == ["t", "k"]


def test_change_datetime_frequency_to_the_min_of_complex_numbers_alone_is_refused_in_words():
    step = opened(ResampleStep, odd_cell_frame("complex_numbers")[["t", "z"]])
    step.test_set(amount="2", calculation="min()")
    assert_refused(step, "does not apply to any column besides <b>t</b>", "leaves out <b>z</b>",
                   "<b>First value (AGG)</b>")


@pytest.mark.parametrize("rows, expected", [
    (slice(0, 0), "the dataframe has no rows"),
    (slice(0, 4), "8 of the 12 cells of the result would be empty"),
])
def test_a_pivot_of_complex_numbers_with_empty_cells_is_refused_in_words(rows, expected):
    step = opened(WidenStep, odd_cell_frame("complex_numbers").iloc[rows][["k", "t", "z"]])
    step.test_set_columns("t", "z")
    assert_refused(step, "The column <b>z</b> holds complex numbers", expected, "<b>Object</b>")


def test_a_pivot_of_complex_numbers_without_empty_cells_runs():
    df = pd.DataFrame({"id": [1, 1], "metric": ["a", "b"], "z": [1j, 2 + 0j]})
    result = executed(opened(WidenStep, df), df)
    assert result[["a", "b"]].iloc[0].tolist() == [1j, 2 + 0j]


# ----------------------------------------------------------------- cells pandas cannot hash

CELLS = {  # zoo frame: (column, what the sentence calls its cells, the shown example)
    "list_cells": ("tags", "lists", "<code>[&#x27;a&#x27;]</code>"),
    "array_cells": ("embedding", "arrays", "<code>array([0.25, 0.5 ])</code>"),
    "dict_cells": ("meta", "dicts", "<code>{&#x27;a&#x27;: 1}</code>"),
}


def dedupe(frame, column):
    step = opened(DedupeStepTransformer, frame)
    step.test_select_columns([column])
    return step


def dedupe_all(frame, column):
    return opened(DedupeStepTransformer, frame)


def group_by(frame, column):
    return grouped(frame, "x", "sum", keys=(column,))


def named_group_by(frame, column):
    return grouped(frame, "x", "sum", keys=(column,), named=True)


def distinct_count(frame, column):
    return grouped(frame, column, "nunique")


def one_hot(frame, column):
    step = opened(IndicatorColumnsStep, frame)
    step.test_set_columns([column])
    return step


def to_category(frame, column):
    return opened(ToCategoryTransformer, frame, column=column)


def codes(frame, column):
    step = opened(CategoryCodesStep, frame)
    step.test_set_columns([column])
    return step


def pivot(frame, column):
    step = opened(WidenStep, frame)
    step.test_set_columns(column, "x")
    return step


def join(frame, column):
    step = opened(MergeStep, frame)
    step.test_set_right_dataframe("other")
    step.test_set_key_pairs([(column, column)])
    return step


HASHING = {
    "Drop duplicates of the column": (dedupe, "compare to find duplicates"),
    "Drop duplicates of whole rows": (dedupe_all, "compare to find duplicates"),
    "Group by the column": (group_by, "group by"),
    "Group by the column, named": (named_group_by, "group by"),
    "Number of unique values": (distinct_count, "the <b>nunique</b>"),
    "One-hot encoding": (one_hot, "make indicator columns of"),
    "To Category": (to_category, "turn into categories"),
    "Category codes": (codes, "give codes to"),
    "Pivot by the column": (pivot, "use as row or column labels"),
    "Join on the column": (join, "join on"),
}


@pytest.mark.parametrize("frame", CELLS)
@pytest.mark.parametrize("dialog", HASHING)
def test_every_dialog_that_hashes_cells_names_the_column_and_a_cell(dialog, frame):
    build, use = HASHING[dialog]
    column, kind, example = CELLS[frame]
    step = build(frame, column)
    try:
        step.execute()
    except QuiveraError as refusal:
        message = str(refusal)
        assert f"The column <b>{column}</b> holds {kind} in its cells (for example {example})" in message
        assert use in message and "<b>To String</b>" in message
        assert step.frame_keeper.transformations == []
        return
    # pandas compares lists and dicts of a single column by value, never arrays.
    assert kind != "arrays", f"{dialog} of arrays gave a result"
    pd.testing.assert_frame_equal(replay_export(step.frame_keeper, odd_cell_frame(frame)),
                                  step.frame_keeper.get_current_df())


def test_an_embedding_example_is_cut_to_a_line():
    step = opened(DedupeStepTransformer, pd.DataFrame({"embedding": [np.arange(768.0), np.arange(768.0)], "x": [1, 2]}))
    with pytest.raises(QuiveraError) as raised:
        step.execute()
    example = str(raised.value).split("<code>")[1].split("</code>")[0]
    assert example.startswith("array([") and example.endswith("\u2026") and len(example) < 80


# ----------------------------------------------------------------- cells without an order

ORDERING = {
    "Sort by mixed objects": (
        lambda: sort_by("mixed_objects", "mixed"),
        ["The column <b>mixed</b> mixes values that have no order between them",
         "<code>&#x27;a&#x27;</code> (text)", "<code>1</code> (a number)", "pandas cannot sort by it",
         "<b>To String</b>"],
    ),
    "Sort by mixed objects as the second key": (
        lambda: sort_by("mixed_objects", "k", "mixed"),
        ["The column <b>mixed</b> mixes values that have no order between them",
         "<code>&#x27;a&#x27;</code> (text)", "<code>1</code> (a number)", "pandas cannot sort by it"],
    ),
    "Sort by arrays": (
        lambda: sort_by("array_cells", "embedding"),
        ["The column <b>embedding</b> holds arrays in its cells", "cannot sort by"],
    ),
    "Sorted category codes of mixed objects": (
        lambda: sorted_codes("mixed_objects", "mixed"),
        ["The column <b>mixed</b> mixes values that have no order between them", "(text)",
         "Please untick <b>Sort label codes by value</b>"],
    ),
    "Group by sem of list cells": (
        lambda: grouped("list_cells", "tags", "sem"),
        ["The column <b>tags</b> holds lists in its cells (for example <code>[&#x27;a&#x27;]</code>)",
         "the <b>sem</b>", "such as first, last or size"],
    ),
    "Group by sem of dates stored as objects": (
        lambda: grouped("mixed_objects", "stamps", "sem", named=True),
        ["The column <b>stamps</b> holds Python objects such as <code>Timestamp(&#x27;2024-01-01 00:00:00&#x27;)"
         "</code> (a date)", "the <b>sem</b>", "<b>Change data type</b>"],
    ),
    "Group by mixed objects": (
        lambda: grouped("mixed_objects", "x", "sum", keys=("mixed",)),
        ["The column <b>mixed</b> mixes values that have no order between them", "pandas cannot group by it",
         "<b>To String</b>"],
    ),
    "Group by mean of mixed objects": (
        lambda: grouped("mixed_objects", "mixed", "mean"),
        ["The column <b>mixed</b> holds Python objects such as <code>&#x27;a&#x27;</code> (text)", "the <b>mean</b>"],
    ),
}


def sort_by(frame, *columns):
    step = opened(OrderingStep, frame)
    for i, column in enumerate(columns):
        if i:
            step.sort_section.add_selector()
        step.test_select_column(column)
    return step


def sorted_codes(frame, column):
    step = codes(frame, column)
    step.sort_label_codes.value = True
    return step


@pytest.mark.parametrize("case", ORDERING)
def test_values_without_an_order_are_refused_in_words(case):
    build, expected = ORDERING[case]
    assert_refused(build(), *expected)


def test_codes_in_order_of_appearance_of_mixed_objects_still_run():
    result = executed(codes("mixed_objects", "mixed"), odd_cell_frame("mixed_objects"))
    assert result["mixed_label"].tolist() == [0, 1, 2, 3]


def test_first_of_mixed_objects_still_runs():
    result = executed(grouped("mixed_objects", "mixed", "first"), odd_cell_frame("mixed_objects"))
    assert result["mixed_first"].tolist() == ["a", b"x"]


CROSSTAB_ROWS = {  # zoo frame: (column, the start of the sentence)
    **{frame: (column, f"The column <b>{column}</b> holds {kind} in its cells (for example {example})")
       for frame, (column, kind, example) in CELLS.items()},
    "mixed_objects": ("mixed", "The column <b>mixed</b> mixes values that have no order between them"),
}


@pytest.mark.parametrize("frame", CROSSTAB_ROWS)
def test_the_crosstab_names_rows_whose_cells_pandas_cannot_hash_or_order(frame):
    from quivera.helper import TabSection
    from quivera.views import CrosstabView
    from quivera.views import crosstab_view as crosstab

    column, sentence = CROSSTAB_ROWS[frame]
    df = odd_cell_frame(frame)
    keeper = FrameKeeper(df, {"df": df})
    tabs = TabSection(keeper)
    view = CrosstabView(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    view.test_set_rows([column])
    view.config_search.value = crosstab.Values
    view.config_items[-1].dropdown.value = "x"
    (shown,) = view.pivot_outlet.children
    message = getattr(shown, "value", "")
    assert sentence in message
    assert "use as rows or columns" in message and "quivera-notification-error" in message


# ----------------------------------------------------------------- values among such cells

@pytest.mark.parametrize("cells, kind", [
    ([["a"], ["a"], None, ["b"]], "list"),
    ([{"a"}, {"a"}, None, {"b"}], "set"),
    ([(1, 2), (1, 2), None, (3,)], "tuple"),
    ([{"a": 1}, {"a": 1}, None, {"b": 2}], "dict"),  # pandas read it as a fill value per row label and filled nothing
    ([np.array([1.0]), np.array([1.0]), None, np.array([2.0])], "ndarray"),
])
def test_filling_with_the_most_frequent_cell_that_is_no_single_value_is_refused_in_words(cells, kind):
    from quivera.transformations import ReplaceMissingValues

    step = opened(ReplaceMissingValues, pd.DataFrame({"cells": pd.Series(cells, dtype=object), "x": [1.0, None, 2, 3]}))
    step.test_set_columns(["cells", "x"])
    step.test_set_strategy("mode")
    assert_refused(step, "The most frequent value of the column <b>cells</b> is <code>", f"a <b>{kind}</b>",
                   "fills missing values only with single values", "<b>To String</b>")


def test_filling_a_column_of_text_with_its_most_frequent_value_still_runs():
    from quivera.transformations import ReplaceMissingValues

    df = pd.DataFrame({"cells": pd.Series(["a", "a", None, "b"], dtype=object)})
    step = opened(ReplaceMissingValues, df)
    step.test_set_columns(["cells"])
    step.test_set_strategy("mode")
    assert executed(step, df.copy())["cells"].tolist() == ["a", "a", "a", "b"]


def test_replace_value_among_arrays_is_refused_in_words_and_missing_arrays_are_still_replaced():
    from quivera.transformations import SubstituteStep

    for column in ("embedding", None):  # the column, and all columns
        step = opened(SubstituteStep, "array_cells")
        step.test_set_column(column)
        step.find_value.type_dropdown.value = "non-string value"
        step.find_value.value_input.value = "1"
        step.replace_value.type_dropdown.value = "non-string value"
        step.replace_value.value_input.value = "2"
        assert_refused(step, "The column <b>embedding</b> holds arrays in its cells (for example <code>array(",
                       "which pandas cannot compare with a value", "<b>To String</b>")
    df = odd_cell_frame("array_cells")
    df.loc[2, "embedding"] = None
    step = opened(SubstituteStep, df)
    step.test_set_column("embedding")
    step.find_value.type_dropdown.value = "missing value"
    step.replace_value.type_dropdown.value = "string value"
    step.replace_value.value_input.value = "none"
    assert executed(step, df.copy())["embedding"].tolist()[2] == "none"
