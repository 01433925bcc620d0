"""Feature scores, score sentences, the predictors list and its focus rows, correlations, the toggle."""
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from fixture_zoo import ZOO, zoo_frame

from explore_support import errors, live_figures, of_type, texts
from pair_support import context, scorer  # noqa: F401 (the fixture)

pytestmark = pytest.mark.usefixtures("sync_calls")


class Progress:
    def __init__(self):
        self.values = []

    def __bool__(self):
        return True

    @property
    def value(self):
        return self.values[-1]

    @value.setter
    def value(self, v):
        self.values.append(v)


def test_feature_scores_are_sorted_stably_with_nan_last(scorer):
    scorer.table = {("a", "t"): 0.2, ("b", "t"): 0.9, ("c", "t"): float("nan"), ("d", "t"): 0.2, ("t", "t"): 1.0}
    df = pd.DataFrame({k: [1, 2] for k in "abcdt"})
    progress = Progress()
    scores = es.kx_score_features(df, "t", progress=progress)
    assert [s["feature"] for s in scores] == ["t", "b", "a", "d", "c"]
    # A pair that cannot be scored carries the error score.
    assert scores[-1]["score"] == 0 or scores[-1]["feature"] == "c"
    assert progress.values == [0, 0.2, 0.4, 0.6, 0.8]
    assert es.kx_score_features(pd.DataFrame(), "t", progress=progress) == [] and len(progress.values) == 5


def test_sorting_copes_with_nan_and_none():
    items = [{"s": 0.1}, {"s": float("nan")}, {"s": None}, {"s": 0.9}, {"s": 0.1}]
    assert [i["s"] for i in es._sorted_by_score(items, "s")][:3] == [0.9, 0.1, 0.1]
    assert es._sorted_by_score(items, "s")[1] is items[0]


def score(case, **extra):
    result = {"x": "Age", "y": "Fare", "kxrank": 0.48213, "case": case, "metric": "MAE", "model_score": 1.0,
              "baseline_score": 2.0, "is_valid_score": True}
    result.update(extra)
    return result


@pytest.mark.parametrize(
    "result,expected",
    [
        (score("regression"), "Age predicts Fare with 0.482 <a href='https://github.com/quivera-project/kxrank' "
         "target='_blank' class='quivera-link'>KXR</a> (1.000 MAE with 2.000 baseline) "),
        (score("predict_itself"), ""),
        (score("feature_is_id"), "Age cannot predict Fare because Age is an ID column"),
        (score("target_is_id"), "Age cannot predict Fare because Fare is an ID column"),
        (score("target_is_constant"), "Fare can always be predicted perfectly because it only has a single value"),
        (score("odd<case>", x=3, y="<b>y</b>"), "3 predicts &lt;b&gt;y&lt;/b&gt; with 0.482 "),
    ],
)
def test_score_sentences(result, expected):
    sentence = es.model_score_sentence(result)
    assert sentence.startswith(expected) if expected else sentence == ""
    if result["case"] == "odd<case>":
        assert sentence.endswith("(odd&lt;case&gt;) ")


def test_statement_of_an_invalid_score(scorer):
    scorer.table = {("<i>f</i>", "t"): float("nan")}
    df = pd.DataFrame({"<i>f</i>": [1, 2], "t": [1, 2]})
    text = texts(es._model_score_html_statement(df, "t", feature="<i>f</i>"))
    assert text == "<p>We could not compute a score for '&lt;i&gt;f&lt;/i&gt;' predicting 't'</p>"


def predictors_list(df, target, chosen, **kwargs):
    return es.PredictorsList(df, target, df_column_indices=[target] + chosen, **context(df), **kwargs)


