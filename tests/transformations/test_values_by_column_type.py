"""A value typed into Replace value and Set values, column type by column type:
the value picker starts on the kind of value the column holds, what the user
types there lands in the column's own type (the exported program replays
under warnings as errors), and text typed for numbers (or a number for text)
is refused in words that say which value type to switch to."""
import numpy as np
import pandas as pd
import pytest
from picker_driving import choose_in_browser, type_into
import typed_value_steps
from typed_value_steps import ARROW_TEXT, executed, keeper_of, refused, sync  # noqa: F401 - sync is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import AssignValuesStep, SubstituteStep

def frame():
    return pd.DataFrame({
        "int64": [0, 5, 0],
        "float64": [0.0, 1.5, 0.0],
        "Int64": pd.array([0, None, 5], dtype="Int64"),
        "boolean": pd.array([True, None, False], dtype="boolean"),
        "uint8": np.array([0, 5, 200], dtype="uint8"),
        "uint64": np.array([0, 5, 2**64 - 1], dtype="uint64"),
        "text": pd.Series(["0", "b", "0"], dtype=ARROW_TEXT),
        "category": pd.Categorical(["a", "b", "a"]),
        "datetime": pd.to_datetime(["2024-01-01", "2024-02-13", "2024-01-01"]),
        "k": [1, 2, 3],
    })


START = {
    "int64": "non-string value", "float64": "non-string value", "Int64": "non-string value",
    "boolean": "non-string value", "uint8": "non-string value", "uint64": "non-string value", "text": "string value", "category": "value",
    "datetime": "string value",
    # narrow_floats() and units_frame()
    "float32": "non-string value", "float16": "non-string value", "Float32": "non-string value",
    "category_float32": "value", "seconds": "string value", "nanos": "string value", "far": "string value",
    "wait_s": "string value", "z": "non-string value", "span": "string value",
    # widths_frame()
    "f32": "non-string value", "i64": "non-string value", "i8": "non-string value", "u8": "non-string value",
    "c64": "non-string value",
}


def replacing(df, column, find, replacement, value_type=None):
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column(column)
    assert step.find_value.type_dropdown.value == START[column]
    assert step.replace_value.type_dropdown.value == START[column]
    type_into(step.find_value, find, value_type)
    type_into(step.replace_value, replacement, value_type)
    return step


def setting(df, column, typed, value_type=None):
    return typed_value_steps.setting(df, column, typed, value_type, starts_on=START[column])


def same(values, expected):
    return [None if pd.isna(v) else v for v in values] == expected


STAMP = pd.Timestamp


@pytest.mark.parametrize("column, find, replacement, expected", [
    ("int64", "0", "1", [1, 5, 1]),
    ("float64", "0", "1", [1.0, 1.5, 1.0]),
    ("Int64", "0", "7", [7, None, 5]),
    ("boolean", "True", "0", [False, None, False]),
    ("uint8", "200", "255", [0, 5, 255]),
    ("text", "0", "zero", ["zero", "b", "zero"]),
    ("category", "a", "c", ["c", "b", "c"]),
    # day first where only that reading is a date
    ("datetime", "2024-01-01", "13/03/2024", [STAMP("2024-03-13"), STAMP("2024-02-13"), STAMP("2024-03-13")]),
])
def test_replace_value_writes_the_typed_value_in_the_column_type(column, find, replacement, expected):
    df = frame()
    result = executed(replacing(df, column, find, replacement), df)
    assert result[column].dtype == df[column].dtype or column == "category"
    assert same(result[column].tolist(), expected)
    # no other column changed
    pd.testing.assert_frame_equal(result.drop(columns=column), df.drop(columns=column))


@pytest.mark.parametrize("column, typed, expected", [
    ("int64", "7", [0, 7, 7]),
    ("float64", "2.5", [0.0, 2.5, 2.5]),
    ("Int64", "7", [0, 7, 7]),
    ("boolean", "1", [True, True, True]),
    ("uint8", "255", [0, 255, 255]),
    ("text", "x", ["0", "x", "x"]),
    ("category", "b", ["a", "b", "b"]),
    ("datetime", "2024-03-01", [STAMP("2024-01-01"), STAMP("2024-03-01"), STAMP("2024-03-01")]),
])
def test_set_values_writes_the_typed_value_in_the_column_type(column, typed, expected):
    df = frame()
    result = executed(setting(df, column, typed), df)
    assert result[column].dtype == df[column].dtype
    assert same(result[column].tolist(), expected)


