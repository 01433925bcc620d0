"""The row filter's code and descriptions per column kind and condition,
each program run on a small pandas frame with warnings as errors."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.helper import replace_code_placeholder
from quivera.transformations import row_filter_step as rf

ODD = "x'] ; import os ; #"


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "ints": [3, 1, 5, 2, 4],
            "floats": [1.5, np.nan, 3.0, -2.0, 0.5],
            "text": ["apple", "Banana", None, "cherry", "O'Brien"],
            "cat": pd.Categorical(["low", "high", "low", None, "mid"], categories=["low", "mid", "high"]),
            "num_cat": pd.Categorical([1, 2, 3, 1, 2]),
            "nullable": pd.array([1, None, 3, 4, None], dtype="Int64"),
            "flags": pd.array([True, False, None, True, False], dtype="boolean"),
            "bools": [True, False, True, False, True],
            "strings": pd.array(["a", "b", None, "c", "d"], dtype="string"),
            "when": pd.to_datetime(["2020-01-01", "2020-06-01", None, "2021-01-01", "2019-05-05"]),
            "when_tz": pd.to_datetime(["2020-01-01", "2020-06-01", None, "2021-01-01", "2019-05-05"]).tz_localize("Europe/Berlin"),
            ODD: [1, 2, 3, 4, 5],
        }
    )


def run(df, condition):
    """The rows kept and the rows dropped by the generated filter programs."""
    results = []
    for template in ("DF_NEW = DF_OLD.loc[{}]", "DF_NEW = DF_OLD.loc[~({})]"):
        code = replace_code_placeholder(template.format(condition), "df", "out")
        namespace = {"pd": pd, "np": np, "df": df.copy()}
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            exec(code, namespace)
        results.append(namespace["out"].index.tolist())
    return results


CASES = [
    # column, label, inputs, code, description, kept rows
    ("ints", ">", {"formula": "2"}, "DF_OLD['ints'] > 2", "ints > 2", [0, 2, 4]),
    ("ints", "<", {"formula": "floats * 2"}, "DF_OLD['ints'] < DF_OLD['floats'] * 2", "ints < floats * 2", [2]),
    ("floats", "is missing", {}, "DF_OLD['floats'].isna()", "floats is missing", [1]),
    ("floats", ">=", {"formula": "0.5"}, "DF_OLD['floats'] >= 0.5", "floats >= 0.5", [0, 2, 4]),
    ("text", "starts with", {"text": "O'B"}, "DF_OLD['text'].str.startswith(\"O'B\", na=False)",
     "text starts with O&#x27;B", [4]),
    ("text", "ends with", {"text": "y"}, "DF_OLD['text'].str.endswith('y', na=False)", "text ends with y", [3]),
    ("text", "contains", {"text": "an", "case": False, "regex": False},
     "DF_OLD['text'].str.contains('an', case=False, regex=False, na=False)",
     "text contains an (not case-sensitive)", [1]),
    ("text", "contains", {"text": r"^[ab]\w", "case": True, "regex": True},
     "DF_OLD['text'].str.contains('^[ab]\\\\w', case=True, regex=True, na=False)",
     "text contains ^[ab]\\w (case-sensitive, regular expression)", [0]),
    ("text", "has value(s)", {"values": ["apple", "O'Brien"]}, "DF_OLD['text'].isin(['apple', \"O'Brien\"])",
     "text is one of: apple, O&#x27;Brien", [0, 4]),
    ("text", "is not missing", {}, "DF_OLD['text'].notna()", "text is not missing", [0, 1, 3, 4]),
    ("cat", "has value(s)", {"values": ["low"]}, "DF_OLD['cat'].isin(['low'])", "cat is one of: low", [0, 2]),
    ("cat", "starts with", {"text": "h"}, "DF_OLD['cat'].str.startswith('h', na=False)", "cat starts with h", [1]),
    ("num_cat", "has value(s)", {"values": [3, 1]}, "DF_OLD['num_cat'].isin([3, 1])", "num_cat is one of: 3, 1",
     [0, 2, 3]),
    ("nullable", ">", {"formula": "2"}, "(DF_OLD['nullable'] > 2).fillna(False)", "nullable > 2", [2, 3]),
    ("nullable", "is missing", {}, "DF_OLD['nullable'].isna()", "nullable is missing", [1, 4]),
    ("nullable", "<", {"formula": "ints"}, "(DF_OLD['nullable'] < DF_OLD['ints']).fillna(False)",
     "nullable < ints", [0, 2]),
    ("flags", "is not missing", {}, "DF_OLD['flags'].notna()", "flags is not missing", [0, 1, 3, 4]),
    ("strings", "starts with", {"text": "a"}, "DF_OLD['strings'].str.startswith('a', na=False)",
     "strings starts with a", [0]),
    ("strings", "has value(s)", {"values": ["b"]}, "DF_OLD['strings'].isin(['b'])", "strings is one of: b", [1]),
    ("flags", "is True", {}, "(DF_OLD['flags'] == True).fillna(False)", "flags is True", [0, 3]),
    ("flags", "is False", {}, "(DF_OLD['flags'] == False).fillna(False)", "flags is False", [1, 4]),
    ("bools", "is False", {}, "DF_OLD['bools'] == False", "bools is False", [1, 3]),
    ("when", "<", {"text": " 2020-03-01 "}, "DF_OLD['when'] < '2020-03-01'", "when < 2020-03-01", [0, 4]),
    ("when", "!=", {"text": "2020-01-01"}, "(DF_OLD['when'] != '2020-01-01').fillna(True)",
     "when != 2020-01-01 (a missing value counts as not equal)", [1, 2, 3, 4]),
    # "!=": a missing value is unequal to every value, whatever the storage.
    ("floats", "!=", {"formula": "3"}, "(DF_OLD['floats'] != 3).fillna(True)", "floats != 3 (a missing value counts as not equal)",
     [0, 1, 3, 4]),
    ("nullable", "!=", {"formula": "3"}, "(DF_OLD['nullable'] != 3).fillna(True)",
     "nullable != 3 (a missing value counts as not equal)", [0, 1, 3, 4]),
    ("ints", "!=", {"formula": "nullable"}, "(DF_OLD['ints'] != DF_OLD['nullable']).fillna(True)",
     "ints != nullable (a missing value counts as not equal)", [0, 1, 2, 3, 4]),
    ("when_tz", ">=", {"text": "2020-06-01"}, "DF_OLD['when_tz'] >= '2020-06-01'", "when_tz >= 2020-06-01",
     [1, 3]),
    (ODD, ">", {"formula": "3"}, "DF_OLD[\"x'] ; import os ; #\"] > 3", "x&#x27;] ; import os ; # > 3", [3, 4]),
]


@pytest.mark.parametrize("column, label, inputs, code, description, kept", CASES)
def test_condition_code_description_and_result(df, column, label, inputs, code, description, kept):
    if "formula" in inputs:
        inputs = {**inputs, "column_names": [c for c in df.columns]}
    got_code, got_description = rf._condition_for(df, column, label, inputs)
    assert got_code == code
    assert got_description == description
    keep, drop = run(df, got_code)
    assert keep == kept
    assert drop == [i for i in df.index if i not in kept]


@pytest.mark.parametrize(
    "series, table",
    [
        (pd.Series([1, 2]), "NUMERIC_DROPDOWN_OPTIONS"),
        (pd.Series([1.0, np.nan], dtype="float32"), "NUMERIC_DROPDOWN_OPTIONS"),
        (pd.Series([1, None], dtype="Int64"), "NUMERIC_DROPDOWN_OPTIONS"),
        (pd.Series([True, False]), "BOOLEAN_DROPDOWN_OPTIONS"),
        (pd.Series([True, None], dtype="boolean"), "BOOLEAN_DROPDOWN_OPTIONS"),
        (pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC")), "DATETIME_DROPDOWN_OPTIONS"),
        (pd.Series(["a", "b"]), "STRING_DROPDOWN_OPTIONS"),
        (pd.Series(["a", None], dtype="string"), "STRING_DROPDOWN_OPTIONS"),
        (pd.Series(["a", "b"], dtype="object"), "STRING_DROPDOWN_OPTIONS"),
        (pd.Series(["a", "b"], dtype="category"), "STRING_DROPDOWN_OPTIONS"),
        (pd.Series([1, 2], dtype="category"), "CATEGORICAL_DROPDOWN_OPTIONS"),
        (pd.Series(["a", 1], dtype="object"), "SHOW_MIXED_OBJECT_COLUMN_WARNING"),
        (pd.Series(pd.to_timedelta([1, 2], unit="s")), "SHOW_UNSUPPORTED_DTYPE_WARNING"),
    ],
)
def test_column_kinds_choose_their_table(series, table):
    got = rf._dropdown_options_for(pd.DataFrame({"c": series}), "c")
    expected = getattr(rf, table)
    assert got is expected if not isinstance(expected, str) else got == expected


def test_mixed_object_column_is_judged_on_its_first_10000_values():
    series = pd.Series(["a"] * 10000 + [5], dtype="object")
    assert rf._dropdown_options_for(pd.DataFrame({"c": series}), "c") is rf.STRING_DROPDOWN_OPTIONS


@pytest.mark.parametrize(
    "series, options",
    [
        (pd.Series(["b", "a", None, "b", "c"]), ["b", "a", "c"]),
        (pd.Series(["b", 3, "a"], dtype="object"), ["b", "a"]),
        (pd.Series(pd.Categorical(["low"], categories=["low", "mid", "high"])), [("low", "low"), ("mid", "mid"), ("high", "high")]),
        (pd.Series(pd.Categorical([3, 1])), [("1", 1), ("3", 3)]),
        (pd.Series([None, None], dtype="string"), []),
    ],
)
def test_value_options(series, options):
    assert rf._value_options(series) == options


def test_value_options_give_way_to_typed_values_at_the_limit():
    limit = rf.MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN
    below = pd.Series([str(i) for i in range(limit - 1)] + [None])
    at = pd.Series([str(i) for i in range(limit)])
    assert len(rf._value_options(below)) == limit - 1
    assert rf._value_options(at) is None


def test_timestamp_category_values_are_written_as_timestamps(df):
    stamps = pd.Series(pd.Categorical(pd.to_datetime(["2020-01-01", "2021-01-01"])))
    frame = pd.DataFrame({"d": stamps})
    values = [v for _, v in rf._value_options(stamps)][:1]
    code, _ = rf._condition_for(frame, "d", "has value(s)", {"values": values})
    assert code == "DF_OLD['d'].isin([pd.Timestamp('2020-01-01T00:00:00')])"
    keep, _ = run(frame, code)
    assert keep == [0]
