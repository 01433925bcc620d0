"""Plots of a numeric column against a categorical one, and their relation tabs."""
import numpy as np
import pandas as pd
import pytest
from pandas.api.types import is_numeric_dtype

import quivera.config as config
import quivera.lookwise.explore_suite as es
from fixture_zoo import ZOO, zoo_frame

from explore_support import errors, figures, of_type, texts

pytestmark = pytest.mark.usefixtures("sync_calls")


def figure_of(component):
    return figures(component)[0]


DF = pd.DataFrame(
    {
        "n": [1.0, 2.0, 3.0, 4.0, np.nan, 6.0, 7.0],
        "c": ["b", "<i>", "b", None, "<i>", "b", "b"],
        "flag": [True, False, True, True, False, np.nan, False],
        "kind": pd.Categorical(["x", "x", "y", "y", "x", "x", "y"], categories=["y", "x", "never"]),
    }
)


@pytest.mark.parametrize("plot,box", [(es.boxplot, True), (es.violin_plot, False)])
def test_box_and_violin_plots_per_class_with_counts_and_total(plot, box):
    figure = figure_of(plot(DF, "c", "n"))
    *classes, bars, total = figure.data
    assert [t.name for t in classes] == ["&lt;i&gt;", "b"]
    assert [len(t.y) for t in classes] == [1, 4] and list(bars.y) == [1, 4]
    assert list(bars.x) == ["&lt;i&gt;", "b"] and bars.yaxis == "y2"
    assert total.name == "n (total)" and len(total.y) == 5 and total.xaxis == "x2"
    if box:
        assert all(t.boxpoints is False for t in classes + [total])
    else:
        assert all(t.box.visible and t.meanline.visible and t.points is False for t in classes + [total])
    assert figure.layout.xaxis.type == "category" and figure.layout.yaxis2.title.text == "Count"


def test_box_plot_leaves_out_categories_without_rows_and_orders_by_value():
    figure = figure_of(es.boxplot(DF, "kind", "n"))
    assert [t.name for t in figure.data[:-2]] == ["y", "x"]  # the categories' own order
    figure = figure_of(es.boxplot(pd.DataFrame({"g": [1.5, 0, 1.5], "v": [1, 2, 3]}), "g", "v"))
    assert [t.name for t in figure.data[:-2]] == ["0.0", "1.5"]


def test_box_plot_of_a_long_frame_draws_a_sample_and_says_so_while_counts_stay_totals():
    old = config.get_option("plotly.row_limit")
    config.set_option("plotly.row_limit", 100)
    try:
        df = pd.DataFrame({"g": np.arange(1000) % 2, "v": np.arange(1000.0)})
        figure = figure_of(es.boxplot(df, "g", "v"))
    finally:
        config.set_option("plotly.row_limit", old)
    assert figure.layout.title.text == "Boxes drawn from a random sample of 100 of 1,000 rows"
    assert sum(len(t.y) for t in figure.data[:-2]) == 100 and list(figure.data[-2].y) == [500, 500]


def test_top_values_of_a_column_of_many_values():
    df = pd.DataFrame({"city": [f"c{i % 30}" for i in range(300)] + ["c1"] * 5 + [None], "v": np.arange(306.0)})
    df.loc[0, "city"] = "<b>"
    seen = []

    def base_plot(frame, x, y, **kwargs):
        seen.append(frame)
        return es.boxplot(frame, x, y)

    component = es.cat300_downsample_cat10_plot(base_plot, df, "city", "v")
    assert "The column 'city' has many unique values" in texts(component)
    assert "filtered the 20 most common values of 'city'" in texts(component)
    frame = seen[0]
    assert frame["city"].nunique() == 20 and "c1" in set(frame["city"]) and frame["city"].notna().all()
    hostile = es.cat300_downsample_cat10_plot(base_plot, df.rename(columns={"city": "<b>x</b>"}), "<b>x</b>", "v")
    assert "<b>x</b>" not in texts(hostile) and "&lt;b&gt;x&lt;/b&gt;" in texts(hostile)


