import json
import tracemalloc

import numpy as np
import pandas as pd
import pytest

from quivera.grid import PageSource


def page(frame, begin=0, end=None, columns=None, order=None):
    got_begin, got_end, rows, missing = PageSource(frame).format(
        begin, len(frame) if end is None else end, columns, order
    )
    return got_begin, got_end, json.loads(rows), json.loads(missing)


def cells(frame, **kwargs):
    """Texts of the first data column, row by row."""
    _, _, rows, missing = page(frame, **kwargs)
    return [row[1] for row in rows], [1 in m for m in missing]


@pytest.mark.parametrize(
    "values, texts, missing",
    [
        (pd.array([1, None, -3], dtype="Int64"), ["1", "<NA>", "-3"], [False, True, False]),
        (pd.array([True, None, False], dtype="boolean"), ["True", "<NA>", "False"], [False, True, False]),
        (pd.array([0.5, None, 1e-7], dtype="Float64"), ["0.5", "<NA>", "1.000000e-07"], [False, True, False]),
        (np.array([1.5, np.nan, np.inf]), ["1.5", "NaN", "inf"], [False, True, False]),
        (np.array([1.5, 2, 3], dtype="float32"), ["1.5", "2.0", "3.0"], [False] * 3),
        (np.array([np.iinfo(np.uint64).max, 0, 1], dtype="uint64"), ["18446744073709551615", "0", "1"], [False] * 3),
        (np.array([True, False, True]), ["True", "False", "True"], [False] * 3),
        (pd.Categorical(["b", None, "a"]), ["b", "NaN", "a"], [False, True, False]),
        (pd.Categorical([1.5, 2.0, None]), ["1.5", "2.0", "NaN"], [False, False, True]),
        (pd.Series(["é", np.nan, "日本"], dtype="str"), ["é", "NaN", "日本"], [False, True, False]),
        (pd.Series([None, np.nan, pd.NA], dtype=object), ["None", "NaN", "<NA>"], [True, True, True]),
        (pd.Series([1, "x", (2, 3)], dtype=object), ["1", "x", "(2, 3)"], [False] * 3),
        (np.array([1 + 2j, 0, 3j]), ["1.0+2.0j", "0.0+0.0j", "0.0+3.0j"], [False] * 3),
        (np.array([1.5 - 0.25j, np.nan]), ["1.50-0.25j", "NaN+0.00j"], [False, True]),
        (pd.Series([[1, "a"], 1 / 3, {"k": "v"}, b"by"], dtype=object), ["[1, a]", "0.333333", "{'k': 'v'}", "b'by'"],
         [False] * 4),
        (np.array([-0.23688, 0.345584, 1.0]), ["-0.236880", "0.345584", "1.000000"], [False] * 3),
        (np.array([1.5, 2, 3], dtype="float16"), ["1.5", "2.0", "3.0"], [False] * 3),
        (pd.to_timedelta(["1D", None, "2D"]), ["1 days", "NaT", "2 days"], [False, True, False]),
        (pd.to_timedelta(["1s", "-1s", "1D 2h"]), ["0 days 00:00:01", "-1 days +23:59:59", "1 days 02:00:00"], [False] * 3),
        (pd.to_datetime(["2024-01-31", None, "2024-02-01"]), ["2024-01-31", "NaT", "2024-02-01"], [False, True, False]),
        (
            pd.to_datetime(["2024-01-31 13:45:00.500", "2024-02-01 00:00:00.000", None]),
            ["2024-01-31 13:45:00.500", "2024-02-01 00:00:00.000", "NaT"],
            [False, False, True],
        ),
        (
            pd.to_datetime(["2024-01-15 12:00:00", "2024-07-15 12:00:00", None]).tz_localize("Europe/Berlin"),
            ["2024-01-15 12:00:00+01:00", "2024-07-15 12:00:00+02:00", "NaT"],
            [False, False, True],
        ),
    ],
)
def test_each_kind_of_column_shows_as_pandas_shows_its_values(values, texts, missing):
    assert cells(pd.DataFrame({"c": values})) == (texts, missing)


def test_index_columns_come_first_and_describe_themselves():
    frame = pd.DataFrame({"x": [1, 2], "y": ["a", "b"]}, index=pd.Index([10, 20], name="key"))
    source = PageSource(frame, [1])
    assert source.schema() == [
        {"id": 0, "name": "key", "dtype": "int64", "index": True, "position": -1},
        {"id": 1, "name": "y", "dtype": "str", "index": False, "position": 1},
    ]
    assert json.loads(source.format(0, 2)[2]) == [["10", "a"], ["20", "b"]]


