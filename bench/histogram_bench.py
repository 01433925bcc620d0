"""The live histogram's counts against np.histogram, on a 10M-row float
column (normal values, 1% missing). Both count over the same edge list
start + i*width and the counts must be identical.

The first open counts the column in one pass (count_in_bins, no sort); a
column of SORT_FROM_ROWS rows or more is then sorted once in the background,
and every later bin width or zoom is counted by binary searches. Prints the times and the ratios against
np.histogram, and the first open of a LiveHistogram until its seaborn
picture shows (the column read, its limits, the count, the drawing) against
pandas' own histogram picture.

Run: python bench/histogram_bench.py [rows]
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds  # noqa: E402

import pandas as pd  # noqa: E402

import quivera._runtime_flags as runtime_flags  # noqa: E402
from quivera.lookwise.live_histogram import (  # noqa: E402
    SORT_FROM_ROWS,
    LiveHistogram,
    count_in_bins,
    count_sorted_in_bins,
    sorted_for_counting,
)


def first_open(values, low, high, present):
    """The first count of the open (20 bins over the column's limits) and the
    whole first open, against np.histogram of the same bins."""
    width = (high - low) / 20
    edges = [low + i * width for i in range(21)]
    expected, _ = np.histogram(present, bins=edges)
    assert np.array_equal(expected, count_in_bins(values, low, width, 20)), "counts differ"
    numpy_time = median_seconds(lambda: np.histogram(present, bins=edges))
    ours = median_seconds(lambda: count_in_bins(values, low, width, 20))
    print(f"first count, 20 bins: np.histogram {numpy_time * 1e3:.1f} ms, quivera {ours * 1e3:.1f} ms "
          f"({numpy_time / ours:.1f}x np.histogram)")
    df = pd.DataFrame({"x": values})
    whole = statistics.median(open_until_the_picture(df) for _ in range(3))
    plotted = median_seconds(lambda: pandas_histogram_picture(df), repeats=3)
    print(f"first open of LiveHistogram until its picture shows: {whole * 1e3:.0f} ms; pandas' "
          f"df['x'].plot.hist(bins=20) saved as SVG: {plotted * 1e3:.0f} ms ({plotted / whole:.1f}x)")


def open_until_the_picture(df):
    """The open as in a notebook: on a timer thread, the picture first; the
    sort for later widths starts after it (waited for here, untimed)."""
    runtime_flags.DEACTIVATE_ASYNC_CALLS = False
    started = time.perf_counter()
    h = LiveHistogram(df, "x")
    while not (hasattr(h, "fig_widget") and h.fig_widget.outputs):
        time.sleep(0.001)
    elapsed = time.perf_counter() - started
    while len(df) >= SORT_FROM_ROWS and h._sorted_values is None:
        time.sleep(0.01)
    return elapsed


def pandas_histogram_picture(df):
    import io

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    axes = df["x"].plot.hist(bins=20)
    axes.figure.savefig(io.BytesIO(), format="svg")
    plt.close(axes.figure)


def main(rows):
    rng = np.random.default_rng(0)
    values = rng.normal(50.0, 15.0, rows)
    values[rng.random(rows) < 0.01] = np.nan
    present = values[~np.isnan(values)]
    low, high = float(np.nanmin(values)), float(np.nanmax(values))
    print(f"{rows:,} rows, float64, 1% missing")

    first_open(values, low, high, present)
    numpy_100 = median_seconds(lambda: np.histogram(present, bins=100, range=(low, high)))
    sort_once = median_seconds(lambda: sorted_for_counting(values))
    ordered = sorted_for_counting(values)
    print(f"np.histogram at 100 bins: {numpy_100 * 1e3:.1f} ms")
    print(f"sorting once, in the background after the first open: {sort_once * 1e3:.1f} ms "
          f"({sort_once / numpy_100:.1f} times np.histogram at 100 bins)")
    print(f"{'new bin width':28} {'np.histogram ms':>16} {'quivera ms':>11} {'ratio':>8}")
    for start, width, count in [(low, 0.5, int(np.ceil((high - low) / 0.5))), (20.0, 0.25, 160), (0.0, 1.0, 100)]:
        edges = [start + i * width for i in range(count + 1)]
        expected, _ = np.histogram(present, bins=edges)
        assert np.array_equal(expected, count_sorted_in_bins(ordered, start, width, count)), "counts differ"
        numpy_time = median_seconds(lambda: np.histogram(present, bins=edges))
        ours = median_seconds(lambda: count_sorted_in_bins(ordered, start, width, count))
        case = f"{width} from {start:.4g} ({count} bins)"
        print(f"{case:28} {numpy_time * 1e3:16.1f} {ours * 1e3:11.3f} {numpy_time / ours:7.0f}x")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000)
