"""The glimpse's column figures against pandas (and polars when installed).

Frame: N rows x 100 mixed columns: 40 float with NaN, 20 int, 15 str (10, 1k
and 100k distinct values), 10 category, 10 datetime, 5 bool. The text comes
in four storages (--text, all by default): "shared" (object columns whose
rows share a few string objects), "object" (one string object per row, as
text read from a file has it), "python" (pandas' str backed by Python
strings, one per row) and "pyarrow" (pandas' str backed by Arrow).

    python bench/profile_bench.py              # 100k and 1M rows
    python bench/profile_bench.py --rows 100000 --rows 1000000 --rows 10000000 --text pyarrow

10M rows need about 16 GB: the frame, pandas' temporaries and the polars copy.
"""
import argparse
import gc
import os
import time

import numpy as np
import pandas as pd

import quivera.lookwise.explore_suite as es
from frames import peak_rss_mib

TEXT_STORAGES = ("shared", "object", "python", "pyarrow")

try:
    import polars as pl
except ImportError:  # the pandas ratio alone
    pl = None


def text_column(words, codes, storage):
    if storage == "shared":
        return pd.Series(words[codes], dtype="object")
    # One new string object per row, as a file reader makes them.
    per_row = np.char.add("word ", codes.astype("U7")).astype(object)
    if storage == "object":
        return pd.Series(per_row, dtype="object")
    return pd.Series(per_row, dtype=pd.StringDtype(storage, na_value=np.nan))


def mixed_frame(rows, seed=0, text="shared"):
    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(40):
        values = rng.normal(size=rows)
        values[rng.random(rows) < 0.1] = np.nan
        columns[f"float_{i}"] = values
    for i in range(20):
        columns[f"int_{i}"] = rng.integers(0, 10 ** (i % 6 + 1), rows)
    for i in range(15):
        distinct = (10, 1000, 100_000)[i % 3]
        words = np.array([f"word {k}" for k in range(distinct)], dtype=object)
        columns[f"str_{i}"] = text_column(words, rng.integers(0, distinct, rows), text)
    for i in range(10):
        columns[f"cat_{i}"] = pd.Categorical.from_codes(rng.integers(0, 50, rows), [f"c{k}" for k in range(50)])
    start = np.datetime64("2000-01-01", "s").astype("int64")
    for i in range(10):
        columns[f"time_{i}"] = pd.to_datetime(start + rng.integers(0, 10**9, rows), unit="s")
    for i in range(5):
        columns[f"bool_{i}"] = rng.random(rows) < 0.5
    return pd.DataFrame(columns)


