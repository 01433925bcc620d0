"""Arrow-backed numbers and booleans are profiled by the engine, with the
figures of the same values held by numpy; where pandas counts an Arrow
column's values otherwise (NaN beside the nulls, -0.0 beside 0.0), with
pandas' own counts."""
import math

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es

pa = pytest.importorskip("pyarrow")

FIGURES = ["rows", "count", "missing", "unique", "has_numeric", "min", "max", "mean", "var", "std", "q25", "q50",
           "q75", "min_value", "max_value", "zeros", "positives", "negatives", "infinities", "top"]


def rng_values(dtype, rows=50_000):
    info = np.iinfo(dtype)
    rng = np.random.default_rng(5)
    # The type's extremes among many distinct values, so every path of the engine is taken somewhere.
    values = rng.integers(info.min, info.max, rows, dtype=dtype, endpoint=True)
    values[:2] = [info.min, info.max]
    return values.tolist()


def with_nulls(values, every=7):
    return [None if i % every == 3 else value for i, value in enumerate(values)]


TWINS = {
    **{f"{name}, many values": (with_nulls(rng_values(name)), f"{name}[pyarrow]", name.capitalize().replace("Ui", "UI"))
       for name in ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")},
    "int64 ids near 4.6e18": (with_nulls([4_600_000_000_000_000_000 + i * 3 for i in range(3000)]), "int64[pyarrow]",
                              "Int64"),
    "uint64 above 2**63, few values": (with_nulls([2**64 - 1 - i % 5 for i in range(20_000)]), "uint64[pyarrow]",
                                       "UInt64"),
    "double with nulls": (with_nulls(np.random.default_rng(6).normal(0, 1e3, 30_000).tolist()), "double[pyarrow]",
                          "Float64"),
    "float with nulls": (with_nulls(np.random.default_rng(6).normal(0, 1, 3000).astype(np.float32).tolist()),
                         "float[pyarrow]", "Float32"),
    "double without nulls": ([0.5, 1e300, -7.25, float("inf")], "double[pyarrow]", "Float64"),
    "bool": (with_nulls([i % 3 == 0 for i in range(5000)]), "bool[pyarrow]", "boolean"),
    "all null": ([None, None], "int64[pyarrow]", "Int64"),
    "empty": ([], "double[pyarrow]", "Float64"),
}


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def assert_same_figures(figures, expected):
    for key in FIGURES:
        if key in expected or key in figures:
            assert same(figures[key], expected[key]), key
    assert figures.get("exact") == expected.get("exact")


@pytest.mark.parametrize("name", list(TWINS))
def test_arrow_numbers_have_the_figures_of_their_numpy_backed_twins(name):
    values, arrow, numpy_backed = TWINS[name]
    figures = es.profile_series(pd.Series(values, dtype=arrow), top_values=10)
    assert figures["engine"]
    assert_same_figures(figures, es.profile_series(pd.Series(values, dtype=numpy_backed), top_values=10))


def test_arrow_numbers_in_chunks_and_slices_are_read_from_their_own_rows():
    values = with_nulls(list(range(-500, 1500)), every=5)
    chunked = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([values[:700], values[700:]], pa.int32())))
    twin = pd.Series(values, dtype="Int32")
    assert_same_figures(es.profile_series(chunked, top_values=10), es.profile_series(twin, top_values=10))
    # A slice reads its own rows of the buffers it shares, values and validity.
    for start in (3, 701):
        part = chunked.iloc[start:start + 555]
        assert_same_figures(es.profile_series(part, top_values=10),
                            es.profile_series(twin.iloc[start:start + 555], top_values=10))


def test_columns_in_several_chunks_are_not_remembered_by_the_address_of_their_combined_copy(monkeypatch):
    # Chunks are combined into buffers freed once read, whose addresses the
    # next column combined may get: a view being built must not take that
    # column's figures for those of the one before.
    monkeypatch.setattr(es, "_profiles_of_this_build", {})
    for first in range(0, 2000, 100):
        values = list(range(first, first + 1000))
        chunked = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([values[:400], values[400:]])))
        assert es.profile_series(chunked)["mean"] == first + 499.5
    assert es._profiles_of_this_build == {}
    # One chunk is read in place, and remembered by its buffers.
    es.profile_series(pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([values]))))
    assert len(es._profiles_of_this_build) == 1


@pytest.mark.parametrize(
    "values",
    [
        [0.0, -0.0, 1.5, None, -0.0, 2.0],  # -0.0 is a value of its own to pandas here
        [0.0, float("nan"), 1.5, None, float("nan"), -2.0],  # NaN is a value, not a missing row
        [float("nan"), None],
    ],
)
def test_arrow_floats_holding_nan_or_negative_zero_keep_pandas_counts(values):
    series = pd.Series(pa.array(values, pa.float64(), from_pandas=False), dtype=pd.ArrowDtype(pa.float64()))
    figures = es.profile_series(series, top_values=10)
    assert [figures["count"], figures["missing"], figures["unique"]] == [
        series.count(), series.isna().sum(), series.nunique()]
    assert [(repr(value), count) for value, count in figures["top"]] == [
        (repr(value), count) for value, count in series.value_counts().head(10).items()]
    present = [v for v in values if v is not None and not math.isnan(v)]
    if not present:
        return
    # Extremes and quartiles pass over NaN, as pandas' do; its sums carry it.
    assert [figures["min"], figures["q50"], figures["max"]] == [series.min(), series.quantile(0.5), series.max()]
    for key in ("mean", "std", "var"):
        expected = float(getattr(series, key)())
        assert math.isnan(figures[key]) if math.isnan(expected) else figures[key] == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "series",
    [
        lambda: pd.Series([1, None, 3], dtype=pd.ArrowDtype(pa.decimal128(10, 2))),
        lambda: pd.Series([pd.Timestamp("2024-01-02").date(), None], dtype=pd.ArrowDtype(pa.date32())),
        lambda: pd.Series([1.5, None], dtype=pd.ArrowDtype(pa.float16())),
        lambda: pd.Series(pa.array([10, 20, 10, None]).dictionary_encode(),
                          dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.int64()))),
    ],
    ids=["decimal", "date", "half float", "dictionary of numbers"],
)
def test_other_arrow_types_are_counted_by_pandas(series):
    series = series()
    figures = es.profile_series(series)
    assert not figures["engine"]
    assert [figures["count"], figures["missing"], figures["unique"]] == [
        series.count(), series.isna().sum(), series.nunique()]
