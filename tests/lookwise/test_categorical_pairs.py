"""Plots of two categorical columns: value counts, mosaic, stacked bars, shares, heatmap, relation tabs."""
import html
import warnings

import ipywidgets as widgets
import numpy as np
import pandas as pd
import plotly.graph_objs as go
import pytest

import quivera.lookwise.explore_suite as es
from fixture_zoo import HOSTILE_NAMES, ZOO, column_kinds, zoo_frame

from explore_support import errors, figures, of_type, static_figures, texts, walk

pytestmark = pytest.mark.usefixtures("sync_calls")


def figure_of(component):
    drawn = static_figures(component)
    assert not errors(component), errors(component)
    assert len(drawn) == 1 and not of_type(component, "LiveFigure")
    return drawn[0]


def counts(values, index):
    return pd.Series(values, index=index)


# --- value counts and order helpers -------------------------------------------------------


@pytest.mark.parametrize(
    "series,expected",
    [
        (pd.Series(["b", "a", "b", None]), {"a": 1, "b": 2}),
        (pd.Series([3, 1, 1, 2]), {1: 2, 2: 1, 3: 1}),
        (pd.Series([], dtype="float64"), {}),
        (pd.Series([np.nan, np.nan]), {}),
        # Unobserved categories are no values.
        (pd.Series(pd.Categorical(["b", "a", None], categories=["a", "b", "unused"])), {"a": 1, "b": 1}),
        (pd.Series([True, None, False], dtype="boolean"), {False: 1, True: 1}),
    ],
)
def test_value_counts_in_value_order(series, expected):
    result = es.value_counts(series)
    assert list(result.index) == list(expected)
    assert list(result) == list(expected.values())


@pytest.mark.parametrize(
    "subset,total,expected",
    [
        (counts([2], ["a"]), counts([3, 1, 5], ["a", "b", "c"]), [2, 0, 0]),
        (counts([4], ["b"]), counts([1, 4], ["a", "b"]), [0, 4]),
        (counts([], pd.Index([], dtype=object)), counts([1, 2], ["a", "b"]), [0, 0]),
    ],
)
def test_maybe_expand_value_counts(subset, total, expected):
    result = es.maybe_expand_value_counts(subset, total)
    assert result.name == "value"
    assert list(result.index) == list(total.index)
    assert result.tolist() == expected
    assert result.dtype == "int64"


def test_maybe_expand_value_counts_keeps_a_full_subset():
    subset = counts([1, 1], ["x", "y"])
    assert es.maybe_expand_value_counts(subset, counts([2, 2], ["a", "b"])) is subset


# --- figures -------------------------------------------------------------------------------


def test_mosaic_widths_heights_and_ticks():
    df = pd.DataFrame({"g": ["a"] * 30 + ["b"] * 70, "h": ["p"] * 10 + ["q"] * 20 + ["p"] * 35 + ["q"] * 35})
    fig = figure_of(es.mosaic_plot(df, "g", "h"))
    p, q = fig.data
    assert (p.name, q.name) == ("p", "q")
    assert p.x == (15, 65) and p.width == (30, 70)
    assert p.y == pytest.approx((100 / 3, 50)) and q.y == pytest.approx((200 / 3, 50))
    assert fig.layout.xaxis.ticktext == ("a", "b") and fig.layout.xaxis.tickvals == (15, 65)
    assert fig.layout.yaxis.ticksuffix == "%" and fig.layout.barmode == "stack"
    assert (fig.layout.width, fig.layout.height) == (500, 300)


def test_mosaic_of_three_classes_places_bars_side_by_side():
    df = pd.DataFrame({"g": [1, 2, 2, 3, 3, 3, None], "h": [True, True, False, False, True, None, True]})
    fig = figure_of(es.mosaic_plot(df, "g", "h"))
    # Complete rows: g=1 once, g=2 twice, g=3 twice.
    assert fig.data[0].width == pytest.approx((20, 40, 40))
    assert fig.data[0].x == pytest.approx((10, 40, 80))
    for i in range(3):
        assert sum(trace.y[i] for trace in fig.data) == pytest.approx(100)


@pytest.mark.parametrize("frame", [pd.DataFrame({"g": ["a", "a"], "h": [1, 2]}), pd.DataFrame({"g": [None], "h": [1]})])
def test_mosaic_without_two_classes_says_so(frame):
    component = es.mosaic_plot(frame, "g", "h")
    assert not errors(component)
    assert "The mosaic needs" in texts(component)


