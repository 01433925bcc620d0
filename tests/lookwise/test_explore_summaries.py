"""Column summaries: dispatch by kind, tabs, key figures, value counts, over the fixture zoo."""
import re
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from fixture_zoo import ZOO, zoo_frame

from explore_support import errors, figures, live_figures, of_type, texts, walk

pytestmark = pytest.mark.usefixtures("sync_calls")


def summary(df, column, **kwargs):
    keeper = FrameKeeper(df, symbols={"df": df})
    return es._column_summary(df, column, frame_keeper=keeper, parent_tabs=TabSection(keeper), **kwargs)


def visible(widget):
    """Shown text without the Stylers' CSS."""
    return re.sub(r"<style.*?</style>", "", texts(widget), flags=re.S)


def html(widget):
    """The HTML that the browser renders as mark-up (button texts are plain text)."""
    return "\n".join(item.value for item in of_type(widget, "HTML"))


@pytest.mark.parametrize(
    "series,distribution",
    [
        (pd.Series(range(10)), "column_numeric_distribution"),
        (pd.Series([0, 1, 0]), "column_boolean_distribution"),
        (pd.Series([1.0, 2.0, np.nan]), "column_boolean_distribution"),
        (pd.Series([True, None, False], dtype="boolean"), "column_boolean_distribution"),
        (pd.Series(pd.date_range("2020", periods=5)), "datetime_column_distribution"),
        (pd.Series(pd.date_range("2020", periods=2)), "column_boolean_distribution"),
        (pd.Series(np.arange(5, dtype="uint8")), "unsupported_dtype_distribution"),
        (pd.Series(pd.to_timedelta(["1D", "2D", "3D"])), "column_object_distribution"),
        (pd.Series(pd.Categorical(["a", "b", "c"])), "column_object_distribution"),
        (pd.Series(["a", "b", "c"], dtype="str"), "column_object_distribution"),
        (pd.Series([1, 2, 3], dtype="Int64"), "column_numeric_distribution"),
    ],
)
def test_dispatch_by_kind(monkeypatch, series, distribution):
    chosen = []
    for name in ["column_numeric_distribution", "column_boolean_distribution", "datetime_column_distribution",
                 "unsupported_dtype_distribution", "column_object_distribution"]:
        monkeypatch.setattr(es, name, lambda *a, _n=name, **k: chosen.append(_n) or es.widgets.HTML(_n))
    summary(series.to_frame("x"), "x")
    assert chosen[0] == distribution


@pytest.mark.parametrize(
    "frame,column,titles",
    [
        (pd.DataFrame({"n": [1, 2, None, 4]}), "n",
         ["Overview", "Categoric overview", "Missing values", "Bivariate plots", "Predictors"]),
        (pd.DataFrame({"n": [0, 1, 1]}), "n", ["Overview", "Bivariate plots", "Predictors"]),
        (pd.DataFrame({"d": pd.date_range("2020", periods=3)}), "d", ["Overview", "Categoric overview", "Bivariate plots"]),
        (pd.DataFrame({"t": ["a", "b", "c"]}), "t", ["Overview", "Bivariate plots", "Predictors"]),
        (pd.DataFrame({"t": []}, dtype="str"), "t", ["Overview", "Bivariate plots", "Predictors"]),
    ],
)
def test_tabs_follow_the_column_kind_and_build_lazily(frame, column, titles):
    view = summary(frame, column)
    (tab,) = [t for t in of_type(view, "Tab")]
    assert list(tab.titles) == titles and tab.selected_index == 0
    for page in tab.children[1:]:
        assert "Loading ..." in texts(page)


@pytest.mark.parametrize("name", list(ZOO))
def test_every_zoo_column_summarises_without_errors_or_warnings(name):
    df = zoo_frame(name)
    for position in range(df.shape[1]):
        column = df.columns[position]
        if name == "duplicate_names" and column == "a":
            assert "belongs to more than one column" in visible(summary(df, column))
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            view = summary(df, column)
            for tab in of_type(view, "Tab"):
                for index in range(len(tab.children)):
                    tab.selected_index = index
        assert not errors(view), (name, column, errors(view))


def test_key_figures_are_integers_and_escaped():
    name = "<img src=x onerror=alert(1)>"
    df = pd.DataFrame({name: ["<b>x</b>"] * 3 + [None]})
    shown = html(summary(df, name))
    assert "<img" not in shown and "&lt;img src=x onerror=alert(1)&gt;" in shown
    assert "<b>x</b>" not in shown and "&lt;b&gt;x&lt;/b&gt;" in shown
    assert re.search(r">3</td>.*>1</td>.*>1</td>", shown, re.S)  # valid, uniques, missing
    # Values that are no text are shown as their text, escaped all the same.
    df = pd.DataFrame({"pairs": pd.Series([("<b>x</b>", 1)] * 2 + [("y", 2)], dtype=object)})
    shown = html(summary(df, "pairs"))
    assert "<b>x</b>" not in shown and "(&#x27;&lt;b&gt;x&lt;/b&gt;&#x27;, 1)" in shown


