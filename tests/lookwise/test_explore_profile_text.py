"""The profiling engine on text in every storage pandas holds it in (object,
Python-backed and Arrow-backed str) against pandas. Each storage is built
explicitly, so all of them run whichever one pandas defaults to."""
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es

LONG = "long text " * 2000  # 20,000 characters, longer than any table's inline bytes


def text_cases():
    rng = np.random.default_rng(5)
    words = np.array(["a", "", "é", "日本", "😀 mixed", LONG, LONG[:-1] + "!", "A"], dtype=object)
    shared = words[rng.integers(0, len(words), 6000)]
    shared[rng.random(6000) < 0.1] = None
    # One object per row: the same texts, each row its own string object.
    per_row = np.array(["".join(list(text)) if text is not None else None for text in shared], dtype=object)
    return {
        "few rows with gaps": np.array(["x", None, "", "x", "é", None], dtype=object),
        "unicode kinds": np.array(["é", "e", "日本", "😀", "é", "😀", "ÿ"], dtype=object),
        "very long": np.array([LONG, LONG[:-1] + "?", LONG, "short"], dtype=object),
        "mostly short, a few long": np.array(["ab", "cd"] * 40 + [LONG, LONG + "x", "y" * 30] * 3, dtype=object),
        "all missing": np.array([None, None, None], dtype=object),
        "no rows": np.array([], dtype=object),
        "shared objects": shared,
        "one object per row": per_row,
        "distinct per row": np.array([f"row {i}" for i in range(9000)], dtype=object),
    }


TEXT_STORAGES = {
    "object": lambda values: pd.Series(values, dtype=object),
    "python str": lambda values: pd.Series(values, dtype=pd.StringDtype("python", na_value=np.nan)),
    "pyarrow str": lambda values: pd.Series(values, dtype=pd.StringDtype("pyarrow", na_value=np.nan)),
    "pyarrow string": lambda values: pd.Series(values, dtype="string[pyarrow]"),
    "arrow large_string": lambda values: pd.Series(values, dtype="large_string[pyarrow]"),
}


@pytest.mark.parametrize("storage", TEXT_STORAGES)
@pytest.mark.parametrize("case", text_cases())
def test_text_in_every_storage_goes_through_the_engine_with_pandas_figures(storage, case):
    if "arrow" in storage:
        pytest.importorskip("pyarrow")
    series = TEXT_STORAGES[storage](text_cases()[case])
    # A slice moves the Arrow offsets and validity bits off zero.
    for part in (series, series.iloc[1:]):
        (figures,) = es.profile_frame(part.to_frame("t"), top_values=4)
        assert figures["engine"], "the column went through pandas"
        assert (figures["rows"], figures["count"], figures["missing"], figures["unique"]) == (
            len(part), part.count(), part.isna().sum(), part.nunique())
        expected = part.value_counts(dropna=True)
        assert [count for _, count in figures["top"]] == expected.head(4).tolist()
        assert all(expected[value] == count for value, count in figures["top"])


def test_arrow_text_in_several_chunks():
    pa = pytest.importorskip("pyarrow")
    chunks = pa.chunked_array([["x", None, "y"], [], ["y", "z", None, "x"]])
    series = pd.Series(pd.arrays.ArrowStringArray(chunks))
    (figures,) = es.profile_frame(series.to_frame("t"), top_values=3)
    assert figures["engine"] and (figures["missing"], figures["unique"]) == (2, 3)
    assert figures["top"] == [("x", 2), ("y", 2), ("z", 1)]


def test_a_mixed_object_column_goes_through_pandas():
    series = pd.Series(["a", 1, "a", None], dtype=object)
    (figures,) = es.profile_frame(series.to_frame("t"), top_values=2)
    assert not figures["engine"] and (figures["unique"], figures["missing"]) == (2, 1)


@pytest.mark.parametrize("storage", ["object", "python str", "pyarrow str"])
def test_a_long_text_column_counted_on_several_threads_agrees_with_pandas(storage):
    if "arrow" in storage:
        pytest.importorskip("pyarrow")
    rng = np.random.default_rng(8)
    codes = rng.integers(0, 40_000, 300_000)
    values = np.char.add("text number ", codes.astype("U6")).astype(object)
    values[codes % 11 == 0] = None
    series = TEXT_STORAGES[storage](values)
    (figures,) = es.profile_frame(series.to_frame("t"), top_values=3)
    expected = series.value_counts(dropna=True)
    assert (figures["missing"], figures["unique"]) == (series.isna().sum(), series.nunique())
    assert figures["top"] == list(zip(expected.index[:3], expected.iloc[:3]))