@pytest.mark.parametrize("column, typed, value_type, phrases", [
    ("int64", "1999", "string value",
     ["The value <b>1999</b> is text, but the column <b>int64</b> holds numbers (<b>int64</b>)",
      "Please switch the value type to <b>non-string value</b> to write the number <b>1999</b>."]),
    ("float64", "0", "string value", ["<b>float64</b>", "to write the number <b>0</b>"]),
    ("Int64", "5", "string value", ["holds numbers (<b>Int64</b>)", "switch the value type to <b>non-string value</b>"]),
    ("boolean", "True", "string value",
     ["holds true/false values (<b>boolean</b>)", "switch the value type to <b>non-string value</b> to write the "
      "value <b>True</b>"]),
    ("uint8", "seven", "string value",
     ["holds numbers (<b>uint8</b>)", "switch the value type to <b>non-string value</b> and type a number, or "
      "convert the column to <b>String/Text</b> first"]),
    ("text", "1", "non-string value",
     ["The value <b>1</b> is a number, but the column <b>text</b> holds text",
      "switch the value type to <b>string value</b> to write the text <b>1</b>"]),
    ("datetime", "2017", "non-string value",
     ["holds dates", "switch the value type to <b>string value</b> and type the date"]),
    ("datetime", "soon", None, ["The value <b>soon</b> is not a date, but the column <b>datetime</b> holds dates"]),
])
def test_a_value_of_another_kind_is_refused_naming_the_switch(column, typed, value_type, phrases):
    refused(setting(frame(), column, typed, value_type), *phrases)
    # Replace value: the value to find of another kind is in no cell
    step = replacing(frame(), column, typed, "0" if column != "datetime" else "2024-05-01", value_type)
    if value_type is not None:
        choose_in_browser(step.replace_value.type_dropdown, START[column])
        type_into(step.replace_value, "0" if column != "datetime" else "2024-05-01")
    with pytest.raises(QuiveraError, match=f"<b>{typed}</b>"):
        step.execute()
    assert step.frame_keeper.transformations == []


def test_a_value_to_find_that_no_cell_holds_is_refused_and_the_form_stays():
    df = frame()
    step = replacing(df, "float64", "7", "1")
    refused(step, "No cell of the column <b>float64</b> holds the value <b>7</b>, so replacing it would change nothing")
    assert step.find_value.value_input.value == "7" and step.replace_value.value_input.value == "1"
    step.find_value.value_input.value = "0"
    assert executed(step, df)["float64"].tolist() == [1.0, 1.5, 1.0]
    # over all columns, and for missing values
    step = SubstituteStep(frame_keeper=keeper_of(df))
    type_into(step.find_value, "zz")
    refused(step, "No cell of any column holds the value <b>zz</b>")
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column("int64")
    choose_in_browser(step.find_value.type_dropdown, "missing value")
    type_into(step.replace_value, "1")
    refused(step, "The column <b>int64</b> holds no missing value")


def test_over_all_columns_a_replacement_of_another_kind_is_refused_where_it_would_go():
    df = pd.DataFrame({"n": [1.5, np.nan], "city": pd.Series(["NY", None], dtype=ARROW_TEXT)})
    step = SubstituteStep(frame_keeper=keeper_of(df))
    choose_in_browser(step.find_value.type_dropdown, "missing value")
    type_into(step.replace_value, "0", "non-string value")
    refused(step, "The value <b>0</b> is a number, but the column <b>city</b> holds text",
            "and holds the value to find", "use <b>Replace missing values</b>")
    # where only numbers hold the value to find, it goes in
    df = df.assign(city=pd.Series(["NY", "LA"], dtype=ARROW_TEXT))
    step = SubstituteStep(frame_keeper=keeper_of(df))
    choose_in_browser(step.find_value.type_dropdown, "missing value")
    type_into(step.replace_value, "0", "non-string value")
    assert executed(step, df)["n"].tolist() == [1.5, 0.0]