def test_gauges_of_the_key_figures():
    df = pd.DataFrame({"a": [1.0] * 43 + [np.nan] * 57, "b": range(100)})
    html = texts(es.column_small_summary(df, "a"))
    # Theme colours with light fallbacks: the front end defines them per theme.
    good, bad = "var(--quivera-table-bar-good, #5fba7d)", "var(--quivera-table-bar-bad, #d65f5f)"
    assert f"{good} 44%, {bad} 44%" in html  # 57 of 100 missing truncates to 56
    assert "background-color: white" not in html and "background-color: transparent" in html
    assert good in texts(es.column_small_summary(df, "b")) and "show missing values" not in texts(es.column_small_summary(df, "b"))


def test_value_counts_are_built_by_position():
    # A data column named like the count columns cannot take their place.
    df = pd.DataFrame({"Count": [f"v{i % 12}" for i in range(40)]})
    view = es.column_object_distribution(df, "Count")
    shown = visible(view)
    assert "Top 10 values of column" in shown and "show all value counts" in shown
    assert ">v0</td>" in shown and ">4</td>" in shown and ">10.0</td>" in shown
    assert not errors(view)


def test_unused_categories_are_not_values():
    df = pd.DataFrame({"c": pd.Categorical(["a", "a", "b"], categories=["a", "b", "never"])})
    shown = visible(es.column_object_distribution(df, "c"))
    assert "never" not in shown and "All value counts of column" in shown


def test_notices_for_empty_missing_and_constant_columns():
    df = pd.DataFrame({"gone": [np.nan] * 3, "same": pd.array([5, 5, None], dtype="Int64")})
    assert "There are only missing values" in visible(summary(df, "gone"))
    assert "<code>5</code>" in visible(summary(df, "same"))
    assert "The column is empty" in visible(summary(zoo_frame("zero_rows"), "float"))


def test_numeric_statistics_match_pandas():
    s = pd.Series([3, -1, 0, 7, None], dtype="Int64")
    df = s.to_frame("n")
    html = texts(es.numeric_stats_dense(df, "n"))
    for label, value in [("Min", "-1.0000"), ("Max", "7.0000"), ("Median", "1.5000"), ("Mean", "2.2500"), ("Q1", "-0.2500"),
                         ("Positive values", "2"), ("Zero values", "1"), ("Negative values", "1")]:
        assert re.search(rf"<b>{label}</b></td>\s*<td[^>]*>{value}</td>", html), label


@pytest.mark.parametrize(
    "values, dtype, expected",
    [
        # one fractional figure gives every figure four decimals, integers stay exact
        ([46, 100, 2829, 51], "int64", {"Min": "46.0000", "Q1": "49.7500", "Max": "2,829.0000"}),
        ([2**53 + 1, 2**53 + 3], "int64", {"Min": "9,007,199,254,740,993.0000", "Max": "9,007,199,254,740,995.0000"}),
        # whole figures only: no decimals anywhere
        ([1000, 3000, 5000], "int64", {"Min": "1,000", "Median": "3,000", "Mean": "3,000", "StdDev": "2,000"}),
        ([0.5, 1500.25], "float64", {"Min": "0.5000", "Max": "1,500.2500"}),
    ],
)
def test_a_statistics_table_has_one_number_format(values, dtype, expected):
    df = pd.DataFrame({"n": pd.Series(values, dtype=dtype)})
    html = texts(es.numeric_stats_dense(df, "n"))
    listed = re.sub(r"\s+", " ", visible(es.numeric_dist_stats(df, "n")))
    for label, value in expected.items():
        assert re.search(rf"<b>{label}</b></td>\s*<td[^>]*>{re.escape(value)}</td>", html), label
        if label in ("Min", "Max", "Mean"):
            assert value in listed, label


def test_unsupported_dtype_notice_and_missing_column_error():
    df = pd.DataFrame({"amount": np.array([1 + 1j, 2, 3])})
    shown = visible(es.unsupported_dtype_distribution(df, "amount"))
    assert shown.count("complex128") == 5 and "send us an email" in shown
    notice = es.columns_missing_error(pd.DataFrame({"a": [1]}), ["a", "zz", "yy"])
    assert "<b>Error:</b><br>The column 'zz' does not exist" in notice.value
    with pytest.raises(Exception, match="Could not create the columns_missing_error"):
        es.columns_missing_error(pd.DataFrame({"a": [1]}), ["a"])


