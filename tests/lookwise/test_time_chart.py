import json

import ipywidgets as widgets
import numpy as np
import pandas as pd
import plotly.express as px
import plotly.graph_objs as go
import plotly.io as pio
import pytest

from quivera.lookwise.base import EMBEDDABLE_ERROR_MESSAGE
from quivera.lookwise.time_chart import BivariateTimeChart, UnivariateTimeChart

from embeddable_support import error_text, is_loading
from explore_support import static_figures
from fixture_zoo import HOSTILE_NAMES, ZOO, zoo_frame


@pytest.fixture(autouse=True)
def _sync(sync_calls):
    pass


def daily(days, column="when", **more):
    return pd.DataFrame({column: pd.date_range("2021-01-01", periods=days, freq="D"), **more})


def figure(chart):
    (shown,) = chart.figure_outlet.children
    (drawn,) = static_figures(shown)
    return drawn


def pick_unit(chart, alias):
    chart.frequency_type.value = alias
    chart._start_calculation()


def texts(widget):
    """Every HTML text inside a widget tree."""
    found = [getattr(widget, "value", "")] if isinstance(widget, widgets.HTML) else []
    for child in getattr(widget, "children", ()):
        found += texts(child)
    return found


def test_univariate_counts_rows_per_period_with_missing_timestamps_left_out():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-01-01 00:00", "2021-01-01 05:00", None, "2021-01-03 00:00"])})
    chart = UnivariateTimeChart(df, "when")
    assert chart.frequency_type.value == "h" and chart.state["render_id"] == 1
    pick_unit(chart, "D")
    assert chart.temp_df.columns.tolist() == ["when", "count"]
    assert chart.temp_df["count"].tolist() == [2, 0, 1]
    assert figure(chart).layout.title.text == "Count per Day(s) of when"



@pytest.mark.parametrize("make", [lambda df: UnivariateTimeChart(df, "when"),
                                  lambda df: BivariateTimeChart(df, "when", "sales")])
def test_charts_are_drawn_in_the_shared_look(make):
    chart = make(daily(4, sales=[1.0, 2.0, 3.0, 4.0]))
    drawn = figure(chart)
    assert drawn.layout.template == pio.templates["plotly_white"]
    assert drawn.layout.paper_bgcolor == drawn.layout.plot_bgcolor == "#ffffff"
    # Traces take their colour from the template as plotly express picks it.
    assert drawn.data[0].marker.color == "#636efa" or drawn.data[0].line.color == "#636efa"


@pytest.mark.parametrize(
    "df, column, unit, sampled_from",
    [(daily(40), "when", "D", None),
     (pd.DataFrame({"a<b": pd.date_range("2021-10-30 22:00", periods=9, freq="h", tz="Europe/Berlin")}), "a<b", "h", None),
     (zoo_frame("numbers_that_found_faults"), "stamps_us", "D", 1000)],
)
def test_the_bars_are_the_figure_plotly_express_draws(df, column, unit, sampled_from):
    chart = UnivariateTimeChart(df, column, sample_of_rows=sampled_from)
    pick_unit(chart, unit)
    (shown,) = chart.figure_outlet.children
    drawn = shown.outputs[0]["data"]["application/vnd.plotly.v1+json"]
    periods = pd.DatetimeIndex(chart.temp_df[column]).rename(None)
    y_label = "count" if sampled_from is None else "count in sample"
    expected = px.bar(x=periods, y=chart.temp_df["count"].to_numpy(), labels={"x": column.replace("<", "&lt;"), "y": y_label},
                      title=drawn["layout"]["title"]["text"], template="plotly_white")
    expected = json.loads(expected.update_layout(paper_bgcolor="#ffffff", plot_bgcolor="#ffffff").to_json())
    assert drawn["data"] == expected["data"] and drawn["layout"] == expected["layout"]

@pytest.mark.parametrize(
    "amount, alias, title",
    [("1", "D", "Count per Day(s) of when"), ("2", "W", "Count per 2 Week(s) of when"),
     ("01", "D", "Count per Day(s) of when"), (" 3 ", "D", "Count per 3 Day(s) of when")],
)
def test_title_names_the_amount_only_above_one(amount, alias, title):
    chart = UnivariateTimeChart(daily(30), "when")
    chart.frequency_amount.value = amount
    pick_unit(chart, alias)
    assert figure(chart).layout.title.text == title


@pytest.mark.parametrize("typed", ["abc", "1.5", "", "0", "-2", "1_000"])
def test_amounts_that_are_no_whole_number_of_at_least_one_become_one(typed):
    chart = UnivariateTimeChart(daily(30), "when")
    chart.frequency_amount.value = typed
    pick_unit(chart, "D")
    assert chart.frequency_amount.value == "1"
    assert len(chart.temp_df) == 30


