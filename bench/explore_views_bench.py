"""The analysis views from the public call to the built widget, against the
plain pandas way of computing the same figures.

Frame: N rows (1M by default) x 20 columns built like data read from a file
(one string object per row, 3% of the texts missing): 7 float (5% NaN), 4
int, 4 text (50, 5,000, 200,000 and about 900,000 distinct values, the last
70 characters long), 2 category, 2 datetime, 1 bool. The text is pandas'
str (Arrow-backed wherever pyarrow is installed); --text picks another
storage.

    python bench/explore_views_bench.py
    python bench/explore_views_bench.py --rows 100000 --text object

Each view is timed from its call to the widget it returns, in the caller
(background work runs at once, as tests of whole views run it). A column
summary's frame keeper and tab section are made before its clock starts:
the interface holds them before the summary is opened. Patterns and
predictors have no pandas counterpart: they are compared with the same call
on a 5,000-row sample of the frame.
"""
import argparse
import os
import statistics
import time

import numpy as np
import pandas as pd

import quivera._runtime_flags as runtime_flags
import quivera.lookwise.explore_suite as es
from frames import peak_rss_mib
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection

TEXT_STORAGES = {
    "str": "str",
    "object": object,
    "python": pd.StringDtype("python", na_value=np.nan),
    "pyarrow": pd.StringDtype("pyarrow", na_value=np.nan),
}


def views_frame(rows, text="str", seed=0):
    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(6):
        values = rng.normal(size=rows) * 10**i
        values[rng.random(rows) < 0.05] = np.nan
        columns[f"float_{i}"] = values
    for i in range(4):
        columns[f"int_{i}"] = rng.integers(0, 10 ** (i + 2), rows)

    def texts(distinct, prefix):
        # One new string object per row, as a file reader makes them.
        values = np.char.add(prefix, rng.integers(0, distinct, rows).astype("U7")).astype(object)
        values[rng.random(rows) < 0.03] = None
        return pd.Series(values, dtype=TEXT_STORAGES[text])

    columns["city"] = texts(50, "city ")
    columns["name"] = texts(200_000, "customer name ")
    columns["code"] = texts(5_000, "C-")
    columns["comment"] = texts(900_000, "a longer free-text comment written by a user about order number ")
    columns["segment"] = pd.Categorical.from_codes(rng.integers(0, 8, rows), [f"segment {k}" for k in range(8)])
    columns["channel"] = pd.Categorical.from_codes(rng.integers(0, 3, rows), ["web", "shop", "phone"])
    start = np.datetime64("2015-01-01", "s").astype("int64")
    columns["ordered"] = pd.to_datetime(start + rng.integers(0, 3 * 10**8, rows), unit="s")
    columns["shipped"] = columns["ordered"] + pd.to_timedelta(rng.integers(0, 10**6, rows), unit="s")
    columns["returned"] = rng.random(rows) < 0.1
    columns["amount"] = np.round(rng.gamma(2.0, 50.0, rows), 2)
    return pd.DataFrame(columns)


def context(df):
    keeper = FrameKeeper(df, symbols={"df": df})
    return {"frame_keeper": keeper, "parent_tabs": TabSection(keeper)}


def median_of(action, rounds, prepare=lambda: None):
    """The median time of `action(prepared)` over `rounds`, each round's `prepare()` made before its clock."""
    timings = []
    for _ in range(rounds):
        prepared = prepare()
        started = time.perf_counter()
        action(prepared)
        timings.append(time.perf_counter() - started)
    return statistics.median(timings)


def glimpse(df):
    return es.vadezud(df, **context(df))


def summary(df, column):
    return es._column_summary(df, column, **context(df))


def patterns(df):
    view = es.patterns(df, **context(df))
    reducer = [child for child in walk(view) if type(child).__name__ == "ColumnsReducer"][0]
    reducer._render_content()  # the "Execute" press
    return view


def walk(widget):
    yield widget
    for child in getattr(widget, "children", ()) or ():
        yield from walk(child)


def pandas_summary(series):
    described = series.describe()
    counts = series.value_counts(dropna=True)
    if series.dtype.kind in "if":
        np.histogram(series.dropna(), bins=20)
    return described, counts, series.isna().sum()


SUMMARY_COLUMNS = {"float": "float_2", "int": "int_3", "text": "name", "category": "segment", "datetime": "ordered",
                   "bool": "returned"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--text", choices=TEXT_STORAGES, default="str")
    parser.add_argument("--skip-scores", action="store_true", help="without patterns and predictors")
    arguments = parser.parse_args()
    runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    rounds = arguments.rounds
    df = views_frame(arguments.rows, arguments.text)
    frame_mib = df.memory_usage(deep=True).sum() / 2**20
    print(f"frame: {arguments.rows:,} rows x 20 columns (7 float, 4 int, 4 text as {df['name'].dtype!r}, "
          f"2 category, 2 datetime, 1 bool), {frame_mib:.0f} MiB; {os.cpu_count()} CPUs, "
          f"load average {os.getloadavg()[0]:.1f}")

    def line(name, ours, theirs, against="pandas"):
        print(f"{name:<28} quivera {ours:7.3f} s, {against} {theirs:7.3f} s: {theirs / ours:5.1f}x {against}", flush=True)

    # Imports and the first widgets of each kind aside: every view once on a few rows.
    few = df.head(1000)
    glimpse(few)
    for column in SUMMARY_COLUMNS.values():
        summary(few, column)
    es.correlations(few, **context(few))
    # The first glimpse of the frame, as a user opens it: later ones reuse
    # memory the allocator kept from the first and peak lower.
    first = peak_rss_mib(lambda: glimpse(df))[1]
    line("glimpse", median_of(lambda _: glimpse(df), rounds),
         median_of(lambda _: (df.nunique(), df.isna().sum()), rounds))
    peak = peak_rss_mib(lambda: glimpse(df))[1]
    print(f"{'':<28} peak +{peak:.0f} MiB ({peak / frame_mib * 100:.0f}% of the frame); "
          f"the first glimpse +{first:.0f} MiB ({first / frame_mib * 100:.0f}%)")
    for kind, column in SUMMARY_COLUMNS.items():
        line(f"summary of {kind} ({column})",
             median_of(lambda given: es._column_summary(df, column, **given), rounds, lambda: context(df)),
             median_of(lambda _: pandas_summary(df[column]), rounds))
        peak = peak_rss_mib(lambda: summary(df, column))[1]
        print(f"{'':<28} peak +{peak:.0f} MiB ({peak / frame_mib * 100:.0f}% of the frame)")
    line("correlations", median_of(lambda _: es.correlations(df, **context(df)), rounds),
         median_of(lambda _: df.corr(numeric_only=True), rounds))
    if arguments.skip_scores:
        return
    sample = df.sample(5000, random_state=0)
    line("predictors of amount", median_of(lambda _: es.predictors(df, "amount", **context(df)), 1),
         median_of(lambda _: es.predictors(sample, "amount", **context(sample)), 1), "5,000 rows")
    line("patterns", median_of(lambda _: patterns(df), 1), median_of(lambda _: patterns(sample), 1), "5,000 rows")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