@pytest.mark.parametrize(
    "values,binary,numeric",
    [([1.0, 2.0, None], True, True), (np.array([1, 2, 3], dtype="uint64"), False, False), ([True, False], True, False)],
)
def test_kind_predicates(values, binary, numeric):
    series = pd.Series(values)
    assert es.is_binary(series) is binary and es.is_numeric(series) is numeric
    assert es.missing_values_count(pd.DataFrame({"x": [1, None, np.nan]}), "x") == 2


def test_missing_values_view_counts_and_lists_the_rows():
    df = pd.DataFrame({"a": [1, None, 3, None], "b": list("wxyz")})
    rows = es.missing_values_rows(df, "a")
    assert rows.children[0].value == "<b>2</b> missing values - 50.00% of all rows are missing"
    assert es.missing_values_rows(df, "b").children[0].value == "b has no missing values!"
    assert es.percent_of_max([3, 7, 5], 10) == 70 and es.percent_of_max([1], 3) == 33


def keeper_kwargs(df):
    keeper = FrameKeeper(df, symbols={"df": df})
    return {"frame_keeper": keeper, "parent_tabs": TabSection(keeper)}


def test_overviews_list_their_tabs_and_build_the_first_only():
    df = pd.DataFrame({"a": [1, 2, 3], "price": [3.0, 1.0, 2.0]})
    plain = es.overview(df, **keeper_kwargs(df))
    (tab,) = of_type(plain, "Tab")
    assert list(tab.titles)[0] == "Vadezud" and of_type(plain, "ClipboardButton")[0].description == "quv.plot(df)"
    target = es.overview(df, target="price", **keeper_kwargs(df))
    (tab,) = of_type(target, "Tab")
    assert list(tab.titles)[:3] == ["Vadezud", "Target", "Columns"]
    assert [row.name for row in of_type(tab.children[0], "VadezudRow")] == ["price", "a"]
    assert "Loading ..." in texts(tab.children[1])
    tab.selected_index = 1
    assert '<h4>"price"</h4>' in texts(tab.children[1])
    preview = es.overview_with_preview(df, **keeper_kwargs(df))
    (tab,) = of_type(preview, "Tab")
    assert list(tab.titles)[:3] == ["Preview", "Vadezud", "Columns"]
    broken = es.overview(df, target="nope", **keeper_kwargs(df))
    assert errors(broken)
    # Without a frame keeper (a drilldown's subset) the overview's hint and its tabs' hints name the frame alike.
    for component in (es.overview(df), es.overview_with_preview(df), es.overview(df, frame_keeper=None)):
        hints = [button.description for button in of_type(component, "ClipboardButton")]
        assert hints[0] == "quv.plot(YOUR_DF)" and all(hint.endswith("(YOUR_DF)") for hint in hints)
        assert not errors(component)
    assert "quv.vadezud(YOUR_DF)" in [button.description for button in of_type(es.overview(df), "ClipboardButton")]


def test_value_count_views_of_a_numeric_column():
    df = pd.DataFrame({"n": [3, 1, 3, 2, None]})
    view = es.numeric_value_counts(df, "n", **keeper_kwargs(df))
    (tab,) = of_type(view, "Tab")
    assert list(tab.titles) == ["Common values", "Smallest values", "Largest values"]
    assert "<h3>n - Common/Unique values</h3>" in texts(view)
    assert "<b>3</b> unique values - 75.00% of the valid values are unique" in texts(view)
    tab.selected_index = 2
    assert "<h3>n - Largest Values</h3>" in texts(tab.children[2])
    tab.selected_index = 1
    assert "<h3>n - Smallest Values</h3>" in texts(tab.children[1])
    (grid,) = of_type(tab.children[2], "DataGrid")
    assert grid.df.iloc[:, 0].tolist() == [3.0, 2.0, 1.0] and list(grid.df.columns)[1:] == ["Count", "%", "Cum. count", "Cum. %"]
    stats = es.numeric_stats(df, "n")
    (statistics, counts) = stats.children
    assert statistics.children[0].value == "<h3>Statistics</h3>" and counts.children[0].value == "<h3>Value counts</h3>"
    labels, values = statistics.children[1].children
    assert [label.value for label in labels.children] == ["Min", "Mean", "Median&nbsp;&nbsp;", "Max", "StdDev", "Var"]
    assert [value.value for value in values.children][:4] == ["1.0000", "2.2500", "2.5000", "3.0000"]
    assert [label.value for label in counts.children[1].children[0].children][-1] == "Negative values&nbsp;&nbsp;"
    # The dense distribution table draws its figures as bars in the cells, as the sign counts do.
    assert f"linear-gradient(90deg, {es.COLOR_BLUE_LIGHT}" in es.numeric_dist_stats_df(df, "n").to_html()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert "linear-gradient" not in es.numeric_dist_stats_df(pd.DataFrame({"n": [np.nan]}), "n").to_html()