@pytest.mark.parametrize("days, notice", [(500, False), (501, True)])
def test_thin_bars_notice_above_500_bars(days, notice):
    chart = UnivariateTimeChart(daily(days), "when")
    pick_unit(chart, "D")
    assert len(chart.temp_df) == days
    assert bool(chart.notification_outlet.children) == notice


def test_too_many_bars_wait_for_the_button_and_the_button_draws_them():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-01-01 00:00:00", "2021-01-01 01:23:20"])})  # 5000 s
    chart = UnivariateTimeChart(df, "when")
    pick_unit(chart, "s")
    warning, button = chart.figure_outlet.children[:2]
    assert "The frequency is very high" in warning.value and len(chart.figure_outlet.children) == 12
    blanks = "\n" + " " * 16
    message = (
        blanks + "The frequency is very high. Therefore, the calculation will take some time and the resulting graph "
        "might freeze your browser window.<br>" + blanks + "You can either adjust the frequency, filter the data or "
        "calculate the result anyway." + blanks
    )
    assert ">" + message + "<" in warning.value
    assert chart.state["aborted_calculation"]
    button.click()
    assert len(figure(chart).data[0].x) == 5001 and chart.notification_outlet.children


def test_a_calculation_overtaken_by_a_newer_one_shows_nothing():
    chart = UnivariateTimeChart(daily(30), "when")
    shown = chart.figure_outlet.children
    chart.state["render_id"] = 99
    chart._finish_calculation(98)
    assert chart.figure_outlet.children == shown


def test_a_failing_calculation_replaces_the_spinner_with_its_error(monkeypatch):
    chart = UnivariateTimeChart(daily(30), "when")

    def failing(**kwargs):
        raise RuntimeError("estimate failed")

    monkeypatch.setattr("quivera.lookwise.time_chart.get_result_rows", failing)
    chart._start_calculation()
    (shown,) = chart.figure_outlet.children
    assert error_text(shown) == EMBEDDABLE_ERROR_MESSAGE
    assert chart.frequency_line in chart.children  # the controls stay usable


@pytest.mark.parametrize("column", ["count", 0, ("a", 1)] + HOSTILE_NAMES)
def test_any_column_label_draws_and_is_escaped(column):
    chart = UnivariateTimeChart(daily(30, column), column)
    pick_unit(chart, "D")
    assert chart.temp_df.iloc[:, 1].tolist() == [1] * 30
    for text in texts(chart) + [figure(chart).layout.title.text]:
        assert "<b>bold</b>" not in text


class CurrentFrame:
    def __init__(self, df):
        self.df = df

    def get_current_df(self):
        return self.df


def test_a_sampled_frame_says_so_on_the_chart():
    chart = UnivariateTimeChart(daily(30), "when", sample_of_rows=3000)
    assert "sample of 30 of 3,000 rows" in figure(chart).layout.title.text
    assert figure(chart).layout.yaxis.title.text == "count in sample"
    bivariate = BivariateTimeChart(daily(30, n=1.0), "when", "n", sample_of_rows=3000)
    assert "sample of 30 of 3,000 rows" in figure(bivariate).layout.title.text


def test_the_sample_note_counts_the_rows_drawn_and_a_filtered_frame_is_no_sample():
    # Half the drawn rows have no stamp: the note names the rows drawn.
    drawn = daily(100)
    drawn.loc[::2, "when"] = pd.NaT
    chart = UnivariateTimeChart(drawn, "when", sample_of_rows=500)
    assert "sample of 100 of 500 rows" in figure(chart).layout.title.text
    bivariate = BivariateTimeChart(drawn.assign(n=1.0), "when", "n", sample_of_rows=500)
    assert "sample of 100 of 500 rows" in figure(bivariate).layout.title.text
    # A frame shorter than the keeper's (a filter, say) is not a sample.
    chart = UnivariateTimeChart(daily(30), "when", frame_keeper=CurrentFrame(daily(40)))
    assert "sample" not in figure(chart).layout.title.text
    assert figure(chart).layout.yaxis.title.text == "count"


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_units_finer_than_the_stamps_count_in_the_finer_unit(unit):
    stamps = pd.Series([pd.Timestamp("2024-01-01"), pd.NaT, pd.Timestamp("2024-01-01 00:00:02")]).dt.as_unit(unit)
    df = pd.DataFrame({"when": stamps, "n": [1.0, 2.0, 3.0]})
    # 2 s in periods of a millisecond: counts for every period, the bivariate
    # chart's figures for the periods with values.
    for make, periods in ((lambda: UnivariateTimeChart(df, "when"), 2001),
                          (lambda: BivariateTimeChart(df, "when", "n"), 2)):
        chart = make()
        chart.frequency_amount.value = "1000000"
        pick_unit(chart, "ns")
        figure(chart)
        assert len(chart.temp_df) == periods
    assert chart.temp_df["n_median"].tolist() == [1.0, 3.0]
    chart = UnivariateTimeChart(df, "when")
    chart.frequency_amount.value = "1000000"
    pick_unit(chart, "ns")
    assert chart.temp_df["count"].sum() == 2


