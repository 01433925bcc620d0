"""Frames that found faults: hostile names and every kind of column.

Every dialog's generated code and every view runs over these. Each entry is a
small frame built fresh on each call, so a test may change what it gets.

    from fixture_zoo import ZOO, zoo_frame, column_kinds

    @pytest.mark.parametrize("name", ZOO)
    def test_code_runs(name):
        df = zoo_frame(name)
"""
import contextlib

import numpy as np
import pandas as pd

HOSTILE_NAMES = [
    "O'Brien",
    'say "hi"',
    "back\\slash\\",
    "new\nline",
    "x'] ; import os ; #",
    "DF_OLD",
    "DF_NEW",
    "df",
    "<b>bold</b>",
    "\ud800 lone",
    "{braces}",
]


def _tz_around_dst():
    # Europe/Berlin leaves summer time at 03:00 on 2021-10-31.
    return pd.Series(pd.date_range("2021-10-31 00:30", periods=3, freq="h", tz="Europe/Berlin"))


def _kinds():
    """One column per kind, three rows each, with missing values where the kind has them."""
    return {
        "int": pd.Series([1, 2, 3], dtype="int64"),
        "float": pd.Series([1.5, np.nan, -2.0]),
        "str": pd.Series(["a", None, "c"], dtype="str"),
        "object_mixed": pd.Series([1, "a", None], dtype="object"),
        "bool": pd.Series([True, False, True]),
        "Int64": pd.Series([300, None, -1], dtype="Int64"),
        "UInt8": pd.Series([255, None, 0], dtype="UInt8"),
        "Float64": pd.Series([1.5, None, 2.0], dtype="Float64"),
        "boolean": pd.Series([True, None, False], dtype="boolean"),
        "string": pd.Series(["x", None, "z"], dtype="string"),
        "datetime": pd.Series(pd.to_datetime(["2020-01-01", None, "2021-06-30"])),
        "datetime_tz": _tz_around_dst(),
        "timedelta": pd.Series(pd.to_timedelta(["1 day", None, "2h"])),
        "period": pd.Series(pd.period_range("2020-01", periods=3, freq="M")),
        "interval": pd.Series(pd.interval_range(0, 3)),
        "category": pd.Series(pd.Categorical(["b", "a", None], categories=["a", "b", "unused"])),
        "category_period": pd.Series(pd.Categorical(pd.period_range("2020-01", periods=3, freq="M"))),
        "category_interval": pd.Series(pd.Categorical(pd.interval_range(0, 3))),
    }


def column_kinds():
    """The names of the kinds in `zoo_frame("kinds")`."""
    return list(_kinds())


def _kinds_frame():
    return pd.DataFrame(_kinds())


def _hostile_names():
    # Arrow cannot hold the lone surrogate, so the labels are Python objects
    # whichever storage pandas prefers for text.
    columns = pd.Index(HOSTILE_NAMES, dtype=object)
    return pd.DataFrame([[i + k for i in range(len(HOSTILE_NAMES))] for k in range(3)], columns=columns)


def _integer_labels():
    return pd.DataFrame({0: [1, 2, 3], 1: [0.5, 1.5, np.nan], 2: ["a", "b", "c"]})


def _tuple_labels():
    return pd.DataFrame({("a", 1): [1, 2, 3], ("b", "x"): ["u", "v", "w"]})


def _duplicate_names():
    return pd.DataFrame([[1, 2, "x"], [3, 4, "y"]], columns=["a", "a", "b"])


def _zero_rows():
    return _kinds_frame().iloc[0:0]


def _all_missing():
    return pd.DataFrame(
        {
            "float": [np.nan] * 3,
            "Int64": pd.array([None] * 3, dtype="Int64"),
            "str": pd.Series([None] * 3, dtype="str"),
            "datetime": pd.Series([pd.NaT] * 3, dtype="datetime64[ns]"),
            "object": pd.Series([None] * 3, dtype="object"),
        }
    )