def test_stacked_histogram_shares_one_grid_and_falls_back_to_first_appearance():
    df = pd.DataFrame({"n": [0.0, 10.0, 5.0, np.nan, 2.0], "c": [1, "a", 1, "a", None]})
    figure = figure_of(es.stacked_histogram(df, "n", "c"))
    # unsortable: order of appearance; the missing class last, in no bar
    assert [t.name for t in figure.data] == ["c 1", "c a", "c None"]
    # Counted in the kernel on one grid of ten bins from 0 to 10: the page gets bars, not values.
    assert all(t.type == "bar" and list(t.x) == [i + 0.5 for i in range(10)] for t in figure.data)
    assert [list(t.y) for t in figure.data] == [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0], [0] * 9 + [1], [0] * 10]
    assert figure.layout.barmode == "stack" and figure.layout.yaxis.fixedrange is True
    assert errors(es.compare_numeric_split_by_cat2(df, "n", "c"))
    ok = es.compare_numeric_split_by_cat10(DF, "n", "flag", frame_keeper="kept")
    assert [t.name for t in figure_of(ok).data] == ["flag False", "flag True", "flag nan"]
    assert "Answers the question: How do the n distributions compare" in texts(ok)
    chart = es._relation_numeric_to_cat2_bar_chart(DF, "n", "c")
    assert "Given a n bin, what is the c class distribution?" in texts(chart)
    assert [t.name for t in figure_of(chart).data] == ["c &lt;i&gt;", "c b", "c nan"]


def test_infinite_values_stand_in_no_bar_and_do_not_stretch_the_bins():
    df = pd.DataFrame({"n": [0.0, 10.0, np.inf, -np.inf, 5.0], "c": ["a", "b", "a", "b", "a"]})
    # Binning the infinite values too has no finite range: the view would show an error instead of the chart.
    with pytest.raises(ValueError, match="not finite"):
        es._get_bin_settings(df["n"].dropna(), es.DEFAULT_N_BINS)
    figure = figure_of(es.stacked_histogram(df, "n", "c"))
    # Ten bins from 0 to 10 over the finite values; the infinite ones stand in no bar.
    assert all(list(t.x) == [i + 0.5 for i in range(10)] for t in figure.data)
    assert sum(sum(t.y) for t in figure.data) == 3


def test_class_shares_per_bin_with_a_slider_that_rebins_every_histogram():
    component = es.numeric_to_cat2_kxplot(DF, "n", "flag")
    figure = figure_of(component)
    *shares, counts, classes = figure.data
    assert [t.name for t in shares] == ["False", "True"]
    assert list(shares[1].y) == [100.0, 0.0, 100.0, 100.0, 0.0] and shares[0].histfunc == "avg"
    assert list(classes.y) == ["False", "True"] and list(classes.x) == [2, 3]
    assert figure.layout.yaxis.ticksuffix == "%" and figure.layout.yaxis.title.text == "flag (share in %)"
    slider = of_type(component, "IntSlider")[0]
    assert (slider.value, slider.min, slider.max, slider.description) == (10, 2, 100, "Bins")
    slider.value = 4  # redraws the static figure
    *shares, counts, classes = figure_of(component).data
    assert all(t.xbins.start == 1.0 and t.xbins.size == 1.5 for t in shares + [counts])
    assert list(classes.x) == [2, 3]


def test_two_class_histograms_side_by_side():
    component = es.cat2_to_numeric_kxplot(DF, "flag", "n", same_y_axis=True)
    figure = figure_of(component)
    left, right, bar = figure.data
    assert (left.name, right.name) == ("False", "True") and list(bar.y) == [2, 3]
    assert figure.layout.xaxis.autorange == "reversed" and figure.layout.xaxis2.title.text == "True"
    slider = of_type(component, "IntSlider")[0]
    slider.value = 3
    left, right, bar = figure_of(component).data
    assert left.ybins.size == right.ybins.size == 2.0
    assert errors(es.cat2_to_numeric_kxplot(DF.assign(flag=True), "flag", "n"))


