"""A value the user types is the value the step writes, converted to the kind
of the column where it reads as one and refused in words where it does not;
a dialog whose Execute failed runs the next Execute on what its form shows."""
import json

import numpy as np
import pandas as pd
import pytest
from fixture_zoo import zoo_frame
from frame_keeper_doubles import replay_export
from picker_driving import choose_in_browser
from quivera.grid import PageSource
from step_replay import set_values_where
from typed_value_steps import ARROW_TEXT, constant_fill, executed, keeper_of, refused, sync  # noqa: F401 - sync is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import (
    AssignValuesStep, FreeCodeStep, RowFilterStep, SubstituteStep,
)


# --- typed values in a category column --------------------------------------------

CATEGORIES = pd.DataFrame({
    "cylinders": pd.Categorical([4, 6, 8, 8]),
    "ratio": pd.Categorical([0.5, 1.5, 0.5, 1.5]),
    "day": pd.Categorical(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-01", "2020-01-02"])),
    "span": pd.Categorical(pd.IntervalIndex.from_breaks([0, 1, 2])[[0, 1, 0, 1]]),
    # as the grid shows them: 2024-01-01 00:00:00+01:00, 2024-01-02 01:00:00+01:00
    "berlin": pd.Categorical(pd.to_datetime(["2024-01-01 00:00", "2024-01-02 01:00"] * 2).tz_localize("Europe/Berlin")),
    "k": [1, 2, 3, 4],
})


def replacing(df, column, find, replacement):
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column(column)
    choose_in_browser(step.find_value.value_input, find)  # typed and Enter, as the pick list reports it
    choose_in_browser(step.replace_value.value_input, replacement)
    return step


def setting(df, column, typed):
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="2")
    step.test_set_target(column)
    choose_in_browser(step.positive_value_selector.value_input, typed)
    return step


@pytest.mark.parametrize("dialog", [replacing, setting], ids=["replace value", "set values"])
@pytest.mark.parametrize("column, find, typed, written, count", [
    ("cylinders", "8", "5", 5, 2),
    ("cylinders", "8", "4", 4, 3),  # a category already
    ("ratio", "1.5", "2.25", 2.25, 2),
    ("day", "2020-01-02", "2021-03-04", pd.Timestamp("2021-03-04"), 2),
    ("span", "(1, 2]", "(5, 6]", pd.Interval(5, 6), 2),
    # typed with an offset: the same moment in the categories' zone
    ("berlin", "2024-01-02 05:00+05:00", "2024-01-05 00:00Z", pd.Timestamp("2024-01-05 01:00", tz="Europe/Berlin"), 2),
    ("berlin", "2024-01-02 00:00Z", "2024-01-05 00:00+01:00", pd.Timestamp("2024-01-05", tz="Europe/Berlin"), 2),
])
def test_a_typed_value_takes_the_type_of_the_categories(dialog, column, find, typed, written, count):
    df = CATEGORIES.copy()
    step = replacing(df, column, find, typed) if dialog is replacing else setting(df, column, typed)
    result = executed(step, df)
    categories = result[column].cat.categories
    assert categories.dtype == df[column].cat.categories.dtype and written in categories
    assert (result[column] == written).sum() == count
    # a moment is written in the zone it is in, by its name
    assert "tz='UTC" not in step.result["code"]


@pytest.mark.parametrize("find", ["[1, 2]", "(1, 2)", "(x, 2]", "abc"])
def test_text_to_find_that_is_no_interval_of_the_categories_is_refused_with_the_true_reason(find):
    step = replacing(CATEGORIES.copy(), "span", find, "(5, 6]")
    refused(step, f"The value <b>{find}</b> is not one of the <b>interval[int64, right]</b> values the categories of "
                  "the column <b>span</b> hold (such as <b>(0, 1]</b>, <b>(1, 2]</b>)",
            "Please type the value as the grid shows it, such as <b>(0, 1]</b>.")


def test_an_interval_typed_to_find_in_all_columns_is_refused_naming_its_column():
    # pandas compares the text with the intervals there, which no interval equals
    step = SubstituteStep(frame_keeper=keeper_of(CATEGORIES.copy()))
    step.find_value.value_input.value = "(1, 2]"
    step.replace_value.value_input.value = "(5, 6]"
    refused(step, "The column <b>span</b> holds the interval <b>(1, 2]</b>, but replacing in all columns looks for the "
                  "text <b>(1, 2]</b>", "Please replace in the column <b>span</b> alone")


