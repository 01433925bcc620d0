"""The glimpse's column figures against pandas (and polars when installed).

Frame: N rows x 100 mixed columns: 40 float with NaN, 20 int, 15 str (10, 1k
and 100k distinct values), 10 category, 10 datetime, 5 bool. The text comes
in four storages (--text, all by default): "shared" (object columns whose
rows share a few string objects), "object" (one string object per row, as
text read from a file has it), "python" (pandas' str backed by Python
strings, one per row) and "pyarrow" (pandas' str backed by Arrow).

    python bench/profile_bench.py              # 100k and 1M rows
    python bench/profile_bench.py --rows 100000 --rows 1000000 --rows 10000000 --text pyarrow
    python bench/profile_bench.py --kind datetime --kind int64 --kind float --kind mixed20 --rows 1000000 --rows 10000000

--kind times one kind of column (or the 20-column mix) against polars on
the same frame in one process, the two alternated round by round: the
columns whose distinct values take the longest to count exactly.

quivera and pandas run in one process on the pandas frame, polars in the next
one on its own copy, built column by column from the same seeded generator
(each pandas column dropped once converted); both print a checksum of their
frame's values, and the two must agree. So a run needs the memory of the
larger of the two, not of both: at 10M rows the quivera and pandas process
peaked at 17.2 GiB for one object per row and Python-backed str (the frame's
16 GiB of Python strings and numbers, then pandas' and the glimpse's
temporaries), 9.5 GiB for Arrow-backed str; the polars process at 10.6 GiB.
"""
import argparse
import gc
import hashlib
import itertools
import json
import os
import subprocess
import sys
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


def frame_columns(rows, seed=0, text="shared"):
    """(name, values) of each column in turn: one random stream feeds both
    the pandas frame and polars' copy, so the two hold the same values."""
    rng = np.random.default_rng(seed)
    for i in range(40):
        values = rng.normal(size=rows)
        values[rng.random(rows) < 0.1] = np.nan
        yield f"float_{i}", values
    for i in range(20):
        yield f"int_{i}", rng.integers(0, 10 ** (i % 6 + 1), rows)
    for i in range(15):
        distinct = (10, 1000, 100_000)[i % 3]
        words = np.array([f"word {k}" for k in range(distinct)], dtype=object)
        yield f"str_{i}", text_column(words, rng.integers(0, distinct, rows), text)
    for i in range(10):
        yield f"cat_{i}", pd.Categorical.from_codes(rng.integers(0, 50, rows), [f"c{k}" for k in range(50)])
    start = np.datetime64("2000-01-01", "s").astype("int64")
    for i in range(10):
        yield f"time_{i}", pd.to_datetime(start + rng.integers(0, 10**9, rows), unit="s")
    for i in range(5):
        yield f"bool_{i}", rng.random(rows) < 0.5


def mixed_frame(rows, seed=0, text="shared"):
    # One kind of column at a time: pandas copies a kind's columns into one
    # block, and only that kind's loose columns are held beside the frame.
    kinds = itertools.groupby(frame_columns(rows, seed, text), key=lambda column: column[0].split("_")[0])
    return pd.concat([pd.DataFrame(dict(columns)) for _, columns in kinds], axis=1)


def columns_of(df, names):
    # Selecting with a list copies the columns; these frames share them.
    return pd.DataFrame({name: df[name] for name in names}, copy=False)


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
    sample = columns_of(df, df.columns[::7])
    described, unique, missing = pandas_glimpse(sample)
    for figures, column in zip(es.profile_frame(sample, top_values=1), sample.columns):
        assert figures["unique"] == unique[column] and figures["missing"] == missing[column], column
        if df[column].dtype.kind == "f":
            np.testing.assert_allclose(
                [figures["mean"], figures["std"], figures["q25"], figures["q50"], figures["q75"]],
                described.loc[["mean", "std", "25%", "50%", "75%"], column].astype(float), rtol=1e-9)


def polars_series(name, values):
    # Column by column, so no pyarrow is needed.
    values = pd.Series(values, copy=False)
    if isinstance(values.dtype, pd.CategoricalDtype):
        return pl.Series(name, values.astype(str).to_numpy().tolist(), dtype=pl.Categorical)
    if values.dtype == object or isinstance(values.dtype, pd.StringDtype):
        return pl.Series(name, values.tolist(), dtype=pl.String)
    return pl.Series(name, values.to_numpy(), nan_to_null=True)


def polars_frame(rows, seed=0, text="shared"):
    # Each pandas column is dropped once converted: the pandas frame is never whole here.
    return pl.DataFrame([polars_series(name, values) for name, values in frame_columns(rows, seed, text)])


