"""Sorted and filtered views of the grid: every request answered, orders as pandas sorts."""
import json
import os
import subprocess
import sys
import threading
import time
import tracemalloc

import numpy as np
import pandas as pd
import pytest

from fixture_zoo import zoo_frame
from quivera.grid import PageSource, show_grid
from quivera.grid.page_source import cancel_work, new_work


class Replies:
    """Stands in for a grid's `send`: keeps the replies, by request, from any thread."""

    def __init__(self, grid):
        self.messages = []
        self.arrived = threading.Condition()
        grid.send = self.keep

    def keep(self, content, buffers=None):
        with self.arrived:
            self.messages.append((content, buffers))
            self.arrived.notify_all()

    def to(self, request, timeout=60):
        """The reply to `request`, waiting for it."""
        with self.arrived:
            found = self.arrived.wait_for(lambda: self._find(request), timeout)
        assert found, f"request {request} got no reply"
        return found

    def _find(self, request):
        return next(((c, b) for c, b in self.messages if c.get("request") == request), None)


def ask(grid, request, **view):
    grid._handle_grid_message(grid, {"type": "grid_page", "request": request, "begin": 0, "end": 100, **view}, [])


def rows_of(reply):
    return json.loads(reply[1][0])


# ---- Every request gets an answer ----

@pytest.fixture
def odd():
    return pd.DataFrame({
        "mixed": pd.Series([1, "a", None, 2.5], dtype=object),
        "nested": pd.Series([{"k": 1}, [2, "b"], (3,), None], dtype=object),
        "raw": pd.Series([b"ab", b"xy", None, b"Ab"], dtype=object),
    })


@pytest.mark.parametrize(
    "view, first_column",
    [
        ({"sort": [{"id": 1, "descending": False}]}, ["1", "2.5", "a", "None"]),
        ({"sort": [{"id": 1, "descending": True}]}, ["a", "2.5", "1", "None"]),
        ({"sort": [{"id": 2, "descending": False}]}, ["(3,)", "[2, b]", "{'k': 1}", "None"]),
        ({"filter": [{"id": 3, "text": "AB"}]}, ["b'ab'", "b'Ab'"]),
        ({"filter": [{"id": 1, "text": "none"}]}, ["None"]),
    ],
)
def test_unorderable_and_odd_values_sort_and_filter_by_their_display_text(odd, view, first_column):
    grid = show_grid(odd)
    replies = Replies(grid)
    ask(grid, 1, **view)
    content, _ = replies.to(1)
    assert "error" not in content
    column = next(iter(view))
    shown = [row[view[column][0]["id"]] for row in rows_of(replies.to(1))]
    assert shown == first_column


@pytest.mark.parametrize(
    "request_fields, error",
    [
        ({"columns": [0, 9]}, "IndexError: no grid column 9"),
        ({"sort": [{"id": 7, "descending": False}]}, "IndexError: no grid column 7"),
        ({"begin": "x"}, "TypeError"),
    ],
)
def test_a_request_that_cannot_be_served_is_answered_with_its_error_and_the_grid_goes_on(odd, request_fields, error):
    grid = show_grid(odd)
    replies = Replies(grid)
    ask(grid, 1, **request_fields)
    content, buffers = replies.to(1)
    assert content["error"].startswith(error) and content["overtaken"] is False and buffers is None
    ask(grid, 2)
    assert len(rows_of(replies.to(2))) == 4


def test_a_request_of_an_older_frame_is_answered_as_overtaken(odd):
    grid = show_grid(odd)
    replies = Replies(grid)
    old = grid._schema["generation"]
    grid.update_df(pd.DataFrame({"z": [1]}))
    ask(grid, 1, generation=old, columns=[3])
    assert replies.to(1)[0]["overtaken"] is True
    ask(grid, 2, generation=grid._schema["generation"], columns=[1])
    assert rows_of(replies.to(2)) == [["1"]]