def test_over_all_columns_a_date_typed_as_text_is_found_and_replaced_among_dates():
    df = frame()
    step = SubstituteStep(frame_keeper=keeper_of(df))
    type_into(step.find_value, "2024-01-01")
    type_into(step.replace_value, "2024-05-01")
    result = executed(step, df)
    assert result["datetime"].tolist() == [STAMP("2024-05-01"), STAMP("2024-02-13"), STAMP("2024-05-01")]
    assert result["datetime"].dtype == df["datetime"].dtype
    # read one way only, or refused
    step = SubstituteStep(frame_keeper=keeper_of(df))
    type_into(step.find_value, "01/01/2024")
    type_into(step.replace_value, "05/06/2024")
    refused(step, "The value <b>05/06/2024</b> can be read as <b>2024-05-06</b> (month first)")


@pytest.mark.parametrize("column, typed, new_type", [
    ("int64", "1.5", "float64"),  # pandas would upcast the column without a word
    ("uint8", "2.5", "float64"),
    ("Int64", "1.5", "Float64"),
])
def test_a_fraction_among_whole_numbers_retypes_the_column_and_says_so(column, typed, new_type):
    df = frame()
    for step in (setting(df, column, typed), replacing(df, column, "5", typed)):
        result = executed(step, df)
        assert str(result[column].dtype) == new_type and typed in map(str, result[column].tolist())
        assert step.result["description"].endswith(f", turning <b>{column}</b> into <b>{new_type}</b>")
        assert f".astype('{new_type}')" in step.result["code"]
    # a missing value makes whole numbers nullable, and says so too
    step = setting(df, "int64", "", "missing value")
    assert str(executed(step, df)["int64"].dtype) == "Int64"
    assert step.result["description"].endswith("turning <b>int64</b> into <b>Int64</b>")


def test_replace_value_refuses_a_dict_to_find_and_a_list_to_write():
    from fixture_zoo import odd_cell_frame

    df = odd_cell_frame("dict_cells")
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column("meta")
    type_into(step.find_value, "{'a': 1}", "non-string value")
    type_into(step.replace_value, "0", "non-string value")
    refused(step, "The value to find <b>{&#x27;a&#x27;: 1}</b> is a <b>dict</b>, but Replace value looks for single "
                  "values", "<b>To String</b>")
    step.test_set_column("x")
    type_into(step.find_value, "2.0", "non-string value")
    type_into(step.replace_value, "[1, 2]", "non-string value")
    refused(step, "The replacement <b>[1, 2]</b> is a <b>list</b>")


def test_a_number_beyond_half_floats_is_refused_where_it_would_become_infinity():
    df = pd.DataFrame({"half": pd.Series([1.5, 2.0], dtype="float16"), "k": [1, 2]})
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("half")
    type_into(step.positive_value_selector, "1e20")
    refused(step, "The value <b>1e20</b> is beyond the range of the column <b>half</b>: numbers of the type "
                  "<b>float16</b> reach no further than <b>65504.0</b>")


@pytest.mark.parametrize("target, source, phrases", [
    ("text", "int64", ["The column <b>int64</b> holds whole numbers (<b>int64</b>), but the column <b>text</b> holds "
                       "text", "cannot take them without changing its type. Nothing was changed. Please convert the "
                       "column <b>int64</b> to <b>String/Text</b> first (with <b>Change data type</b>)"]),
    ("int64", "text", ["holds text", "convert the column <b>text</b> to <b>Integer</b> first"]),
    ("float64", "datetime", ["holds dates (<b>datetime64[us]</b>)", "to <b>Float</b> first"]),
    ("datetime", "int64", ["the column <b>datetime</b> holds dates", "to <b>Datetime</b> first"]),
    ("boolean", "int64", ["holds true/false values", "to <b>Boolean</b> first"]),
    # whole numbers take only whole fractions, and no missing value (it would become Int64)
    ("int64", "float64", ["The column <b>float64</b> (<b>float64</b>) holds numbers that the column <b>int64</b> "
                          "(<b>int64</b>) cannot hold exactly, for example <b>1.5</b>, which would become <b>1</b>"]),
    ("int64", "Int64", ["The column <b>Int64</b> (<b>Int64</b>) holds missing values in rows that take its values"]),
    ("text", "category", ["holds categories"]),
])
def test_another_column_of_another_kind_is_refused_naming_the_conversion(target, source, phrases):
    refused(setting(frame(), target, source, "value of column"), *phrases)