def test_stamps_beyond_the_finer_units_range_get_a_message_not_an_error():
    far = pd.DataFrame({"when": pd.Series(pd.to_datetime(["1500-01-01", "3000-01-01"]).as_unit("us")), "n": [1.0, 2.0]})
    for make in (lambda: UnivariateTimeChart(far, "when"), lambda: BivariateTimeChart(far, "when", "n")):
        chart = make()
        chart.frequency_type.value = "ns"
        chart._start_calculation()
        if chart.state["aborted_calculation"]:
            chart.figure_outlet.children[1].click()
        shown = " ".join(texts(chart.figure_outlet))
        assert "coarser unit" in shown and EMBEDDABLE_ERROR_MESSAGE not in shown


@pytest.mark.parametrize(
    "target, labels, chosen",
    [
        (pd.Series(np.arange(6.0)), 13, "median"),
        (pd.Series([True, False] * 3), 13, "median"),
        (pd.Series(list("abcabc"), dtype="category"), 3, "nunique"),
        (pd.Series(pd.date_range("2020", periods=6)), 3, "nunique"),
    ],
)
def test_bivariate_offers_aggregations_by_the_targets_kind(target, labels, chosen):
    chart = BivariateTimeChart(daily(6, y=target), "when", "y")
    assert len(chart.aggregations.options) == labels and chart.aggregations.value == [chosen]
    assert len(figure(chart).data) == 1


def test_bivariate_lines_per_aggregation_with_incomplete_periods_dropped():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-01-01", "2021-01-01", "2021-01-03"]), "sales": [1.0, 3.0, 5.0]})
    chart = BivariateTimeChart(df, "when", "sales")
    chart.aggregations.value = ["median", "sum", "mad"]
    chart.frequency_type.value = "D"
    chart._start_calculation()
    assert chart.temp_df.columns.tolist() == ["when", "sales_median", "sales_sum", "sales_mad"]
    assert chart.temp_df["sales_sum"].tolist() == [4.0, 5.0]  # the empty day has no median
    assert chart.temp_df["sales_mad"].tolist() == [1.0, 0.0]
    assert [trace.name for trace in figure(chart).data] == ["sales_median", "sales_sum", "sales_mad"]


def test_bivariate_boolean_target_aggregates_as_numbers():
    df = daily(4, flag=pd.array([True, None, False, True], dtype="boolean"))
    chart = BivariateTimeChart(df, "when", "flag")
    chart.aggregations.value = ["median", "mean", "sum"]
    chart.frequency_amount.value = "2"
    chart.frequency_type.value = "D"
    chart._start_calculation()
    assert chart.temp_df["flag_sum"].tolist() == [1.0, 1.0]


def test_bivariate_without_aggregation_asks_for_one():
    chart = BivariateTimeChart(daily(6, y=np.arange(6)), "when", "y")
    chart.aggregations.value = []
    chart._start_calculation()
    notice = chart.figure_outlet.children[0]
    assert "Please choose at least 1 aggregation e.g. 'mean' for <b>y</b>" in notice.value
    assert len(chart.figure_outlet.children) == 11 and chart.notification_outlet.children == ()


@pytest.mark.parametrize("name", ZOO)
def test_every_datetime_zoo_column_charts_against_every_other_column(name):
    df = zoo_frame(name)
    labels = [label for label in df.columns if df.columns.tolist().count(label) == 1]
    for x in labels:
        if not pd.api.types.is_datetime64_any_dtype(df[x]) or df[x].notna().sum() < 2:
            continue
        chart = UnivariateTimeChart(df, x)
        assert static_figures(chart.figure_outlet.children[0]), (name, x)
        for y in labels:
            if y != x:
                chart = BivariateTimeChart(df, x, y)
                shown = chart.figure_outlet.children[0]
                assert static_figures(shown), (name, x, y, texts(shown))


def test_controls_start_a_calculation_on_enter_and_on_a_new_unit_only():
    from picker_driving import choose_in_browser, press_enter

    chart = UnivariateTimeChart(daily(60), "when")
    chart.frequency_amount.value = "2"  # typing alone starts nothing
    assert chart.state["render_id"] == 1
    press_enter(chart.frequency_amount)
    assert chart.state["render_id"] == 2 and len(chart.temp_df) == 30
    choose_in_browser(chart.frequency_type, "Week(s)")
    assert chart.state["render_id"] == 3 and figure(chart).layout.title.text.startswith("Count per 2 Week(s) of")