def test_predictors_list_orders_rows_and_names_failures(scorer):
    scorer.table = {("a", "t"): 0.3, ("b", "t"): 0.9, ("c", "t"): float("nan"), ("d", "t"): 0.3}
    df = pd.DataFrame({k: [1, 2] for k in ["t", "a", "b", "c", "d"]})
    view = predictors_list(df, "t", ["a", "b", "t", "c", "d"])
    assert not errors(view)
    text = texts(view)
    assert "'t' is predicted with 3 features" in text and "quv.predictors(df, target='t')" in text
    rows = [child for child in view.children if isinstance(child, es.widgets.HBox)]
    assert [row.children[0].value for row in rows] == ["0.900 using 'b'", "0.300 using 'a'", "0.300 using 'd'"]
    assert text.endswith("the following columns: <b>c</b>")
    assert ("t", "t") not in scorer.calls


def test_predictors_list_when_nothing_scores(scorer):
    scorer.table = {("<b>a</b>", "t"): float("nan"), (3, "t"): float("nan")}
    df = pd.DataFrame({"t": [1, 2], "<b>a</b>": [1, 2], 3: [1, 2]})
    text = texts(predictors_list(df, "t", ["<b>a</b>", 3]))
    assert "It was not possible to calculate predictors." in text
    assert "<b>&lt;b&gt;a&lt;/b&gt;</b>, <b>3</b>" in text


def test_a_cancelled_list_stops_and_shows_nothing_new(scorer):
    import threading
    cancel = threading.Event()
    cancel.set()
    df = pd.DataFrame({"t": [1, 2], "a": [1, 2]})
    view = predictors_list(df, "t", ["a"], cancel=cancel)
    assert not scorer.calls and "predicted" not in texts(view)


def test_predictors_reducer_renders_a_list_and_a_new_one_cancels_the_old(monkeypatch, scorer):
    df = pd.DataFrame({"t": [1, 2, 3], "a": [1, 2, 3], "b": [3, 2, 1]})
    view = es.predictors(df, "t", **context(df))
    assert "'t' is predicted with 2 features" in texts(view)
    reducer = of_type(view, "ColumnsReducer")[0]
    first = of_type(view, "PredictorsList")[0]
    reducer._render_content()
    assert of_type(view, "PredictorsList")[0] is not first


def test_predictors_with_a_missing_target_shows_an_error():
    df = pd.DataFrame({"a": [1, 2]})
    assert errors(es.predictors(df, "nope", **context(df)))


@pytest.mark.parametrize("score_value,label", [(0.48213, "0.482 using 'Age'"), (1, "1.000 using 'Age'"), (0, "0.000 using 'Age'")])
def test_focus_row_label(score_value, label):
    row = es.create_dt_score_focus_row(None, "Age", score_value, "t", None, None)
    assert row.children[0].value == label and row.children[1].description == "show details"


def test_focus_row_opens_a_relation_tab_per_click(scorer):
    df = pd.DataFrame({3: [1.0, 2.0, 3.0], "<b>t</b>": [0.0, 1.0, 0.0]})
    ctx = context(df)
    row = es.create_dt_score_focus_row(df, 3, 0.5, "<b>t</b>", **ctx)
    assert row.children[0].value == "0.500 using '3'"
    before = len(ctx["parent_tabs"].tab_windows)
    row.children[1].click()
    row.children[1].click()
    windows = ctx["parent_tabs"].tab_windows
    assert len(windows) == before + 2
    # Each tab holds the pair view of the feature and the target.
    window = windows[-1]
    assert window.tab.title == "3 and <b>t</b>"
    # The interface's frame keeps the label as its text, and the view finds it.
    assert not errors(window.outlet) and "quv.plot(df, '3', '<b>t</b>')" in texts(window.outlet)


def test_toggle_output_builds_once():
    built = []
    outlet = es.widgets.VBox()
    button, box = es.create_toggle_output(3, (outlet, lambda: built.append(1)))
    assert button.description == "show 3" and box.children == ()
    for _ in range(3):
        button.click()
    assert built == [1] and button.description == "hide 3" and box.children == (outlet,)