def checksum(columns):
    """Digest of (name, kind, values) of every column, the same for the pandas
    frame and polars' copy when they hold the same values: float64 with NaN
    for missing, int64 for integers, booleans and datetimes (ns), each text
    followed by a separator. Texts come in slices, so no list of a whole
    column is held."""
    digest = hashlib.blake2b(digest_size=8)
    for name, kind, values in columns:
        digest.update(f"{name}\x1f{kind}\x1f".encode())
        if isinstance(values, np.ndarray):
            digest.update(np.ascontiguousarray(values))
        else:
            for texts in values:
                digest.update("".join(text + "\x1f" for text in texts).encode())
    return digest.hexdigest()


SLICE_ROWS = 1 << 16


def pandas_values(series):
    if pd.api.types.is_datetime64_any_dtype(series.dtype):
        return "time", series.to_numpy().astype("datetime64[ns]").view("int64")
    if pd.api.types.is_float_dtype(series.dtype):
        return "float", series.to_numpy(np.float64)
    if pd.api.types.is_bool_dtype(series.dtype) or pd.api.types.is_integer_dtype(series.dtype):
        return "int", series.to_numpy(np.int64)
    return "text", (series.iloc[start:start + SLICE_ROWS].tolist() for start in range(0, len(series), SLICE_ROWS))


def polars_values(series):
    if series.dtype == pl.Datetime:
        return "time", series.dt.cast_time_unit("ns").to_physical().to_numpy()
    if series.dtype.is_float():
        return "float", series.fill_null(np.nan).to_numpy().astype(np.float64)
    if series.dtype == pl.Boolean or series.dtype.is_integer():
        return "int", series.cast(pl.Int64).to_numpy()
    texts = series.cast(pl.String)
    return "text", (texts.slice(start, SLICE_ROWS).to_list() for start in range(0, len(texts), SLICE_ROWS))


def process_peak_mib():
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) for line in lines if line.startswith("VmHWM:")) / 1024