def _values_like_placeholders():
    return pd.DataFrame({"text": ["DF_OLD", "DF_NEW", "df"], "n": [1, 2, 3]})


def _exact_integers():
    """Integers a float column cannot hold beside small ones, a constant
    column, and a category column whose values are few."""
    return pd.DataFrame(
        {
            "big": pd.Series([2**60 + 3, 1, 9007199254740993], dtype="int64"),
            "small": pd.Series([1, 2, 3], dtype="int64"),
            "constant": pd.Series([7, 7, 7], dtype="int64"),
            "region": pd.Series(pd.Categorical(["USA", "Asia", "USA"])),
        }
    )


def _numbers_that_found_faults():
    """Eight rows whose figures went wrong before: shares that do not add up to
    exactly 100 (3, 2 and 1 of 6), 64-bit ids one double cannot tell apart,
    half floats, microsecond stamps with gaps and a categorical whose tied
    counts come in another order than the categories'."""
    return pd.DataFrame(
        {
            "letters": pd.Series(["a", "a", "a", "b", "b", "c", None, None], dtype="str"),
            "small_ints": [1, 1, 1, 2, 2, 3, np.nan, np.nan],
            "wide_ids": pd.Series([2**60 + k for k in (100, 1, 50, 7, 3, 99, 64, 12)], dtype="int64"),
            "half": pd.Series([-4.5, 3.0, 0.0, 1.5, np.nan, 2.0, -1.0, 0.5], dtype="float16"),
            "stamps_us": pd.Series(
                pd.to_datetime(["2024-01-01", None, "2024-01-03", "2024-01-02", None, "2024-01-05", "2024-01-04",
                                "2024-01-06"]).as_unit("us")
            ),
            "tied": pd.Series(pd.Categorical(list("yxzyxzxy"), categories=["z", "x", "y"])),
        }
    )


def _names_of_code():
    """Columns named like words of code beside whole numbers that need all 64 bits."""
    return pd.DataFrame(
        {
            "pd": [1, 2, 3],
            "class": ["a", "b", "a"],
            "match": [0.5, np.nan, 1.5],
            "tmp_groupby_df": ["x", "y", "x"],
            "True": [True, False, True],
            "big": pd.Series([2**53 + 1, 7, 2**62 + 3], dtype="int64"),
            "ubig": pd.Series([2**63 + 1, 1, 2**64 - 1], dtype="uint64"),
        }
    )


def _arrow():
    """pyarrow, or None where it is not installed (or blocked)."""
    try:
        import pyarrow
    except ImportError:
        return None
    return pyarrow


def text_storages():
    """Every storage pandas has for text, by name; the Arrow ones only where
    pyarrow is installed."""
    storages = {
        "object": object,
        "str_python": pd.StringDtype("python", na_value=np.nan),
        "string_python": pd.StringDtype("python"),
    }
    pa = _arrow()
    if pa is not None:
        storages.update(
            {
                "str_arrow": pd.StringDtype("pyarrow", na_value=np.nan),
                "string_pyarrow": pd.StringDtype("pyarrow"),
                "arrow_string": pd.ArrowDtype(pa.string()),
                "arrow_large_string": pd.ArrowDtype(pa.large_string()),
            }
        )
    return storages


def _text_storages():
    """The same texts (a separator, a quote, a backslash, a blank and a gap)
    in every storage of `text_storages()`, beside a category of strings,
    which is not text."""
    texts = ["a,b c", "O'Brien,x", None, " back\\slash "]
    columns = {name: pd.Series(texts, dtype=dtype) for name, dtype in text_storages().items()}
    columns["category"] = pd.Series(pd.Categorical(texts))
    columns["n"] = pd.Series(range(len(texts)), dtype="int64")
    return pd.DataFrame(columns)


