"""Resident memory after many filter steps in the real interface, against the
plain pandas way of keeping the same frames.

A user opens Filter from the search box, changes the column and the condition
a few times, and executes; this is repeated `--steps` times on a frame of
about `--rows` rows built like real data (one string object per row). The
interface keeps the frames that undo can reach (the undo depth, default 10,
plus the current frame); the plain pandas way holds exactly those frames in a
list. Printed: the growth of the process's resident memory in both ways, and
how many result frames are still alive.

    python bench/memory_filters.py [--rows 2000000] [--steps 30] [--undo 10]
"""
import argparse
import gc
import sys
import time
import weakref

import numpy as np
import pandas as pd

sys.path.insert(0, "tests")
from picker_driving import choose_in_browser  # noqa: E402

import quivera._runtime_flags as flags  # noqa: E402
from quivera import config  # noqa: E402
from quivera.radozava import show  # noqa: E402


def release_freed_memory():
    """Hands memory that is free inside the allocator back to the system, so
    that RSS shows what is alive rather than what was ever used."""
    gc.collect()
    try:
        import ctypes

        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def rss_mib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def real_frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    ints = rng.integers(0, 1_000_000, rows)
    return pd.DataFrame(
        {
            "price": rng.random(rows) * 1000,
            "count": ints,
            "weight": rng.standard_normal(rows),
            "rank": np.arange(rows, dtype="float64"),
            # One string object per row, as a CSV reader makes them.
            "name": pd.Series([f"item {i}" for i in ints], dtype="str"),
        }
    )


def filter_once(radozava, bound):
    choose_in_browser(radozava.search, "Filter")
    dialog = radozava.side_window_outlet._last_viewable
    row = dialog.condition_section.get_selectors()[0]
    for column, condition in [("name", "contains"), ("price", "=="), ("count", ">"), ("rank", "<")]:
        choose_in_browser(row.column_dropdown, column)
        choose_in_browser(row.condition_dropdown, condition)
    row.condition.test_set_value(str(bound))
    dialog.execute()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--steps", type=int, default=30)
    parser.add_argument("--undo", type=int, default=10)
    args = parser.parse_args()
    flags.DEACTIVATE_ASYNC_CALLS = True
    time.sleep = lambda seconds: None  # the interface's short pauses for the browser
    config.set_option("global.undo_levels", args.undo)

    df = real_frame(args.rows)
    size = df.memory_usage(deep=True).sum() / 2**20
    print(f"frame: {args.rows:,} rows x {df.shape[1]} columns, {size:,.1f} MiB (pandas' deep memory usage)")

    release_freed_memory()
    start = rss_mib()
    kept = []
    for step in range(args.steps):
        kept.append(df[df["rank"] < args.rows - step - 1])
        kept = kept[-(args.undo + 1):]
    release_freed_memory()
    pandas_growth = rss_mib() - start
    del kept
    release_freed_memory()

    start = rss_mib()
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    frames = []
    for step in range(args.steps):
        filter_once(radozava, args.rows - step - 1)
        frames.append(weakref.ref(radozava.frame_keeper.get_current_df()))
    release_freed_memory()
    growth = rss_mib() - start
    alive = sum(frame() is not None for frame in frames)
    from ipywidgets.widgets import widget as registry

    print(f"{args.steps} filters, undo depth {args.undo}")
    print(f"  plain pandas, the {args.undo + 1} frames undo keeps: RSS +{pandas_growth:,.0f} MiB")
    print(f"  interface: RSS +{growth:,.0f} MiB ({growth / pandas_growth:.2f}x), result frames alive: {alive}, "
          f"open widgets: {len(registry._instances):,}")


if __name__ == "__main__":
    main()
