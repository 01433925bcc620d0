"""A column keeps its kind whatever writes into it: another column's numbers
go into Decimals as Decimals (Arrow's decimals take those their scale holds,
and refuse the rest in words), a column whose present values are all numbers
(Decimals among them or not) takes typed numbers as numbers in all three
value dialogs, Arrow's zoned dates go into a zoned column converted to its
zone, and a missing value goes into complex numbers as nan+0j. Each exported
program replays in a namespace holding only the user's frame."""
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from picker_driving import type_into
from typed_value_steps import constant_fill, executed, keeper_of, refused, setting, setting_from, sync  # noqa: F401

from quivera.transformations import SubstituteStep

try:
    import pyarrow as pa
except ImportError:
    pa = None

needs_arrow = pytest.mark.skipif(pa is None, reason="Arrow storages need pyarrow")


def arrow(name):
    return pytest.param(name, marks=needs_arrow)


# --- another column's numbers into Decimals -----------------------------------------

SOURCES = {  # the first row is left by k > 1 where a condition leaves it
    "float64": pd.Series([0.125, 0.2, 0.3]),
    "float32": pd.Series([0.5, 0.1, 2.5], dtype="float32"),
    "int64": pd.Series([7, 2, 3]),
    "Float64": pd.Series([0.5, None, 0.25], dtype="Float64"),
    "Int64": pd.Series([1, None, 5], dtype="Int64"),
    "double[pyarrow]": [0.5, 0.75, None],
    "int64[pyarrow]": [1, None, 2**62 + 1],
}
SHOWN = {"float64": ["0.125", "0.2", "0.3"], "float32": ["0.5", "0.1", "2.5"], "int64": ["7", "2", "3"],
         "Float64": ["0.5", None, "0.25"], "Int64": ["1", None, "5"], "double[pyarrow]": ["0.5", "0.75", None],
         "int64[pyarrow]": ["1", None, str(2**62 + 1)]}


def decimal_frame(source, target):
    df = pd.DataFrame({"k": [1, 2, 3]})
    values = SOURCES[source]
    df["s"] = pd.Series(values, dtype=source) if "pyarrow" in source else values
    decimals = [Decimal("1.50"), Decimal("2"), Decimal("3")]
    df["t"] = pd.Series(decimals, dtype=object if target == "objects" else pd.ArrowDtype(pa.decimal128(24, 3)))
    return df


@pytest.mark.parametrize("greater_than", ["1", "0"], ids=["where k > 1", "every row"])
@pytest.mark.parametrize("target", ["objects", arrow("decimal128(24, 3)")])
@pytest.mark.parametrize("source", ["float64", "float32", "int64", "Float64", "Int64", arrow("double[pyarrow]"),
                                    arrow("int64[pyarrow]")])
def test_another_columns_numbers_go_into_decimals_as_decimals(source, target, greater_than):
    df = decimal_frame(source, target)
    result = executed(setting_from(df, "t", "s", greater_than=greater_than), df)
    assert result["t"].dtype == df["t"].dtype
    written = [None if v is None else Decimal(v) for v in SHOWN[source]]
    kept = [] if greater_than == "0" else [Decimal("1.50")]
    assert [None if pd.isna(v) else v for v in result["t"]] == kept + written[len(kept):]
    assert all(isinstance(v, Decimal) for v in result["t"].dropna())
    result["t"].sum()  # no float among the Decimals


@needs_arrow
def test_numbers_arrow_decimals_cannot_hold_are_refused_in_words():
    df = pd.DataFrame({"t": pd.Series([Decimal("1.5")] * 3, dtype=pd.ArrowDtype(pa.decimal128(10, 2))),
                       "f": [0.125, 0.5, 0.125], "big": [1, 10**9, 2], "k": [1, 2, 3]})
    refused(setting_from(df, "t", "f"), "The column <b>f</b> (<b>float64</b>) holds numbers that the column <b>t</b> "
            "(<b>decimal128(10, 2)[pyarrow]</b>) cannot hold exactly, for example <b>0.125</b>", "Nothing was changed")
    refused(setting_from(df, "t", "big"), "for example <b>1000000000</b>")
    # the first row, which the condition leaves, is not read
    df["f"] = [0.125, 0.5, 0.25]
    assert executed(setting_from(df, "t", "f"), df)["t"].tolist() == [Decimal("1.5"), Decimal("0.5"),
                                                                        Decimal("0.25")]


def decimals_of(target, values):
    return pd.Series(values, dtype=object if target == "objects" else pd.ArrowDtype(pa.decimal128(10, 2)))


