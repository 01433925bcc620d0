"""Memory over many open-and-close cycles of each tab view of the search box
on a long frame, as a user opens a tab, lets it draw and closes it with its
cross (timer threads on, as in a notebook). Prints, per view, the resident
memory and the number of open widgets after the first cycle and after every
tenth, and the growth per cycle: it should stay flat.

Run: python bench/tab_memory_bench.py [rows] [cycles]
"""

import sys
import threading
import time
from pathlib import Path

import numpy as np
import pandas as pd
from ipywidgets.widgets import widget as widget_registry

sys.path.insert(0, str(Path(__file__).parent))
from memory_filters import release_freed_memory, rss_mib  # noqa: E402

from quivera.radozava import show  # noqa: E402

TAB_VIEWS = ["Explore and visualize dataframe", "Plot dataframe", "Create pivot table"]


def frame(rows):
    rng = np.random.default_rng(0)
    return pd.DataFrame(
        {
            "price": rng.gamma(2.0, 30.0, rows),
            "units": rng.integers(0, 50, rows),
            "city": pd.Categorical(np.array(["Oslo", "Lima", "Pune", "Kyiv"])[rng.integers(0, 4, rows)]),
            "note": np.array(["a", "b", "c"], dtype=object)[rng.integers(0, 3, rows)],
            "day": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D"),
        }
    )


def settle():
    while threading.active_count() > 1:
        time.sleep(0.05)
    release_freed_memory()


def choose(search, label):
    search.handle_message_from_js(search, {"type": "on_change", "itemsPickList": [label]}, None)


def cycle(interface, label):
    choose(interface.frame_keeper.radozava.search, label)
    settle()
    tab_window = interface.tab_windows[-1]
    tab_window.tab._handle_message_from_js(tab_window.tab, {"type": "on_close"}, None)
    settle()


def main(rows, cycles):
    df = frame(rows)
    print(f"{rows:,} rows, {df.memory_usage(deep=True).sum() / 2**20:.0f} MiB frame; {cycles} cycles per view")
    interface = show(df, symbols={"df": df}).children[1]
    settle()
    for label in TAB_VIEWS:
        start = time.perf_counter()
        cycle(interface, label)
        first_mib, first_widgets = rss_mib(), len(widget_registry._instances)
        print(f"{label}: one cycle {time.perf_counter() - start:.1f} s")
        for done in range(2, cycles + 1):
            cycle(interface, label)
            if done % 10 == 0 or done == cycles:
                print(f"  after {done:3} cycles: {rss_mib():8.1f} MiB, {len(widget_registry._instances):6} open widgets")
        growth = (rss_mib() - first_mib) / (cycles - 1)
        widgets = (len(widget_registry._instances) - first_widgets) / (cycles - 1)
        print(f"  after cycle 1: {first_mib:8.1f} MiB; per later cycle {growth:+.2f} MiB, {widgets:+.1f} widgets")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000, int(sys.argv[2]) if len(sys.argv) > 2 else 30)