@pytest.mark.parametrize(
    "moments",
    [zoo_frame("kinds")["datetime"], zoo_frame("kinds")["datetime_tz"], zoo_frame("numbers_that_found_faults")["stamps_us"],
     # the latest stamp first, the earliest last, NaT around them
     pd.Series(pd.to_datetime([None, "2030-05-01 12:00:00.000001", "1969-12-31 00:00:00", "2000-01-01 00:00:00", None], format="ISO8601")),
     pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]")],
)
def test_the_extremes_above_the_chart_are_pandas_own(moments):
    chart = UnivariateTimeChart(pd.DataFrame({"when": moments}), "when")
    shown = texts(chart)
    for label, value in [("Minimum", moments.min()), ("Maximum", moments.max()),
                         ("Difference", moments.max() - moments.min())]:
        assert f"<b>{label}:</b> {value}" in shown, label

@pytest.mark.parametrize(
    "moments",
    [pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]"), pd.Series([], dtype="datetime64[ns]")],
)
def test_a_column_without_timestamps_shows_the_error_below_its_controls(moments):
    chart = UnivariateTimeChart(pd.DataFrame({"when": moments}), "when")
    assert error_text(chart.figure_outlet.children[0]) == EMBEDDABLE_ERROR_MESSAGE
    assert chart.frequency_line in chart.children


def _random_stamps(rows, start, span_seconds, seed, tz=None, unit="us"):
    """Unsorted stamps with a few NaT, as a column read from a file holds them."""
    rng = np.random.default_rng(seed)
    per_second = {"ms": 10**3, "us": 10**6, "ns": 10**9}[unit]
    ticks = rng.integers(0, round(span_seconds * per_second), rows)
    stamps = pd.Series(pd.Timestamp(start).as_unit(unit) + pd.to_timedelta(ticks, unit=unit))
    stamps[rng.random(rows) < 0.05] = pd.NaT
    return stamps.dt.tz_localize("UTC").dt.tz_convert(tz) if tz else stamps


RESOLUTIONS = ["s", "ms", "us", "ns"]
COARSE_UNITS = ["D", "B", "W", "MS", "ME", "SMS", "SME", "QS", "QE", "YS", "YE"]
DAY = 86400


@pytest.mark.parametrize(
    "stamps, units",
    [
        (zoo_frame("kinds")["datetime"], COARSE_UNITS),
        (zoo_frame("kinds")["datetime_tz"], ["h", "min", "D"]),
        (zoo_frame("numbers_that_found_faults")["stamps_us"], COARSE_UNITS),
        (_random_stamps(3000, "2015-03-20", 4 * 365 * DAY, 1), COARSE_UNITS),
        (_random_stamps(3000, "1965-12-30", 3 * 365 * DAY, 2, unit="ns"), COARSE_UNITS),
        (_random_stamps(3000, "2021-03-01", 300 * DAY, 3, tz="Europe/Berlin"), COARSE_UNITS),
        (_random_stamps(3000, "2021-10-30", 2 * DAY, 4, tz="America/New_York"), ["h", "min", "D", "B"]),
        (_random_stamps(500, "2024-02-29 23:59:58", 3, 5, unit="ms"), ["h", "min", "s", "ms"]),
        (_random_stamps(500, "1969-12-31 23:59:59.999", 0.003, 6), ["s", "ms", "us"]),
        (_random_stamps(500, "2024-01-01", 3e-6, 7, unit="ns"), ["ms", "us", "ns"]),
    ],
)
def test_rows_per_period_equal_pandas_resample(stamps, units):
    df = pd.DataFrame({"when": stamps})
    present = pd.DatetimeIndex(stamps.dropna(), name="when")
    for amount in ("1", "3"):
        for unit in units:
            chart = UnivariateTimeChart(df, "when")
            chart.frequency_amount.value = amount
            pick_unit(chart, unit)
            if chart.state["aborted_calculation"]:
                chart.figure_outlet.children[1].click()  # calculate anyway
            # pandas counts in the stamps' resolution: finer units count in theirs
            finer = unit in RESOLUTIONS and RESOLUTIONS.index(unit) > RESOLUTIONS.index(present.unit)
            moments = present.as_unit(unit) if finer else present
            expected = pd.Series(1, index=moments).resample(f"{amount}{unit}").size()
            shown = chart.temp_df
            assert shown["when"].dtype == expected.index.dtype, (amount, unit)
            assert shown["when"].tolist() == expected.index.tolist(), (amount, unit)
            assert shown["count"].tolist() == expected.tolist(), (amount, unit)
