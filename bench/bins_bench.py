"""2D binned counts of two numeric columns against the plain pandas way.

The pandas way cuts both columns into equal-width bins (`pd.cut`, right=False)
and counts every pair of bins (`groupby(observed=False).size().unstack()`);
numpy's `histogram2d` is shown too. The engine's counts are checked to be
identical to pandas'. A slider move recounts one axis and reuses the bins of
the other; its time is shown against the first count.

    python bench/bins_bench.py [--rows 10000000] [--bins 50]
"""
import argparse
import time

import numpy as np
import pandas as pd

import quivera.lookwise.explore_suite as es


def best_of(runs, work):
    best = None
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def pandas_way(df, n):
    bx = pd.cut(df["x"], n, right=False, precision=1)
    by = pd.cut(df["y"], n, right=False, precision=1)
    return pd.DataFrame({"bx": bx, "by": by}).groupby(["bx", "by"], observed=False).size().unstack("bx")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--bins", type=int, default=50)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"x": rng.normal(size=args.rows), "y": rng.exponential(size=args.rows)})
    n = args.bins
    print(f"frame: {args.rows:,} rows, two float64 columns; {n}x{n} bins; best of {args.runs}")

    pandas_time, expected = best_of(args.runs, lambda: pandas_way(df, n))
    numpy_time, _ = best_of(args.runs, lambda: np.histogram2d(df["x"], df["y"], bins=n))
    engine_time, data = best_of(
        args.runs, lambda: es.compute_numeric_to_numeric_heatmap_data(df, "x", "y", [n, n], frequencies=False)
    )
    assert np.array_equal(data[4], expected.to_numpy()), "engine counts differ from pandas"
    assert list(data[0]) == [str(c) for c in expected.columns]

    count = es._numeric_pair_counter(df, "x", "y")
    first_time, _ = best_of(1, lambda: count(n, n))
    sizes = iter(range(n - 1, 0, -1))
    move_time, moved = best_of(args.runs, lambda: count(next(sizes), n))

    print(f"pandas cut + groupby      {pandas_time * 1000:9.1f} ms")
    print(f"numpy histogram2d         {numpy_time * 1000:9.1f} ms   {pandas_time / numpy_time:6.1f}x pandas")
    print(f"engine (identical counts) {engine_time * 1000:9.1f} ms   {pandas_time / engine_time:6.1f}x pandas")
    print(f"slider: first count       {first_time * 1000:9.1f} ms")
    print(f"slider: one axis moved    {move_time * 1000:9.1f} ms   {first_time / move_time:6.1f}x faster than the first")


if __name__ == "__main__":
    main()