def test_an_edit_through_a_view_that_cannot_be_read_redraws_the_grid_and_changes_nothing(odd):
    grid = show_grid(odd, grid_options={"editable": True})
    replies = Replies(grid)
    edit = {"type": "grid_edit", "row": 0, "column": 1, "text": "x", "sort": [{"id": 9, "descending": False}]}
    grid._handle_grid_message(grid, edit, [])
    assert replies.messages[-1][0] == {"type": "grid_refresh"}
    assert grid.get_changed_df() is odd


def test_lone_surrogates_in_labels_reach_the_browser_replaced_and_code_gets_the_real_label():
    label = "\ud800 lone"
    # Arrow cannot hold the label, so the frame keeps its labels as objects.
    frame = pd.DataFrame([[1.5]], columns=pd.Index([label], dtype=object), index=pd.Index([0], name="\udcff"))
    grid = show_grid()
    grid.update_df(df=frame)
    names = [c["name"] for c in grid._schema["columns"]]
    assert names == ["\ufffd", "\ufffd lone"]
    json.dumps(grid._schema).encode("utf-8")
    got = []
    grid.set_quiv_callback_handler(got.append)
    grid._handle_grid_message(grid, {"type": "quv_relabel_step", "column": 1, "field": names[1]}, [])
    assert got[0]["field"] == label


# ---- Views of big frames run off the message thread ----

@pytest.fixture
def big():
    n = 3_000_000
    return pd.DataFrame({"f": np.random.default_rng(1).normal(size=n), "s": np.arange(n).astype(str).astype(object)})


def test_a_big_view_is_sorted_off_the_message_thread_and_every_waiting_request_answered(big):
    grid = show_grid(big)
    replies = Replies(grid)
    sort = [{"id": 1, "descending": False}]
    ask(grid, 1, sort=sort)
    ask(grid, 2, sort=sort, begin=50)  # the same view: waits for the same sort
    expected = big["f"].sort_values(kind="stable")
    assert [float(r[1]) for r in rows_of(replies.to(1))] == pytest.approx(expected.iloc[:100].tolist(), abs=1e-6)
    assert replies.to(2)[0]["begin"] == 50
    np.testing.assert_array_equal(grid.get_changed_df().index[:1000], expected.index[:1000])


def test_a_newer_view_cancels_the_running_one(big):
    grid = show_grid(big)
    replies = Replies(grid)
    ask(grid, 1, sort=[{"id": 2, "descending": True}])
    ask(grid, 2, filter=[{"id": 2, "text": "99999"}])
    assert replies.to(1)[0]["overtaken"] is True
    content, _ = replies.to(2)
    assert content["row_count"] == big["s"].str.contains("99999").sum()


def test_a_cancelled_order_returns_none_and_a_foreign_order_is_not_reversed():
    source = PageSource(pd.DataFrame({"f": np.random.default_rng(2).normal(size=2_000_000)}))
    work = new_work()
    cancel_work(work)
    assert source.order([(1, False)], [], work=work) is None
    with pytest.raises(ValueError, match="rows the frame does not have"):
        source.order([(1, True)], [], reverse_of=np.array([5_000_000]))


def test_orders_are_kept_in_a_small_cache_and_the_other_direction_is_derived(big):
    grid = show_grid(big)
    replies = Replies(grid)
    for request, descending in enumerate([False, True, False, True, False, True], start=1):
        ask(grid, request, sort=[{"id": 1, "descending": descending}])
        replies.to(request)
    ask(grid, 9, filter=[{"id": 1, "text": "1"}])
    replies.to(9)
    assert len(grid._orders) == 2
    descending = big["f"].sort_values(kind="stable", ascending=False).index.to_numpy()
    np.testing.assert_array_equal(grid._orders[0][1], descending)