@pytest.mark.parametrize("column, find, typed, kind", [
    ("cylinders", "8", "5.5", "a whole number"),
    ("cylinders", "8", "five", "a whole number"),
    ("ratio", "0.5", "x", "a number"),
    ("day", "2020-01-01", "someday", "a date"),
])
def test_a_typed_value_of_another_kind_is_refused_in_words(column, find, typed, kind):
    for step in (replacing(CATEGORIES.copy(), column, find, typed), setting(CATEGORIES.copy(), column, typed)):
        refused(step, f"The value <b>{typed}</b> is not {kind}", f"the column <b>{column}</b>", "String/Text")


def odd_categories():
    return pd.DataFrame({
        "ratio": pd.Categorical([0.5, 1.5, 0.5, 1.5]),
        "day": pd.Categorical(pd.to_datetime(["2024-01-05", "2024-01-20", "2024-01-05", "2024-01-20"])),
        "wait": pd.Categorical(pd.to_timedelta(["1D", "2D", "1D", "2D"]).astype("timedelta64[us]")),
        "flag": pd.Categorical([True, False, True, False]),
        "small": pd.Categorical(np.array([1, 2, 1, 2], dtype="uint8")),
        "k": [1, 2, 3, 4],
    })


@pytest.mark.parametrize("dialog", [replacing, setting], ids=["replace value", "set values"])
@pytest.mark.parametrize("column, find, typed, phrases", [
    # Python reads 1e400 as infinity
    ("ratio", "0.5", "1e400", ["The value <b>1e400</b> is beyond the range of the categories of the column <b>ratio</b>",
                               "would become infinity"]),
    # the day and the month could be swapped
    ("day", "2024-01-05 00:00:00", "01/02/2024",
     ["The value <b>01/02/2024</b> can be read as <b>2024-01-02</b> (month first) or as <b>2024-02-01</b> (day first)",
      "with the year first"]),
    # an offset among dates without a time zone
    ("day", "2024-01-05 00:00:00", "2024-01-05 00:00+05:00",
     ["names a time zone, but the categories of the column <b>day</b> hold dates without one"]),
    # a bare number is 5 nanoseconds, finer than the categories' microseconds
    ("wait", "1 days 00:00:00", "5", ["The value <b>5</b> reads as <b>0 days 00:00:00.000000005</b>, finer than the "
                                      "categories of the column <b>wait</b> hold", "with its unit"]),
    ("flag", "True", "5", ["The value <b>5</b> is not true or false, but the categories of the column <b>flag</b> are "
                           "true/false values"]),
    ("small", "1", "300", ["The value <b>300</b> is larger than any whole number the categories of the column "
                           "<b>small</b> (<b>uint8</b>) can take: at most <b>255</b>"]),
])
def test_a_typed_category_value_read_another_way_is_refused_with_the_true_reason(dialog, column, find, typed, phrases):
    df = odd_categories()
    step = replacing(df, column, find, typed) if dialog is replacing else setting(df, column, typed)
    refused(step, *phrases)


@pytest.mark.parametrize("column, find, typed, written", [
    ("day", "2024-01-05 00:00:00", "13/02/2024", pd.Timestamp("2024-02-13")),  # only day first is a date
    ("wait", "1 days 00:00:00", "5 days", pd.Timedelta(days=5)),
    ("flag", "False", "1", True),  # 1 is True among true/false values
    ("small", "1", "255", 255),
])
def test_a_typed_category_value_that_reads_one_way_is_written_in_the_categories_type(column, find, typed, written):
    df = odd_categories()
    result = executed(replacing(df, column, find, typed), df)
    categories = result[column].cat.categories
    assert categories.dtype == df[column].cat.categories.dtype and written in categories
    assert (result[column] == written).sum() == 4 if column == "flag" else 2


def test_a_date_read_day_first_is_described_as_read():
    df = odd_categories()
    step = replacing(df, "day", "2024-01-05 00:00:00", "13/02/2024")
    executed(step, df)
    assert step.result["description"] == "<b>Replace</b> 2024-01-05 00:00:00 with 2024-02-13 in 'day'"