@pytest.mark.parametrize("target", ["objects", arrow("decimal128(10, 2)")])
@pytest.mark.parametrize("taken_by", ["the value", "the else value"])
def test_text_in_rows_the_step_leaves_is_not_read_into_decimals(target, taken_by):
    # the source s holds text only in rows that another value takes (k > 1 holds in rows 1 and 2)
    d, n = Decimal, "n/a"
    if taken_by == "the value":
        df = pd.DataFrame({"t": decimals_of(target, [d("9")] * 3), "s": [n, d("1.5"), d("2")], "k": [1, 2, 3]})
        step, expected = setting_from(df, "t", "s"), [d("9"), d("1.5"), d("2")]
    else:
        df = pd.DataFrame({"t": decimals_of(target, [d("9")] * 3), "s": [d("1.5"), n, n],
                           "d": [d("0"), d("7"), d("8")], "k": [1, 2, 3]})
        step, expected = setting_from(df, "t", "d", has_else_from="s"), [d("1.5"), d("7"), d("8")]
    result = executed(step, df)
    assert result["t"].dtype == df["t"].dtype
    assert result["t"].tolist() == expected and all(isinstance(v, Decimal) for v in result["t"])


@pytest.mark.parametrize("target", ["objects", arrow("decimal128(10, 2)")])
def test_text_in_a_row_the_step_writes_is_refused_in_words(target):
    df = pd.DataFrame({"t": decimals_of(target, [Decimal("9")] * 3), "s": [Decimal("1.5"), "n/a", Decimal("2")],
                       "k": [1, 2, 3]})
    refused(setting_from(df, "t", "s"), "The column <b>s</b> holds", "the column <b>t</b> holds decimal numbers",
            "Nothing was changed")


def test_text_into_decimals_is_refused():
    df = pd.DataFrame({"t": [Decimal("1.5")] * 3, "s": ["a", "b", "c"], "k": [1, 2, 3]})
    refused(setting_from(df, "t", "s"), "The column <b>s</b> holds text (<b>str</b>), but the column <b>t</b> holds "
            "decimal numbers (<b>object</b>)")


# --- a column of numbers held as objects ---------------------------------------------

MIXED = {  # present values all numbers; the second row is the one to set, replace or fill
    "decimals and a float": [Decimal("1.50"), 0.0, Decimal("2.25")],
    "decimals and an int": [Decimal("1.50"), 0, Decimal("2.25")],
    "decimals and NaT": [Decimal("1.50"), Decimal("0"), pd.NaT],
    "floats as objects": [1.5, 0.0, 2.25],
}


def mixed(name, gap=False):
    values = list(MIXED[name])
    if gap:
        values[1] = None
    return pd.DataFrame({"m": pd.Series(values, dtype=object), "k": [0, 2, 1]})


def as_written(name, typed):
    """A number typed for the column `name`, as it holds it: a Decimal among
    Decimals, else the number."""
    return float(typed) if name == "floats as objects" else Decimal(typed)


@pytest.mark.parametrize("name", list(MIXED))
@pytest.mark.parametrize("typed", ["0.5", "3"])
def test_typed_numbers_go_into_a_column_of_numbers_held_as_objects_as_numbers(name, typed):
    df = mixed(name)
    cases = {
        "set": setting(df, "m", typed, starts_on="non-string value"),
        "replace": SubstituteStep(frame_keeper=keeper_of(df)),
        "fill": constant_fill(mixed(name, gap=True), "m", typed),
    }
    replace = cases["replace"]
    replace.test_set_column("m")
    assert replace.find_value.type_dropdown.value == "non-string value"
    type_into(replace.find_value, "0")
    type_into(replace.replace_value, typed)
    for dialog, step in cases.items():
        original = mixed(name, gap=dialog == "fill")
        result = executed(step, original)
        written = result["m"].iloc[1]
        expected = as_written(name, typed)
        assert written == expected and isinstance(written, Decimal) == isinstance(expected, Decimal), dialog
        assert not isinstance(written, str), dialog
        assert result["m"].iloc[0] == original["m"].iloc[0]


