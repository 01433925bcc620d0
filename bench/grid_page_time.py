"""Time to serve one 100-row page of a 20-column mixed frame at 10 thousand, 1
million and 10 million rows: the browser's request handled by the grid, the
page formatted and sent. Prints each time and its ratio to the smallest frame's.

Run: python bench/grid_page_time.py
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from frames import mixed_frame  # noqa: E402

from quivera.grid import show_grid  # noqa: E402

PAGE = 100
REPEATS = 300


def page_time(rows):
    frame = mixed_frame(rows)
    grid = show_grid()
    grid.update_df(df=frame)
    grid.send = lambda content, buffers=None: None
    starts = np.random.default_rng(1).integers(0, rows - PAGE, REPEATS)
    handle = grid._handle_grid_message
    handle(grid, {"type": "grid_page", "request": 0, "begin": 0, "end": PAGE}, [])  # columns resolved once
    times = []
    for i, begin in enumerate(starts):
        request = {"type": "grid_page", "request": i, "begin": int(begin), "end": int(begin) + PAGE}
        started = time.perf_counter()
        handle(grid, request, [])
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    sizes = [10_000, 1_000_000, 10_000_000]
    times = {rows: page_time(rows) for rows in sizes}
    base = times[sizes[0]]
    print(f"one {PAGE}-row page of a 20-column mixed frame (median of {REPEATS} random pages)")
    for rows in sizes:
        print(f"  {rows:>12,} rows: {times[rows] * 1e3:7.3f} ms   ratio to 10k rows: {times[rows] / base:5.2f}")


if __name__ == "__main__":
    main()
