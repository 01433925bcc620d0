"""Kernel time of quv.show(df) on frames of 50 columns and growing length.

For 10k, 1M and 10M rows, prints the time quv.show(df) takes to return the
interface against the time of df.head()._repr_html_() (what a notebook pays
to show the frame's head), their ratio, and the peak memory that show
allocates, to see that no copy or serialisation of the whole frame happens
on the way. The delayed focus of a newly shown tab (a fixed 0.2 s wait) is
timed separately and left out of the ratio.

Run: python bench/radozava_bench.py [rows ...]
"""

import os
import sys
import time
import tracemalloc

os.environ.setdefault("QUIVERA_NO_VERSION_CHECK", "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from frames import REPEATS, median_seconds, wide_frame  # noqa: E402

import quivera as quv  # noqa: E402
from quivera import radozava  # noqa: E402

class FocusWait:
    """Counts the time spent in the tab's delayed focus."""

    def __init__(self):
        self.seconds = 0.0
        self.original = radozava.Radozava._focus_the_focus_point

    def __enter__(self):
        wait = self

        def timed(self_):
            started = time.perf_counter()
            wait.original(self_)
            wait.seconds += time.perf_counter() - started

        radozava.Radozava._focus_the_focus_point = timed
        return self

    def __exit__(self, *exc):
        radozava.Radozava._focus_the_focus_point = self.original


def main(row_counts):
    warm = wide_frame(10)
    quv.show(warm, symbols={"warm": warm})  # imports and first-use costs out of the way
    print(f"{'rows':>12} {'frame MiB':>10} {'head html ms':>13} {'show ms':>9} {'focus wait ms':>14} "
          f"{'ratio':>7} {'show peak MiB':>14}")
    for rows in row_counts:
        df = wide_frame(rows)
        namespace = {"df": df}
        frame_mib = df.memory_usage(index=True, deep=False).sum() / 2**20
        head_seconds = median_seconds(lambda: df.head()._repr_html_())
        with FocusWait() as wait:
            show_seconds = median_seconds(lambda: quv.show(df, symbols=namespace))
        focus_seconds = wait.seconds / REPEATS
        tracemalloc.start()
        quv.show(df, symbols=namespace)
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        own_seconds = show_seconds - focus_seconds
        print(f"{rows:>12,} {frame_mib:>10.0f} {head_seconds * 1e3:>13.1f} {show_seconds * 1e3:>9.1f} "
              f"{focus_seconds * 1e3:>14.1f} {own_seconds / head_seconds:>7.1f} {peak / 2**20:>14.1f}")


if __name__ == "__main__":
    counts = [int(arg) for arg in sys.argv[1:]] or [10_000, 1_000_000, 10_000_000]
    main(counts)
