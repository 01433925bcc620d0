"""The plot creator's first chart and its honesty about rows: counting charts
count every row, point charts say when they draw a sample."""
import numpy as np
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
import quivera.config as config
from fixture_zoo import ZOO, zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.views import PlotCreator
from quivera.views.plot_creator import default_plot

PLOTLY = "application/vnd.plotly.v1+json"


def creator_on(df, monkeypatch, row_limit=10_000):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setitem(config._OPTIONS, "plotly.row_limit", row_limit)
    keeper = FrameKeeper(df, symbols={"df": df})
    tabs = TabSection(keeper)
    view = PlotCreator(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    return view


def drawn(view, kind=None, x=None, y=None):
    if kind is not None:
        view.test_set_plot(kind, x, y)
        view.draw()
    (output,) = view.plot_output.outputs
    assert "text/html" not in output["data"], output["data"]["text/html"]
    (trace,) = output["data"][PLOTLY]["data"]
    return trace


BIG = 200_000
rng = np.random.default_rng(1)


def big_frame():
    return pd.DataFrame({
        "amount": rng.exponential(10.0, BIG),
        "weather": rng.choice(["sunny", "rainy", "foggy"], BIG),
        "<id>": np.arange(BIG).astype(str),
        "when": pd.date_range("2020-01-01", periods=BIG, freq="min"),
    })


@pytest.mark.parametrize(
    "columns, expected",
    [
        ({"a": ["x", "y"], "b": ["u", "v"]}, ("bar", "a", None)),
        ({"a": ["x", "y"], "n": [1, 2]}, ("histogram", "n", None)),
        ({"a": ["x", "y"], "n": [1, 2], "m": [0.5, 1.5]}, ("scatter", "n", "m")),
        ({"t": pd.to_datetime(["2020", "2021"]), "a": ["x", "y"], "n": [1, 2]}, ("line", "t", "n")),
        ({"flag": [True, False], "n": pd.array([1, None], dtype="Int64")}, ("histogram", "n", None)),
    ],
)
def test_the_first_chart_fits_the_column_kinds(columns, expected, monkeypatch):
    df = pd.DataFrame(columns)
    assert default_plot(df) == expected
    view = creator_on(df, monkeypatch)
    kind, x, y = expected
    assert (view.kind_input.value, view.x_input.value) == (kind, x)
    assert y is None or view.y_input.value == y
    drawn(view)  # drawn at once


def test_a_histogram_counts_every_row(monkeypatch):
    df = big_frame()
    view = creator_on(df, monkeypatch, row_limit=1_000)
    trace = drawn(view, "histogram", "amount")
    assert sum(trace["y"]) == BIG
    assert "Counted over all 200,000 rows" in view.plot_notice.value
    assert "sample" not in view.plot_notice.value
    trace = drawn(view, "histogram", "when")
    assert sum(trace["y"]) == BIG and trace["x"][0].startswith("2020-01-01")


def test_bars_sum_or_count_every_row_and_name_the_values_left_out(monkeypatch):
    df = big_frame()
    view = creator_on(df, monkeypatch, row_limit=1_000)
    trace = drawn(view, "bar", "weather", "amount")
    sums = df.groupby("weather")["amount"].sum()
    assert trace["x"] == sorted(sums.index) and trace["y"] == pytest.approx(sums.sort_index().tolist())
    trace = drawn(view, "bar", "weather", "weather")
    assert trace["y"] == df["weather"].value_counts().sort_index().tolist()
    trace = drawn(view, "bar", "<id>", None)
    assert len(trace["x"]) == 50
    assert "the 50 most frequent of 200,000 values of <b>&lt;id&gt;</b>" in view.plot_notice.value


@pytest.mark.parametrize("kind", ["scatter", "line"])
def test_points_above_the_row_limit_say_they_are_a_sample(kind, monkeypatch):
    view = creator_on(big_frame(), monkeypatch, row_limit=1_000)
    assert len(drawn(view, kind, "when", "amount")["x"]) == 1_000
    assert "Drawn from a random sample of 1,000 of 200,000 rows" in view.plot_notice.value
    small = creator_on(pd.DataFrame({"a": [1, 2], "b": [3, 4]}), monkeypatch)
    drawn(small, kind, "a", "b")
    assert small.plot_notice.value == ""


@pytest.mark.parametrize("name", ZOO)
def test_counting_charts_draw_every_zoo_column(name, monkeypatch):
    view = creator_on(zoo_frame(name), monkeypatch)
    drawn(view)
    for column in view.get_df().columns:
        for kind in ("histogram", "bar"):
            trace = drawn(view, kind, column, column)
            assert sum(trace["y"]) <= len(view.get_df())


def test_a_line_runs_along_x_with_one_point_per_x(monkeypatch):
    from explore_support import decoded_plotly

    df = pd.DataFrame({"year": [1972, 1970, 1971, 1970, 1972, 1971],
                       "<mpg>": [30.0, 10.0, 20.0, 14.0, 34.0, 22.0],
                       "order": [6, 1, 4, 2, 5, 3]})
    view = creator_on(df, monkeypatch)
    trace = decoded_plotly(drawn(view, "line", "year", "<mpg>"))
    assert list(trace["x"]) == [1970, 1971, 1972] and list(trace["y"]) == [12.0, 21.0, 32.0]
    assert "the mean of <b>&lt;mpg&gt;</b> over the rows sharing it (3 values from 6 rows)" in view.plot_notice.value
    # Distinct x values are only sorted, and say nothing.
    trace = decoded_plotly(drawn(view, "line", "order", "<mpg>"))
    assert list(trace["x"]) == [1, 2, 3, 4, 5, 6] and list(trace["y"]) == [10.0, 14.0, 22.0, 20.0, 34.0, 30.0]
    assert view.plot_notice.value == ""
    # Values that do not compare keep their row order.
    mixed = creator_on(pd.DataFrame({"k": [2, "a", 1], "v": [1.0, 2.0, 3.0]}, dtype=object).astype({"v": float}),
                       monkeypatch)
    assert list(decoded_plotly(drawn(mixed, "line", "k", "v"))["y"]) == [1.0, 2.0, 3.0]


def test_the_first_line_does_not_chart_a_key_column(monkeypatch):
    df = pd.DataFrame({"order_id": np.arange(5), "when": pd.date_range("2024", periods=5), "price": [3.0, 1, 2, 5, 4]})
    assert default_plot(df) == ("line", "when", "price")
    assert default_plot(df.drop(columns="when")) == ("scatter", "order_id", "price")


@pytest.mark.parametrize(
    "offsets, bins",
    [
        ((100, 1, 50, 7, 3, 99, 64, 12), 1),  # one double for all: one bin
        ((0, 256, 256), 1),  # one double's step apart
        ((0, 1024, *range(0, 1000, 7)), 4),  # four steps apart: as many bins
    ],
)
def test_a_histogram_of_ids_doubles_cannot_tell_apart_counts_every_row(offsets, bins, monkeypatch):
    df = pd.DataFrame({"id": pd.Series([2**60 + k for k in offsets], dtype="int64")})
    trace = drawn(creator_on(df, monkeypatch), "histogram", "id")
    assert (len(trace["x"]), sum(trace["y"])) == (bins, len(df))
    assert min(trace["width"]) > 0
