"""The statistics tables of a numeric column show its exact figures: ids near
1e18, uint64 near 2**64 and nanosecond times, whose quartiles and mean a
double cannot hold, and floats beyond what fixed decimals show (1e308,
1e-200) in scientific notation, beside ordinary columns whose texts stay as
they were."""
import re

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from explore_support import errors, texts

LABELS = ["Min", "Q1", "Median", "Q3", "Max", "Mean", "StdDev", "Var"]


def shuffled(values):
    return pd.Series(np.random.default_rng(8).permutation(values))


def ids_from(base):
    return shuffled(np.int64(base) + np.arange(300_000))


def ids_texts(base):
    """The figures of base + 0 ... 299,999: quartiles a quarter off whole
    numbers, a mean a half off."""
    head = f"{base:,}"[:-7]
    return [f"{head}{tail}" for tail in ("000,000.0000", "074,999.7500", "149,999.5000", "224,999.2500",
                                         "299,999.0000", "149,999.5000")] + ["86,602.6847", "7,500,025,000.0000"]


CASES = {
    "ids from 1.5e18": (ids_from(1_500_000_000_000_000_000), ids_texts(1_500_000_000_000_000_000)),
    "ids from 4.6e18": (ids_from(4_600_000_000_000_000_000), ids_texts(4_600_000_000_000_000_000)),
    "uint64 up to 2**64 - 1": (
        shuffled(np.uint64(2**64 - 1) - np.arange(300_000, dtype=np.uint64)),
        ["18,446,744,073,709,251,616.0000", "18,446,744,073,709,326,615.7500", "18,446,744,073,709,401,615.5000",
         "18,446,744,073,709,476,615.2500", "18,446,744,073,709,551,615.0000", "18,446,744,073,709,401,615.5000",
         "86,602.6847", "7,500,025,000.0000"],
    ),
    # Whole figures only: no decimals, and no digits lost to a double.
    "whole figures of ids from 4.6e18": (
        pd.Series(np.int64(4_600_000_000_000_000_000) + np.array([4, 0, 2])),
        ["4,600,000,000,000,000,000", "4,600,000,000,000,000,001", "4,600,000,000,000,000,002",
         "4,600,000,000,000,000,003", "4,600,000,000,000,000,004", "4,600,000,000,000,000,002", "2", "4"],
    ),
    # Stamps 33 ns apart over 9.9 ms: the quartiles and the mean fall
    # between nanoseconds and are shown to the nearest one.
    "ns stamps within 10 ms": (
        shuffled(pd.Timestamp("2024-05-01 12:00") + pd.to_timedelta(np.arange(300_000) * 33, unit="ns")),
        ["2024-05-01 12:00:00", "2024-05-01 12:00:00.002474992", "2024-05-01 12:00:00.004949984",
         "2024-05-01 12:00:00.007424975", "2024-05-01 12:00:00.009899967", "2024-05-01 12:00:00.004949984",
         "0 days 00:00:00.002857889", "8,167,527,225,000"],
    ),
    "ordinary int": (
        pd.Series([46, 100, 2829, 51]),
        ["46.0000", "49.7500", "75.5000", "782.2500", "2,829.0000", "756.5000", "1,381.8814", "1,909,596.3333"],
    ),
    "ordinary float": (
        pd.Series([0.5, 1500.25, -3.75, np.nan]),
        ["-3.7500", "-1.6250", "0.5000", "750.3750", "1,500.2500", "499.0000", "867.1105", "751,880.6875"],
    ),
    # A float column's figures are its doubles, as they always were shown.
    "floats of 1e15 and more": (
        pd.Series([0.5, 3e16, 1e17]),
        ["0.5000", "15,000,000,000,000,000.0000", "30,000,000,000,000,000.0000", "65,000,000,000,000,000.0000",
         "100,000,000,000,000,000.0000", "43,333,333,333,333,336.0000", "51,316,014,394,468,840.0000",
         "2,633,333,333,333,333,324,522,283,803,344,896.0000"],
    ),
    # Values far from the first rows' (which once set what the sum was
    # taken less): the mean to the last decimal shown.
    "64 zeros, then floats near 1.3e12": (
        pd.Series(np.concatenate([np.zeros(64), 1.3e12 + np.arange(300_000) * 2**-6])),
        ["0.0000", "1,300,000,001,171.1211", "1,300,000,002,343.2422", "1,300,000,003,515.3633",
         "1,300,000,004,687.4844", "1,299,722,728,161.7344", "18,983,697,145.2090", None],
    ),
    # Doubles whose fixed text would run to 309 digits, or read 0.0000,
    # show their leading digits in scientific notation; their variances
    # lie beyond the doubles.
    "floats of 1e308 and -1e308": (
        shuffled([1e308] * 64 + [-1e308] * 64),
        ["-1.0000e+308", "-1.0000e+308", "0.0000", "1.0000e+308", "1.0000e+308", "0.0000", "1.0039e+308", None],
    ),
    "floats near 1.6e308": (
        shuffled(1.6e308 * (1 + np.arange(3000) / 3e6)),
        ["1.6000e+308", "1.6004e+308", "1.6008e+308", "1.6012e+308", "1.6016e+308", "1.6008e+308", "4.6196e+304",
         None],
    ),
    "floats near 1e-200": (
        shuffled((1 + np.arange(3000) / 3000) * 1e-200),
        ["1.0000e-200", "1.2499e-200", "1.4998e-200", "1.7498e-200", "1.9997e-200", "1.4998e-200", "2.8872e-201",
         None],
    ),
    # Only the figures that would read zero: zero itself, and the others of
    # the table, keep the fixed text.
    "a float just below zero": (
        pd.Series([-4e-5, 0.0, 1.0]),
        ["-4.0000e-05", "-2.0000e-05", "0.0000", "0.5000", "1.0000", "0.3333", "0.5774", "0.3333"],
    ),
    "booleans": (
        pd.Series([True, False, True]),
        ["False", "0.5000", "1.0000", "1.0000", "True", "0.6667", "0.5774", "0.3333"],
    ),
    "one value": (pd.Series([7, None], dtype="Int64"), ["7", "7", "7", "7", "7", "7", "nan", "nan"]),
}