def test_stacked_bars_list_every_category_in_value_order():
    df = pd.DataFrame({"x": ["b", "a", "c", "a", None, "b"], "y": pd.array([1, 0, 1, 1, 0, None], dtype="Int64")})
    fig = figure_of(es.stacked_bar_chart_sorted_by_x(df, "x", "y"))
    assert [t.name for t in fig.data] == ["0", "1"]
    assert fig.data[0].x == ("a", "b", "c") and fig.data[0].y == (1, 0, 0)
    assert fig.data[1].y == (1, 1, 1)
    assert fig.layout.xaxis.title.text == "x" and fig.layout.yaxis.title.text == "y"
    assert fig.layout.hovermode == "x"


def test_stacked_bars_of_a_frame_without_complete_rows_are_empty():
    df = pd.DataFrame({"x": ["a", None], "y": [None, 1.0]})
    assert figure_of(es.stacked_bar_chart_sorted_by_x(df, "x", "y")).data == ()


def test_class_shares_per_category():
    df = pd.DataFrame({"c": ["a", "a", "a", "b", None], "t": [False, True, True, True, False]})
    fig = figure_of(es.cat10_to_cat2_kxplot(df, "c", "t"))
    false, true, category_counts, class_counts = fig.data
    assert false.y == pytest.approx((100 / 3, 0)) and true.y == pytest.approx((200 / 3, 100))
    assert category_counts.y == (3, 1) and class_counts.x == (1, 3) and class_counts.y == ("False", "True")
    assert fig.layout.yaxis.title.text == "t (share in %)" and fig.layout.yaxis.hoverformat == ".1f"


@pytest.mark.parametrize("same_y_axis,reversed_", [(False, None), (True, "reversed")])
def test_category_distribution_per_class(same_y_axis, reversed_):
    df = pd.DataFrame({"t": [True, False, True, None], "c": ["b", "a", "a", "c"]})
    fig = figure_of(es.cat2_to_cat10_kxplot(df, "t", "c", same_y_axis=same_y_axis))
    left, right, classes = fig.data
    assert left.y == right.y == ("a", "b")
    assert (left.x, right.x) == ((1, 0), (1, 1))
    assert fig.layout.xaxis.title.text == "False" and fig.layout.xaxis2.title.text == "True"
    assert fig.layout.xaxis.autorange == reversed_ and fig.layout.showlegend is False
    assert classes.y == (1, 2)


def test_heatmap_shares_per_category_of_x():
    df = pd.DataFrame({"x": ["u", "u", "v", "v", "v", "w"], "y": ["p", "q", "p", "p", "q", None]})
    fig = figure_of(es._relation_cat10_to_cat10_kxplot(df, "x", "y"))
    heatmap, x_bar, y_bar = fig.data
    assert heatmap.x == ("u", "v") and heatmap.y == ("p", "q")
    assert np.array(heatmap.z) == pytest.approx(np.array([[0.5, 2 / 3], [0.5, 1 / 3]]))
    assert x_bar.y == (2, 3) and y_bar.x == (3, 2)
    # One component deeper, the same figure.
    again = figure_of(es.cat2_to_cat2_kxplot(df, "x", "y"))
    assert again.data[0].z == heatmap.z


def test_heatmap_without_complete_rows_is_empty():
    fig = figure_of(es._relation_cat10_to_cat10_kxplot(pd.DataFrame({"x": ["a"], "y": [None]}), "x", "y"))
    assert len(fig.data[0].z) == 0


def test_facet_bars():
    df = pd.DataFrame({"x": [True, True, False, False, None], "y": ["p", "q", "p", "p", "q"]})
    fig = figure_of(es.cat2_to_cat2_facet_bar_plot(df, "x", "y"))
    left, right, x_bar, y_bar = fig.data
    assert (left.name, left.y, left.x) == ("False", ("p",), (2,))
    assert (right.name, right.y, right.x) == ("True", ("p", "q"), (1, 1))
    assert x_bar.y == (2, 2) and y_bar.x == (3, 1)


HOSTILE = "<img src=x onerror=alert(1)>"