def test_share_heatmap_of_a_numeric_against_classes():
    df = pd.DataFrame({"n": [0, 1, 2, 3, np.nan], "c": ["a", "b", "a", "a", "b"]})
    hostile = figure_of(es.numeric_to_cat10_kxplot(df.replace({"b": "<b>"}), "n", "c")).data
    assert list(hostile[0].y) == ["&lt;b&gt;", "a"] == list(hostile[2].y)
    assert "c: &lt;b&gt;<br />" in hostile[0].hovertext[0][0]
    component = es.numeric_to_cat10_kxplot(df, "n", "c")
    heatmap, top, right = figure_of(component).data
    assert list(heatmap.y) == ["a", "b"] and list(right.x) == [3, 1] and sum(top.y) == 4
    assert len(heatmap.x) == 10 and figure_of(component).layout.yaxis3.tickvals == ("", "")
    slider = of_type(component, "IntSlider")[0]
    slider.value = 2
    heatmap, top, right = figure_of(component).data
    assert np.asarray(heatmap.z).tolist() == [[0.5, 1.0], [0.5, 0.0]] and list(top.y) == [2, 2]
    assert heatmap.hovertext[1][0] == "n: [0.0, 1.5)<br />c: b<br />Col. Freq.: 0.5"
    assert list(right.x) == [3, 1]


def test_relation_tabs_and_forwarding_functions(monkeypatch):
    calls = []

    def recorder(name):
        def plot(df, x, y, outlet=None, **kwargs):
            calls.append((name, x, y, kwargs.get("frame_keeper")))
        return plot

    for name in ("boxplot", "stacked_histogram", "numeric_to_cat2_kxplot"):
        monkeypatch.setattr(es, name, recorder(name))
    cases = [
        (es._relation_cat2_to_numeric, ("flag", "n"), ["Box Plot"]),
        (es._relation_cat10_to_numeric, ("c", "n"), ["Boxplot"]),
        (es._relation_cat10_numeric, ("c", "n"), ["Box Plot"]),
        (es._relation_numeric_to_cat2, ("n", "flag"), ["Stacked Histogram", "Kxrank Plot"]),
        (es._relation_numeric_to_cat10, ("n", "c"), ["Stacked Histogram"]),
        (es._relation_numeric_cat10, ("n", "c"), ["Stacked Histogram", "Kxrank Plot"]),
    ]
    for builder, (x, y), titles in cases:
        calls.clear()
        tab = of_type(builder(DF, x, y, frame_keeper="keeper"), "Tab")[0]
        assert list(tab.titles) == titles, builder
        forwarded = builder in (es._relation_cat10_numeric, es._relation_numeric_cat10)
        assert calls == [(calls[0][0], x, y, None if forwarded else "keeper")]
        if len(titles) == 2:
            tab.selected_index = 1
            tab.selected_index = 0
            tab.selected_index = 1
            assert [c[0] for c in calls] == ["stacked_histogram", "numeric_to_cat2_kxplot"]


def class_columns(df):
    return [c for c in df.columns if not is_numeric_dtype(df[c]) or df[c].dtype == bool]


@pytest.mark.parametrize("name", ZOO)
def test_class_plots_draw_over_the_zoo(name):
    df = zoo_frame(name)
    before = df.copy()
    labels = df.columns.tolist()
    unique = [c for c in labels if labels.count(c) == 1]
    numbers = [c for c in unique if is_numeric_dtype(df[c]) and df[c].dtype != bool][:3]
    classes = [c for c in unique if c in class_columns(df)][:6]
    for n in numbers:
        for c in classes:
            complete = df[[n, c]].dropna()
            for plot, args in [
                (es.boxplot, (c, n)),
                (es.stacked_histogram, (n, c)),
                (es.numeric_to_cat2_kxplot, (n, c)),
                (es.numeric_to_cat10_kxplot, (n, c)),
            ]:
                component = plot(df, *args)
                if len(complete) == 0 and plot is es.numeric_to_cat10_kxplot:
                    continue  # nothing to cut: the error is shown
                sortable = True
                try:
                    sorted(complete[c].unique().tolist())
                except TypeError:
                    sortable = False
                if plot is es.numeric_to_cat2_kxplot and not sortable:
                    continue
                assert errors(component) == [], (name, n, c, plot)
    pd.testing.assert_frame_equal(df, before)


def test_a_label_of_several_columns_shows_a_clear_error():
    df = pd.DataFrame([[1.0, 2.0, "x"], [3.0, 4.0, "y"]], columns=["a", "a", "c"])
    for plot, args in [(es.boxplot, ("c", "a")), (es.numeric_to_cat10_kxplot, ("a", "c"))]:
        assert "more than one column" in "".join(errors(plot(df, *args)))
