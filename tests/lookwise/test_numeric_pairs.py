"""The plots of two numeric columns: heatmap pieces, the binned heatmaps with
their sliders, the scatter plot and the tab set, over the fixture zoo."""
import threading
import time

import numpy as np
import pandas as pd
import plotly.graph_objs as go
import pytest
from pandas.api.types import is_bool_dtype, is_numeric_dtype

import quivera._runtime_flags as runtime_flags
import quivera.lookwise.explore_suite as es
from fixture_zoo import ZOO, zoo_frame

from explore_support import errors, figures, of_type, texts, walk


def test_hover_texts_are_row_first_and_escaped():
    assert es.heatmap_hovertext(["a", "b"], ["c"], np.array([[1, 2]]), "X", "Y", "Z") == [
        ["X: a<br />Y: c<br />Z: 1", "X: b<br />Y: c<br />Z: 2"]
    ]
    assert es.heatmap_hovertext([], [], [], "X", "Y", "Z") == []
    assert es.heatmap_hovertext([], ["a", "b", "c"], [[], [], []], "X", "Y", "Z") == [[], [], []]
    assert es.heatmap_hovertext(["[0.0, 1.0)"], ["<i>"], [[np.nan]], "<b>bold</b>", 0, "Count") == [
        ["&lt;b&gt;bold&lt;/b&gt;: [0.0, 1.0)<br />0: &lt;i&gt;<br />Count: nan"]
    ]
    assert es.heatmap_hovertext(["a"], ["b"], np.array([[np.int64(95)]]), "X", "Y", "Z")[0][0].endswith("Z: 95")


def test_zero_tiles_become_blank_in_a_copy():
    matrix = np.array([[0.0, 2.0], [3.0, 0.0]])
    blanked = es.set_zero_to_nan(matrix)
    assert np.isnan(blanked[0, 0]) and np.isnan(blanked[1, 1]) and blanked[0, 1] == 2.0
    assert matrix.tolist() == [[0.0, 2.0], [3.0, 0.0]]
    assert np.isnan(es.set_zero_to_nan(np.array([[0, 4]]))[0, 0])
    assert es.set_zero_to_nan(np.array([[1.0]])).tolist() == [[1.0]]


def test_layout_bars_slider_and_updates():
    layout = es.create_numeric_heatmap_layout_with_marginal_densities("a", "<b>")
    assert layout.xaxis.title.text == "a" and layout.yaxis.title.text == "&lt;b&gt;"
    assert layout.yaxis2.title.text == "Count" == layout.xaxis3.title.text
    assert layout.xaxis2.showticklabels is False and layout.yaxis3.showticklabels is False
    assert tuple(layout.xaxis.domain) == (0, 0.7) and tuple(layout.yaxis2.domain) == (0.76, 1)
    assert layout.height == 500 and layout.paper_bgcolor == "#ffffff" and layout.template.layout.paper_bgcolor == "white"
    bar = es.create_marginal_density_bar_chart([1], [2], "h", 7, "x3", "y3")
    assert (bar.orientation, bar.name, bar.xaxis, bar.marker.color, bar.opacity) == ("h", "7", "x3", "#3C78D8", 0.8)
    slider = es.create_bin_slider(10, 1, 100)
    assert (slider.value, slider.min, slider.max, slider.step, slider.orientation) == (10, 1, 100, 1, "vertical")
    assert slider.description == "Max bins" and "quivera-slider" in slider._dom_classes
    figure = go.Figure(data=[go.Heatmap(z=[[1]], x=[0], y=[0]), go.Bar(x=[1], y=[2])])
    es._update_heatmap_figure_data(figure.data[0], z=[[5]])
    assert np.asarray(figure.data[0].z).tolist() == [[5]] and figure.data[0].x == (0,)
    es._update_heatmap_figure_data(figure.data[0])
    assert np.asarray(figure.data[0].z).tolist() == [[5]]
    es._update_count_figure_data(figure.data[1], [3], [4])
    assert figure.data[1].x == (3,) and figure.data[1].y == (4,)


def figure_of(component):
    return figures(component)[0]


def traces_of(component):
    """The traces as drawn now: a slider redraws a static figure."""
    return figure_of(component).data


def sliders_of(component):
    horizontal, vertical = sorted(of_type(component, "IntSlider"), key=lambda s: s.orientation)
    return horizontal, vertical


XY = pd.DataFrame({"age": [20.0, 25.0, 31.0, 48.0, np.nan, 60.0], "fare": [5.0, 50.0, 50.0, 7.0, 9.0, np.nan]})


