"""The profile's mean, variance and deviation against the exact figures of
the same values, for values far larger than their spread or near the
largest double; for whole numbers, its exact extremes, mean, variance and
quartiles too."""
import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from spread_support import exact_figures, exact_quartiles

ULP = np.finfo(np.float64).eps  # between 1 and the next double


def stamps_within(milliseconds, rows):
    offsets = np.random.default_rng(4).integers(0, milliseconds * 10**6, rows)
    return pd.Series(pd.Timestamp("2024-05-01 12:00") + pd.to_timedelta(offsets, unit="ns"))


def nullable_ids():
    ids = pd.Series(np.int64(4_600_000_000_000_000_000) + np.arange(100_000) * 7, dtype="Int64")
    ids[::11] = pd.NA
    return ids


def cancelling(large, seed=6):
    """Large values beside their negations and small whole numbers, shuffled,
    with NaN before every ninth: a float sum loses the small ones to what it
    rounds off while the large ones are in it."""
    rng = np.random.default_rng(seed)
    values = np.concatenate([large, -large, rng.integers(-3, 4, len(large)).astype(float)])
    values = rng.permutation(values)
    return pd.Series(np.insert(values, np.arange(0, len(values), 9), np.nan))


CASES = {
    # 300,000 rows counted in an array, 3,000 copied, 100,000 in a table of few values.
    "ids from 1.5e18": pd.Series(np.int64(1_500_000_000_000_000_000) + np.arange(300_000)),
    "ids from 4.6e18": pd.Series(np.int64(4_600_000_000_000_000_000) + np.arange(300_000)),
    "few ids from 4.6e18": pd.Series(np.int64(4_600_000_000_000_000_000) + np.arange(3_000)),
    "ids from 4.6e18, twenty values": pd.Series(np.int64(4_600_000_000_000_000_000) + np.arange(100_000) % 20),
    "nullable ids from 4.6e18, sorted in parts": nullable_ids(),
    "uint64 up to 2**64 - 1": pd.Series(np.uint64(2**64 - 1) - np.arange(300_000, dtype=np.uint64)),
    "uint64 above 2**63, spread by 2**40": pd.Series(
        np.uint64(2**63) + np.random.default_rng(2).integers(0, 2**40, 300_000, dtype=np.uint64)
    ),
    "ns stamps within 10 ms": stamps_within(10, 300_000),
    "ns stamps within 1 ms": stamps_within(1, 300_000),
    "few ns stamps within 10 ms": stamps_within(10, 3_000),
    "adjacent doubles from 1": pd.Series(1 + np.arange(300_000) * ULP),
    "adjacent doubles from 1 with NaN, sorted in parts": pd.Series(
        np.where(np.arange(300_000) % 9 == 0, np.nan, 1 + np.arange(300_000) * 3 * ULP)
    ),
    "few adjacent doubles from 1": pd.Series(1 + np.arange(3_000) * ULP),
    # Finite values whose sums or squares overflow a double, and values far
    # from those of the first rows.
    "1e308 and -1e308, 64 rows each": pd.Series([1e308] * 64 + [-1e308] * 64),
    "1e300 plus up to 1e285": pd.Series(1e300 + np.random.default_rng(5).uniform(0, 1e285, 3_000)),
    "3,000 rows near 1.6e308": pd.Series(np.random.default_rng(5).uniform(1.55e308, 1.65e308, 3_000)),
    # Values so close together that the squares of their deviations round to 0.
    "3,000 rows near 1e-200": pd.Series(np.random.default_rng(5).uniform(1e-200, 1.1e-200, 3_000)),
    "64 zeros, then 300,000 rows near 1.3e12": pd.Series(
        np.concatenate([np.zeros(64), 1.3e12 + np.random.default_rng(5).uniform(0, 10, 300_000)])
    ),
    # Large values that cancel beside small ones: a table of three values,
    # copied, and summed in blocks on threads then sorted in parts.
    "1.7e308, -1.7e308 and 1, a thousand times": pd.Series([1.7e308, -1.7e308, 1.0] * 1000),
    "1e300, 1 and -1e300, a thousand times": pd.Series([1e300, 1.0, -1e300] * 1000),
    "1e150, -1e150 and whole numbers, shuffled, with NaN": cancelling(np.full(1000, 1e150)),
    "distinct values near 1e300 and whole numbers, shuffled, with NaN": cancelling(
        1e300 * (1 + np.arange(1000) * 2.0**-40)
    ),
    "300,000 rows from 1e200 to 1e307 and whole numbers, shuffled, with NaN": cancelling(
        np.random.default_rng(7).uniform(1, 2, 100_000) * 2.0 ** np.random.default_rng(8).integers(664, 1020, 100_000)
    ),
}