@pytest.mark.parametrize("target, source", [
    ("float64", "int64"), ("Int64", "int64"), ("int64", "uint8"), ("boolean", "boolean"), ("category", "category"),
    ("uint8", "int64"),  # each of its numbers lies in uint8's range
])
def test_another_column_whose_values_fit_goes_in_keeping_the_type(target, source):
    df = frame()
    result = executed(setting(df, target, source, "value of column"), df)
    assert result[target].dtype == df[target].dtype
    assert same(result[target].tolist()[1:], [None if pd.isna(v) else v for v in df[source].tolist()[1:]])


# --- storages that took a value only to fail in pandas ------------------------------

def test_a_number_for_arrow_large_text_is_refused_naming_the_switch():
    pa = pytest.importorskip("pyarrow")
    df = pd.DataFrame({"s": pd.array(["a", "b"], dtype=pd.ArrowDtype(pa.large_string())), "k": [1, 2]})
    phrases = ["The value <b>1</b> is a number, but the column <b>s</b> holds text (<b>large_string[pyarrow]</b>)",
               "switch the value type to <b>string value</b> to write the text <b>1</b>"]
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column("s")
    type_into(step.find_value, "a")
    type_into(step.replace_value, "1", "non-string value")
    refused(step, *phrases)
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("s")
    type_into(step.positive_value_selector, "1", "non-string value")
    refused(step, *phrases)
    # the text goes in
    type_into(step.positive_value_selector, "1", "string value")
    assert executed(step, df)["s"].tolist() == ["a", "1"]


def test_the_values_of_an_empty_date_column_are_refused_for_nullable_integers():
    df = pd.DataFrame({"u": pd.array([1, 2], dtype="UInt8"), "t": pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]"),
                       "k": [1, 2]})
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("u")
    type_into(step.positive_value_selector, "t", "value of column")
    refused(step, "The column <b>t</b> holds only missing values in these rows, but of the type "
                  "<b>datetime64[ns]</b>, which the column <b>u</b> (<b>UInt8</b>) cannot take",
            "<b>missing value</b>")
    choose_in_browser(step.positive_value_selector.type_dropdown, "missing value")
    assert executed(step, df)["u"].tolist() == [1, pd.NA]


@pytest.mark.parametrize("column, find, typed, phrases", [
    ("text", "0", "abc", ["Python cannot evaluate the non-string value <b>abc</b> for the column <b>text</b>. Nothing "
                          "was changed. Please switch the value type to <b>string value</b> to write the text "
                          "<b>abc</b>.", "NameError"]),
    ("int64", "0", "1 +", ["the non-string value <b>1 +</b>", "Please type a number, such as <b>5</b>", "SyntaxError"]),
    ("boolean", "True", "yes", ["Please type <b>True</b> or <b>False</b>"]),
    ("datetime", "2024-01-01", "soon", ["switch the value type to <b>string value</b> and type the date"]),
    ("float64", "0", "", ["No non-string value was typed for the column <b>float64</b>",
                          "choose the value type <b>missing value</b>"]),
])
def test_a_non_string_value_python_cannot_evaluate_is_refused_saying_what_to_type(column, find, typed, phrases):
    refused(setting(frame(), column, typed, "non-string value"), *phrases)
    step = replacing(frame(), column, find, "0")
    type_into(step.replace_value, typed, "non-string value")
    refused(step, *phrases)
    # as the value to find, over all columns
    step = SubstituteStep(frame_keeper=keeper_of(frame()))
    type_into(step.find_value, typed, "non-string value")
    type_into(step.replace_value, "x")
    refused(step, "non-string value", "Nothing was changed")


@pytest.mark.parametrize("column, typed, phrase", [
    ("int64", "1e20", "The value <b>1e+20</b> is larger than any whole number the column <b>int64</b> (<b>int64</b>) "
                      "can take: at most <b>9223372036854775807</b>"),
    ("Int64", "1e20", "larger than any whole number the column <b>Int64</b> (<b>Int64</b>) can take"),
    ("uint64", "-1", "The value <b>-1</b> is smaller than any whole number the column <b>uint64</b> (<b>uint64</b>) "
                     "can take: at least <b>0</b>"),
    ("uint64", "1e20", "larger than any whole number the column <b>uint64</b>"),
    # pandas would widen the column to uint16, int16 or objects
    ("uint8", "300", "larger than any whole number the column <b>uint8</b> (<b>uint8</b>) can take: at most <b>255</b>"),
    ("uint8", "-1", "smaller than any whole number the column <b>uint8</b>"),
    ("int64", "-2**63 - 1", "smaller than any whole number the column <b>int64</b>"),
    ("int64", "3+0j", "The value <b>(3+0j)</b> does not fit the column <b>int64</b>"),
])
def test_a_number_outside_the_range_of_the_integers_is_refused(column, typed, phrase):
    refused(setting(frame(), column, typed), phrase, "Nothing was changed")
    refused(replacing(frame(), column, "5", typed), phrase, "Nothing was changed")