def test_a_replaced_category_leaves_the_categories():
    from quivera.transformations import IndicatorColumnsStep

    df = pd.DataFrame({"continent": pd.Categorical(["Americas", "Europe", "Americas"]), "k": [1, 2, 3]})
    step = replacing(df, "continent", "Americas", "America")
    result = executed(step, df)
    assert sorted(result["continent"].cat.categories) == ["America", "Europe"]
    # into a category that exists, too
    step = replacing(df, "continent", "Americas", "Europe")
    assert executed(step, df)["continent"].cat.categories.tolist() == ["Europe"]
    # a later One-hot makes no column of a value no row holds (and Filter, which
    # offers a category column's categories, no longer offers it)
    keeper = step.frame_keeper
    onehot = IndicatorColumnsStep(frame_keeper=keeper)
    onehot.test_set_columns(["continent"])
    executed(onehot, df)
    assert [c for c in keeper.get_current_df().columns if c.startswith("continent")] == ["continent_Europe"]


def test_a_text_category_column_still_takes_typed_text():
    df = pd.DataFrame({"Origin": pd.Categorical(["USA", "Europe", "USA"])})
    result = executed(replacing(df, "Origin", "USA", "usa"), df)
    assert result["Origin"].tolist() == ["usa", "Europe", "usa"]


@pytest.mark.parametrize("typed, filled", [("8", 8), ("4", 4)])
def test_a_fill_constant_of_an_integer_category_column_is_a_category(typed, filled):
    df = pd.DataFrame({"cylinders": pd.Categorical([4, None, 8])})
    step = constant_fill(df, "cylinders", typed)
    assert executed(step, df)["cylinders"].tolist() == [4, filled, 8]


def gaps():
    """A number column of each kind with a missing value, and two that cannot hold one."""
    return pd.DataFrame({
        "Int64": pd.array([1, None], dtype="Int64"),
        "float64": [1.5, np.nan],
        "float32": np.array([1.5, np.nan], dtype="float32"),
        "int64": [1, 2],
        "bool": [True, False],
        "category": pd.Categorical([4, None]),
    })


@pytest.mark.parametrize("column, typed, filled", [
    ("Int64", "9007199254740993.0", 9007199254740993),  # not its float neighbour ...992
    ("float64", "-inf", -np.inf),
    ("float32", "1e-45", 1e-45),  # the smallest float32 above 0
])
def test_a_fill_constant_number_fills_as_typed(column, typed, filled):
    df = gaps()
    result = executed(constant_fill(df, column, typed), df)
    pd.testing.assert_series_equal(result[column], pd.Series([df[column][0], filled], name=column, dtype=df[column].dtype))


@pytest.mark.parametrize("column, typed, phrases", [
    ("Int64", "nan", ["The value <b>nan</b> is itself a missing value (not a number), so filling the missing values "
                      "of the column <b>Int64</b> with it would change nothing"]),
    ("float64", "NaN", ["The value <b>NaN</b> is itself a missing value"]),
    ("Int64", "1e400", ["The value <b>1e400</b> is larger than any whole number the column <b>Int64</b>"]),
    ("Int64", "-inf", ["The value <b>-inf</b> is infinity, which the column <b>Int64</b> cannot hold: it holds whole "
                       "numbers", "convert the column to <b>Float</b> first"]),
    ("category", "nan", ["The value <b>nan</b> is itself a missing value"]),
    ("category", "inf", ["The value <b>inf</b> is infinity, which the column <b>category</b> cannot hold"]),
    ("float64", "1e-400", ["the column <b>float64</b> would hold <b>0.0</b>"]),
    ("float32", "1e-50", ["the column <b>float32</b> would hold <b>0.0</b>"]),
    ("float64", "9007199254740993", ["cannot hold the whole number <b>9007199254740993</b> exactly"]),
    ("float32", "1" + "0" * 400, ["The value <b>1e+400</b> is beyond the range of the column <b>float32</b>"]),
    # numpy's integers and true/false values hold no missing value to fill
    ("int64", "5", ["The column <b>int64</b> holds no missing value, so replacing missing values would change "
                    "nothing"]),
    ("bool", "True", ["The column <b>bool</b> holds no missing value"]),
])
def test_a_fill_constant_that_would_not_fill_as_typed_is_refused_with_the_true_reason(column, typed, phrases):
    refused(constant_fill(gaps(), column, typed), *phrases, "Nothing was changed")


