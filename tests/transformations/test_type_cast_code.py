"""The data-type conversions' code per source dtype, target and options,
each program run on a small pandas frame with warnings as errors."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.helper import replace_code_placeholder
from quivera.transformations import type_cast_step as tc

ODD = "x'] ; import os ; #"
NA = pd.NA


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "ints": [300, 1, 2],
            "small": [1, 2, 3],
            "neg": [-1, 2, 3],
            "floats": [1.0, np.nan, 3.0],
            "fracs": [1.5, 2.0, 3.0],
            "whole": [1.0, 2.0, 3.0],
            "digits": ["1", "2", None],
            "words": ["a", "b", "c"],
            "bools": [True, False, True],
            "nullable": pd.array([1, None, 3], dtype="Int64"),
            "binary": [1.0, 0.0, np.nan],
            "flags_obj": pd.Series([True, False, None], dtype="object"),
            "when": pd.to_datetime(["2020-01-31", "2021-12-01", None]),
            "stamps": pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"]),
            "when_tz": pd.to_datetime(["2020-01-31", "2021-12-01", None]).tz_localize("UTC"),
            "date_text": ["31.01.2020", "01.12.2021", None],
            "spans": ["1 day", "2 hours", None],
            ODD: [1, 2, 3],
        }
    )


def run(df, column, expression):
    code = replace_code_placeholder(f"DF_OLD[{column!r}] = {expression}", "df", "df")
    namespace = {"pd": pd, "np": np, "df": df.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, namespace)
    return namespace["df"][column]


def code_for(df, column, target, options=None):
    series = df[column]
    return tc._cast_code(target, column, series.dtype, bool(series.isna().any()), options or {})


CASES = [
    # column, target, options, code, values, dtype
    ("small", "int64", {}, "DF_OLD['small'].astype('int64')", [1, 2, 3], "int64"),
    ("whole", "int64", {}, "DF_OLD['whole'].astype('int64')", [1, 2, 3], "int64"),
    ("floats", "int64", {}, "DF_OLD['floats'].astype('Int64')", [1, NA, 3], "Int64"),
    ("digits", "int64", {}, "pd.to_numeric(DF_OLD['digits'], dtype_backend='numpy_nullable').astype('Int64')",
     [1, 2, NA], "Int64"),
    ("bools", "int64", {}, "DF_OLD['bools'].astype('int64')", [1, 0, 1], "int64"),
    ("nullable", "int64", {}, "DF_OLD['nullable'].astype('Int64')", [1, NA, 3], "Int64"),
    ("small", "int8", {}, "DF_OLD['small'].astype('int8')", [1, 2, 3], "int8"),
    ("nullable", "int16", {}, "DF_OLD['nullable'].astype('Int16')", [1, NA, 3], "Int16"),
    ("small", "uint8", {}, "DF_OLD['small'].astype('uint8')", [1, 2, 3], "uint8"),
    ("floats", "uint32", {}, "DF_OLD['floats'].astype('UInt32')", [1, NA, 3], "UInt32"),
    ("stamps", "int64", {}, "DF_OLD['stamps'].astype('int64')", [1577836800000000, 1577923200000000, 1578009600000000], "int64"),
    ("when", "int64", {}, "DF_OLD['when'].astype('int64').astype('Int64').mask(DF_OLD['when'].isna())",
     [1580428800000000, 1638316800000000, NA], "Int64"),
    ("small", "float64", {}, "DF_OLD['small'].astype('float64')", [1.0, 2.0, 3.0], "float64"),
    ("digits", "float64", {}, "pd.to_numeric(DF_OLD['digits']).astype('float64')", [1.0, 2.0, np.nan], "float64"),
    ("nullable", "float64", {}, "DF_OLD['nullable'].astype('float64')", [1.0, np.nan, 3.0], "float64"),
    ("fracs", "float32", {}, "DF_OLD['fracs'].astype('float32')", [1.5, 2.0, 3.0], "float32"),
    ("small", "float16", {}, "DF_OLD['small'].astype('float16')", [1.0, 2.0, 3.0], "float16"),
    ("small", "bool", {}, "DF_OLD['small'].astype(bool)", [True, True, True], "bool"),
    ("binary", "bool", {}, "DF_OLD['binary'].astype('boolean')", [True, False, NA], "boolean"),
    ("flags_obj", "bool", {}, "DF_OLD['flags_obj'].astype('boolean')", [True, False, NA], "boolean"),
    ("words", "category", {}, "DF_OLD['words'].astype('category')", ["a", "b", "c"], "category"),
    ("small", "object", {}, "DF_OLD['small'].astype('object')", [1, 2, 3], "object"),
    ("small", "string", {}, "DF_OLD['small'].astype('string')", ["1", "2", "3"], "string"),
    ("when", "string", {}, "DF_OLD['when'].astype('string')", ["2020-01-31", "2021-12-01", NA], "string"),
    ("when", "string", {"date_format": "%d/%m"}, "DF_OLD['when'].dt.strftime('%d/%m')", ["31/01", "01/12", np.nan], "str"),
    ("when_tz", "string", {"date_format": "%Y %Z"}, "DF_OLD['when_tz'].dt.strftime('%Y %Z')", ["2020 UTC", "2021 UTC", np.nan], "str"),
    ("words", "string", {"date_format": "%Y"}, "DF_OLD['words'].astype('string')", ["a", "b", "c"], "string"),
    ("date_text", "datetime64[ns]", {"format": "%d.%m.%Y"}, "pd.to_datetime(DF_OLD['date_text'], format='%d.%m.%Y')",
     [pd.Timestamp("2020-01-31"), pd.Timestamp("2021-12-01"), pd.NaT], "datetime64[us]"),
    ("digits", "datetime64[ns]", {"format": "%d'"}, "pd.to_datetime(DF_OLD['digits'], format=\"%d'\")", None, None),
    ("spans", "timedelta64[ns]", {}, "pd.to_timedelta(DF_OLD['spans'])",
     [pd.Timedelta("1 day"), pd.Timedelta("2 hours"), pd.NaT], "timedelta64[us]"),
    (ODD, "float64", {}, "DF_OLD[\"x'] ; import os ; #\"].astype('float64')", [1.0, 2.0, 3.0], "float64"),
]


@pytest.mark.parametrize("column, target, options, code, values, dtype", CASES)
def test_conversion_code_and_result(df, column, target, options, code, values, dtype):
    assert code_for(df, column, target, options) == code
    if values is None:
        return
    result = run(df, column, code)
    assert str(result.dtype) == dtype
    expected = pd.Series(values, dtype=result.dtype, name=column)
    pd.testing.assert_series_equal(result, expected)


@pytest.mark.parametrize(
    "column, target, error",
    [
        ("ints", "int8", "do not fit into <b>Integer (8-bit)</b>, for example <b>300</b>"),  # never 44
        ("neg", "uint16", "do not fit into"),
        ("fracs", "int64", "for example <b>1.5</b>"),  # 1.5 is never cut to 1
        ("fracs", "int32", "do not fit into"),
        ("words", "float64", "are not numbers"),  # never silently missing
        ("words", "int64", "are not numbers"),
    ],
)
def test_conversions_that_would_lose_values_are_refused(df, column, target, error):
    assert error in tc._conversion_refusal(df[column], target)


def test_text_is_never_read_as_true(df):
    assert tc._conversion_refusal(df["digits"], "bool") is None  # pandas decides, and refuses
    with pytest.raises(TypeError, match="bool-like"):
        run(df, "digits", code_for(df, "digits", "bool"))


def test_the_separator_has_no_code(df):
    with pytest.raises(TypeError):
        code_for(df, "small", tc.ADVANCED_SECTION_SEPARATOR)


@pytest.mark.parametrize(
    "dtype, kind",
    [
        ("int64", "integer"), ("Int64", "integer"), ("uint8", "integer"), ("float32", "floating"),
        ("Float64", "floating"), ("bool", "boolean"), ("boolean", "boolean"), ("str", "text"),
        ("string", "text"), ("object", "text"), ("category", "category"), ("datetime64[us]", "datetime"),
        (pd.DatetimeTZDtype(tz="UTC"), "datetime"), ("timedelta64[ns]", "timedelta"),
        (pd.PeriodDtype("D"), "other"),
    ],
)
def test_source_kinds(dtype, kind):
    assert tc._source_kind(pd.api.types.pandas_dtype(dtype) if isinstance(dtype, str) else dtype) == kind


def test_target_table_and_choices():
    assert len(tc.DTYPE_TRANSFORMATION) == 18
    assert tc.DTYPE_CHOICES[0] == ("String/Text", "string")
    assert tc.DTYPE_CHOICES[7] == ("---- advanced options ----", "advanced section separator")
    assert tc.DTYPE_CHOICES[-1] == ("Unsigned integer (8-bit)", "uint8")
    assert list(tc.DTYPE_TRANSFORMATION) == [key for _, key in tc.DTYPE_CHOICES]


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({}, ""),
        ({"format": "%Y", "exact": True}, "format='%Y', exact=True"),
        ({"a": 1, "b": None, "c": "True"}, "c='True'"),
        ({"format": "%d'"}, "format=\"%d'\""),
    ],
)
def test_kwargs_to_string(kwargs, text):
    handler = tc.ToFloat64("c", np.dtype("int64"), False)
    assert handler.kwargs_to_string(kwargs) == text


def test_has_na():
    assert not tc.has_na(pd.Series([1, 2]))
    assert not tc.has_na(pd.Series([], dtype="float64"))
    for missing in (np.nan, None, pd.NaT):
        assert tc.has_na(pd.Series([1, missing], dtype="object"))