@pytest.mark.parametrize("column", ["float64", "int64"])
def test_a_number_python_reads_as_infinity_is_refused(column):
    refused(setting(frame(), column, "1e400"), "The value <b>1e400</b> is beyond the range of the column",
            "would become infinity")
    assert executed(setting(frame(), "float64", "-np.inf"), frame())["float64"].tolist()[1:] == [-np.inf, -np.inf]


# --- numbers typed as code: written exactly, or refused in words -------------------

def numbers():
    """Each kind of number column; Set values (k > 1) and Replace value (of the
    first value) both write the last row."""
    return pd.DataFrame({
        "int64": [0, 5, 0],
        "Int64": pd.array([0, 5, 0], dtype="Int64"),
        "float64": [0.0, 1.5, 0.0],
        "float32": np.array([0.0, 1.5, 0.0], dtype="float32"),
        "bool": [False, True, False],
        "boolean": pd.array([False, True, False], dtype="boolean"),
        "datetime": pd.to_datetime(["2024-01-01", "2024-02-13", "2024-01-01"]),
        "k": [1, 2, 3],
    })


@pytest.mark.parametrize("dialog", ["Replace value", "Set values"])
def test_an_interval_typed_for_a_column_of_intervals_is_read_as_one(dialog):
    spans = pd.IntervalIndex.from_breaks([0, 1, 2])[[0, 1, 1]]
    df = pd.DataFrame({"span": pd.Series(spans), "k": [1, 2, 3]})
    step = replacing(df, "span", "(1, 2]", "(5, 6]") if dialog == "Replace value" else setting(df, "span", "(5, 6]")
    expected = pd.Series([spans[0], pd.Interval(5, 6), pd.Interval(5, 6)], dtype=df["span"].dtype, name="span")
    pd.testing.assert_series_equal(executed(step, df)["span"], expected)


# --- floats narrower than Python's -------------------------------------------------

def narrow_floats():
    """0.1 and 1.1, which Python's floats hold otherwise than narrower ones."""
    values = [0.1, 1.1, 0.5]
    return pd.DataFrame({
        "float32": pd.Series(values, dtype="float32"),
        "float16": pd.Series(values, dtype="float16"),
        "Float32": pd.Series([0.1, 1.1, None], dtype="Float32"),
        "category_float32": pd.Categorical(np.array(values, dtype="float32")),
    })


def in_own_type(series):
    """The values of `series` in the type that holds them (a category column's categories' type)."""
    if isinstance(series.dtype, pd.CategoricalDtype):
        return series.astype(series.cat.categories.dtype)
    return series


@pytest.mark.parametrize("column", [*narrow_floats().columns, None], ids=[*narrow_floats().columns, "all columns"])
@pytest.mark.parametrize("find", ["0.1", "1.1"])
def test_a_narrow_float_is_found_as_pandas_replace_finds_it(column, find):
    df = narrow_floats()
    if column is None:
        step = SubstituteStep(frame_keeper=keeper_of(df))
        type_into(step.find_value, find, "non-string value")
        type_into(step.replace_value, "2.25", "non-string value")
    else:
        step = replacing(df, column, find, "2.25")
    result = executed(step, df)
    for name in df.columns if column is None else [column]:
        # pandas' replace compares in the column's own type
        expected = in_own_type(df[name]).replace(float(find), 2.25)
        assert not expected.equals(in_own_type(df[name]))
        pd.testing.assert_series_equal(in_own_type(result[name]), expected)
    assert result["category_float32"].cat.categories.dtype == "float32"


