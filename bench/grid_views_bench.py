"""Sorted and filtered views of a 10-million-row frame, as the browser asks for
them: the first page after a header click or a typed filter, against pandas'
own way (`sort_values(kind="stable")` or `astype(str).str.contains`) plus the
same page. Also the memory kept after ten sort clicks and after 40 different
sorts (the grid keeps the orders of two views) with the text column in each
storage, each in a fresh process, the peak of a two-key sort (bool, then
str), and a page of a column with a million categories against the same
values as `object`. With polars
installed, the header sort of each column kind against polars' `sort`, the
sorts that were slow (one to three keys with text first or numbers first,
50 words in every storage and as a category, with and without a shared
8-byte prefix) against the same, and the "contains" filter of each against
polars' cast to text and `str.contains`.

Run: python bench/grid_views_bench.py [rows] [--slow-sorts]
"""

import gc
import itertools
import os
import statistics
import subprocess
import sys
import threading
import time

import numpy as np
import pandas as pd

from quivera.grid import PageSource, show_grid
from quivera.grid.page_source import release_free_memory

try:
    import polars as pl
except ImportError:  # the pandas ratios alone
    pl = None
try:
    import pyarrow as pa
except ImportError:  # text held by Python alone
    pa = None

ARGS = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
ROWS = int(ARGS[0]) if ARGS else 10_000_000
# Rounds of each sort against polars: single sorts of 10M rows vary by a
# third from one to the next on a shared machine.
SORT_ROUNDS = 5
ONLY_SLOW_SORTS = "--slow-sorts" in sys.argv  # only the sorts against polars of slow_sorts_against_polars
# Only the memory of orders with the text column in this storage (run by main in a fresh process).
MEMORY_OF = next((arg.split("=", 1)[1] for arg in sys.argv if arg.startswith("--memory-of=")), None)
PAGE = 100