_MANY_SORTS = """
import gc, itertools, os
import numpy as np, pandas as pd
from quivera.grid import PageSource
from quivera.grid.page_source import release_free_memory

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

n = 3_000_000
rng = np.random.default_rng(1)
frame = pd.DataFrame({
    "f": rng.normal(size=n),
    "s": np.arange(n).astype(str).astype(object),
    "t": pd.Timestamp("2000-01-01") + pd.to_timedelta(np.arange(n) % 99_991, unit="s"),
    "w": np.array([f"charlie-{i:02d}" for i in range(50)], dtype=object)[np.arange(n) % 50],  # coded, sorted by counting
})
source = PageSource(frame)
gc.collect()
release_free_memory()
before = resident()
kept = []
for ids in [(1,), (2,), (3,), (4,), (1, 2), (2, 3), (3, 1), (4, 1), (2, 1, 3), (3, 2, 1), (4, 3, 2)]:
    for directions in itertools.product((False, True), repeat=len(ids)):
        kept = (kept + [source.order(list(zip(ids, directions)), [])])[-2:]  # as the grid keeps two
print((resident() - before) / (8 * n))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads the resident size from /proc")
def test_the_scratch_of_many_different_sorts_leaves_the_process():
    # Everything a sort takes beside the order it returns (per-thread buffers,
    # the texts' views, the references that keep them valid) must go back to
    # the system, whichever of the allocator's per-thread pools it came from.
    # A fresh interpreter, so no earlier test's garbage moves the figure.
    run = subprocess.run([sys.executable, "-c", _MANY_SORTS], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert float(run.stdout) < 2.5  # the two orders kept, and little else


# ---- The kernel's orders against pandas ----

def _zoo_columns():
    frames = {name: zoo_frame(name) for name in ["kinds", "all_missing", "zero_rows", "integer_labels"]}
    frames["ties"] = pd.DataFrame({
        "int_ties": [2, 1, 2, 1, 2],
        "float_ties": [0.0, -0.0, np.nan, 0.0, -1.5],
        "str_unicode": pd.Series(["é", "e", "日本", None, "é"], dtype="str"),
        "str_prefix": ["abcdefghij", "abcdefghi", "abcdefghik", "abcdefgh", "abcdefghij"],
        "UInt64": pd.array([2**64 - 1, None, 0, 2**63, 0], dtype="UInt64"),
        "int64_beyond_2**53": [2**53 + 1, 2**53, -(2**63), 2**63 - 1, 2**53 + 1],
        "datetime_us": pd.Series(["2020-01-02", None, "1969-12-31 23:59:59.000001", "2020-01-02", None],
                                 dtype="datetime64[us]"),
        "category_ordered": pd.Categorical(["b", "a", None, "b", "c"], categories=["c", "b", "a"], ordered=True),
        "datetime_tz": pd.Series(pd.date_range("2024-03-31", periods=5, freq="7h", tz="Europe/Berlin")[::-1]),
        "decimal": pd.Series([__import__("decimal").Decimal("1.5"), None, __import__("decimal").Decimal("-2")] * 1
                             + [__import__("decimal").Decimal("1.5")] * 2, dtype=object),
    })
    for name, frame in frames.items():
        for position, label in enumerate(frame.columns):
            yield pytest.param(frame, position, id=f"{name}-{label}")


def zoo_columns():
    return list(_zoo_columns())


def display_texts(frame, position):
    _, _, rows, _ = PageSource(frame).format(0, len(frame), [1 + position])
    return [row[0] for row in json.loads(rows)]


@pytest.mark.parametrize("frame, position", zoo_columns())
@pytest.mark.parametrize("descending", [False, True])
def test_orders_match_pandas_stable_sort_with_missing_last(frame, position, descending):
    got = PageSource(frame).order([(1 + position, descending)], [])
    column = frame.iloc[:, position].reset_index(drop=True)
    try:
        expected = column.sort_values(kind="stable", ascending=not descending, na_position="last").index
    except TypeError:  # values that do not compare sort by their display text
        texts = pd.Series(display_texts(frame, position)).where(column.notna())
        expected = texts.sort_values(kind="stable", ascending=not descending, na_position="last").index
    np.testing.assert_array_equal(got, expected.to_numpy())


@pytest.mark.parametrize("frame, position", zoo_columns())
@pytest.mark.parametrize("text", ["a", "1", "N", "-0"])
def test_filters_keep_the_rows_whose_shown_text_contains_the_text(frame, position, text):
    got = PageSource(frame).order([], [(1 + position, text)])
    shown = display_texts(frame, position)
    expected = [row for row, cell in enumerate(shown) if text.lower() in cell.lower()]
    np.testing.assert_array_equal(got, np.array(expected, dtype="int64"))


def test_str_filters_agree_with_pandas_contains():
    frame = pd.DataFrame({"s": pd.Series(["Apple", "pineapple", None, "APPLE pie", "é"], dtype="str")})
    got = PageSource(frame).order([], [(1, "apple")])
    expected = frame["s"].str.contains("apple", case=False, regex=False, na=False)
    np.testing.assert_array_equal(got, np.flatnonzero(expected))


TEXT_STORAGES = {
    "python str": lambda: pd.StringDtype("python", na_value=np.nan),
    "arrow str": lambda: pd.StringDtype("pyarrow", na_value=np.nan),
    "arrow string": lambda: pd.StringDtype("pyarrow"),
    "ArrowDtype string": lambda: pd.ArrowDtype(__import__("pyarrow").string()),
    "ArrowDtype large_string": lambda: pd.ArrowDtype(__import__("pyarrow").large_string()),
    "object": lambda: object,
}
TEXTS = ["Apple", None, "", "é日本", "x" * 5000 + "APPLE", "nan", "<NA>", "a\x00b", "None", "café", "🍎 aPPle é", "ångström units and résumés of the naïve"]


@pytest.mark.parametrize("storage", TEXT_STORAGES)
@pytest.mark.parametrize(
    "values",
    [TEXTS * 3, [None] * 4, []],
    ids=["mixed", "all missing", "no rows"],
)
def test_text_filters_in_every_storage_keep_the_rows_whose_shown_text_contains_the_text(storage, values):
    if storage != "python str" and storage != "object":
        pytest.importorskip("pyarrow")
    column = pd.Series(values, dtype=TEXT_STORAGES[storage]())
    # Several chunks, one of them a slice that starts inside its buffers.
    chunked = pd.concat([column.iloc[:4], column.iloc[5:], column.iloc[4:5]], ignore_index=True)
    for frame in [pd.DataFrame({"s": column}), pd.DataFrame({"s": chunked})]:
        shown = display_texts(frame, 0)
        for text in ["apple", "", "nan", "<na>", "é日", "a\x00", "x" * 300, "zz", "fé", "🍎 a", "e é", "m units and r", "umés of the naïve"]:
            got = PageSource(frame).order([], [(1, text)])
            expected = [row for row, cell in enumerate(shown) if text.lower() in cell.lower()]
            np.testing.assert_array_equal(got, np.array(expected, dtype="int64"), err_msg=repr(text))


@pytest.mark.parametrize("storage", ["python str", "object"])
def test_text_filters_read_lone_surrogates_as_the_grid_encodes_them(storage):
    frame = pd.DataFrame({"s": pd.Series(["a\ud800b", "ab", "\U0001f34e\udfff"], dtype=TEXT_STORAGES[storage]())})
    source = PageSource(frame)
    assert list(source.order([], [(1, "\ud800")])) == [0]
    assert list(source.order([], [(1, "b")])) == [0, 1]
    assert list(source.order([], [(1, "\udfff")])) == [2]


def test_sort_by_two_columns_keeps_the_first_most_significant():
    frame = pd.DataFrame({"a": [2, 1, 2, 1, np.nan], "b": ["x", "y", "w", "y", "z"]})
    got = PageSource(frame).order([(1, True), (2, False)], [])
    expected = frame.sort_values(["a", "b"], ascending=[False, True], kind="stable", na_position="last").index
    np.testing.assert_array_equal(got, expected.to_numpy())


@pytest.mark.parametrize(
    ("columns", "ascending"),
    [(["flag", "s"], [True, True]), (["flag", "s"], [False, True]), (["s", "f"], [True, False]), (["f", "flag", "s"], [False, True, False])],
)
def test_sorts_by_several_columns_of_a_long_frame_agree_with_pandas(columns, ascending):
    # Runs of ties longer than a bucket of the kernel (a flag over 200,000
    # rows), missing values in every key.
    rng = np.random.default_rng(8)
    rows = 200_000
    frame = pd.DataFrame(
        {
            "flag": pd.array(np.where(rng.uniform(size=rows) < 0.05, None, rng.uniform(size=rows) < 0.5), dtype="boolean"),
            "s": pd.Series(np.where(rng.uniform(size=rows) < 0.1, None, rng.integers(0, 500, rows).astype(str)), dtype="str"),
            "f": np.where(rng.uniform(size=rows) < 0.1, np.nan, rng.integers(0, 50, rows) / 4),
        }
    )
    positions = [1 + list(frame.columns).index(name) for name in columns]
    got = PageSource(frame).order([(p, not a) for p, a in zip(positions, ascending)], [])
    expected = frame.sort_values(columns, ascending=ascending, kind="stable", na_position="last").index
    np.testing.assert_array_equal(got, expected.to_numpy())


SORTED_TEXTS = ["b", None, "", "é", "e", "日本", "B", "abcdefghij", "abcdefghi", "abcdefghik", "é", "", "🍎", "\x7f", "ÿ"]


@pytest.mark.parametrize("storage", TEXT_STORAGES)
@pytest.mark.parametrize("by", [["s"], ["s", "n"], ["n", "s"]])
@pytest.mark.parametrize("descending", [False, True])
def test_text_sorts_in_every_storage_agree_with_pandas(storage, by, descending):
    if storage != "python str" and storage != "object":
        pytest.importorskip("pyarrow")
    texts = SORTED_TEXTS * 3
    if storage in ("python str", "object") and len(by) == 1:
        # Arrow cannot hold lone surrogates; pandas' sort by several keys goes through Arrow
        texts += ["\ud800", "\udfff", "\ue000", "\U00010000"]
    column = pd.Series(texts, dtype=TEXT_STORAGES[storage]())
    # Several chunks, one of them a slice that starts inside its buffers.
    chunked = pd.concat([column.iloc[:4], column.iloc[5:], column.iloc[4:5]], ignore_index=True)
    for s in [column, chunked]:
        frame = pd.DataFrame({"s": s, "n": np.arange(len(s)) % 3})
        got = PageSource(frame).order([(1 + list(frame.columns).index(name), descending) for name in by], [])
        expected = frame.sort_values(by, ascending=not descending, kind="stable", na_position="last").index
        np.testing.assert_array_equal(got, expected.to_numpy())
        if len(by) == 1:  # the other direction, derived from this order
            back = PageSource(frame).order([(1, not descending)], [], reverse_of=got)
            expected = frame.sort_values(by, ascending=descending, kind="stable", na_position="last").index
            np.testing.assert_array_equal(back, expected.to_numpy())


@pytest.mark.parametrize("storage", ["arrow str", "ArrowDtype large_string"])
def test_a_sort_of_arrow_text_reads_its_buffers_in_place(storage):
    pytest.importorskip("pyarrow")
    rows = 500_000
    column = pd.Series(np.arange(rows)[::-1].astype(str), dtype=TEXT_STORAGES[storage]())
    source = PageSource(pd.DataFrame({"s": column}))
    tracemalloc.start()
    order = source.order([(1, False)], [])
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    np.testing.assert_array_equal(order[:3], column.sort_values(kind="stable").index[:3])
    assert peak < rows  # no copy, rank or array of the column's size, beside the order itself


def _few_and_many_values(storage, rows=80_000, surrogates=False):
    """A frame past the kernel's sample size: words of few values that share
    their first 8 bytes (with an empty text, non-ASCII and missing values) in
    `storage`, held in several Arrow chunks; the same words as a category with
    unused categories in another order; an integer of six values; floats and
    texts of too many values to code, with ties and missing values."""
    rng = np.random.default_rng(21)
    words = [f"charlie-{i:02d}" for i in range(40)] + ["charlie-", "", "é", "charlie-01é", None]
    if surrogates:
        words += ["\ud800", "charlie-\udfff"]
    picked = pd.Series(np.array(words, dtype=object)[rng.integers(0, len(words), rows)], dtype=object)
    # Equal texts held by other objects on some rows, as when texts are built row by row.
    copied = rng.uniform(size=rows) < 0.3
    picked[copied] = [w if w is None else (w + "x")[:-1] for w in picked[copied]]
    many = pd.Series([f"charlie-delta-{n}" for n in rng.integers(0, 60_000, rows)], dtype=object)
    many[rng.uniform(size=rows) < 0.05] = None
    text = TEXT_STORAGES[storage]()

    def chunked(values):
        column = pd.Series(values, dtype=text)
        return pd.concat([column.iloc[:1000], column.iloc[1001:], column.iloc[1000:1001]], ignore_index=True)

    categories = sorted({w for w in words if w is not None}, reverse=True) + ["unused", "zz unused"]
    return pd.DataFrame({
        "w": chunked(picked),
        "c": pd.Categorical(picked, categories=pd.Index(categories, dtype=object)),
        "i": rng.integers(0, 6, rows),
        "f": np.where(rng.uniform(size=rows) < 0.05, np.nan, rng.integers(0, 50_000, rows) / 4),
        "h": chunked(many),
    })


@pytest.mark.parametrize("storage", TEXT_STORAGES)
@pytest.mark.parametrize(
    "by",
    [["w"], ["c"], ["h"], ["w", "f"], ["f", "w"], ["c", "w", "f"], ["i", "w", "f"], ["h", "i"], ["w", "i", "h"]],
)
def test_sorts_of_few_and_many_values_agree_with_pandas(storage, by):
    # Codes of few values sorted by counting, keys of many values by their
    # bytes with the ties of the first found on the way, and mixes of both.
    if storage != "python str" and storage != "object":
        pytest.importorskip("pyarrow")
    surrogates = len(by) == 1 and storage in ("python str", "object")  # pandas sorts several keys through Arrow
    frame = _few_and_many_values(storage, surrogates=surrogates)
    source = PageSource(frame)
    positions = [1 + list(frame.columns).index(name) for name in by]
    for directions in {(False,) * len(by), (True,) * len(by), tuple(k % 2 == 1 for k in range(len(by)))}:
        got = source.order(list(zip(positions, directions)), [])
        ascending = [not d for d in directions]
        expected = frame.sort_values(by, ascending=ascending, kind="stable", na_position="last").index
        np.testing.assert_array_equal(got, expected.to_numpy(), err_msg=str(directions))
        if len(by) == 1:  # the other direction, derived from this order
            back = source.order([(positions[0], not directions[0])], [], reverse_of=got)
            expected = frame.sort_values(by, ascending=directions[0], kind="stable", na_position="last").index
            np.testing.assert_array_equal(back, expected.to_numpy())
    # The rows a filter keeps, sorted: codes of those rows only.
    kept = frame[frame["i"].astype(str).str.contains("3")]
    got = source.order([(p, False) for p in positions], [(1 + list(frame.columns).index("i"), "3")])
    expected = kept.sort_values(by, kind="stable", na_position="last").index
    np.testing.assert_array_equal(got, expected.to_numpy())


@pytest.mark.parametrize("storage", ["python str", "object"])
def test_texts_of_many_distinct_objects_sort_as_pandas_sorts_them(storage):
    # Too many distinct str objects to rank by object: their texts are copied
    # out as UTF-8, each kind of str (ASCII, Latin-1, two and four bytes a
    # character, lone surrogates) beside missing and empty values.
    rows = 70_000
    rng = np.random.default_rng(4)
    endings = ["", "é", "日本", "🍎", "\ud800", "x\udfff", "\x00", "ÿ"]
    texts = [f"{rng.integers(0, 9_000)}{endings[rng.integers(0, len(endings))]}" for _ in range(rows)]
    for at, value in zip(rng.integers(0, rows, 300), [None, np.nan, ""] * 100):
        texts[at] = value
    column = pd.Series(texts, dtype=TEXT_STORAGES[storage]())
    frame = pd.DataFrame({"s": column})
    source = PageSource(frame)
    for descending in (False, True):
        got = source.order([(1, descending)], [])
        expected = frame.sort_values("s", ascending=not descending, kind="stable", na_position="last").index
        np.testing.assert_array_equal(got, expected.to_numpy())
        back = source.order([(1, not descending)], [], reverse_of=got)
        expected = frame.sort_values("s", ascending=descending, kind="stable", na_position="last").index
        np.testing.assert_array_equal(back, expected.to_numpy())
