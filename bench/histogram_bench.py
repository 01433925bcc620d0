"""The live histogram's counts against np.histogram, on a 10M-row float
column (normal values, 1% missing). Both count over the same edge list
start + i*width and the counts must be identical.

The first open counts the column in one pass (count_in_bins, no sort); the
column is then sorted once in the background, and every later bin width or
zoom is counted by binary searches. Prints the times and the ratios against
np.histogram, and the first open of a LiveHistogram (the column read, its
limits, the count and the seaborn picture) against np.histogram alone.

Run: python bench/histogram_bench.py [rows]
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds  # noqa: E402

import pandas as pd  # noqa: E402

import quivera._runtime_flags as runtime_flags  # noqa: E402
from quivera.lookwise.live_histogram import (  # noqa: E402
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
    runtime_flags.DEACTIVATE_ASYNC_CALLS = True  # the picture is drawn in the call
    df = pd.DataFrame({"x": values})
    whole = median_seconds(lambda: LiveHistogram(df, "x"), repeats=3)
    print(f"first open of LiveHistogram, picture included: {whole * 1e3:.0f} ms "
          f"({whole / numpy_time:.1f} times np.histogram alone; the background sort runs after it)")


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