@pytest.mark.usefixtures("sync_calls")
def test_density_heatmap_counts_complete_rows_and_sliders_redraw_their_axis():
    component = es.hexbin(XY, "age", "fare", frame_keeper=None, parent_tabs=None)
    assert errors(component) == []
    figure = figure_of(component)
    heatmap, top, right = figure.data
    assert np.nansum(np.asarray(heatmap.z, dtype=float)) == 4 and sum(top.y) == 4 and sum(right.x) == 4
    assert len(heatmap.x) == 10 and heatmap.x[0] == 20.0
    assert heatmap.hovertext[0][0] == "age: [20.0, 22.8)<br />fare: [5.0, 9.5)<br />Count: 1"
    assert np.isnan(heatmap.z[0][1])  # an empty tile is blank
    x_slider, y_slider = sliders_of(component)
    right_before = list(right.y)
    x_slider.value = 2
    heatmap, top, right = traces_of(component)
    assert len(heatmap.x) == 2 and len(top.x) == 2 and list(right.y) == right_before
    assert es.heatmap_hovertext is not None and len(heatmap.hovertext[0]) == 2
    top_before = list(top.x)
    y_slider.value = 1
    heatmap, top, right = traces_of(component)
    assert len(heatmap.y) == 1 and list(right.x) == [4] and list(top.x) == top_before
    assert np.asarray(heatmap.z, dtype=float).tolist() == [[3.0, 1.0]]


@pytest.mark.usefixtures("sync_calls")
def test_frequency_heatmap_rounds_shares_and_labels_them():
    df = pd.DataFrame({"x": [0, 0, 0, 10], "y": [0, 1, 2, 2]})
    component = es.numeric_to_numeric_kxplot(df, "x", "y")
    heatmap, top, right = figure_of(component).data
    x_slider, y_slider = sliders_of(component)
    x_slider.value = 1
    y_slider.value = 3
    heatmap, top, right = traces_of(component)
    assert np.asarray(heatmap.z, dtype=float).tolist() == [[0.25], [0.25], [0.5]]
    x_slider.value = 2
    heatmap, top, right = traces_of(component)
    z = np.asarray(heatmap.z, dtype=float)
    assert z[:, 0].tolist() == [0.33, 0.33, 0.33] and np.isnan(z[0, 1])
    assert heatmap.hovertext[0][1].endswith("Col. Freq.: 0.0")
    assert list(top.y) == [3, 1] and list(right.x) == [1, 1, 2]


FLAGGED = XY.assign(flag=[True, False, True, True, False, False])


@pytest.mark.usefixtures("sync_calls")
@pytest.mark.parametrize(
    "plot, df, x, y",
    [(es.hexbin, XY, "age", "fare"), (es.numeric_to_numeric_kxplot, XY, "age", "fare"),
     (es.cat2_to_numeric_kxplot, FLAGGED, "flag", "age")],
)
def test_a_figure_beside_its_slider_states_its_width_before_and_after_a_redraw(plot, df, x, y):
    # A restored page draws the figure before its row is laid out: sized from
    # the row, plotly drew it 20 px wide with axis titles at y="-Infinity".
    component = plot(df, x, y)
    (output,) = [item for item in walk(component) if "quivera-static-figure" in item._dom_classes]
    assert figure_of(component).layout.width == 700 and output.layout.min_width == "700px"
    for slider in of_type(component, "IntSlider"):
        slider.value = 3
    assert figure_of(component).layout.width == 700


@pytest.mark.usefixtures("sync_calls")
def test_heatmaps_of_columns_that_never_meet_show_one_blank_tile():
    df = pd.DataFrame({"a": [1.0, np.nan], "b": [np.nan, 2.0]})
    for plot in (es.hexbin, es.numeric_to_numeric_kxplot):
        heatmap, top, right = figure_of(plot(df, "a", "b")).data
        assert heatmap.x == (0.0,) and heatmap.y == (0.0,) and top.y == (0,)


def test_a_newer_slider_move_wins_over_an_older_one(monkeypatch, async_calls):
    df = pd.DataFrame({"a": np.arange(100_000.0), "b": np.arange(100_000.0) % 7})
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    component = es.hexbin(df, "a", "b")
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)
    heatmap, top, right = figure_of(component).data
    x_slider, y_slider = sliders_of(component)
    notice = [w for w in walk(component) if type(w).__name__ == "HTML" and "Counting" in w.value][0]
    shown = []
    notice.layout.observe(lambda change: shown.append(change.new), names="display")
    for n in (3, 50, 4, 7):
        x_slider.value = n
    deadline = time.time() + 60
    while (len(heatmap.x) != 7 or notice.layout.display != "none") and time.time() < deadline:
        time.sleep(0.02)
        heatmap, top, right = traces_of(component)
    assert len(heatmap.x) == 7 and len(top.y) == 7 and np.sum(top.y, dtype=np.int64) == 100_000
    assert notice.layout.display == "none" and shown[0] == ""


