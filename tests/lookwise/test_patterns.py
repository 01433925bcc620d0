"""The score heatmap and the patterns view: coordinates, filling in, cancelling, clicks."""
import threading

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from fixture_zoo import ZOO, zoo_frame

from explore_support import errors, live_figures, of_type, texts
from pair_support import context, scorer  # noqa: F401 (the fixture)

pytestmark = pytest.mark.usefixtures("sync_calls")


def test_scores_and_coordinates_of_the_heatmap(scorer):
    scorer.table = {("a", "c"): 0.1, ("b", "c"): 0.2, ("c", "c"): 1.0}
    df = pd.DataFrame({k: [1, 2] for k in "abcd"})
    values = []

    class Progress:
        def __setattr__(self, name, value):
            values.append(value)

    records = es._scores_for_kx_scores_heatmap_(df, df_column_indices=["a", "b", "c"], progress=Progress())
    assert values == [0, 1 / 3, 2 / 3]
    assert [r["target"] for r in records] == ["a", "b", "c"] and len(scorer.calls) == 12
    x, y, z = es._coordinates_for_kx_scores_heatmap_(df, records, df_column_indices=["a", "b", "c"])
    assert x == ["a", "b", "c"] and y == ["c", "b", "a"] and z[0] == [0.1, 0.2, 1.0]
    with pytest.raises(IndexError):
        es._scores_for_kx_scores_heatmap_(df, df_column_indices=["nope"])


def heatmap(df, columns, **kwargs):
    view = es.KxrankHeatmap(df, df_column_indices=columns, **context(df), **kwargs)
    return view, live_figures(view)


def test_patterns_heatmap_fills_every_chosen_pair(scorer):
    scorer.table = {("a", "b"): 0.7, ("b", "a"): 0.3}
    df = pd.DataFrame({"a": [1, 2], "b": [2, 1], "c": [0, 0]})
    view, figures = heatmap(df, ["a", "b"])
    assert not errors(view) and len(scorer.calls) == 4
    figure = figures[0]
    # Targets run bottom up: the first chosen column is the top row.
    assert list(figure.layout.yaxis.ticktext) == ["b", "a"] and list(figure.layout.xaxis.ticktext) == ["a", "b"]
    assert [list(row) for row in figure.data[0].z] == [[0.7, 0.5], [0.5, 0.3]]
    assert figure.layout.xaxis.title.text == "features"
    text = texts(view)
    assert "Kxrank Score" in text and "Click on a heatmap cell" in text
    # The finished heatmap keeps its box (its view stays in the page); the progress bar hides.
    assert [p.layout.display for p in of_type(view, "FloatProgress")] == ["none"]


def test_a_cancelled_heatmap_stops_scoring(scorer):
    cancel = threading.Event()
    cancel.set()
    df = pd.DataFrame({"a": [1, 2], "b": [2, 1]})
    heatmap(df, ["a", "b"], cancel=cancel)
    assert scorer.calls == []


def test_patterns_waits_for_execute_and_a_new_press_cancels_the_old(scorer, monkeypatch):
    df = pd.DataFrame({"a": [1, 2, 3], "b": [3, 1, 2]})
    view = es.patterns(df, **context(df))
    assert "quv.patterns(df)" in texts(view) and not scorer.calls
    reducer = of_type(view, "ColumnsReducer")[0]
    events = []
    original = es.KxrankHeatmap
    monkeypatch.setattr(es, "KxrankHeatmap", lambda df, cancel=None, **kw: events.append(cancel) or original(df, cancel=cancel, **kw))
    reducer._render_content()
    reducer._render_content()
    assert len(events) == 2 and events[0].is_set() and not events[1].is_set()
    assert len(of_type(view, "LiveFigure")) == 1


def test_patterns_click_opens_the_pair_view_with_integer_labels(monkeypatch):
    calls = []
    monkeypatch.setattr(es, "plot", lambda df, x, y, **kw: calls.append((x, y)) or es.widgets.HTML("pair"))
    df = pd.DataFrame({0: [1, 2, 3, 4], 1: [1.0, 0.0, 1.0, 0.0]})
    view, _ = heatmap(df, [0, 1])
    (live,) = of_type(view, "LiveFigure")
    # y position 1 is the first chosen column: the top row.
    point = {"curve_number": 0, "point_number": [1, 1], "x": "1", "y": "1"}
    live._handle_message_from_js(live, {"type": "click", "points": [point]})
    assert calls == [(1, 0)]


@pytest.mark.parametrize("name", [name for name in ZOO if name != "zero_rows"])
def test_patterns_over_the_zoo_with_the_real_library(name):
    df = zoo_frame(name)
    view, figures = heatmap(df, list(df.columns))
    assert not errors(view), errors(view)
    z = np.array(figures[0].data[0].z, dtype=float)
    assert z.shape == (df.shape[1], df.shape[1])


def test_patterns_of_an_empty_frame_says_so():
    df = zoo_frame("zero_rows")
    assert "0 rows" in texts(es.patterns(df, **context(df)))


def test_progress_moves_as_each_pair_finishes(monkeypatch, scorer):
    values = []

    class Recording(es.widgets.FloatProgress):
        def __setattr__(self, name, value):
            if name == "value":
                values.append(value)
            super().__setattr__(name, value)

    monkeypatch.setattr(es.widgets, "FloatProgress", Recording)
    df = pd.DataFrame({"a": [1, 2], "b": [2, 1]})
    heatmap(df, ["a", "b"])
    assert values == [0.0, 0.25, 0.5, 0.75, 1.0]


def test_the_heatmap_is_shown_first_and_fills_in_while_pairs_finish(monkeypatch, scorer):
    figures, snapshots = [], []
    original_figures_in = es._figures_in
    monkeypatch.setattr(es, "_figures_in", lambda widget: figures.extend(original_figures_in(widget)) or figures)
    original_matrix = scorer.matrix

    def matrix(df, on_pair=None, **kwargs):
        def watched(result):
            on_pair(result)
            snapshots.append([cell for row in figures[0].figure.data[0].z for cell in row if cell is not None])
        return original_matrix(df, on_pair=watched, **kwargs)

    monkeypatch.setattr(scorer, "matrix", matrix)
    df = pd.DataFrame({"a": [1, 2], "b": [2, 1]})
    heatmap(df, ["a", "b"])
    # The first finished pair is drawn at once; later ones at most every 0.3 s, all of them at the end.
    assert snapshots[0] == [0.5]
    assert sum(cell is not None for row in figures[0].figure.data[0].z for cell in row) == 4