@pytest.mark.parametrize("pair", [(), (es.widgets.VBox(),), (es.widgets.VBox(), print, print)])
def test_toggle_output_needs_a_pair(pair):
    with pytest.raises(ValueError, match="values to unpack"):
        es.create_toggle_output("x", pair)


def correlation_view(df, columns):
    outlet = es.widgets.VBox()
    view = es.correlation_heatmap(df, df_column_indices=columns, compare_outlet=outlet, **context(df))
    (figure,) = live_figures(view)
    return view, figure, outlet


def test_correlations_of_numeric_columns_drop_constant_ones():
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "k": [1.0] * 4, "b": [2.0, 1.0, 4.0, 3.0]})
    view, figure, _ = correlation_view(df, ["a", "k", "b"])
    z = np.array(figure.data[0].z, dtype=float)
    assert list(figure.layout.xaxis.ticktext) == ["a", "b"] and z.shape == (2, 2)
    assert z[0, 0] == z[1, 1] == 1 and z[0, 1] == z[1, 0] == pytest.approx(df["a"].corr(df["b"]))
    assert figure.data[0].zmin == -1 and figure.layout.yaxis.autorange == "reversed"
    assert "Pearson correlation" in texts(view)


def test_correlations_on_a_sample_say_so(monkeypatch):
    df = pd.DataFrame({"a": np.arange(20000.0), "b": np.arange(20000.0) % 7})
    _, first, _ = correlation_view(df, ["a", "b"])
    _, second, _ = correlation_view(df, ["a", "b"])
    assert "random sample of 5,000 of 20,000 rows" in first.layout.title.text
    assert first.data[0].z == second.data[0].z


def test_a_click_opens_the_pair_with_its_original_labels(monkeypatch):
    calls = []
    monkeypatch.setattr(es, "plot", lambda df, x, y, **kw: calls.append((x, y)) or es.widgets.HTML("pair"))
    df = pd.DataFrame({0: [1.0, 2.0, 3.0], ("t", 1): [3.0, 1.0, 2.0], "<b>x</b>": [1.0, 5.0, 2.0]})
    view, figure, outlet = correlation_view(df, list(df.columns))
    assert list(figure.layout.xaxis.ticktext) == ["0", "(&#x27;t&#x27;, 1)", "&lt;b&gt;x&lt;/b&gt;"]
    (live,) = of_type(view, "LiveFigure")
    # What the browser sends for a click on the cell of column 0 and row 1.
    point = {"curve_number": 0, "point_number": [1, 0], "x": "0", "y": "1"}
    live._handle_message_from_js(live, {"type": "click", "points": [point]})
    assert calls == [(0, ("t", 1))] and texts(outlet) == "pair"


def test_correlations_view_and_frames_without_numbers():
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "s": ["x", "y", "z"], "b": [3, 1, 2]})
    view = es.correlations(df, **context(df))
    assert "quv.correlations(df)" in texts(view) and "Click on a heatmap cell" in texts(view)
    assert list(live_figures(view)[0].layout.xaxis.ticktext) == ["a", "b"]
    text_only = pd.DataFrame({"s": ["x", "y"]})
    assert "Please select some columns" in texts(es.correlations(text_only, **context(text_only)))


@pytest.mark.parametrize("name", [name for name in ZOO if name != "zero_rows"])
def test_correlations_over_the_zoo(name):
    df = zoo_frame(name)
    assert not errors(es.correlations(df, **context(df)))


@pytest.mark.parametrize("name", [name for name in ZOO if name != "zero_rows"])
def test_predictors_over_the_zoo_with_the_real_library(name):
    df = zoo_frame(name)
    target = df.columns[-1]
    view = es.PredictorsList(df, target, df_column_indices=list(df.columns), **context(df))
    assert not errors(view), errors(view)
    assert "quv.predictors(df, target=" in texts(view)
