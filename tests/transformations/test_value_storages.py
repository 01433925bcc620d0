"""A value typed into Replace value, Set values and Replace missing values
lands in the column's own storage, whichever storage of its kind the column
has (numpy, nullable, Arrow, Decimal objects, Arrow decimals, intervals), or
is refused in words; the exported program replays in a fresh namespace."""
import warnings
from decimal import Decimal

import pandas as pd
import pytest
from picker_driving import type_into
from typed_value_steps import (constant_fill, keeper_of, refused, setting, setting_from,  # noqa: F401 - sync: autouse
                               sync)

from quivera.transformations import SubstituteStep

try:
    import pyarrow  # noqa: F401

    ARROW = True
except ImportError:
    ARROW = False

needs_arrow = pytest.mark.skipif(not ARROW, reason="Arrow storages need pyarrow")

def replayed(keeper, df):
    """The exported program run on a copy of `df` in a namespace of pandas
    alone, under warnings as errors: the program imports what else it uses."""
    program = keeper.get_transformations_code()
    namespace = {"pd": pd, "df": df.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(program, namespace)
    return namespace[keeper.get_current_df_name()]


def executed(step, df):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    assert step.result is not None, "the step was not recorded"
    result = replayed(step.frame_keeper, df)
    pd.testing.assert_frame_equal(result, step.frame_keeper.get_current_df())
    return result


def storages():
    """Columns of three values, the middle one to replace or set."""
    columns = {
        "float16": pd.Series([1.0, 2.5, 3.0], dtype="float16"),
        "float32": pd.Series([1.0, 2.5, 3.0], dtype="float32"),
        "float64": pd.Series([1.0, 2.5, 3.0]),
        "Float64": pd.Series([1.0, 2.5, 3.0], dtype="Float64"),
        "int64": pd.Series([1, 2, 3]),
        "decimals": pd.Series([Decimal("1.50"), Decimal("0.10"), Decimal("2.25")], dtype=object),
    }
    if ARROW:
        columns["float64[pyarrow]"] = pd.Series([1.0, 2.5, 3.0], dtype="float64[pyarrow]")
        columns["decimal128"] = pd.Series([Decimal("1.50"), Decimal("0.10"), Decimal("2.25")],
                                          dtype=pd.ArrowDtype(pyarrow.decimal128(10, 2)))
    columns["k"] = pd.Series([0, 2, 1])
    return pd.DataFrame(columns)


MIDDLE = {"float16": "2.5", "float32": "2.5", "float64": "2.5", "Float64": "2.5", "float64[pyarrow]": "2.5",
          "int64": "2", "decimals": "0.1", "decimal128": "0.1"}


def replacing(df, column, find, replacement, value_type=None):
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column(column)
    type_into(step.find_value, find)
    type_into(step.replace_value, replacement, value_type)
    return step


filling = constant_fill


def with_gap(column):
    """The storages with the middle cell of `column` missing."""
    df = storages()
    df[column] = df[column].where(df["k"] != 2)
    return df


def dialogs(df, column, typed):
    return {"replace": lambda: replacing(df, column, MIDDLE[column], typed),
            "set": lambda: setting(df, column, typed)}


# --- a missing value typed as code --------------------------------------------------

MISSING_TYPE = {"int64": "Int64"}


@pytest.mark.parametrize("dialog", ["replace", "set"])
@pytest.mark.parametrize("typed", ["None", "pd.NA"])
@pytest.mark.parametrize("column", [pytest.param(c, marks=needs_arrow) if "pyarrow" in c else c
                                    for c in ["float16", "float32", "float64", "Float64", "float64[pyarrow]",
                                              "int64"]])
def test_none_typed_as_code_empties_the_cell_in_the_column_type(dialog, typed, column):
    df = storages()
    step = dialogs(df, column, typed)[dialog]()
    assert step.find_value.type_dropdown.value == "non-string value" if dialog == "replace" else True
    result = executed(step, df)
    assert str(result[column].dtype) == MISSING_TYPE.get(column, str(df[column].dtype))
    assert result[column].isna().tolist() == [False, True, False]
    assert result[column].iloc[0] == df[column].iloc[0]
    pd.testing.assert_frame_equal(result.drop(columns=column), df.drop(columns=column))


def test_none_typed_as_code_over_all_columns_keeps_each_column_type():
    df = storages()[["float32", "float64", "int64"]]
    step = SubstituteStep(frame_keeper=keeper_of(df))
    type_into(step.find_value, "2")
    type_into(step.replace_value, "None")
    result = executed(step, df)
    assert [str(t) for t in result.dtypes] == ["float32", "float64", "Int64"]
    assert result["int64"].isna().tolist() == [False, True, False]


# --- Decimal objects and Arrow decimals ---------------------------------------------

DECIMALS = [pytest.param("decimals", id="Decimal objects"),
            pytest.param("decimal128", id="Arrow decimals", marks=needs_arrow)]


def as_decimals(values):
    return [None if pd.isna(v) else Decimal(v) for v in values]


@pytest.mark.parametrize("column", DECIMALS)
@pytest.mark.parametrize("dialog", ["replace", "set"])
@pytest.mark.parametrize("typed, written", [("0", "0"), ("0.5", "0.5"), ("-0.0", "0")])
def test_a_number_typed_for_decimals_is_written_as_a_decimal(column, dialog, typed, written):
    df = storages()
    step = dialogs(df, column, typed)[dialog]()
    selector = step.replace_value if dialog == "replace" else step.positive_value_selector
    assert selector.type_dropdown.value == "non-string value"
    result = executed(step, df)
    assert result[column].dtype == df[column].dtype
    assert all(isinstance(v, Decimal) for v in result[column].tolist())
    assert result[column].tolist() == as_decimals(["1.50", written, "2.25"])
    assert result[column].sum() == Decimal("3.75") + Decimal(written)


@pytest.mark.parametrize("column", DECIMALS)
@pytest.mark.parametrize("typed, written", [("0", "0"), ("0.5", "0.5"), ("-0.0", "0")])
def test_a_fill_constant_for_decimals_is_a_decimal(column, typed, written):
    df = with_gap(column)
    result = executed(filling(df, column, typed), df)
    assert result[column].dtype == df[column].dtype
    assert result[column].tolist() == as_decimals(["1.50", written, "2.25"])
    assert all(isinstance(v, Decimal) for v in result[column].tolist())


@needs_arrow
@pytest.mark.parametrize("typed, phrases", [
    ("1e-400", ["The value <b>1E-400</b> has more decimal places than the column <b>decimal128</b> "
                "(<b>decimal128(10, 2)[pyarrow]</b>) keeps: 2, so it would hold <b>0.00</b>"]),
    ("0.125", ["has more decimal places", "Please type a value with at most 2 decimal places"]),
    ("123456789", ["is beyond the range of the column <b>decimal128</b>", "no further than <b>99999999.99</b>"]),
])
def test_a_number_arrow_decimals_cannot_hold_is_refused_in_words(typed, phrases):
    refused(filling(with_gap("decimal128"), "decimal128", typed), *phrases, "Nothing was changed")
    refused(setting(storages(), "decimal128", typed), *phrases)


def whole_decimals(scale):
    """Arrow decimals without a fraction (scale 0) or in multiples of 100
    (scale -2), the middle cell missing; n holds integers."""
    import pyarrow as pa

    return pd.DataFrame({"w": pd.Series([Decimal("100"), None, Decimal("2500")],
                                        dtype=pd.ArrowDtype(pa.decimal128(5, scale))),
                         "n": [100, 7, 300], "k": [1, 2, 3]})


@needs_arrow
@pytest.mark.parametrize("scale, typed, phrases", [
    (-2, "150", ["The value <b>150</b> is not a multiple of <b>100</b>, but the column <b>w</b> "
                 "(<b>decimal128(5, -2)[pyarrow]</b>) holds whole numbers in multiples of <b>100</b> only, so it "
                 "would hold <b>200</b>", "Please type a multiple of <b>100</b>"]),
    (-2, "0.5", ["is not a multiple of <b>100</b>", "would hold <b>0</b>"]),
    (-2, "9999950", ["is beyond the range of the column <b>w</b>", "no further than <b>9999900</b>"]),
    (0, "2.5", ["The value <b>2.5</b> has a fraction, but the column <b>w</b> (<b>decimal128(5, 0)[pyarrow]</b>) "
                "holds whole numbers only, so it would hold <b>2</b>", "Please type a whole number"]),
    (0, "123456", ["no further than <b>99999</b>"]),
])
def test_a_number_arrow_decimals_of_no_fraction_cannot_hold_is_refused_saying_what_they_hold(scale, typed, phrases):
    refused(filling(whole_decimals(scale), "w", typed), *phrases, "Nothing was changed")
    refused(setting(whole_decimals(scale), "w", typed), *phrases)
    for step in (filling(whole_decimals(scale), "w", typed), setting(whole_decimals(scale), "w", typed)):
        with pytest.raises(Exception) as caught:
            step.execute()
        assert "decimal places" not in str(caught.value)


@needs_arrow
def test_arrow_decimals_in_multiples_of_100_take_what_they_hold_and_say_what_that_is():
    df = whole_decimals(-2)
    assert executed(setting(df, "w", "300"), df)["w"].tolist()[1:] == [300, 300]
    refused(setting_from(df, "w", "n"), "The column <b>n</b> (<b>int64</b>) holds numbers that the column <b>w</b> "
            "(<b>decimal128(5, -2)[pyarrow]</b>) cannot hold exactly, for example <b>7</b>: it holds whole "
            "numbers in multiples of <b>100</b>, up to <b>9999900</b>")


@needs_arrow
def test_text_typed_for_arrow_decimals_is_refused_naming_the_switch():
    # (Decimal objects take text chosen as a string value, as pandas writes it)
    refused(setting(storages(), "decimal128", "0.5", "string value"),
            "The value <b>0.5</b> is text, but the column <b>decimal128</b> holds numbers",
            "switch the value type to <b>non-string value</b>")


def test_text_typed_to_fill_decimal_objects_is_refused():
    refused(filling(with_gap("decimals"), "decimals", "abc"), "The value <b>abc</b> is not a number")


# --- intervals ----------------------------------------------------------------------

def intervals():
    return pd.DataFrame({"span": pd.arrays.IntervalArray.from_tuples([(0, 1), None, (2, 3)]).astype(
        "interval[float64, right]")})


def test_a_fill_constant_of_an_interval_column_is_read_as_the_interval():
    df = intervals()
    result = executed(filling(df, "span", "(1, 2]"), df)
    assert result["span"].dtype == df["span"].dtype
    assert result["span"].tolist() == [pd.Interval(0.0, 1.0), pd.Interval(1.0, 2.0), pd.Interval(2.0, 3.0)]


@pytest.mark.parametrize("typed", ["0", "[1, 2]", "soon"])
def test_a_fill_constant_that_is_no_interval_of_the_column_is_refused(typed):
    refused(filling(intervals(), "span", typed), f"The value <b>{typed}</b> is not an interval",
            "holds intervals", "such as <b>(0.0, 1.0]</b>")


# --- Replace value over all columns -------------------------------------------------

def numbers():
    return pd.DataFrame({"a": [0.1, 1.0, 0.1], "b": pd.array([0.1, None, 2.0], dtype="Float64"), "c": [1, 2, 3]})


def test_over_all_columns_of_numbers_the_picker_starts_on_numbers():
    df = numbers()
    step = SubstituteStep(frame_keeper=keeper_of(df))
    assert step.find_value.type_dropdown.value == "non-string value"
    assert step.replace_value.type_dropdown.value == "non-string value"
    type_into(step.find_value, "0.1")
    type_into(step.replace_value, "0.5")
    pd.testing.assert_frame_equal(executed(step, df), df.replace(0.1, 0.5))
    # a column of text among them: the picker starts on text
    step = SubstituteStep(frame_keeper=keeper_of(df.assign(t=["x", "y", "z"])))
    assert step.find_value.type_dropdown.value == "string value"


def test_text_to_find_that_spells_a_held_number_is_refused_naming_where_the_number_is():
    df = numbers()
    step = SubstituteStep(frame_keeper=keeper_of(df))
    type_into(step.find_value, "0.1", "string value")
    type_into(step.replace_value, "0.5")
    refused(step, "No cell of any column holds the text <b>&#x27;0.1&#x27;</b>, which the value type <b>string "
                  "value</b> looks for; the number <b>0.1</b> is held in the columns <b>a</b>, <b>b</b>",
            "switch the value type of the value to find to <b>non-string value</b>")


@pytest.mark.parametrize("column", ["float64", "float32", "Float64"])
def test_minus_zero_is_replaced_by_zero(column):
    df = pd.DataFrame({column: pd.Series([-0.0, 1.0], dtype=column)})
    result = executed(replacing(df, column, "-0.0", "0.0"), df)
    assert str(result[column][0]) == "0.0"


# --- fills that would change nothing ------------------------------------------------

@pytest.mark.parametrize("strategy, words", [("ffill", "the previous value"), ("bfill", "the next value"),
                                             ("mean", "the column mean"), ("median", "the column median")])
def test_a_fill_of_columns_holding_only_missing_values_is_refused(strategy, words):
    df = pd.DataFrame({"empty": [float("nan")] * 3, "full": [1.0, 2.0, 3.0], "some": [1.0, None, 3.0]})
    step = filling(df, "empty", "")
    step.test_set_strategy(strategy)
    refused(step, f"The column <b>empty</b> holds only missing values, so filling it with {words} would change "
                  "nothing", "Nothing was changed")
    step.test_set_columns(["empty", "full"])
    refused(step, "The column <b>empty</b> holds only missing values")
    # a column with values to fill from among them: the step fills it
    step.test_set_columns(["empty", "some"])
    assert executed(step, df)["some"].notna().all()