def test_a_float32_category_picked_from_the_list_is_replaced():
    df = narrow_floats()
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column("category_float32")
    label = {option["value"]: option["label"] for option in step.find_value.value_input.options}
    type_into(step.find_value, label[np.float32(1.1)])
    type_into(step.replace_value, label[np.float32(0.1)])
    result = executed(step, df)["category_float32"]
    assert result.cat.categories.tolist() == np.array([0.1, 0.5], dtype="float32").tolist()
    pd.testing.assert_series_equal(in_own_type(result), in_own_type(df["category_float32"]).replace(
        np.float32(1.1), np.float32(0.1)))


# --- another column of another unit, or beyond the column's exact numbers ------------

def units_frame():
    """Dates and durations in seconds beside nanoseconds (a half second in the
    row that k > 1 does not meet), a date beyond what nanoseconds reach,
    complex numbers, and ids beyond 2**53."""
    days = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"])
    return pd.DataFrame({
        "seconds": days.astype("datetime64[s]"),
        "nanos": (days + pd.Timedelta(days=7)).astype("datetime64[ns]"),
        "half_seconds": (days + pd.to_timedelta([0.5, 0, 0], unit="s")).astype("datetime64[ns]"),
        "half_late": (days + pd.to_timedelta([0, 0, 0.5], unit="s")).astype("datetime64[ns]"),
        "far": pd.to_datetime(["3000-01-01", "2024-01-02", "2024-01-03"]).astype("datetime64[s]"),
        "wait_s": pd.to_timedelta(["1D", "2D", "3D"]).astype("timedelta64[s]"),
        "wait_half": pd.to_timedelta(["0.5s", "4D", "5D"]).astype("timedelta64[ns]"),
        "z": np.array([1j, 2, 3], dtype="complex128"),
        "small": [4, 5, 6],
        "ids": [1, 2, 2**60 + 3],
        "k": [1, 2, 3],
    })


def typed_into(dialog, column, typed):
    """Set values or Replace value of `numbers()` writing `typed` into `column`."""
    df = numbers()
    value_type = "string value" if column == "datetime" else "non-string value"
    if dialog == "Set values":
        step = AssignValuesStep(frame_keeper=keeper_of(df))
        step.test_select_column("k")
        step.test_filter(greater_than="1")
        step.test_set_target(column)
        type_into(step.positive_value_selector, typed, value_type)
        return df, step
    step = SubstituteStep(frame_keeper=keeper_of(df))
    step.test_set_column(column)
    type_into(step.find_value, str(df[column].iloc[0]).split(" ")[0], value_type)
    type_into(step.replace_value, typed, value_type)
    return df, step


@pytest.mark.parametrize("dialog", ["Set values", "Replace value"])
@pytest.mark.parametrize("column, typed, written, new_type", [
    # Python reads 9007199254740993.0 as ...992.0; the column holds the whole number typed
    ("int64", "9007199254740993.0", 9007199254740993, None),
    ("Int64", "9007199254740993.0", 9007199254740993, None),
    # the words Python's float() reads, where the notebook defines no such name
    ("float64", "inf", np.inf, None),
    ("float32", "-Infinity", -np.inf, None),
    ("float64", "NaN", np.nan, None),
    # a missing value typed as code makes the column nullable, as the value type "missing value" does
    ("int64", "np.nan", pd.NA, "Int64"),
    ("int64", "nan", pd.NA, "Int64"),
    ("bool", "np.nan", pd.NA, "boolean"),
])
def test_a_number_typed_as_code_is_written_exactly(dialog, column, typed, written, new_type):
    df, step = typed_into(dialog, column, typed)
    result = executed(step, df)
    # in the column's own type (or the nullable type the description names)
    expected = pd.Series([written], index=[2], name=column, dtype=new_type or df[column].dtype)
    pd.testing.assert_series_equal(result[column].iloc[2:], expected)
    if new_type:
        assert step.result["description"].endswith(f", turning <b>{column}</b> into <b>{new_type}</b>")