def rss_bytes():
    with open(f"/proc/{os.getpid()}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_bytes():
    with open(f"/proc/{os.getpid()}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def reset_peak_rss():
    """Linux lets a process reset its peak RSS (VmHWM) to the current RSS."""
    with open(f"/proc/{os.getpid()}/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def different_sorts(columns, count):
    """`count` different views: sorts by one, two and three columns, each way."""
    views = []
    for length in (1, 2, 3):
        for ids in itertools.permutations(range(1, columns + 1), length):
            for directions in itertools.product((False, True), repeat=length):
                views.append([{"id": i, "descending": d} for i, d in zip(ids, directions)])
    return views[:count]


def memory_of_orders(frame):
    order_bytes = ROWS * 8
    with Browser(frame) as browser:
        browser.first_page()
        # What building the frame left in the allocators' pools (Arrow's own
        # among them) is not this grid's.
        gc.collect()
        release_free_memory()
        if pa is not None:
            pa.default_memory_pool().release_unused()
        before = rss_bytes()
        for keys in different_sorts(frame.shape[1], 40):
            browser.first_page(sort=keys)
        kept = rss_bytes() - before
    print(f"memory after 40 different sorts: {kept / 2**20:.0f} MiB more than before "
          f"(one order {order_bytes / 2**20:.0f} MiB, {kept / order_bytes:.1f} orders; the grid keeps 2)")

    pair = pd.DataFrame({"bool": frame["float64"].to_numpy() > 0, "str": frame["str"]})
    with Browser(pair) as browser:
        browser.first_page()
        before = rss_bytes()
        reset_peak_rss()
        browser.first_page(sort=[{"id": 1, "descending": False}, {"id": 2, "descending": False}])
        peak = peak_rss_bytes() - before
    print(f"peak of a sort by bool, then str: {peak / 2**20:.0f} MiB above the RSS before it "
          f"({peak / order_bytes:.1f} orders; the keys are the bool buffer and the texts)")


class Browser:
    """Sends page requests to a grid and waits for each reply, as its front end does."""

    def __init__(self, frame):
        self.grid = show_grid(frame)
        self.replies = {}
        self.arrived = threading.Condition()
        self.grid.send = self.keep
        self.count = 0

    # A grid left open keeps its orders (the widget registry holds it): every
    # grid is closed once measured, or each round adds an order of memory.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.grid.close()

    def keep(self, content, buffers=None):
        if content.get("type") != "grid_page":
            return
        with self.arrived:
            self.replies[content["request"]] = content
            self.arrived.notify_all()

    def first_page(self, **view):
        """Seconds until the first page of the view arrives."""
        self.count += 1
        request = self.count
        started = time.perf_counter()
        message = {"type": "grid_page", "request": request, "begin": 0, "end": PAGE, **view}
        self.grid._handle_grid_message(self.grid, message, [])
        with self.arrived:
            self.arrived.wait_for(lambda: request in self.replies, 600)
        elapsed = time.perf_counter() - started
        assert "error" not in self.replies[request], self.replies[request]
        return elapsed


def pandas_first_page(frame, position, order_of):
    source = PageSource(frame)
    started = time.perf_counter()
    order = order_of(frame.iloc[:, position])
    source.format(0, PAGE, None, order)
    return time.perf_counter() - started


def by_sort(series):
    return series.reset_index(drop=True).sort_values(kind="stable").index.to_numpy()


def by_contains(text):
    def order(series):
        return np.flatnonzero(series.astype(str).str.contains(text, regex=False).to_numpy())

    return order


TEXT_STORAGES = {
    "str (Python-backed)": lambda texts: pd.Series(texts.astype(object), dtype=pd.StringDtype("python", na_value=np.nan)),
    "str (Arrow-backed)": lambda texts: pd.Series(texts, dtype=pd.StringDtype("pyarrow", na_value=np.nan)),
    "object": lambda texts: pd.Series(texts.astype(object), dtype=object),
}


def sorts_against_polars(rng):
    """The first page after a header sort of each column kind, against
    polars' `sort` of the same column and its first page (missing values
    last, as the grid puts them). Text has one string object per row, as a
    file reader makes it."""
    texts = rng.integers(0, 10**9, ROWS).astype(str)
    stamps = pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**9, ROWS), unit="s")
    gaps = rng.random(ROWS) < 0.1
    kinds = {
        "float64": rng.standard_normal(ROWS),
        "float64, 10% NaN": np.where(gaps, np.nan, rng.standard_normal(ROWS)),
        "int64": rng.integers(-10**12, 10**12, ROWS),
        "datetime64": stamps,
        "datetime64, 10% NaT": stamps.where(~gaps),
        **{name: make(texts) for name, make in TEXT_STORAGES.items()},
    }
    print(f"a header sort against polars ({ROWS:,} rows, ascending, first page, alternated, medians of {SORT_ROUNDS}):")
    for name, values in kinds.items():
        frame = pd.DataFrame({"x": values})
        theirs_frame = pl.from_pandas(frame)
        ours, theirs = [], []
        for _ in range(SORT_ROUNDS):
            with Browser(frame) as browser:  # a fresh grid: no order cached
                ours.append(browser.first_page(sort=[{"id": 1, "descending": False}]))
            started = time.perf_counter()
            theirs_frame.sort("x", nulls_last=True).head(PAGE)
            theirs.append(time.perf_counter() - started)
        ours, theirs = statistics.median(ours), statistics.median(theirs)
        print(f"  {name:<22} quivera {ours:7.3f} s   polars {theirs:7.3f} s   {theirs / ours:6.1f}x")
        del theirs_frame


def words(prefix, count=50):
    return np.array([f"{prefix}{i:02d}" for i in range(count)], dtype=object)


def slow_sorts_against_polars(rng):
    """The sorts that kept users waiting: two and three keys with text first
    and with numbers first, and one key of 50 distinct words in every storage
    and as a category, with and without a shared 8-byte prefix. Each against
    polars in the same run, alternated, medians of SORT_ROUNDS."""
    plain = words("w")[rng.integers(0, 50, ROWS)]
    shared = words("charlie-")[rng.integers(0, 50, ROWS)]
    digits = rng.integers(0, 10**9, ROWS).astype(str)
    floats = rng.standard_normal(ROWS)
    ints = rng.integers(0, 1000, ROWS)
    arrow = TEXT_STORAGES["str (Arrow-backed)"]
    cases = []
    for storage, make in TEXT_STORAGES.items():
        cases.append((f"50 words, {storage}", pd.DataFrame({"w": make(plain)}), ["w"]))
        cases.append((f"50 words sharing 8 bytes, {storage}", pd.DataFrame({"w": make(shared)}), ["w"]))
    cases += [
        ("50 words, category", pd.DataFrame({"w": pd.Categorical(plain)}), ["w"]),
        ("50 words sharing 8 bytes, category", pd.DataFrame({"w": pd.Categorical(shared)}), ["w"]),
        ("50 words (Arrow) then float64", pd.DataFrame({"w": arrow(plain), "f": floats}), ["w", "f"]),
        ("50 words (Python) then float64", pd.DataFrame({"w": TEXT_STORAGES["str (Python-backed)"](plain), "f": floats}),
         ["w", "f"]),
        ("9-digit text (Arrow) then float64", pd.DataFrame({"w": arrow(digits), "f": floats}), ["w", "f"]),
        ("9-digit ids sharing 8 bytes (Arrow)", pd.DataFrame({"w": arrow(np.char.add("charlie-", digits))}), ["w"]),
        ("50 words, int64 0-999, float64", pd.DataFrame({"w": arrow(shared), "i": ints, "f": floats}), ["w", "i", "f"]),
        ("float64 then 50 words", pd.DataFrame({"f": floats, "w": arrow(plain)}), ["f", "w"]),
        ("int64 0-999 then 50 words", pd.DataFrame({"i": ints, "w": arrow(plain)}), ["i", "w"]),
        ("int64 0-999, 50 words, float64", pd.DataFrame({"i": ints, "w": arrow(plain), "f": floats}), ["i", "w", "f"]),
    ]
    print(f"slow sorts against polars ({ROWS:,} rows, ascending, first page, alternated, medians of {SORT_ROUNDS}):")
    for name, frame, by in cases:
        theirs_frame = pl.from_pandas(frame)
        ids = [{"id": 1 + list(frame.columns).index(c), "descending": False} for c in by]
        ours, theirs = [], []
        for _ in range(SORT_ROUNDS):
            with Browser(frame) as browser:  # a fresh grid: no order cached
                ours.append(browser.first_page(sort=ids))
            started = time.perf_counter()
            theirs_frame.sort(by).head(PAGE)
            theirs.append(time.perf_counter() - started)
        ours, theirs = statistics.median(ours), statistics.median(theirs)
        kinds = ", ".join(str(dtype) for dtype in frame.dtypes)
        print(f"  {name:<38} quivera {ours:7.3f} s   polars {theirs:7.3f} s   {theirs / ours:6.1f}x   ({kinds})")
        del theirs_frame


def contains_against_polars(rng):
    """The first page after a "contains" filter of each column kind, against
    polars' way: the column cast to text, `str.contains` and the first page.
    Text has one string object per row, as a file reader makes it."""
    texts = rng.integers(0, 10**9, ROWS).astype(str)
    ticks = pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**9, ROWS), unit="s")
    kinds = {
        "float64": (rng.standard_normal(ROWS), None),
        "float32": (rng.standard_normal(ROWS).astype("float32"), None),
        "int64": (rng.integers(-10**12, 10**12, ROWS), None),
        "datetime64": (ticks, pl.col("x").dt.to_string("%Y-%m-%d %H:%M:%S")),
        **{name: (make(texts), None) for name, make in TEXT_STORAGES.items()},
    }
    print(f"a \"contains\" filter against polars ({ROWS:,} rows, needles 123 to 127, medians):")
    for name, (values, as_text) in kinds.items():
        frame = pd.DataFrame({"x": values})
        theirs_frame = pl.from_pandas(frame)
        as_text = pl.col("x").cast(pl.String) if as_text is None else as_text
        ours, theirs = [], []
        with Browser(frame) as browser:
            browser.first_page()
            for needle in map(str, range(123, 128)):
                ours.append(browser.first_page(filter=[{"id": 1, "text": needle}]))
                started = time.perf_counter()
                theirs_frame.filter(as_text.str.contains(needle, literal=True)).head(PAGE)
                theirs.append(time.perf_counter() - started)
        ours, theirs = statistics.median(ours), statistics.median(theirs)
        print(f"  {name:<22} quivera {ours * 1e3:8.1f} ms   polars {theirs * 1e3:8.1f} ms   {theirs / ours:6.1f}x")
        del theirs_frame