def best_of(function, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def pandas_glimpse(df):
    return df.describe(include="all"), df.nunique(), df.isna().sum()


def polars_glimpse(frame):
    return frame.describe(), frame.select(pl.all().n_unique()), frame.null_count()


def check_same_figures(df):
    described, unique, missing = pandas_glimpse(df.iloc[:, ::7])
    for figures, column in zip(es.profile_frame(df.iloc[:, ::7], top_values=1), df.columns[::7]):
        assert figures["unique"] == unique[column] and figures["missing"] == missing[column], column
        if df[column].dtype.kind == "f":
            np.testing.assert_allclose(
                [figures["mean"], figures["std"], figures["q25"], figures["q50"], figures["q75"]],
                described.loc[["mean", "std", "25%", "50%", "75%"], column].astype(float), rtol=1e-9)


def to_polars(df):
    # Column by column, so no pyarrow is needed.
    series = []
    for column in df.columns:
        values = df[column]
        if isinstance(values.dtype, pd.CategoricalDtype):
            series.append(pl.Series(column, values.astype(str).to_numpy().tolist(), dtype=pl.Categorical))
        elif values.dtype == object or isinstance(values.dtype, pd.StringDtype):
            series.append(pl.Series(column, values.tolist(), dtype=pl.String))
        else:
            series.append(pl.Series(column, values.to_numpy(), nan_to_null=True))
    return pl.DataFrame(series)


def run(rows, repeat, text):
    df = mixed_frame(rows, text=text)
    check_same_figures(df)
    text_columns = [c for c in df.columns if c.startswith(("str_", "cat_"))]
    text_positions = [df.columns.get_loc(c) for c in text_columns]
    str_columns = [c for c in df.columns if c.startswith("str_")]
    str_positions = [df.columns.get_loc(c) for c in str_columns]
    timings = {
        "pandas glimpse": best_of(lambda: pandas_glimpse(df), max(1, repeat // 2)),
        "quivera glimpse": best_of(lambda: es.profile_frame(df, top_values=1), repeat),
        "pandas str": best_of(lambda: pandas_glimpse(df[str_columns]), max(1, repeat // 2)),
        "quivera str": best_of(lambda: es.profile_frame(df, str_positions, top_values=1), repeat),
        "pandas top-10": best_of(lambda: [df[c].value_counts().head(10) for c in text_columns], repeat),
        "quivera top-10": best_of(lambda: es.profile_frame(df, text_positions, top_values=10, numeric_figures=False), repeat),
    }
    timings["frame MiB"] = df.memory_usage(deep=True).sum() / 2**20
    timings["quivera peak MiB"] = peak_rss_mib(lambda: es.profile_frame(df, top_values=1))[1]
    if pl is not None:
        frame = to_polars(df)
        del df  # pandas' copy is no longer needed: the polars copy takes its memory
        gc.collect()
        timings["polars glimpse"] = best_of(lambda: polars_glimpse(frame), repeat)
        timings["polars str"] = best_of(lambda: polars_glimpse(frame.select(str_columns)), repeat)
        timings["polars top-10"] = best_of(
            lambda: frame.select([pl.col(c).value_counts(sort=True).head(10) for c in text_columns]), repeat)
    return timings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, action="append")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--text", choices=TEXT_STORAGES, action="append")
    arguments = parser.parse_args()
    sizes = arguments.rows or [100_000, 1_000_000]
    print(f"frame: N rows x 100 columns (40 float with NaN, 20 int, 15 str of 10/1k/100k distinct, "
          f"10 category, 10 datetime, 5 bool); {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}; "
          f"polars {'yes' if pl else 'not installed'}")
    for text in arguments.text or TEXT_STORAGES:
        print(f"text stored as {text}:")
        scaling = {}
        for rows in sizes:
            t = run(rows, arguments.repeat, text)
            scaling[rows] = t
            line = (f"{rows:>11,} rows: glimpse pandas {t['pandas glimpse']:.3f} s, quivera {t['quivera glimpse']:.3f} s "
                    f"({t['pandas glimpse'] / t['quivera glimpse']:.1f}x pandas")
            if "polars glimpse" in t:
                line += f", polars {t['polars glimpse']:.3f} s, {t['polars glimpse'] / t['quivera glimpse']:.2f}x polars"
            line += (f"); 15 str columns quivera {t['quivera str']:.3f} s "
                     f"({t['pandas str'] / t['quivera str']:.1f}x pandas")
            if "polars str" in t:
                line += f", {t['polars str'] / t['quivera str']:.2f}x polars"
            line += ")"
            line += (f"; top-10 of 25 text/category columns pandas {t['pandas top-10']:.3f} s, "
                     f"quivera {t['quivera top-10']:.3f} s ({t['pandas top-10'] / t['quivera top-10']:.1f}x pandas")
            if "polars top-10" in t:
                line += f", polars {t['polars top-10']:.3f} s, {t['polars top-10'] / t['quivera top-10']:.2f}x polars"
            line += (f"); glimpse peak +{t['quivera peak MiB']:.0f} MiB on a {t['frame MiB']:.0f} MiB frame "
                     f"(load {os.getloadavg()[0]:.1f})")
            print(line, flush=True)
        if len(scaling) > 1:
            engines = [name for name in ("pandas glimpse", "quivera glimpse", "polars glimpse") if name in t]
            print("  scaling of the glimpse, seconds per million rows: " + "; ".join(
                name.split()[0] + " " + ", ".join(f"{rows:,}: {timings[name] / rows * 1e6:.3f}"
                                                  for rows, timings in scaling.items())
                for name in engines))


if __name__ == "__main__":
    main()