def test_a_fill_of_columns_without_missing_values_is_refused_whatever_the_strategy():
    step = constant_fill(gaps(), "int64", "5")
    step.test_set_columns(["int64", "bool"])
    step.test_set_strategy("ffill")
    refused(step, "None of the columns <b>int64</b>, <b>bool</b> holds a missing value")
    # one column with a missing value among them: the step fills it
    step.test_set_columns(["int64", "Int64"])
    assert executed(step, gaps())["Int64"].tolist() == [1, 1]


@pytest.mark.parametrize("column", ["category", "category_period", "category_interval"])
def test_a_fill_constant_that_is_no_category_is_refused_in_words(column):
    df = zoo_frame("kinds")
    df.loc[0, column] = np.nan
    step = constant_fill(df, column, "zz")
    refused(step, "The value <b>zz</b> is not a category of the column", f"<b>{column}</b>", "Please type one of")


@pytest.mark.parametrize("values, typed, filled", [
    (pd.to_timedelta(["1D", None]).astype("timedelta64[us]"), "5 days", pd.Timedelta(days=5)),
    (pd.to_timedelta(["1D", None]).astype("timedelta64[s]"), "00:05:00", pd.Timedelta(minutes=5)),
    (pd.to_datetime(["2020-01-01", None]).astype("datetime64[ms]"), "2021-02-03 04:05:06.789",
     pd.Timestamp("2021-02-03 04:05:06.789")),
    (pd.to_datetime(["2020-01-01", None]).tz_localize("UTC").astype("datetime64[s, UTC]"), "2021-02-03",
     pd.Timestamp("2021-02-03", tz="UTC")),
], ids=["days", "clock time", "milliseconds", "time zone"])
def test_a_fill_constant_of_a_time_column_fills_in_its_unit(values, typed, filled):
    df = pd.DataFrame({"t": values})
    step = constant_fill(df, "t", typed)
    result = executed(step, df)
    assert result["t"].dtype == values.dtype and result["t"].iloc[1] == filled


@pytest.mark.parametrize("values, typed, reads_as", [
    (pd.to_timedelta(["1D", None]).astype("timedelta64[us]"), "5", "0 days 00:00:00.000000005"),
    (pd.to_datetime(["2020-01-01", None]).astype("datetime64[s]"), "2021-02-03 04:05:06.5",
     "2021-02-03 04:05:06.500000"),
], ids=["a bare number in microseconds", "a fraction in seconds"])
def test_a_fill_constant_finer_than_its_time_column_is_refused_in_words(values, typed, reads_as):
    df = pd.DataFrame({"t": values})
    step = constant_fill(df, "t", typed)
    refused(step, f"The value <b>{typed}</b> reads as <b>{reads_as}</b>, finer than the column <b>t</b> holds",
            "Please type the value with its unit")


BERLIN = pd.DataFrame({"t": pd.to_datetime(["2021-03-27 10:00", None]).tz_localize("Europe/Berlin")})


@pytest.mark.parametrize("typed, phrases", [
    ("2021-03-28 02:30", ["The time <b>2021-03-28 02:30</b> does not exist in the time zone <b>Europe/Berlin</b> of "
                          "the column <b>t</b>: the clocks skip it that night"]),
    ("2021-10-31 02:30", ["The time <b>2021-10-31 02:30</b> happens twice in the time zone <b>Europe/Berlin</b>",
                          "<b>2021-10-31 02:30:00+02:00</b> for the first time, <b>2021-10-31 02:30:00+01:00</b> "
                          "for the second"]),
    ("01/02/2021", ["The value <b>01/02/2021</b> can be read as <b>2021-01-02</b> (month first) or as "
                    "<b>2021-02-01</b> (day first)"]),
    # the year 1 in Berlin's local mean time is the year 0 in UTC, which pandas cannot print
    ("0001-01-01", ["The value <b>0001-01-01</b> lies before the year 1 (in UTC), which pandas cannot print or "
                    "write as code"]),
    ("-0001-06-01", ["The value <b>-0001-06-01</b> lies before the year 1, which"]),
], ids=["skipped", "repeated", "day or month", "year 0 in UTC", "year -1"])
def test_a_fill_constant_naming_no_single_moment_is_refused_with_the_true_reason(typed, phrases):
    refused(constant_fill(BERLIN.copy(), "t", typed), *phrases)