@pytest.mark.parametrize("name", list(MIXED) + ["whole numbers as objects"])
@pytest.mark.parametrize("typed", ["0.5", "n/a"])
def test_text_chosen_as_a_string_value_goes_into_a_column_of_numbers_held_as_objects(name, typed):
    # pandas writes it and the column stays one of objects, as another column's text goes in
    def original():
        return (pd.DataFrame({"m": pd.Series([7, 0, 9], dtype=object), "k": [0, 2, 1]})
                if name not in MIXED else mixed(name))

    def replacing(column=None):
        df = original()[["m"]]
        step = SubstituteStep(frame_keeper=keeper_of(df))
        step.test_set_column(column)
        type_into(step.find_value, "0", "non-string value")
        type_into(step.replace_value, typed, "string value")
        return step, df

    for dialog, (step, df) in {"set": (setting(original(), "m", typed, "string value"), original()),
                               "replace": replacing("m"), "replace in all columns": replacing()}.items():
        result = executed(step, df)
        assert result["m"].dtype == object, dialog
        assert result["m"].tolist() == [df["m"].iloc[0], typed, df["m"].iloc[2]], dialog


BESIDE_TRUE = {  # numbers and true/false values held as objects; the second row is the one to set or replace
    "fractions": [Fraction(1, 2), True, Fraction(3, 4)],
    "complex numbers": [1 + 2j, True, 3j],
    "decimals": [Decimal("1.5"), True, Decimal("2")],
    "true/false values": [True, False, None],
}


@pytest.mark.parametrize("name", BESIDE_TRUE)
def test_a_typed_0_goes_in_as_a_number_among_numbers_and_truths_held_as_objects(name):
    def original():
        return pd.DataFrame({"m": pd.Series(BESIDE_TRUE[name], dtype=object), "k": [0, 2, 1]})

    replace = SubstituteStep(frame_keeper=keeper_of(original()))
    replace.test_set_column("m")
    all_columns = SubstituteStep(frame_keeper=keeper_of(original()[["m"]]))
    for step in (replace, all_columns):
        assert [step.find_value.type_dropdown.value, step.replace_value.type_dropdown.value] == \
            ["non-string value"] * 2
        type_into(step.find_value, "False" if name == "true/false values" else "True")
        type_into(step.replace_value, "0")
    for dialog, step, df in [("set", setting(original(), "m", "0", starts_on="non-string value"), original()),
                             ("replace", replace, original()), ("replace in all columns", all_columns,
                                                                original()[["m"]])]:
        written = executed(step, df)["m"].iloc[1]
        assert written == 0 and not isinstance(written, (str, bool)), dialog


def test_a_column_of_objects_with_text_among_its_numbers_keeps_taking_text():
    df = pd.DataFrame({"m": pd.Series([Decimal("1.5"), "n/a", 2.0], dtype=object), "k": [0, 2, 1]})
    assert executed(setting(df, "m", "x", starts_on="string value"), df)["m"].tolist() == [Decimal("1.5"), "x", 2.0]


# --- zoned dates from Arrow ----------------------------------------------------------

@needs_arrow
@pytest.mark.parametrize("source_type", ["timestamp[ns, tz=UTC][pyarrow]", "timestamp[us, tz=Asia/Tokyo][pyarrow]",
                                         "timestamp[s, tz=Europe/Berlin][pyarrow]"])
def test_arrow_zoned_dates_go_into_a_zoned_column_converted_to_its_zone(source_type):
    moments = pd.Series(pd.to_datetime(["2024-01-01 12:00", "2024-07-01 09:30", "2024-12-31 23:00"]))
    df = pd.DataFrame({"t": moments.dt.tz_localize("Europe/Berlin").astype("datetime64[us, Europe/Berlin]"),
                       "s": moments.dt.tz_localize("UTC").astype(source_type), "k": [1, 2, 3]})
    result = executed(setting_from(df, "t", "s"), df)
    assert result["t"].dtype == df["t"].dtype
    assert result["t"].tolist() == df["t"].iloc[:1].tolist() + df["s"].iloc[1:].tolist()
    assert {str(v.tz) for v in result["t"]} == {"Europe/Berlin"}


# --- missing values into complex numbers ---------------------------------------------

COMPLEX_SOURCES = ["Int8", "Int64", "UInt8", "Float32", "Float64"] + [
    arrow(name) for name in ["int64[pyarrow]", "int8[pyarrow]", "double[pyarrow]", "float[pyarrow]"]]


@pytest.mark.parametrize("target", ["complex64", "complex128"])
@pytest.mark.parametrize("source", COMPLEX_SOURCES)
def test_a_missing_value_goes_into_complex_numbers_as_nan(source, target):
    df = pd.DataFrame({"c": np.array([1 + 1j, 2, 3], dtype=target), "s": pd.Series([4, None, 5], dtype=source),
                       "k": [1, 2, 3]})
    result = executed(setting_from(df, "c", "s"), df)
    assert result["c"].dtype == target
    assert result["c"].iloc[0] == 1 + 1j and result["c"].iloc[2] == 5
    assert np.isnan(result["c"].iloc[1].real) and result["c"].iloc[1].imag == 0