@pytest.mark.parametrize("dialog", ["Set values", "Replace value"])
@pytest.mark.parametrize("column, typed, phrases", [
    # whole numbers beyond every float, typed as code
    ("float64", "10**400", ["reach no further than <b>1.7976931348623157e+308</b>"]),
    ("float32", "2**1024", ["reach no further than <b>3.4028234663852886e+38</b>"]),
    ("float64", "9" * 401, ["reach no further than <b>1.7976931348623157e+308</b>"]),
    ("bool", "10**400", ["The value <b>1e+400</b> does not fit the column <b>bool</b>"]),
    ("boolean", "2**1024", ["does not fit the column <b>boolean</b>"]),
    ("int64", "10**400", ["The value <b>1e+400</b> is larger than any whole number the column <b>int64</b>",
                          "Please choose a value in that range."]),
    # digits Python or the column's floats would lose
    ("int64", "1e-400", ["The value <b>1e-400</b> for the column <b>int64</b> lies closer to zero than any float "
                         "reaches: Python reads it as <b>0.0</b>", "Please type <b>0</b> if zero is meant"]),
    ("boolean", "1e-400", ["Python reads it as <b>0.0</b>"]),
    ("float64", "1e-400", ["the column <b>float64</b> would hold <b>0.0</b>"]),
    ("float32", "1e-50", ["The value <b>1e-50</b> lies closer to zero than numbers of the type <b>float32</b> reach: "
                          "the column <b>float32</b> would hold <b>0.0</b>", "convert the column to <b>Float</b>"]),
    ("float64", "9007199254740993.0", ["has more digits than numbers of the type <b>float64</b> keep: the column "
                                       "<b>float64</b> would hold <b>9007199254740992.0</b>"]),
    ("bool", "9007199254740993.0", ["without its decimal point, as <b>9007199254740993</b>"]),
    # infinity in a column that cannot hold it, a missing date among numbers
    ("boolean", "inf", ["The value <b>inf</b> does not fit the column <b>boolean</b>"]),
    ("int64", "pd.NaT", ["The value <b>NaT</b> is a missing value of another kind than the column <b>int64</b> "
                         "(<b>int64</b>) holds", "choose the value type <b>missing value</b>"]),
    # the day, the month and the year could each be another
    ("datetime", "1/2/3", ["The value <b>1/2/3</b> can be read as <b>2003-01-02</b> (month first) or as "
                           "<b>2003-02-01</b> (day first)"]),
])
def test_a_number_typed_as_code_that_would_not_arrive_as_typed_is_refused(dialog, column, typed, phrases):
    refused(typed_into(dialog, column, typed)[1], *phrases, "Nothing was changed")


def test_a_name_the_notebook_defines_is_its_own_value_not_the_float_word():
    from frame_keeper_doubles import FakeRadozava
    from quivera.frame_keeper import FrameKeeper

    df = numbers()
    keeper = FrameKeeper(df, {"df": df, "inf": 7})
    FakeRadozava(keeper)
    step = AssignValuesStep(frame_keeper=keeper)
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target("int64")
    type_into(step.positive_value_selector, "inf")
    step.execute()
    # the code names it, as the notebook's program does
    assert keeper.get_current_df()["int64"].tolist() == [0, 7, 7] and step.result["code"].endswith(", inf)")


@pytest.mark.parametrize("target, source, new_type", [
    ("seconds", "nanos", "datetime64[s]"),  # each exact in seconds
    # only the rows that take the values are read: a half second or the year
    # 3000 in the row k > 1 leaves changes nothing
    ("seconds", "half_seconds", "datetime64[s]"),
    ("nanos", "far", "datetime64[ns]"),
    ("wait_s", "wait_half", "timedelta64[s]"),
    ("seconds", "half_late", "datetime64[ns]"),  # a half second written: the column takes nanoseconds
    ("z", "small", "complex128"),
])
def test_another_column_of_another_unit_keeps_the_unit_or_says_how_it_changes(target, source, new_type):
    df = units_frame()
    step = setting(df, target, source, "value of column")
    result = executed(step, df)
    assert str(result[target].dtype) == new_type
    retyped = step.result["description"].endswith(f", turning <b>{target}</b> into <b>{new_type}</b>")
    assert retyped == (new_type != str(df[target].dtype))
    # the rows k > 1 meets hold the other column's values, the first its own, exactly
    expected = pd.concat([df[target].iloc[:1], df[source].iloc[1:]]).astype(new_type)
    pd.testing.assert_series_equal(result[target], expected, check_names=False)