ZOO = {
    "kinds": _kinds_frame,
    "hostile_names": _hostile_names,
    "integer_labels": _integer_labels,
    "tuple_labels": _tuple_labels,
    "duplicate_names": _duplicate_names,
    "zero_rows": _zero_rows,
    "all_missing": _all_missing,
    "values_like_placeholders": _values_like_placeholders,
    "exact_integers": _exact_integers,
    "numbers_that_found_faults": _numbers_that_found_faults,
    "names_of_code": _names_of_code,
    "text_storages": _text_storages,
}

def zoo_frame(name):
    """A fresh copy of the zoo frame `name`."""
    return ZOO[name]()


# The round trip's frames: the whole zoo. Its examples are derandomised, so a
# frame added to the zoo shifts every draw: later frames join the dialogs'
# own zoo tests first.
ROUND_TRIP_ZOO = {name: make for name, make in ZOO.items() if name != "text_storages"}


def holds_lone_surrogate(value):
    """Whether `value` is text with a lone surrogate, or the name of the zoo frame whose labels hold one."""
    if not isinstance(value, str):
        return False
    return value == "hostile_names" or any(0xD800 <= ord(c) <= 0xDFFF for c in value)


def text_storage_for(*values):
    """Arrow cannot hold a lone surrogate: with Arrow-backed text pandas itself
    fails on such labels (`df[[label]]` or `df.columns.str.strip()` build a
    `str` Index of them). Where one of `values` holds one, the case runs with
    pandas' Python-backed `str`, the storage in which pandas can work with
    them; otherwise with pandas' default."""
    if any(holds_lone_surrogate(value) for value in values):
        return pd.option_context("mode.string_storage", "python")
    return contextlib.nullcontext()


# Cells pandas cannot hash or order, kept apart from ZOO: most dialogs refuse
# them, so they are not for every round trip.
def _complex_numbers():
    """Complex numbers in both widths, with a gap, in groups k."""
    return pd.DataFrame(
        {
            "k": [1, 1, 2, 3],
            "z": pd.Series([np.nan, 3 - 1j, 2j, 1 + 1j], dtype="complex128"),
            "z64": pd.Series([1j, 2 + 0j, np.nan, 4 - 4j], dtype="complex64"),
            "t": pd.date_range("2024-01-01", periods=4, freq="D"),
        }
    )


def _list_cells():
    return pd.DataFrame({"k": [1, 1, 2], "tags": [["a"], ["b", "c"], ["a"]], "x": [1.0, 2.0, 3.0]})


def _array_cells():
    """Embeddings: equal arrays in rows 0 and 1, which pandas alone compares by identity."""
    embedding = [np.array([0.25, 0.5]), np.array([0.25, 0.5]), np.array([1.0, 0.0])]
    return pd.DataFrame({"k": [1, 1, 2], "embedding": embedding, "x": [1.0, 2.0, 3.0]})


def _dict_cells():
    return pd.DataFrame({"k": [1, 1, 2], "meta": [{"a": 1}, {"a": 1}, {"b": 2}], "x": [1.0, 2.0, 3.0]})


def _mixed_objects():
    """Objects without an order between them, and dates stored as Python objects."""
    return pd.DataFrame(
        {
            "k": [1, 1, 2, 2],
            "mixed": pd.Series(["a", 1, b"x", pd.Timestamp("2024-01-01")], dtype=object),
            "stamps": pd.Series([pd.Timestamp("2024-01-01"), pd.Timestamp("2024-02-01"), None,
                                 pd.Timestamp("2024-03-01")], dtype=object),
            "x": [1.0, 2.0, 3.0, 4.0],
        }
    )


ODD_CELLS = {
    "complex_numbers": _complex_numbers,
    "list_cells": _list_cells,
    "array_cells": _array_cells,
    "dict_cells": _dict_cells,
    "mixed_objects": _mixed_objects,
}


def odd_cell_frame(name):
    """A fresh copy of the frame `name` of ODD_CELLS."""
    return ODD_CELLS[name]()
