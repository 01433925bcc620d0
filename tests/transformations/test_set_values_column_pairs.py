"""Set values from another column, pair by pair of column types: nullable and
Arrow columns get the care numpy's get (numbers checked to be exact in the
column's type, dates in its unit), a float column's whole numbers go into
integers, and only the rows that take the values are read (k > 1 leaves the
first row). The exported program replays under warnings as errors with only
pandas at hand."""
import warnings

import numpy as np
import pandas as pd
import pytest
from typed_value_steps import executed, refused, setting_from, sync  # noqa: F401 - sync is an autouse fixture

pa = pytest.importorskip("pyarrow")

INTEGERS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]


setting = setting_from


def replayed(step, df):
    """The step run, and its exported program replayed in a namespace that
    holds only pandas: the frame it ends with."""
    result = executed(step, df)
    namespace = {"pd": pd, "df": df.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(step.frame_keeper.get_transformations_code(), namespace)
    pd.testing.assert_frame_equal(namespace[step.frame_keeper.get_current_df_name()], result)
    return result


def written(df, target, source, result):
    """The first row keeps the target's value, the others hold the source's, exactly."""
    assert result[target].dtype == df[target].dtype
    pd.testing.assert_series_equal(result[target].iloc[:1], df[target].iloc[:1])
    assert [None if pd.isna(v) else v for v in result[target].iloc[1:].astype(object)] == \
           [None if pd.isna(v) else v for v in df[source].iloc[1:].astype(object)]


def whole_floats(target):
    """Whole numbers in floats of every storage, a fraction (and a missing
    value, and one beyond every integer) in the row the condition leaves."""
    return pd.DataFrame({
        target: pd.Series([1, 2, 3], dtype=target),
        "float64": [0.5, 5.0, 7.0],
        "float32": np.array([np.nan, 5, 7], dtype="float32"),
        "Float64": pd.array([None, 5, 7], dtype="Float64"),
        "double": pd.Series([1e30, 5, 7], dtype="double[pyarrow]"),
        "k": [1, 2, 3],
    })


@pytest.mark.parametrize("source", ["float64", "float32", "Float64", "double"])
@pytest.mark.parametrize("target", INTEGERS)
def test_whole_floats_go_into_integers_keeping_their_type(target, source):
    df = whole_floats(target)
    written(df, target, source, replayed(setting(df, target, source), df))


@pytest.mark.parametrize("target, typed, phrase", [
    ("int8", 300.0, "for example <b>300.0</b>"),
    ("uint8", 2.5, "for example <b>2.5</b>, which would become <b>2</b>"),
    ("int64", 2.0**63, "for example <b>9.223372036854776e+18</b>"),
])
def test_floats_an_integer_column_cannot_hold_are_refused_naming_one(target, typed, phrase):
    df = pd.DataFrame({target: pd.Series([1, 2], dtype=target), "f": [0.0, typed], "k": [1, 2]})
    refused(setting(df, target, "f"), f"The column <b>f</b> (<b>float64</b>) holds numbers that the column "
            f"<b>{target}</b> (<b>{target}</b>) cannot hold exactly", phrase, "Nothing was changed")


@pytest.mark.parametrize("target, source", [("int64", "Float64"), ("int8", "float64"), ("bool", "boolean")])
def test_a_missing_value_written_into_numpy_integers_is_refused(target, source):
    df = pd.DataFrame({target: pd.Series([1, 0, 1], dtype=target), "k": [1, 2, 3],
                       source: pd.Series([1, None, 0], dtype=source)})
    refused(setting(df, target, source), f"The column <b>{source}</b> (<b>{source}</b>) holds missing values in rows "
            f"that take its values, which the column <b>{target}</b> (<b>{target}</b>) cannot hold")
    # in the row the condition leaves they stay there
    df[source] = pd.Series([None, 0, 1], dtype=source)
    written(df, target, source, replayed(setting(df, target, source), df))


FLOAT32 = ["Float32", "float[pyarrow]", "float32"]
FLOAT64 = ["float64", "Float64", "double[pyarrow]"]


@pytest.mark.parametrize("source", FLOAT64)
@pytest.mark.parametrize("target", FLOAT32)
def test_floats_a_narrower_float_column_would_round_are_refused_in_every_storage(target, source):
    df = pd.DataFrame({target: pd.Series([1, 2], dtype=target), source: pd.Series([0.5, 0.1], dtype=source),
                       "k": [1, 2]})
    refused(setting(df, target, source), f"The column <b>{source}</b> (<b>{source}</b>) holds numbers that the column "
            f"<b>{target}</b> (<b>{target}</b>) cannot hold exactly, for example <b>0.1</b>, which would become "
            "<b>0.10000000149011612</b>")
    # a tenth only in the row the condition leaves: the halves go in
    df[source] = pd.Series([0.1, 0.5], dtype=source)
    written(df, target, source, replayed(setting(df, target, source), df))


@pytest.mark.parametrize("source", ["Float64", "double[pyarrow]", "Float32"])
@pytest.mark.parametrize("target", ["float64", "float32"])
def test_nullable_and_arrow_floats_go_into_numpy_floats(target, source):
    df = pd.DataFrame({target: pd.Series([1, 2, 3], dtype=target), source: pd.Series([0.5, None, 0.25], dtype=source),
                       "k": [1, 2, 3]})
    written(df, target, source, replayed(setting(df, target, source), df))


def dates(unit):
    """Dates of `unit` beside Arrow's nanosecond timestamps, whole seconds in
    the rows the condition meets."""
    days = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"]) + pd.to_timedelta([0.5, 0, 0], unit="s")
    return pd.DataFrame({"at": pd.Series(pd.to_datetime(["2020-01-01"] * 3)).astype(f"datetime64[{unit}]"),
                         "arrow": pd.Series(days).astype("timestamp[ns][pyarrow]"), "k": [1, 2, 3]})


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_arrow_dates_go_into_numpy_dates_keeping_the_unit(unit):
    df = dates(unit)
    result = replayed(setting(df, "at", "arrow"), df)
    assert result["at"].dtype == df["at"].dtype
    assert result["at"].tolist() == df["at"].iloc[:1].tolist() + df["arrow"].iloc[1:].tolist()


def test_arrow_dates_a_numpy_date_column_cannot_hold_are_refused_in_words():
    df = dates("s")
    df["at"] = pd.Series(np.array(["3000-01-01"] * 3, dtype="datetime64[s]"))
    assert replayed(setting(df, "at", "arrow"), df)["at"].tolist()[1:] == df["arrow"].tolist()[1:]
    # the half second in a row that takes it
    df["arrow"] = pd.Series(df["arrow"].iloc[::-1].tolist(), dtype="timestamp[ns][pyarrow]")
    refused(setting(df, "at", "arrow"), "holds dates that the column <b>at</b> (<b>datetime64[s]</b>) cannot hold "
            "exactly, for example <b>2024-01-01 00:00:00.500000</b>", "the column <b>at</b> holds dates that the unit "
            "of <b>arrow</b> cannot hold, for example <b>3000-01-01 00:00:00</b>")


def test_the_else_value_is_read_in_the_rows_the_condition_leaves():
    df = pd.DataFrame({"f32": np.array([0, 0, 0], dtype="float32"), "halves": [0.5, 0.1, 0.1],
                       "tenths": [0.1, 0.5, 1.5], "k": [1, 2, 3]})
    result = replayed(setting(df, "f32", "tenths", has_else_from="halves"), df)
    assert result["f32"].dtype == "float32" and result["f32"].tolist() == [0.5, 0.5, 1.5]
    refused(setting(df, "f32", "halves", has_else_from="tenths"), "for example <b>0.1</b>")


def test_arrow_durations_are_named_durations():
    df = pd.DataFrame({"n": [1, 2], "wait": pd.Series(pd.to_timedelta([1, 2], unit="s")).astype("duration[ns][pyarrow]"),
                       "k": [1, 2]})
    refused(setting(df, "n", "wait"), "The column <b>wait</b> holds durations (<b>duration[ns][pyarrow]</b>)")