@pytest.mark.parametrize("typed, filled", [
    ("2021-10-31 02:30+01:00", pd.Timestamp("2021-10-31 02:30+01:00")),
    ("13/02/2021", pd.Timestamp("2021-02-13 00:00", tz="Europe/Berlin")),  # only day first is a date
    # local mean time, 53 minutes 28 seconds ahead of UTC: written as its instant in UTC
    ("1677-09-21", pd.Timestamp("1677-09-21 00:00", tz="Europe/Berlin")),
])
def test_a_fill_constant_with_one_reading_fills_the_time_column(typed, filled):
    df = BERLIN.copy()
    result = executed(constant_fill(df, "t", typed), df)
    assert result["t"].dtype == df["t"].dtype and result["t"].iloc[1] == filled


# --- numbers of odd columns ------------------------------------------------------------

def odd_numbers():
    return pd.DataFrame({
        "x": [0.5, 1.5, 2.5],
        "c": np.array([1 + 1j, 2, 3]),
        "iv": pd.interval_range(0, 3),
        "f32": pd.Categorical(np.array([0.1, 0.2, 0.1], dtype="float32")),
        "k": [1, 2, 3],
    })


def replacing_code(df, column, find, replacement):
    """Replace value in `column` (None: all columns), each value a (value type, input) pair."""
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column(column)
    for selector, (kind, typed) in ((step.find_value, find), (step.replace_value, replacement)):
        selector.type_dropdown.value = kind
        if typed is not None:
            selector.value_input.value = typed
    return step


def setting_code(df, column, typed):
    """Set values of `column` to the code `typed` where k > 1, else to 1."""
    return set_values_where(AssignValuesStep(frame_keeper=keeper_of(df)), column, ("non-string value", typed),
                            ("non-string value", "1"), greater_than="1")


CODE = "non-string value"
TOO_PRECISE = ["The column <b>c</b> holds <b>complex128</b> values, which cannot hold the whole number "
               "<b>9007199254740993</b> exactly: it would be stored as <b>9007199254740992</b>"]


@pytest.mark.parametrize("step, phrases", [
    (lambda df: replacing_code(df, "x", (CODE, "10**400"), (CODE, "1")),
     ["so no cell holds the value <b>1e+400</b>"]),
    (lambda df: replacing_code(df, "x", (CODE, "1.5"), (CODE, "10**400")),
     ["so the value <b>1e+400</b> cannot go into it"]),
    (lambda df: replacing_code(df, "x", (CODE, "1.5"), (CODE, "-10**5000")),
     ["so the value <b>-1e+5000</b> cannot go into it"]),
    (lambda df: replacing_code(df, "c", (CODE, "2"), (CODE, "9007199254740993")), TOO_PRECISE),
    (lambda df: setting_code(df, "c", "9007199254740993"), TOO_PRECISE),
    (lambda df: setting_code(df, "f32", "10**400"),
     ["The value <b>1e+400</b> is beyond the range of the categories of the column <b>f32</b>"]),
], ids=["to find beyond floats", "beyond floats", "beyond Python's digits", "inexact in complex",
        "inexact in complex by set values", "beyond float32 categories"])
def test_a_typed_number_a_column_cannot_hold_is_refused_in_short_words(step, phrases):
    refused(step(odd_numbers()), *phrases, "Nothing was changed")


@pytest.mark.parametrize("column", ["iv", None], ids=["one column", "all columns"])
def test_missing_values_that_turn_whole_number_intervals_into_floats_say_so(column):
    df = odd_numbers()
    step = replacing_code(df, column, (CODE, "pd.Interval(1, 2)"), ("missing value", None))
    result = executed(step, df)
    assert ", turning <b>iv</b> into <b>interval[float64, right]</b>" in step.result["description"]
    pd.testing.assert_series_equal(
        result["iv"], pd.Series(pd.IntervalIndex.from_tuples([(0.0, 1.0), None, (2.0, 3.0)]), name="iv"))