def run_pandas(rows, repeat, text):
    """quivera's and pandas' figures on the pandas frame."""
    df = mixed_frame(rows, text=text)
    check_same_figures(df)
    text_columns = [c for c in df.columns if c.startswith(("str_", "cat_"))]
    text_positions = [df.columns.get_loc(c) for c in text_columns]
    str_columns = [c for c in df.columns if c.startswith("str_")]
    str_positions = [df.columns.get_loc(c) for c in str_columns]
    str_frame = columns_of(df, str_columns)
    timings = {
        "pandas glimpse": best_of(lambda: pandas_glimpse(df), max(1, repeat // 2)),
        "quivera glimpse": best_of(lambda: es.profile_frame(df, top_values=1), repeat),
        "pandas str": best_of(lambda: pandas_glimpse(str_frame), max(1, repeat // 2)),
        "quivera str": best_of(lambda: es.profile_frame(df, str_positions, top_values=1), repeat),
        "pandas top-10": best_of(lambda: [df[c].value_counts().head(10) for c in text_columns], repeat),
        "quivera top-10": best_of(lambda: es.profile_frame(df, text_positions, top_values=10, numeric_figures=False), repeat),
    }
    timings["frame MiB"] = df.memory_usage(deep=True).sum() / 2**20
    peak_so_far = process_peak_mib()  # measuring the glimpse's peak resets the process's
    timings["quivera peak MiB"] = peak_rss_mib(lambda: es.profile_frame(df, top_values=1))[1]
    timings["checksum"] = checksum((name, *pandas_values(df[name])) for name in df.columns)
    timings["process peak MiB"] = max(peak_so_far, process_peak_mib())
    return timings


def run_polars(rows, repeat, text):
    """polars' figures on its copy of the same frame."""
    frame = polars_frame(rows, text=text)
    gc.collect()
    text_columns = [c for c in frame.columns if c.startswith(("str_", "cat_"))]
    str_columns = [c for c in frame.columns if c.startswith("str_")]
    return {
        "polars glimpse": best_of(lambda: polars_glimpse(frame), repeat),
        "polars str": best_of(lambda: polars_glimpse(frame.select(str_columns)), repeat),
        "polars top-10": best_of(
            lambda: frame.select([pl.col(c).value_counts(sort=True).head(10) for c in text_columns]), repeat),
        "polars threads": pl.thread_pool_size(),
        "checksum": checksum((name, *polars_values(frame[name])) for name in frame.columns),
        "process peak MiB": process_peak_mib(),
    }


KINDS = {
    "datetime": "10 datetime64[us] columns of stamps over 10**9 seconds, 5% NaT",
    "int64": "10 int64 columns of 10**3, 10**4, 10**5, 10**6 distinct values in turn",
    "float": "10 float columns of normal values, 10% NaN (as the frame's)",
    "mixed20": "20 columns: 8 float with NaN, 4 int, 3 str of 10/1k/100k distinct (one object per row), "
               "2 category, 2 datetime, 1 bool",
}


def kind_columns(kind, rows, seed=0):
    rng = np.random.default_rng(seed)
    start = np.datetime64("2000-01-01", "s").astype("int64")
    if kind == "datetime":
        for i in range(10):
            stamps = pd.Series(pd.to_datetime(start + rng.integers(0, 10**9, rows), unit="s"))
            stamps[rng.random(rows) < 0.05] = pd.NaT
            yield f"time_{i}", stamps
    elif kind == "int64":
        for i in range(10):
            yield f"int_{i}", rng.integers(0, 10 ** (i % 4 + 3), rows)
    elif kind == "float":
        for column in itertools.islice(frame_columns(rows, seed, "object"), 10):
            yield column
    else:
        # Every fifth column of the 100-column frame, in its proportions.
        for i, column in enumerate(frame_columns(rows, seed, "object")):
            if i % 5 == 0:
                yield column


def run_kind(kind, rows, repeat):
    """quivera's profile and polars' describe + n_unique + null_count of
    one frame, alternated: each round times both, and the best of each is
    kept, so a change of load touches both alike."""
    df = pd.DataFrame(dict(kind_columns(kind, rows)))
    check_same_figures(df)
    frame = pl.DataFrame([polars_series(name, df[name]) for name in df.columns])
    quivera, polars = float("inf"), float("inf")
    for _ in range(repeat):
        quivera = min(quivera, best_of(lambda: es.profile_frame(df, top_values=1), 1))
        polars = min(polars, best_of(lambda: polars_glimpse(frame), 1))
    return quivera, polars


ENGINES = {"pandas": run_pandas, "polars": run_polars}


def in_own_process(engine, rows, repeat, text):
    """The timings of one engine, measured in a process of their own so only
    one copy of the frame is ever held."""
    command = [sys.executable, __file__, "--engine", engine, "--rows", str(rows), "--repeat", str(repeat), "--text", text]
    printed = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=True).stdout
    return json.loads(printed.splitlines()[-1])


def run(rows, repeat, text):
    timings = in_own_process("pandas", rows, repeat, text)
    if pl is not None:
        polars = in_own_process("polars", rows, repeat, text)
        assert polars["checksum"] == timings["checksum"], "polars' copy holds other values than the pandas frame"
        timings["polars process peak MiB"] = polars.pop("process peak MiB")
        timings.update(polars)
    return timings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, action="append")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--text", choices=TEXT_STORAGES, action="append")
    parser.add_argument("--kind", choices=KINDS, action="append")
    parser.add_argument("--engine", choices=ENGINES, help=argparse.SUPPRESS)  # one engine's run, printed as JSON
    arguments = parser.parse_args()
    sizes = arguments.rows or [100_000, 1_000_000]
    if arguments.kind:
        if pl is None:
            parser.error("--kind compares with polars: pip install polars")
        print(f"{os.cpu_count()} CPUs, polars on {pl.thread_pool_size()} threads; "
              f"best of {arguments.repeat} alternated rounds; the profile is profile_frame(df, top_values=1)")
        for kind in arguments.kind:
            print(f"{kind}: {KINDS[kind]}")
            for rows in sizes:
                quivera, polars = run_kind(kind, rows, arguments.repeat)
                print(f"  {rows:>11,} rows: quivera {quivera:.3f} s, polars {polars:.3f} s, "
                      f"{polars / quivera:.2f}x polars (load {os.getloadavg()[0]:.1f})", flush=True)
                gc.collect()
        return
    if arguments.engine:
        print(json.dumps(ENGINES[arguments.engine](sizes[0], arguments.repeat, arguments.text[0])))
        return
    print(f"frame: N rows x 100 columns (40 float with NaN, 20 int, 15 str of 10/1k/100k distinct, "
          f"10 category, 10 datetime, 5 bool); {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}; "
          + (f"polars on {pl.thread_pool_size()} threads" if pl else "polars not installed"))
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
            line += (f"); glimpse peak +{t['quivera peak MiB']:.0f} MiB on a {t['frame MiB']:.0f} MiB frame; "
                     f"process peaks quivera+pandas {t['process peak MiB']:.0f} MiB")
            if "polars process peak MiB" in t:
                line += f", polars {t['polars process peak MiB']:.0f} MiB, same checksum {t['checksum']}"
            line += f" (load {os.getloadavg()[0]:.1f})"
            print(line, flush=True)
        if len(scaling) > 1:
            engines = [name for name in ("pandas glimpse", "quivera glimpse", "polars glimpse") if name in t]
            print("  scaling of the glimpse, seconds per million rows: " + "; ".join(
                name.split()[0] + " " + ", ".join(f"{rows:,}: {timings[name] / rows * 1e6:.3f}"
                                                  for rows, timings in scaling.items())
                for name in engines))


if __name__ == "__main__":
    main()