@pytest.mark.parametrize("target, source, phrases", [
    ("far", "half_late", [
        "The column <b>half_late</b> (<b>datetime64[ns]</b>) holds dates that the column <b>far</b> "
        "(<b>datetime64[s]</b>) cannot hold exactly, for example <b>2024-01-03 00:00:00.500000</b>",
        "the column <b>far</b> holds dates that the unit of <b>half_late</b> cannot hold, for example "
        "<b>3000-01-01 00:00:00</b>"]),
    ("z", "ids", ["The column <b>ids</b> holds whole numbers beyond 2<sup>53</sup>, for example "
                  "<b>1152921504606846979</b>, which the column <b>z</b> (<b>complex128</b>) cannot hold exactly"]),
])
def test_another_column_whose_values_would_round_or_overflow_is_refused_in_words(target, source, phrases):
    refused(setting(units_frame(), target, source, "value of column"), *phrases)


def widths_frame():
    """Number columns beside others of a wider type, whose numbers the
    narrower one holds exactly (small ints, halves, a missing value) or not
    (a tenth, 300 in the row k > 1 does not meet, beyond int64)."""
    return pd.DataFrame({
        "f32": np.array([0.25, 0, 0], dtype="float32"),
        "halves": [0.5, 1.5, np.nan],
        "tenths": [0.5, 0.1, 2.0],
        "i64": [0, 7, 9],
        "i8": np.array([-1, 0, 0], dtype="int8"),
        "u8": np.array([1, 0, 0], dtype="uint8"),
        "c64": np.array([1j, 0, 0], dtype="complex64"),
        "u64": np.array([1, 2, 3], dtype="uint64"),
        "beyond_i64": np.array([1, 2, 2**63 + 5], dtype="uint64"),
        "wide": [300, 2, 3],
        "ids": [1, 2, 2**24 + 1],
        "k": [1, 2, 3],
    })


@pytest.mark.parametrize("target, source", [
    ("f32", "halves"), ("i64", "u64"), ("i8", "i64"), ("u8", "i64"), ("c64", "i64"), ("c64", "halves"),
    ("i8", "wide"),  # 300 only in the row k > 1 leaves
])
def test_another_column_of_a_wider_number_type_goes_in_keeping_the_narrower_type(target, source):
    df = widths_frame()
    step = setting(df, target, source, "value of column")
    result = executed(step, df)
    assert result[target].dtype == df[target].dtype and ", turning" not in step.result["description"]
    pd.testing.assert_series_equal(result[target].iloc[:1], df[target].iloc[:1])
    # each number exactly, compared in a type that holds both columns' numbers
    both = np.promote_types(df[source].dtype, df[target].dtype)
    pd.testing.assert_series_equal(result[target].iloc[1:].astype(both), df[source].iloc[1:].astype(both),
                                   check_names=False)


@pytest.mark.parametrize("target, source, phrases", [
    ("f32", "tenths", ["The column <b>tenths</b> (<b>float64</b>) holds numbers that the column <b>f32</b> "
                       "(<b>float32</b>) cannot hold exactly, for example <b>0.1</b>, which would become "
                       "<b>0.10000000149011612</b>", "convert the column <b>f32</b> to <b>Float</b> first"]),
    ("i64", "beyond_i64", ["The column <b>beyond_i64</b> (<b>uint64</b>) holds whole numbers beyond the range of the "
                           "column <b>i64</b> (<b>int64</b>), for example <b>9223372036854775813</b>",
                           # i64 holds no negative number
                           "convert the column <b>i64</b> to <b>Unsigned integer (64-bit)</b> first"]),
    ("i8", "beyond_i64", ["for example <b>9223372036854775813</b>: numbers of the type <b>int8</b> reach from "
                          "<b>-128</b> to <b>127</b>", "Please choose another column"]),  # i8 holds -1
    ("i8", "ids", ["for example <b>16777217</b>", "convert the column <b>i8</b> to <b>Integer</b> first"]),
    ("c64", "ids", ["The column <b>ids</b> holds whole numbers beyond 2<sup>24</sup>, for example <b>16777217</b>, "
                    "which the column <b>c64</b> (<b>complex64</b>) cannot hold exactly"]),
    ("c64", "tenths", ["cannot hold exactly, for example <b>0.1</b>, which would become "
                       "<b>(0.10000000149011612+0j)</b>", "Please choose another column"]),
])
def test_another_column_of_a_wider_number_type_is_refused_naming_a_number_it_would_change(target, source, phrases):
    refused(setting(widths_frame(), target, source, "value of column"), *phrases, "Nothing was changed")