def test_float32_categories_are_offered_and_described_as_the_grid_shows_them():
    df = odd_numbers()
    step = replacing(df, "f32", "0.1", "0.5")
    labels = [option["label"] for option in step.find_value.value_input.options]
    shown = PageSource(pd.DataFrame({"f32": df["f32"].cat.categories})).format(0, 2, None, None)[2]
    assert labels == [row[1] for row in json.loads(shown)] == ["0.1", "0.2"]
    result = executed(step, df)
    assert step.result["description"] == "<b>Replace</b> 0.1 with 0.5 in 'f32'"
    np.testing.assert_array_equal(result["f32"].to_numpy(dtype="float32"), np.array([0.5, 0.2, 0.5], dtype="float32"))
    # the category picked for Set values is that category
    step = setting(df, "f32", "0.2")
    result = executed(step, df)
    assert step.result["description"] == "<b>Set values</b> of f32 to 0.2 where k > 2"
    assert result["f32"].cat.categories.dtype == "float32" and (result["f32"] == np.float32(0.2)).sum() == 2


def sparse():
    return pd.DataFrame({"sp": pd.arrays.SparseArray([0.0, 1.5, 0.0]), "spi": pd.arrays.SparseArray([0, 1, 0]),
                         "k": [1, 2, 3]})


@pytest.mark.parametrize("column, value, written", [
    ("sp", (CODE, "2.5"), pd.arrays.SparseArray([0.0, 2.5, 2.5])),
    # pandas widens the sparse whole numbers itself, and the step says so
    ("spi", ("missing value", None), pd.arrays.SparseArray([0, np.nan, np.nan], fill_value=0)),
])
def test_set_values_writes_into_a_sparse_column(column, value, written):
    df = sparse()
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target(column)
    step.positive_value_selector.type_dropdown.value = value[0]
    if value[1] is not None:
        step.positive_value_selector.value_input.value = value[1]
    result = executed(step, df)
    pd.testing.assert_series_equal(result[column], pd.Series(written, name=column))
    assert (str(written.dtype) in step.result["description"]) == (column == "spi")


@pytest.mark.parametrize("column, find, phrases", [
    ("sp", "1.5", ["The column <b>sp</b> holds the value to find, but it is sparse (<b>Sparse[float64, nan]</b>)",
                   "Please use <b>Set values</b> with a condition on the column."]),
    (None, "1", ["The column <b>spi</b> holds the value to find, but it is sparse (<b>Sparse[int64, 0]</b>)",
                 "or replace in the other columns one at a time."]),
], ids=["one column", "all columns"])
def test_replace_value_in_a_sparse_column_is_refused_in_words(column, find, phrases):
    refused(replacing_code(sparse(), column, (CODE, find), (CODE, "2.5")), *phrases, "Nothing was changed")


# --- set values: what goes into the column -----------------------------------------

VALUES = pd.DataFrame({
    "k": [1, 2, 3],
    "x": [0.5, 1.5, 2.5],
    "text": pd.Series(["a", "b", "c"], dtype=ARROW_TEXT),
    "origin": pd.Categorical(["USA", "Asia", "USA"]),
})


def set_where(df, target, value, other):
    """Set values of `target` where k > 1 to `value`, else to `other`."""
    return set_values_where(AssignValuesStep(frame_keeper=keeper_of(df)), target, value, other, greater_than="1")


MISSING = ("missing value", None)


@pytest.mark.parametrize("target, value, other, phrases", [
    ("k", MISSING, ("string value", "abc"),
     ["The value <b>abc</b> is text, but the column <b>k</b> holds numbers (<b>Int64</b>)",
      "switch the value type to <b>non-string value</b> and type a number"]),
    ("k", MISSING, ("value of column", "text"),
     ["The column <b>text</b> holds text", "but the column <b>k</b> holds whole numbers (<b>Int64</b>)",
      "convert the column <b>text</b> to <b>Integer</b> first"]),
    ("k", MISSING, ("value of column", "x"),
     ["The column <b>x</b> (<b>float64</b>) holds numbers that the column <b>k</b> (<b>Int64</b>) cannot hold "
      "exactly, for example <b>0.5</b>"]),
    ("origin", ("value of column", "text"), ("string value", "USA"),
     # pandas checks the values of every row, also those that keep their value
     ["The column <b>text</b> holds values that are not categories of the column <b>origin</b>",
      "for example <b>a</b>"]),
], ids=["missing else text", "missing else Arrow text column", "missing else fractions",
        "a column of non-categories"])