@pytest.mark.parametrize(
    "plot",
    ["mosaic_plot", "stacked_bar_chart_sorted_by_x", "cat10_to_cat2_kxplot", "cat2_to_cat10_kxplot",
     "_relation_cat10_to_cat10_kxplot", "cat2_to_cat2_facet_bar_plot"],
)
def test_labels_from_data_are_escaped(plot):
    df = pd.DataFrame({HOSTILE: ["<b>a</b>", "b", "b", "<b>a</b>"], "t": [HOSTILE, "y", HOSTILE, "y"]})
    fig = figure_of(getattr(es, plot)(df, HOSTILE, "t"))
    shown = fig.to_json()
    assert "<img" not in shown and "<b>" not in shown
    assert html.escape(HOSTILE) in shown


def mixed_kinds():
    """Every ordered pair of zoo kinds whose values can be ordered."""
    kinds = [k for k in column_kinds() if k != "object_mixed"]
    return [(a, b) for a in kinds for b in kinds if a != b]


@pytest.mark.parametrize(
    "plot",
    ["stacked_bar_chart_sorted_by_x", "cat10_to_cat2_kxplot", "_relation_cat10_to_cat10_kxplot"],
)
def test_count_plots_over_every_pair_of_zoo_kinds(plot):
    df = zoo_frame("kinds")
    for x, y in mixed_kinds():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            component = getattr(es, plot)(df, x, y)
        fig = figure_of(component)
        assert all(len(t.x or ()) == len(t.y or ()) for t in fig.data if t.type == "bar"), (x, y)


@pytest.mark.parametrize("name", [n for n in ZOO if n not in ("duplicate_names",)])
def test_plots_over_the_zoo_show_a_figure_or_a_notice(name):
    df = zoo_frame(name)
    columns = list(df.columns)
    x, y = columns[0], columns[-1]
    for plot in ["mosaic_plot", "stacked_bar_chart_sorted_by_x", "cat10_to_cat2_kxplot",
                 "_relation_cat10_to_cat10_kxplot", "cat2_to_cat2_facet_bar_plot", "cat2_to_cat10_kxplot"]:
        component = getattr(es, plot)(df, x, y)
        assert figures(component) or "needs" in texts(component), (plot, name)
        assert not errors(component), (plot, name)


# --- relation tabs ---------------------------------------------------------------------------


def stub(monkeypatch, names):
    calls = []

    def make(name):
        @es.embeddable_plain_blocking
        def plot(*args, **kwargs):
            calls.append((name, args, kwargs))
            return widgets.HTML(name)

        return plot

    for name in names:
        monkeypatch.setattr(es, name, make(name), raising=False)
    return calls


@pytest.mark.parametrize(
    "builder,titles,first",
    [
        ("_relation_cat2_to_cat2", ["Mosaic"], "mosaic_plot"),
        ("_relation_cat2_to_cat10", ["Kxrank Plot"], "cat2_to_cat10_kxplot"),
        ("_relation_cat10_to_cat2", ["Stacked Bar Chart", "Kxrank Plot"], "stacked_bar_chart_sorted_by_x"),
        ("_relation_cat10_to_cat10", ["Stacked Bar Chart", "Kxrank Plot"], "stacked_bar_chart_sorted_by_x"),
        ("_relation_numeric_to_cat300", ["Drilldown"], "numeric_to_cat_drilldown"),
        ("_relation_cat2_to_cat300", ["Drilldown"], "cat_to_cat_uniques_table"),
        ("_relation_cat10_to_cat300", ["Drilldown"], "cat_to_cat_uniques_table"),
    ],
)
def test_builders_build_the_first_tab_only(monkeypatch, builder, titles, first):
    calls = stub(monkeypatch, ["mosaic_plot", "cat2_to_cat10_kxplot", "stacked_bar_chart_sorted_by_x",
                               "cat10_to_cat2_kxplot", "_relation_cat10_to_cat10_kxplot",
                               "numeric_to_cat_drilldown", "cat_to_cat_uniques_table"])
    df = pd.DataFrame({"a": [1, 2], "b": ["u", "v"]})
    component = getattr(es, builder)(df, "a", "b", extra=1)
    tab = of_type(component, "Tab")[0]
    assert list(tab.titles) == titles
    assert [(c[0], c[1][1:]) for c in calls] == [(first, ("a", "b"))]
    assert calls[0][2]["extra"] == 1
    if len(titles) == 2:
        tab.selected_index = 1
        tab.selected_index = 0
        tab.selected_index = 1
        assert len(calls) == 2