def nearest_double(fraction):
    """The double nearest to an exact figure, infinity beyond the largest."""
    try:
        return float(fraction)
    except OverflowError:
        return math.inf if fraction > 0 else -math.inf


@pytest.mark.parametrize("name", list(CASES))
def test_mean_and_deviation_are_the_exact_ones(name):
    series = CASES[name]
    present = series.dropna()
    values = present.astype("int64") if present.dtype.kind == "M" else present  # times in their ticks
    mean, variance, deviation = exact_figures(values.tolist())
    figures = es.profile_series(series)
    assert figures["mean"] == float(mean)  # the exact mean rounded once
    assert figures["std"] == pytest.approx(deviation, rel=1e-13, abs=0)
    assert figures["var"] == pytest.approx(nearest_double(variance), rel=1e-13, abs=0)
    # Summed in parts on several threads, the same figures.
    (on_threads,) = es.profile_frame(series.to_frame(), threads=4)
    assert [on_threads[key] for key in ("mean", "std", "var")] == [figures[key] for key in ("mean", "std", "var")]
    quartiles = exact_quartiles(values.tolist())
    if present.dtype.kind == "f":  # interpolated between two doubles, rounded (halfway between -1e308 and 1e308: 0)
        for key, quartile in zip(("q25", "q50", "q75"), quartiles):
            assert figures[key] == pytest.approx(float(quartile), rel=2**-52, abs=0), key
    if present.dtype.kind in "iuM":  # whole numbers (times in their ticks): the figures themselves
        exact = figures["exact"]
        assert [exact["min"], exact["max"]] == [min(values), max(values)]
        assert [exact["mean"], exact["var"], exact["q25"], exact["q50"], exact["q75"]] == [mean, variance, *quartiles]
        assert [figures["q25"], figures["q50"], figures["q75"]] == [float(q) for q in quartiles]


def column_of_every_width(dtype, rows):
    rng = np.random.default_rng(9)
    if dtype == "bool":
        return pd.Series(rng.random(rows) < 0.3)
    if dtype in ("timedelta64[ns]", "datetime64[s]"):
        return pd.Series(rng.integers(-(10**12), 10**12, rows)).astype(dtype)
    info = np.iinfo(dtype)
    values = rng.integers(info.min, info.max, rows, dtype=dtype, endpoint=True)
    values[:2] = [info.min, info.max][:rows]
    return pd.Series(values)


@pytest.mark.parametrize("rows", [1, 2, 5, 3_000, 200_000])
@pytest.mark.parametrize(
    "dtype", ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "bool", "timedelta64[ns]",
              "datetime64[s]"])
def test_whole_number_columns_of_every_width_give_their_exact_figures(dtype, rows):
    series = column_of_every_width(dtype, rows)
    values = (series.astype("int64") if series.dtype.kind in "mM" else series.astype(object)).tolist()
    values = [int(value) for value in values]
    exact = es.profile_series(series)["exact"]
    assert [exact["min"], exact["max"], exact["mean"]] == [min(values), max(values), Fraction(sum(values), rows)]
    assert [exact["q25"], exact["q50"], exact["q75"]] == exact_quartiles(values)
    assert exact["var"] == (exact_figures(values)[1] if rows > 1 else None)
