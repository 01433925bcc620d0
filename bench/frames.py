"""Frames and timing shared by the benchmarks."""

import statistics
import time

import numpy as np
import pandas as pd

WORDS = np.array(["alpha", "beta", "gamma", "delta", "épsilon", "zeta 7", "", "eta-θ"], dtype=object)


def mixed_frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    ints = rng.integers(-1_000_000, 1_000_000, rows)
    floats = rng.standard_normal(rows) * 1e4
    mask = rng.random(rows) < 0.1
    words = WORDS[ints % len(WORDS)]
    return pd.DataFrame(
        {
            "i64": ints,
            "i32": ints.astype("int32"),
            "i16": (ints % 30_000).astype("int16"),
            "u8": (ints % 256).astype("uint8"),
            "f64": floats,
            "f32": floats.astype("float32"),
            "f64_nan": np.where(mask, np.nan, floats),
            "f64_big": floats * 1e12,
            "flag": ints % 3 == 0,
            "Int64": pd.Series(ints, dtype="Int64").mask(mask),
            "Float64": pd.Series(floats, dtype="Float64").mask(mask),
            "boolean": pd.Series(ints % 2 == 0, dtype="boolean").mask(mask),
            "when": pd.Timestamp("2020-01-01") + pd.to_timedelta(ints % 10_000_000, unit="s"),
            "day": pd.Timestamp("2020-01-01") + pd.to_timedelta(ints % 3000, unit="D"),
            "when_tz": pd.DatetimeIndex(
                pd.Timestamp("2020-01-01", tz="UTC") + pd.to_timedelta(ints % 100_000_000, unit="s")
            ).tz_convert("Europe/Berlin"),
            "span": pd.to_timedelta(ints, unit="s"),
            "cat_text": pd.Categorical(words),
            "cat_int": pd.Categorical(ints % 50),
            "text": pd.Series(words, dtype="str"),
            "obj": pd.Series(np.where(mask, None, words), dtype=object),
        }
    )


def wide_frame(rows):
    """50 columns: 20 float32, 27 int8, 2 categorical, 1 datetime."""
    rng = np.random.default_rng(0)
    columns = {f"f{i}": rng.random(rows, dtype=np.float32) for i in range(20)}
    columns.update({f"i{i}": rng.integers(0, 100, rows, dtype=np.int8) for i in range(27)})
    for i in range(2):
        columns[f"cat{i}"] = pd.Categorical.from_codes(rng.integers(0, 3, rows), ["red", "green", "blue"])
    columns["when"] = pd.date_range("2024-01-01", periods=rows, freq="s")
    return pd.DataFrame(columns)


REPEATS = 5


def median_seconds(action, repeats=REPEATS):
    timings = []
    for _ in range(repeats):
        started = time.perf_counter()
        action()
        timings.append(time.perf_counter() - started)
    return statistics.median(timings)


def peak_rss_mib(action):
    """(result of action(), MiB by which the process's resident memory peaked
    above what it held before): Linux resets the peak on request. The C
    allocator first returns the memory it keeps, so what the action allocates
    shows."""
    import ctypes

    ctypes.CDLL("libc.so.6").malloc_trim(0)

    def status(field):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) for line in lines if line.startswith(field))

    with open("/proc/self/clear_refs", "w") as reset:
        reset.write("5")
    before = status("VmRSS:")
    result = action()
    return result, (status("VmHWM:") - before) / 1024