def report(what, ours, theirs):
    print(f"{what:<44} quivera {ours:7.3f} s   pandas {theirs:7.3f} s   {theirs / ours:6.1f}x")


def bench_frame(rng):
    return pd.DataFrame({
        "float64": rng.standard_normal(ROWS),
        "datetime": pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**9, ROWS), unit="s"),
        "str": pd.Series(rng.integers(0, 10**9, ROWS).astype(str), dtype="str"),
    })


def memory_in_own_process(storage):
    """memory_of_orders with the text column in `storage`, in a fresh process:
    after the benchmarks before it, the allocators' pools (pyarrow's above all)
    hold tens of MiB that come and go with what ran there, not with the grid."""
    rng = np.random.default_rng(0)
    frame = bench_frame(rng)
    memory_of_orders(frame.assign(str=TEXT_STORAGES[storage](rng.integers(0, 10**9, ROWS).astype(str))))


def main():
    rng = np.random.default_rng(0)
    if ONLY_SLOW_SORTS:
        slow_sorts_against_polars(rng)
        return
    if MEMORY_OF is not None:
        memory_in_own_process(MEMORY_OF)
        return
    frame = bench_frame(rng)
    print(f"frame: {ROWS:,} rows x {frame.shape[1]} columns (float64, datetime64[us], str), "
          f"{frame.memory_usage(deep=False).sum() / 2**20:.0f} MiB of buffers")
    print("first page after ...")
    for position, name in enumerate(frame.columns):
        with Browser(frame) as browser:
            ours = browser.first_page(sort=[{"id": 1 + position, "descending": False}])
            report(f"a header sort of {name}", ours, pandas_first_page(frame, position, by_sort))
            ours = browser.first_page(sort=[{"id": 1 + position, "descending": True}])
        print(f"{'  ... then the descending sort':<44} quivera {ours:7.3f} s")
    for position, name in [(0, "float64"), (2, "str")]:
        with Browser(frame) as browser:
            ours = browser.first_page(filter=[{"id": 1 + position, "text": "123"}])
        report(f'a "contains" filter on {name}', ours, pandas_first_page(frame, position, by_contains("123")))

    if pl is not None:
        slow_sorts_against_polars(rng)
        sorts_against_polars(rng)
        contains_against_polars(rng)

    floats = frame[["float64"]]
    with Browser(floats) as browser:
        browser.first_page()
        before = rss_bytes()
        for click in range(10):
            browser.first_page(sort=[{"id": 1, "descending": click % 2 == 1}])
        kept = rss_bytes() - before
    order_bytes = ROWS * 8
    print(f"memory after 10 alternating sort clicks on float64: {kept / 2**20:.0f} MiB more than before "
          f"(frame {floats.memory_usage().sum() / 2**20:.0f} MiB, one order {order_bytes / 2**20:.0f} MiB, "
          f"{kept / order_bytes:.1f} orders)")

    for storage in TEXT_STORAGES:
        print(f"with the text column as {storage} (in a fresh process):", flush=True)
        subprocess.run([sys.executable, __file__, str(ROWS), f"--memory-of={storage}"], check=True)

    categories = 1_000_000
    codes = rng.integers(0, categories, ROWS)
    labels = np.array([f"category {i}" for i in range(categories)], dtype=object)
    as_category = pd.DataFrame({"c": pd.Categorical.from_codes(codes, categories=labels)})
    as_object = pd.DataFrame({"c": labels[codes]})
    times = {}
    for name, table in [("category", as_category), ("object", as_object)]:
        source = PageSource(table)
        started = time.perf_counter()
        source.format(0, PAGE)
        cold = time.perf_counter() - started
        samples = []
        for begin in rng.integers(0, ROWS - PAGE, 200):
            started = time.perf_counter()
            source.format(int(begin), int(begin) + PAGE)
            samples.append(time.perf_counter() - started)
        times[name] = statistics.median(samples)
        print(f"a page of {categories:,} categories as {name:<8}: {times[name] * 1e3:.3f} ms (first {cold * 1e3:.1f} ms)")
    print(f"category page / object page: {times['category'] / times['object']:.2f}")


if __name__ == "__main__":
    main()