@pytest.mark.parametrize("plot", [es.hexbin, es.numeric_to_numeric_kxplot])
def test_an_older_move_still_drawing_when_a_newer_one_is_counted_is_drawn_over(plot, monkeypatch, async_calls):
    # The older move's drawing is held after it began; the newer move's thread
    # counts and ends meanwhile, then the older drawing goes on.
    df = pd.DataFrame({"a": np.arange(1000.0), "b": np.arange(1000.0) % 7})
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    component = plot(df, "a", "b")
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)
    x_slider, _ = sliders_of(component)
    notice = [w for w in walk(component) if type(w).__name__ == "HTML" and "Counting" in w.value][0]
    drawing, release, older = threading.Event(), threading.Event(), []
    draw = es._update_heatmap_figure_data

    def held_when_older(trace, **values):
        if len(values["x"]) == 4:
            older.append(threading.current_thread())
            drawing.set()
            release.wait()
        draw(trace, **values)

    monkeypatch.setattr(es, "_update_heatmap_figure_data", held_when_older)
    x_slider.value = 4
    assert drawing.wait(60)
    before = set(threading.enumerate())
    x_slider.value = 7
    for thread in set(threading.enumerate()) - before:
        thread.join()
    release.set()
    older[0].join()
    heatmap, top, _ = traces_of(component)
    assert len(heatmap.x) == 7 and len(top.x) == 7 and notice.layout.display == "none"


@pytest.mark.usefixtures("sync_calls")
@pytest.mark.parametrize("rows,sampled", [(10_000, False), (10_001, True)])
def test_scatter_samples_long_frames_and_says_so_on_the_chart(rows, sampled):
    df = pd.DataFrame({"a": np.arange(rows, dtype=float), "b": pd.array(np.arange(rows) % 5, dtype="Int64")})
    df.loc[3, "b"] = pd.NA
    component = es.scatter(df, "a", "b", frame_keeper=None, parent_tabs=None)
    figure = figure_of(component)
    trace = figure.data[0]
    assert len(trace.x) == min(rows, 10_000) and trace.mode == "markers" and trace.type == "scattergl"
    small = figure_of(es.scatter(df.head(1000), "a", "b", frame_keeper=None, parent_tabs=None))
    assert small.data[0].type == "scatter"  # few points stay SVG markers
    assert figure.layout.xaxis.title.text == "a" and figure.layout.yaxis.title.text == "b"
    assert ("sampled 10,000 rows" in texts(component)) == sampled
    assert (figure.layout.title.text or "") == ("Random sample of 10,000 of 10,001 rows" if sampled else "")
    if not sampled:
        assert np.isnan(trace.y[3])


@pytest.mark.usefixtures("sync_calls")
def test_tab_set_builds_each_plot_once_and_passes_keywords_on(monkeypatch):
    calls = []

    def recorder(name):
        def plot(df, x, y, outlet=None, **kwargs):
            calls.append((name, x, y, kwargs.get("parent_tabs")))
        return plot

    for name in ("hexbin", "numeric_to_numeric_kxplot", "scatter"):
        monkeypatch.setattr(es, name, recorder(name))
    component = es._relation_numeric_to_numeric(XY, "fare", "age", parent_tabs="tabs")
    tab = of_type(component, "Tab")[0]
    assert list(tab.titles) == ["Density plot", "Kxrank Plot", "Scatter"]
    assert calls == [("hexbin", "fare", "age", "tabs")]
    tab.selected_index = 1
    tab.selected_index = 0
    tab.selected_index = 1
    assert [c[0] for c in calls] == ["hexbin", "numeric_to_numeric_kxplot"]


@pytest.mark.usefixtures("sync_calls")
def test_a_failing_plot_shows_its_error_in_its_own_tab():
    component = es._relation_numeric_to_numeric(XY, "age", "missing column")
    tab = of_type(component, "Tab")[0]
    assert errors(tab.children[0])
    tab.selected_index = 2
    assert errors(tab.children[2])


def numeric_pairs(df):
    labels = [c for c in df.columns if is_numeric_dtype(df[c]) and df.columns.tolist().count(c) == 1]
    return [(a, b) for a in labels for b in labels if a != b][:6]


@pytest.mark.usefixtures("sync_calls")
@pytest.mark.parametrize("name", ZOO)
def test_numeric_plots_draw_over_the_zoo(name):
    df = zoo_frame(name)
    before = df.copy()
    for x, y in numeric_pairs(df):
        for plot in (es.hexbin, es.numeric_to_numeric_kxplot, es.scatter):
            component = plot(df, x, y)
            assert errors(component) == [], (name, x, y, plot)
            figure = figure_of(component)
            for text in np.ravel(getattr(figure.data[0], "hovertext", None) or []):
                assert "<b>" not in text
        x_slider, y_slider = sliders_of(es.hexbin(df, x, y))
        x_slider.value, y_slider.value = 3, 100
    pd.testing.assert_frame_equal(df, before)