def test_values_that_do_not_go_in_are_refused_in_words(target, value, other, phrases):
    refused(set_where(VALUES.copy(), target, value, other), *phrases)


def test_values_of_a_column_are_checked_only_where_they_go_in():
    # the fractions sit in the rows that take the missing value
    df = VALUES.copy()
    df["x"] = [7.0, 2.5, 3.5]
    result = executed(set_where(df, "k", MISSING, ("value of column", "x")), df)
    assert str(result["k"].dtype) == "Int64" and result["k"].tolist()[0] == 7 and result["k"].isna().sum() == 2


# --- conditions that pandas cannot carry out ---------------------------------------

def condition_on(step_class, df, column, label, text, regex=False):
    step = step_class(frame_keeper=keeper_of(df))
    step.test_select_column(column)
    row = list(step.condition_section.get_selectors())[-1]
    row.condition_dropdown.value = label
    if label == "contains":
        row.condition.textfield.value = text
        row.condition.regexp_checkbox.value = regex
    elif hasattr(row.condition, "formula_input"):
        row.condition.test_set_value(text)
    else:
        row.condition.textfield.value = text
    if step_class is AssignValuesStep:
        step.test_set_target("n")
        step.positive_value_selector.type_dropdown.value = "non-string value"
        step.positive_value_selector.value_input.value = "0"
    return step


def conditions_frame():
    df = zoo_frame("kinds")[["datetime_tz", "str", "string"]].copy()
    df["arrow"] = pd.Series(["a(", "b", "c"], dtype=ARROW_TEXT)
    df["n"] = [1, 2, 3]
    return df


@pytest.mark.parametrize("step_class", [RowFilterStep, AssignValuesStep])
@pytest.mark.parametrize("column, label, text, phrases", [
    ("datetime_tz", ">", "2021-10-31 02:30",
     ["The time <b>2021-10-31 02:30</b> happens twice", "<b>Europe/Berlin</b>", "<b>datetime_tz</b>",
      "<b>2021-10-31 02:30:00+02:00</b>"]),
    ("datetime_tz", "<", "2021-03-28 02:30", ["does not exist", "<b>datetime_tz</b>"]),
    ("arrow", "contains", "a(", ["The text <b>a(</b>", "&#x27;arrow&#x27; contains", "not a valid regular expression"]),
    ("string", "contains", "a(", ["not a valid regular expression"]),
    ("n", "==", "'x'", ["The column <b>n</b> holds numbers (int64)", "the text <b>x</b>"]),
    ("n", "!=", "'x'", ["The column <b>n</b> holds numbers (int64)"]),
])
def test_conditions_pandas_cannot_carry_out_are_refused_in_words(step_class, column, label, text, phrases):
    refused(condition_on(step_class, conditions_frame(), column, label, text, regex=True), *phrases)


def test_a_wall_time_with_its_offset_filters():
    df = conditions_frame()
    result = executed(condition_on(RowFilterStep, df, "datetime_tz", ">", "2021-10-31 02:00+02:00"), df)
    assert result["n"].tolist() == [3]


# --- a failed Execute leaves the dialog usable -------------------------------------

def keeper_with_b():
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = keeper_of(df)
    step = FreeCodeStep(frame_keeper=keeper)
    step.test_set_code("df['b'] = df['a'] * 2")
    step.execute()
    return df, keeper