def dense_texts(df):
    view = es.numeric_stats_dense(df, "n")
    assert not errors(view), errors(view)
    rows = re.findall(r"<tr>(.*?)</tr>", texts(view), re.S)
    cells = [re.findall(r"<td[^>]*>(.*?)</td>", row, re.S) for row in rows]
    return {re.sub(r"</?b>", "", label): value for label, value in (c for c in cells if len(c) == 2)}


def titled_texts(df):
    labels, values = es.numeric_dist_stats(df, "n").children[1].children
    return {label.value.replace("&nbsp;", ""): value.value for label, value in zip(labels.children, values.children)}


@pytest.mark.parametrize("name", list(CASES))
def test_statistics_tables_show_the_exact_figures(name):
    series, expected = CASES[name]
    df = series.to_frame("n")
    dense, titled = dense_texts(df), titled_texts(df)
    for label, text in zip(LABELS, expected):
        if text is None:
            continue
        if label != "Var":
            assert dense[label] == text, label
        if label in titled:
            assert titled[label] == text, label


@pytest.mark.parametrize(
    "values, arrow, numpy_backed",
    [
        ([4_600_000_000_000_000_004, None, 4_600_000_000_000_000_001, 4_600_000_000_000_000_000], "int64[pyarrow]",
         "Int64"),
        ([2**64 - 1, 2**64 - 4, None], "uint64[pyarrow]", "UInt64"),
        ([1.5, None, -2.25, 8.0], "double[pyarrow]", "Float64"),
        ([True, None, False, True], "bool[pyarrow]", "boolean"),
    ],
)
def test_arrow_numbers_show_the_figures_of_their_numpy_backed_twins(values, arrow, numpy_backed):
    pytest.importorskip("pyarrow")
    shown = dense_texts(pd.Series(values, dtype=arrow).to_frame("n"))
    assert shown == dense_texts(pd.Series(values, dtype=numpy_backed).to_frame("n"))
    assert shown["Max"] != "nan" and shown["StdDev"] != "nan"
