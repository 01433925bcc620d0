"""The live histogram's count at a new bin width against np.histogram, on a
10M-row float column (normal values, 1% missing). All count over the same
edge list start + i*width and the counts must be identical. A long column is
sorted once when the histogram is built (on its construction thread); every
later bin width or zoom is then counted by binary searches. Prints the times
and the ratios against np.histogram.

Run: python bench/histogram_bench.py [rows]
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds  # noqa: E402

from quivera.lookwise.live_histogram import count_in_bins, count_sorted_in_bins, sorted_for_counting  # noqa: E402


def main(rows):
    rng = np.random.default_rng(0)
    values = rng.normal(50.0, 15.0, rows)
    values[rng.random(rows) < 0.01] = np.nan
    present = values[~np.isnan(values)]
    low, high = float(np.nanmin(values)), float(np.nanmax(values))
    print(f"{rows:,} rows, float64, 1% missing")

    numpy_100 = median_seconds(lambda: np.histogram(present, bins=100, range=(low, high)))
    sort_once = median_seconds(lambda: sorted_for_counting(values))
    ordered = sorted_for_counting(values)
    print(f"np.histogram at 100 bins: {numpy_100 * 1e3:.1f} ms")
    print(f"sorting once when the histogram is built: {sort_once * 1e3:.1f} ms ({sort_once / numpy_100:.1f}x np.histogram)")
    print(f"{'new bin width':30} {'np.histogram ms':>16} {'scan ms':>8} {'sorted ms':>10} {'scan':>6} {'sorted':>8}")
    for start, width, count in [(low, 0.5, int(np.ceil((high - low) / 0.5))), (20.0, 0.25, 160), (0.0, 1.0, 100)]:
        edges = [start + i * width for i in range(count + 1)]
        expected, _ = np.histogram(present, bins=edges)
        assert np.array_equal(expected, count_in_bins(values, start, width, count)), "scan differs from numpy"
        assert np.array_equal(expected, count_sorted_in_bins(ordered, start, width, count)), "sorted differs"
        numpy_time = median_seconds(lambda: np.histogram(present, bins=edges))
        scan = median_seconds(lambda: count_in_bins(values, start, width, count))
        by_search = median_seconds(lambda: count_sorted_in_bins(ordered, start, width, count))
        case = f"{width} from {start:.4g} ({count} bins)"
        print(f"{case:30} {numpy_time * 1e3:16.1f} {scan * 1e3:8.1f} {by_search * 1e3:10.3f} "
              f"{numpy_time / scan:5.1f}x {numpy_time / by_search:7.0f}x")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000)
