"""Page formatting against pandas' own JSON writer for the same rows:
`PageSource.format(a, b)` versus `df.iloc[a:b].to_json(orient="values", date_format="iso")` on a
1-million-row, 20-column mixed frame. Prints both times and the ratio.

Run: python bench/grid_vs_to_json.py
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import mixed_frame  # noqa: E402

from quivera.grid import PageSource  # noqa: E402

ROWS = 1_000_000
REPEATS = 200


def median_time(function, starts, page):
    times = []
    for begin in starts:
        started = time.perf_counter()
        function(int(begin), int(begin) + page)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    frame = mixed_frame(ROWS)
    source = PageSource(frame)
    source.format(0, 1)  # columns resolved once, as the grid does when the frame changes
    print(f"{ROWS:,}-row, {frame.shape[1]}-column mixed frame (median of {REPEATS} random pages)")
    for page in (100, 1000):
        starts = np.random.default_rng(2).integers(0, ROWS - page, REPEATS)
        ours = median_time(source.format, starts, page)
        pandas = median_time(lambda a, b: frame.iloc[a:b].to_json(orient="values", date_format="iso"), starts, page)
        print(
            f"  {page:>5} rows: grid {ours * 1e3:7.3f} ms   to_json {pandas * 1e3:7.3f} ms"
            f"   to_json / grid = {pandas / ours:5.1f}x"
        )


if __name__ == "__main__":
    main()