def test_selecting_a_value_shows_its_rows():
    full = pd.DataFrame({"city": ["Oslo", "Lima", "Oslo"], "n": [1, 2, 3]})
    counts = pd.DataFrame({"value": ["Oslo", "Lima"], "Count": [2, 1]})
    seen = []
    grid = es.selectable_qwidget(counts, "value", seen.append)
    (inner,) = of_type(grid, "DataGrid")
    for handler in inner._event_handlers["selection_changed"]:
        handler({"name": "selection_changed", "new": [], "old": []}, inner)
        handler({"name": "selection_changed", "new": [1], "old": []}, inner)
    assert seen == ["Lima"]
    view = es.show_embeddable_on_subset(full, "city", counts, "value", lambda df, **k: es.widgets.HTML(f"{len(df)} rows"))
    picker, outlet = view.children
    (inner,) = of_type(picker, "DataGrid")
    for handler in inner._event_handlers["selection_changed"]:
        handler({"name": "selection_changed", "new": [0], "old": []}, inner)
    assert texts(outlet) == "2 rows"


@pytest.mark.parametrize("rows", [10000, 10001, 60000])
def test_charts_of_long_columns_count_every_row(rows):
    numbers = pd.DataFrame({"n": np.arange(rows, dtype=float)})
    # The live histogram counts every row: it never claims a sample.
    (figure,) = live_figures(es.column_numeric_distribution(numbers, "n"))
    assert "sample" not in (figure.layout.title.text or "")
    # So does the time chart, with the extremes of the whole column.
    times = pd.DataFrame({"t": pd.date_range("2020", periods=rows, freq="min")})
    chart = es.datetime_column_distribution(times, "t")

    def drawn_title():
        titles = [figure.layout.title.text for figure in figures(chart)]
        return titles[0] if titles and titles[0] else None

    deadline = time.monotonic() + 20
    while drawn_title() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "sample" not in drawn_title() and "sampled" not in texts(chart)
    assert f"<b>Minimum:</b> {times.t.min()}" in texts(chart) and f"<b>Maximum:</b> {times.t.max()}" in texts(chart)
    assert sum(figure.data[0].y.sum() for figure in figures(chart)) == rows


@pytest.mark.parametrize(
    "function,value,text",
    [
        (es.percent_string, 0.25, "25.00%"),
        (es.percent_string, 1 / 3, "33.33%"),
        (es.percent_string, 0.0, "0.00%"),
        (es.decimals, 0.5, "0.500%"),
        (es.decimals, 2 / 3, "0.667%"),
        (lambda x: es.decimals(x, digits=1), 12.3456, "12.3%"),
    ],
)
def test_number_formats(function, value, text):
    assert function(value) == text


def test_table_cells_show_whole_numbers_without_decimals():
    df = pd.DataFrame({"n": [200246.0] * 3 + [1.5]})
    shown = visible(es.column_object_distribution(df, "n"))
    assert ">200,246</td>" in shown and ">1.5000</td>" in shown and "200246.000000" not in shown


def layouts(widget):
    return {id(item.layout) for item in walk(widget)}


def test_the_plain_parts_of_a_summary_share_a_layout_of_that_build_only():
    df = pd.DataFrame({"x": [1.0, 2.0, np.nan, 4.0] * 30_000, "c": pd.Categorical(["a", "b", "c", "a"] * 30_000)})
    first, second = summary(df, "x"), summary(df, "c")
    for view in (first, second):
        tables = [item for item in walk(view) if isinstance(item, es.widgets.HTML) and "<table" in item.value]
        assert len(tables) >= 2 and len({id(table.layout) for table in tables}) == 1
        # Components keep their own: one a caller styles styles none of its parts.
        components = [item for item in walk(view) if hasattr(item, "init_embeddable")]
        assert all(component.layout is not tables[0].layout for component in components)
    # Each build shares its own: closing one view closes nothing the other shows.
    assert not layouts(first) & layouts(second)
    assert es.get_default_outlet().layout is not es.get_default_outlet().layout


def test_a_build_shares_its_layout_with_no_other_thread_and_a_failed_build_ends_the_sharing(monkeypatch):
    from quivera.lookwise import base

    made = {}

    def tabs(*args, **kwargs):
        made["here"] = getattr(base._view_build, "active", None)
        other = threading.Thread(target=lambda: made.setdefault("there", getattr(base._view_build, "active", None)))
        other.start()
        other.join()
        raise RuntimeError("tabs failed")

    monkeypatch.setattr(es, "generic_column_summary_tabbed", tabs)
    assert "tabs failed" in "".join(errors(summary(pd.DataFrame({"x": [1, 2]}), "x")))
    assert made == {"here": True, "there": None} and base._view_build.active is False
    # What others may style stays their own, inside a build or not.
    assert es.get_default_outlet().layout is not es.get_default_outlet().layout
