import io
import threading

import matplotlib
import numpy as np
import pandas as pd
import pytest

from quivera.lookwise.live_histogram import SORT_FROM_ROWS, count_sorted_in_bins, sorted_for_counting

from embeddable_support import is_loading, wait_until
from matplotlib.figure import Figure
from histogram_support import histogram


def long_histogram(values):
    return histogram(pd.DataFrame({"x": np.resize(np.asarray(values, dtype="float64"), 100_000)}))


@pytest.mark.parametrize(
    "values, start, width, count, upper",
    [
        (np.random.default_rng(1).normal(0, 3, 200_000).round(2), -5.0, 0.07, 150, np.inf),
        (np.array([0.1, 0.2, 0.3, 0.30000000000000004, 0.4, np.nan, np.inf]), 0.1, 0.1, 3, np.inf),
        (np.arange(10.0), 2.0, 3.0, 3, 7.5),  # the last edge, 11, lies beyond the upper limit
    ],
)
def test_kernel_counts_equal_numpy_over_the_same_edges(values, start, width, count, upper):
    edges = [start + i * width for i in range(count + 1)]
    kept = values[values <= upper]
    expected, _ = np.histogram(kept[np.isfinite(kept)], bins=edges)
    ordered = sorted_for_counting(values)
    assert count_sorted_in_bins(ordered, start, width, count, upper).tolist() == expected.tolist()


@pytest.mark.parametrize("start, width, count", [(0.0, 0.0, 3), (0.0, 1.0, 0), (np.nan, 1.0, 3)])
def test_kernel_refuses_bins_without_width(start, width, count):
    with pytest.raises(ValueError):
        count_sorted_in_bins(np.arange(3.0), start, width, count)


def test_picture_after_construction_and_after_a_change(sync_calls):
    h = long_histogram([0.0, 10.0, 3.0])
    (record,) = h.fig_widget.outputs
    assert list(record) == ["output_type", "data"] and list(record["data"]) == ["image/svg+xml"]
    assert record["data"]["image/svg+xml"].lstrip().startswith("<?xml")
    assert h.loader_outlet.children == ()
    assert h.copy_code_button.copy_string == h._state["code_export"]
    h.bin_width_input.value = 2.0
    assert h.fig_widget.outputs[0] is not record and h.loader_outlet.children == ()
    assert "range(6)" in h.copy_code_button.copy_string


def test_a_long_float_column_is_read_in_place_and_counted_without_a_sort(sync_calls):
    # Below SORT_FROM_ROWS a redraw counts the column in one pass: a sorted
    # copy would only double the memory the summary holds.
    values = np.resize([0.5, np.nan, 3.0, 9.5], 100_000)
    df = pd.DataFrame({"x": values, "n": np.resize([1, 2, 3], 100_000)})
    h = histogram(df)
    assert len(df) < SORT_FROM_ROWS and h._sorted_values is None
    assert np.shares_memory(h._values, df["x"].to_numpy())
    assert histogram(df, "n")._values.dtype == np.float64  # other columns are read as float64


def test_stale_renders_stop_at_their_checkpoints(sync_calls, monkeypatch):
    h = long_histogram([0.0, 10.0])
    shown = h.fig_widget.outputs
    h._state["rendering_id"] = 5
    h._create_seaborn_svg(4)  # stale from the start: nothing at all
    assert h.fig_widget.outputs == shown and h.loader_outlet.children == ()

    original_savefig = __import__("matplotlib.figure").figure.Figure.savefig

    def slow_savefig(self, *args, **kwargs):
        h._state["rendering_id"] = 7  # a newer event accepted while the picture is saved
        return original_savefig(self, *args, **kwargs)

    monkeypatch.setattr("matplotlib.figure.Figure.savefig", slow_savefig)
    h._create_seaborn_svg(5)  # stale at the last checkpoint: picture discarded, notice stays
    assert h.fig_widget.outputs == shown
    assert is_loading(h.loader_outlet.children[0])


def test_a_zoom_on_a_long_column_redraws_on_a_timer_thread(async_calls):
    h = long_histogram(np.linspace(0, 100, 1000))
    wait_until(lambda: hasattr(h, "_state") and not h._state["rendering"])
    first = h.fig_widget.outputs
    caller = threading.get_ident()
    threads = []
    original = h._create_seaborn_svg

    h._create_seaborn_svg = lambda rendering_id: (threads.append(threading.get_ident()), original(rendering_id))
    h._zoom_histogram(None, [20.0, 40.0])
    wait_until(lambda: h.fig_widget.outputs != first and h.loader_outlet.children == ())
    assert threads and caller not in threads


def seaborn_picture(values, edges, label):
    """The picture seaborn draws of the values themselves over the edges, laid out and saved as the histogram does."""
    figure = Figure(figsize=(5.12, 3.84))
    axes = figure.add_subplot()
    __import__("seaborn").histplot(values, bins=edges, ax=axes)
    axes.set_xlabel(label.replace("$", "\\$"))
    axes.set_ylabel("Count")
    figure.tight_layout()
    buffer = io.BytesIO()
    figure.savefig(buffer, format="svg")
    return buffer.getvalue().decode("utf-8")


def shown_picture(h):
    return h.fig_widget.outputs[0]["data"]["image/svg+xml"]


BIG = 2**53


@pytest.mark.parametrize(
    "values, column, limits",
    [
        (np.r_[np.random.default_rng(2).normal(0, 3, 99_990).round(2), [np.nan] * 10], "x", None),
        (np.full(100_000, 7.5), "x", None),  # one value: the limits are 7.5 and 8.5
        (np.resize(np.array([BIG + 1, BIG + 3, -5, BIG // 2], dtype="int64"), 100_000), "x", None),
        (np.resize(np.array([0.1, 65504.0, -3.3, np.nan], dtype="float16"), 100_000), "x", None),
        (np.resize(np.arange(-50.0, 51.0), 100_000), "price in $", (-20.5, 30)),  # limits cut the values
        (np.resize(np.arange(10), 100_000), "", (2, 7)),  # an empty name, limits on values
    ],
)
def test_the_picture_is_seaborns_histogram_of_the_values(sync_calls, monkeypatch, values, column, limits):
    # Fixed ids and date: two pictures of the same figure are then the same text.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "0")
    monkeypatch.setitem(matplotlib.rcParams, "svg.hashsalt", "fixed")
    df = pd.DataFrame({column: values})
    h = histogram(df, column)
    if limits is not None:
        h.min_value_input.value, h.max_value_input.value = limits
    state = h._state
    start, end, count = state["limit_min"], state["limit_max"], int(state["number_of_bins"])
    edges = [start + i * state["bin_width_value"] for i in range(count + 1)]
    drawn = df[column].astype("float64")
    drawn = drawn[(drawn >= start) & (drawn <= end)]
    assert shown_picture(h) == seaborn_picture(drawn, edges, column)