def test_top_value_titles_follow_the_breakpoint(monkeypatch):
    calls = stub(monkeypatch, ["cat300_downsample_cat10_plot", "boxplot"])
    df = pd.DataFrame({"a": ["x", "y"], "b": [1, 2]})
    monkeypatch.setattr(es, "CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT", 30)
    titles = {b: list(of_type(getattr(es, b)(df, "a", "b"), "Tab")[0].titles)
              for b in ["_relation_cat300_to_numeric", "_relation_cat300_to_cat2", "_relation_cat300_to_cat10"]}
    assert titles == {"_relation_cat300_to_numeric": ["Top30"],
                      "_relation_cat300_to_cat2": ["Stacked Bar Chart", "Top 30 KX Plot"],
                      "_relation_cat300_to_cat10": ["Top30"]}
    # The downsampling component gets the plot to draw, then the frame and both columns.
    assert calls[0][1][0] is es.boxplot
    assert calls[0][1][2:] == ("a", "b")


def test_cat300_pair_downsamples_the_uniques_table(monkeypatch):
    calls = stub(monkeypatch, ["cat300_downsample_cat10_plot"])
    df = pd.DataFrame({"a": ["x", "y"], "b": ["u", "v"]})
    es._relation_cat300_to_cat300(df, "a", "b")
    assert calls[0][1][0] is es.cat_to_cat_uniques_table and calls[0][1][2:] == ("a", "b")


def test_forwarding_functions_swap_and_drop_keywords(monkeypatch):
    seen = []
    monkeypatch.setattr(es, "_table_preview_cat300_to_any", lambda df, a, b, **k: seen.append((a, b, k)) or widgets.HTML())
    monkeypatch.setattr(es, "_dropdown_comparison_cat300_to_numeric",
                        lambda df, a, b, **k: seen.append(("dd", a, b, k)) or widgets.HTML())
    df = pd.DataFrame({"c": ["x"], "n": [1]})
    for call in [lambda: es._relation_cat300_cat2(df, "c", "n", frame_keeper=object()),
                 lambda: es._relation_cat2_cat300(df, "n", "c"),
                 lambda: es._relation_cat300_cat10(df, "c", "n"),
                 lambda: es._relation_cat10_cat300(df, "n", "c")]:
        seen.clear()
        box = call()
        assert isinstance(box, widgets.VBox) and len(box.children) == 2
        assert seen == [("n", "c", {}), ("c", "n", {})]
    seen.clear()
    es._relation_cat300_numeric(df, "c", "n", frame_keeper=object())
    assert seen == [("dd", "c", "n", {}), ("c", "n", {})]


def test_a_missing_component_shows_a_notice(monkeypatch):
    monkeypatch.delattr(es, "cat300_downsample_cat10_plot", raising=False)
    df = pd.DataFrame({"a": ["x", "y"], "b": [1, 2]})
    component = es._relation_cat300_to_numeric(df, "a", "b")
    assert "not available" in "".join(w.value for w in of_type(component, "HTML"))


def test_stacked_histogram_of_two_categorical_columns_fills_its_outlet(monkeypatch):
    calls = stub(monkeypatch, ["stacked_histogram"])
    df = pd.DataFrame({"a": [1, 2], "b": ["u", "v"]})
    component = es._stacked_bar_cat10_to_cat10(df, "a", "b", frame_keeper=None)
    assert [c[1][1:] for c in calls] == [("a", "b")] and "frame_keeper" in calls[0][2]
    outlet = component.children[0]
    assert len(outlet.children) == 1 and isinstance(outlet.children[0], es.Embeddable)


@pytest.mark.parametrize(
    "builder,x,y",
    [
        ("_relation_cat2_to_cat2", "boolean", "bool"),
        ("_relation_cat2_to_cat10", "bool", "category"),
        ("_relation_cat10_to_cat2", "period", "bool"),
        ("_relation_cat10_to_cat10", "interval", "datetime_tz"),
        ("_relation_numeric_to_cat300", "float", "str"),
        ("_relation_cat2_to_cat300", "bool", "string"),
        ("_relation_cat10_to_cat300", "category_interval", "str"),
    ],
)
def test_builders_draw_every_tab_over_zoo_columns(builder, x, y):
    df = zoo_frame("kinds")
    tab = of_type(getattr(es, builder)(df, x, y), "Tab")[0]
    for index in range(len(tab.children)):
        tab.selected_index = index
        assert not errors(tab.children[index]), (builder, index, errors(tab.children[index]))
        assert [w for w in walk(tab.children[index]) if not isinstance(w, (widgets.Box, widgets.HTML))], index