@pytest.mark.parametrize(
    "index, texts",
    [
        (pd.RangeIndex(100, 94, -2), ["100", "98", "96"]),
        (pd.DatetimeIndex(["2024-01-01", "2024-01-02", "2024-01-03"]), ["2024-01-01", "2024-01-02", "2024-01-03"]),
        (pd.Index(["a", None, "c"], dtype=object), ["a", "None", "c"]),
    ],
)
def test_index_of_any_kind(index, texts):
    _, _, rows, _ = page(pd.DataFrame({"v": [1, 2, 3]}, index=index))
    assert [row[0] for row in rows] == texts


def test_multi_index_shows_one_column_per_level():
    frame = pd.DataFrame({"v": [1, 2, 3]}, index=pd.MultiIndex.from_tuples([("a", 1), ("a", 2), (None, 3)]))
    source = PageSource(frame)
    assert source.index_levels == 2
    assert json.loads(source.format(0, 3)[2]) == [["a", "1", "1"], ["a", "2", "2"], ["NaN", "3", "3"]]


def test_requested_columns_in_requested_order_and_rows_clamped():
    frame = pd.DataFrame({"a": [1, 2, 3], "b": [4.5, 5.5, 6.5], "c": ["x", "y", "z"]})
    assert page(frame, 2, 50, columns=[3, 0]) == (2, 3, [["z", "2"]], [[]])
    assert page(frame, 7, 9) == (3, 3, [], [])


def test_rows_in_a_given_order():
    frame = pd.DataFrame({"a": [10, 20, 30], "t": ["x", "y", "z"]}, index=pd.RangeIndex(5, 8))
    _, _, rows, _ = page(frame, 1, 3, order=np.array([2, 0, 1]))
    assert rows == [["5", "10", "x"], ["6", "20", "y"]]
    assert page(frame, 0, 10, order=np.array([2])) == (0, 1, [["7", "30", "z"]], [[]])  # a filtered view


def test_columns_of_a_fortran_ordered_block_are_read_in_place_of_their_strides():
    frame = pd.DataFrame(np.asfortranarray(np.arange(12.0).reshape(4, 3)))
    frame[3] = frame[0] + 100  # a second block, contiguous
    _, _, rows, _ = page(frame, 1, 3)
    assert rows == [["1", "3.0", "4.0", "5.0", "103.0"], ["2", "6.0", "7.0", "8.0", "106.0"]]


def test_a_page_of_a_long_frame_allocates_only_page_sized_memory():
    n = 2_000_000
    frame = pd.DataFrame(
        {
            "f": np.arange(n, dtype=float),
            "d": pd.date_range("2020-01-01", periods=n, freq="s"),
            "c": pd.Categorical(np.arange(n) % 3),
            "s": pd.Series(["text"] * n, dtype="str"),
            "m": pd.array(np.arange(n), dtype="Int64"),
        }
    )
    source = PageSource(frame)
    source.format(0, 100)  # resolves the columns once
    tracemalloc.start()
    source.format(n - 100, n)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < 1_000_000


@pytest.mark.parametrize("dtype, values", [
    (">i8", [2**56, -3, 2**10]),
    (">u2", [256, 4, 3]),
    (">f8", [0.5, -2.25, 1e300]),
    (">f4", [0.5, -2.25, 3.0]),
    (">c16", [1 + 2j, 0, -3j]),
    (">M8[ns]", np.array(["2024-01-31", "2023-05-01", "2025-12-24"], dtype="M8[ns]")),
])
def test_a_column_written_big_endian_shows_and_sorts_as_its_native_twin(dtype, values):
    big = pd.DataFrame({"c": np.array(values).astype(dtype)})
    native = pd.DataFrame({"c": np.array(values).astype(np.dtype(dtype).newbyteorder("="))})
    for frame in (big, native):
        frame["pad"] = frame["c"]  # another column of the same type: one block
        frame.index = pd.Index(frame["c"].to_numpy())
    assert cells(big) == cells(native)
    for descending in (False, True):
        assert PageSource(big).order([(1, descending)], []).tolist() == \
            PageSource(native).order([(1, descending)], []).tolist()
    assert page(big, order=PageSource(big).order([(1, True)], [])) == \
        page(native, order=PageSource(native).order([(1, True)], []))
