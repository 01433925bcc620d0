"""The live histogram's count at a new bin width against np.histogram, on a
10M-row float column (normal values, 1% missing). Both count over the same
edge list start + i*width and the counts must be identical. The histogram
sorts a long column once when it is built (on its construction thread, off
the message thread); every later bin width or zoom is counted by binary
searches. Prints the times and the ratios against np.histogram.

Run: python bench/histogram_bench.py [rows]
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds  # noqa: E402

from quivera.lookwise.live_histogram import count_sorted_in_bins, sorted_for_counting  # noqa: E402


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
    print(f"sorting once when the histogram is built: {sort_once * 1e3:.1f} ms "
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