def test_a_filter_refused_for_text_then_runs_on_the_number_typed_after():
    df, keeper = keeper_with_b()
    step = RowFilterStep(frame_keeper=keeper)
    step.test_select_column("b")
    row = list(step.condition_section.get_selectors())[-1]
    row.condition_dropdown.value = "=="
    row.condition.test_set_value("'x'")
    with pytest.raises(QuiveraError, match="holds numbers"):
        step.execute()
    assert step.result is None and len(keeper.transformations) == 1
    row.condition.test_set_value("4")
    step.execute()
    assert keeper.transformations[-1] is step and replay_export(keeper, df.copy())["b"].tolist() == [4]


def test_any_dialog_whose_execute_failed_runs_the_next_on_what_its_form_shows(monkeypatch):
    df, keeper = keeper_with_b()
    step = RowFilterStep(frame_keeper=keeper)
    step.test_select_column("b")
    step.test_filter(greater_than="3")
    recorded = keeper.update_transformation
    calls = []

    def fails_once(transformation):
        calls.append(transformation)
        if len(calls) == 1:
            raise RuntimeError("a view failed")
        return recorded(transformation)

    monkeypatch.setattr(keeper, "update_transformation", fails_once)
    with pytest.raises(RuntimeError):
        step.execute()
    assert step.result is None and len(keeper.transformations) == 1
    step.test_filter(greater_than="5")
    step.execute()
    assert keeper.transformations[-1] is step
    assert keeper.get_current_df()["b"].tolist() == [6]
    assert replay_export(keeper, df.copy())["b"].tolist() == [6]


# --- every kind of column: the step runs and its program replays, or it is refused in words

def kinds_frame():
    df = zoo_frame("kinds")
    df["k"] = [1, 2, 3]
    return df


def runs_or_is_refused(step, df, column):
    """The step runs, keeps the column's type or says how it changes it, and
    its program replays; or it is refused in words that name the column and
    show no number of hundreds of digits (pandas' own words aside)."""
    try:
        result = executed(step, df)
    except QuiveraError as refusal:
        words = str(refusal).split("<details>")[0]
        assert f"<b>{column}</b>" in words and step.result is None
        assert "0" * 25 not in words
        return
    # (a category column may gain a category)
    kept = str(result[column].dtype) == str(df[column].dtype)
    assert kept or f"turning <b>{column}</b> into" in step.result["description"]


@pytest.mark.parametrize("column", list(zoo_frame("kinds").columns))
@pytest.mark.parametrize("value, other", [
    (MISSING, ("string value", "abc")),
    (MISSING, ("non-string value", "2.5")),
    (("string value", "5"), MISSING),
], ids=["missing else text", "missing else fraction", "text else missing"])
def test_set_values_of_every_kind_of_column_runs_or_is_refused_in_words(column, value, other):
    df = kinds_frame()
    runs_or_is_refused(set_where(df, column, value, other), df, column)


TYPICAL = ["5", "abc", "2024-01-01", "", "1e20", "1.5", "inf", "nan", "10**400", "1e-400", "9007199254740993.0"]


@pytest.mark.parametrize("dialog", ["Set values", "Replace value"])
@pytest.mark.parametrize("column", list(zoo_frame("kinds").columns))
@pytest.mark.parametrize("value_type", ["string value", "non-string value"])
@pytest.mark.parametrize("typed", TYPICAL)
def test_a_typed_value_in_every_kind_of_column_is_written_or_refused_in_words(dialog, column, value_type, typed):
    """Set values where k > 1, or Replace value of the missing values."""
    df = kinds_frame()
    if dialog == "Set values":
        step = AssignValuesStep(frame_keeper=keeper_of(df))
        step.test_select_column("k")
        step.test_filter(greater_than="1")
        step.test_set_target(column)
        selector = step.positive_value_selector
    else:
        step = SubstituteStep(frame_keeper=keeper_of(df))
        step.test_set_column(column)
        step.find_value.type_dropdown.value = "missing value"
        selector = step.replace_value
    selector.type_dropdown.value = value_type
    selector.value_input.value = typed
    runs_or_is_refused(step, df, column)


@pytest.mark.parametrize("column", list(zoo_frame("kinds").columns))
@pytest.mark.parametrize("typed", ["zz", "2020-04-01"] + TYPICAL)
def test_a_fill_constant_in_every_kind_of_column_runs_or_is_refused_in_words(column, typed):
    df = kinds_frame()
    step = constant_fill(df, column, typed)
    runs_or_is_refused(step, df, column)
