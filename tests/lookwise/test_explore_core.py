"""The analysis suite's core: wrappers, call hints, lazy collections, predicates, the abortable calculation."""
import multiprocessing
import threading

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import quivera.helper
import quivera.lookwise.base as base
import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from fixture_zoo import HOSTILE_NAMES, zoo_frame

import abortable_calculations as calc
from embeddable_support import wait_until


@pytest.fixture
def logged(monkeypatch):
    entries = []

    def log_action(category, view, action, **properties):
        entries.append((category, view, action, properties))

    monkeypatch.setattr(quivera.helper, "log_action", log_action)
    monkeypatch.setattr(es, "log_action", log_action)
    return entries


def keeper_named(name, df=None):
    df = pd.DataFrame({"a": [1, 2]}) if df is None else df
    return FrameKeeper(df, symbols={name: df})


def test_module_constants():
    assert (es.SAMPLE_FOR_SCORES, es.SHOW_FUNCTION_HINTS, es.SHOW_SUBSET_ON_VALUE_COUNTS) == (5000, True, False)
    assert (es.KXRANK_ERROR_SCORE, es.EXCLUDE_ID_TYPE) == (0, False)
    for scale, first, last in [
        (es.CORRELATION_HEATMAP_COLORSCALE, "rgb(151, 20, 38)", "rgb(5, 48, 97)"),
        (es.PATTERNS_HEATMAP_COLORSCALE, "rgb(255, 255, 255)", "rgb(151, 20, 38)"),
    ]:
        assert len(scale) == 20 and scale[0] == [0, first] and scale[-1] == [1, last]
        assert type(scale[0][0]) is int and scale[1][0] == 0.0526315789473684
    assert es.get_loading_widget is base.get_loading_widget


def test_the_suite_binds_the_charts_the_grid_and_the_table_widget_of_their_modules():
    import quivera.grid
    import quivera.lookwise.live_histogram as live_histogram
    import quivera.lookwise.time_chart as time_chart

    assert es.LiveHistogram is live_histogram.LiveHistogram
    assert (es.UnivariateTimeChart, es.BivariateTimeChart) == (time_chart.UnivariateTimeChart, time_chart.BivariateTimeChart)
    assert es.qgrid is quivera.grid and es.return_styled_df_as_widget is quivera.helper.return_styled_df_as_widget
    table = quivera.helper.return_styled_df_as_widget(pd.DataFrame({"a": [1]}).style)
    assert isinstance(table, widgets.HTML) and "<table" in table.value


def test_high_level_function_logs_under_the_function_name_and_passes_errors(logged):
    def boom(x):
        raise ValueError(x)

    wrapped = es.high_level_function(boom)
    assert wrapped.__name__ == "boom"
    with pytest.raises(ValueError):
        wrapped(1)
    assert logged == [("viz", "boom", "called lookwise function", {})]
    assert es.vadezud.__name__ == "vadezud" and es.columns.__name__ == "columns"


@pytest.mark.parametrize(
    "function,arguments,keywords,hint",
    [
        ("vadezud", [], {}, "quv.vadezud(sales)"),
        ("plot", ["age"], {}, "quv.plot(sales, 'age')"),
        ("plot", ["age"], {"target": "survived"}, "quv.plot(sales, 'age', target='survived')"),
        ("plot", ["O'Brien"], {}, "quv.plot(sales, \"O'Brien\")"),
        ("plot", ["DF_OLD"], {}, "quv.plot(sales, 'DF_OLD')"),
        ("plot", [3], {}, "quv.plot(sales, 3)"),
    ],
)
def test_call_hints_are_code_that_runs(logged, function, arguments, keywords, hint):
    button = es.get_function_hint(es._call_hint(function, arguments, keywords), frame_keeper=keeper_named("sales"), parent_tabs=None)
    assert button.description == hint and button.copy_string == hint
    assert "quivera-button-function-hint" in button._dom_classes
    button.click()
    assert logged[-1] == ("viz", "function_hint", "copied function hint", {"function_hint": hint})


def test_hints_can_be_switched_off(monkeypatch):
    monkeypatch.setattr(es, "SHOW_FUNCTION_HINTS", False)
    assert es.get_function_hint("quv.vadezud(DF_OLD)", frame_keeper=None) is None


def test_helpers_of_the_wrappers():
    df = pd.DataFrame({"a": [1]})
    assert es.extract_single_df_argument(1, df, 2, k=3) == [df, [1, 2], {"k": 3}]
    for args in [(), (1, 2)]:
        with pytest.raises(Exception, match="No data frame passed to function"):
            es.extract_single_df_argument(*args)
    with pytest.raises(Exception, match="more than one dataframe"):
        es.extract_single_df_argument(df, df)
    assert es.catch_any_errors(lambda: 1 / 0)() is None
    assert es._link(5, 3) == "<a href='5' target='_blank' class='quivera-link'>3</a>"


class Pages:
    def __init__(self, count, fail_first=()):
        self.calls = [0] * count
        self.fail_first = set(fail_first)
        self.titles_when_built = []

    def entries(self):
        return [{"title": f"page {i} ", "content": (widgets.VBox(), self.callback(i))} for i in range(len(self.calls))]

    def callback(self, i):
        def build():
            self.calls[i] += 1
            if i in self.fail_first and self.calls[i] == 1:
                raise RuntimeError("first build fails")

        return build


def test_lazy_tabs_build_each_page_once_on_first_selection():
    pages = Pages(3)
    tab = es.lazy_tabs(pages.entries(), frame_keeper=None)
    assert pages.calls == [1, 0, 0] and tab.selected_index == 0
    assert list(tab.titles) == ["page 0 ", "page 1 ", "page 2 "]
    for index in (2, 0, 2, 1):
        tab.selected_index = index
    assert pages.calls == [1, 1, 1]


@pytest.mark.parametrize("make", [lambda e: es.lazy_accordion(e), lambda e: es.lazy_tabs(e, render_first_content=False)])
def test_lazy_collections_that_wait_for_a_selection(make):
    pages = Pages(3)
    collection = make(pages.entries())
    assert pages.calls == [0, 0, 0] and collection.selected_index is None
    collection.selected_index = 1
    assert pages.calls == [0, 1, 0]


def test_a_failing_page_is_built_again_and_empty_tabs_select_nothing():
    pages = Pages(2, fail_first={1})
    tab = es.lazy_tabs(pages.entries())
    with pytest.raises(RuntimeError):
        tab.selected_index = 1
    tab.selected_index = 0
    tab.selected_index = 1
    assert pages.calls == [1, 2]
    assert es.lazy_tabs([]).selected_index is None
    with pytest.raises(TypeError):
        es.lazy_accordion([], render_first_content=True)


def test_small_collection_helpers():
    a, b = widgets.HTML("a"), widgets.HTML("b")
    assert es.vstack_embeddables(a, b).children == (a, b)
    tab = es.tabs([{"title": "A", "content": a}, {"title": "B", "content": b}])
    assert tab.children == (a, b) and list(tab.titles) == ["A", "B"]
    assert es.get_background_loading_widget().value == (
        "<div class='quivera-load-spinner'></div> Loading ...<br>You can continue coding in other notebook cells"
    )


def test_datetime_column_predicates():
    df = pd.DataFrame(
        {
            "naive_us": pd.Series(pd.date_range("2020", periods=2)).astype("datetime64[us]"),
            "tz": pd.Series(pd.date_range("2020", periods=2, tz="UTC")),
            "delta": pd.to_timedelta(["1D", "2D"]),
            "cat_dates": pd.Categorical(pd.date_range("2020", periods=2)),
        }
    )
    assert es.number_of_datetime_columns(df) == 2 and es.has_any_datetime_columns(df)
    assert es.get_datetime_column_names(df) == ["naive_us"]
    empty = pd.DataFrame()
    assert (es.number_of_datetime_columns(empty), es.has_any_datetime_columns(empty), es.get_datetime_column_names(empty)) == (0, False, [])


@pytest.mark.parametrize(
    "series,has_missing,has_valid",
    [
        (pd.Series([], dtype="float64"), False, False),
        (pd.Series([np.nan, None]), True, False),
        (pd.Series([1, None], dtype="Int64"), True, True),
        (pd.Series([pd.NaT, pd.Timestamp("2020")]), True, True),
        (pd.Series(["a"], dtype="str"), False, True),
    ],
)
def test_missing_value_predicates(series, has_missing, has_valid):
    assert bool(es.has_missing_values(series)) is has_missing
    assert es.has_no_missing_values(series) is (not has_missing)
    assert bool(es.series_has_valid_values(series)) is has_valid


def test_missing_value_predicates_select_columns_by_label():
    df = zoo_frame("integer_labels")
    assert bool(es.has_missing_values(df, 1)) and not bool(es.has_missing_values(df, 0))
    assert es.features_list_to_string(["a", "b"]) == "<b>a</b>, <b>b</b>"
    assert es.features_list_to_string([], sep=";") == "<b></b>"


def test_sampling_for_scores_starts_above_the_limit():
    df = pd.DataFrame({"a": range(5001)})
    same = df.iloc[:5000]
    assert es.maybe_sample_for_scores(same) is same
    first, second = es.maybe_sample_for_scores(df, frame_keeper=None), es.maybe_sample_for_scores(df)
    assert len(first) == 5000 and first.index.equals(second.index) and first.index.is_unique


# --- the abortable calculation -----------------------------------------------


def started(outlet):
    return [type(child).__name__ for child in outlet.children]


@pytest.fixture(autouse=True)
def no_process_outlives_the_test():
    """A process left running holds the test session's pipes open (the browser driver then never ends)."""
    before = set(multiprocessing.active_children())
    yield
    wait_until(lambda: not (set(multiprocessing.active_children()) - before), timeout=30)


@pytest.fixture(params=["fork", "spawn"])
def start_method(request, monkeypatch):
    context = multiprocessing.get_context(request.param)
    for name in ("Process", "Value", "Manager"):
        monkeypatch.setattr(es, name, getattr(context, name))
    return request.param


def test_a_run_that_ends_reports_its_results_once(start_method):
    results = []
    outlet = es.create_abortable(5, calc.count_to, 5, lambda out, shared: results.append(dict(shared)))
    assert started(outlet) == ["FloatProgress", "Button", "HTML"]
    assert outlet.children[1].description == "Cancel calculation"
    wait_until(lambda: results, timeout=30)
    assert results == [{"last": 5}]
    monitors = [t for t in threading.enumerate() if t.name == "daemon"]
    assert all(t.daemon for t in monitors)
    outlet.close()  # ends the manager: no process outlives the test


def test_cancel_then_restart_reports_only_the_new_run():
    results = []
    outlet = es.create_abortable(100, calc.run_forever, None, lambda out, shared: results.append("done"))
    wait_until(lambda: outlet.children[0].value == 0.25)
    outlet.children[1].click()
    assert [child.description for child in outlet.children] == ["Restart calculation"]
    state = outlet._abortable_state
    wait_until(lambda: not state.process.is_alive())
    restart = outlet.children[0]
    restart.click()
    assert started(outlet) == ["FloatProgress", "Button", "HTML"] and state.generation == 2
    outlet.children[1].click()
    wait_until(lambda: not state.process.is_alive())
    assert results == []
    outlet.close()


def test_a_failing_calculation_still_ends_the_run():
    results = []
    outlet = es.create_abortable(1, calc.fail_early, None, lambda out, shared: results.append(dict(shared)))
    wait_until(lambda: results, timeout=30)
    assert results == [{"before": True}]
    outlet.close()


def test_closing_the_widget_ends_the_calculation_and_its_manager():
    before = set(multiprocessing.active_children())
    outlet = es.create_abortable(100, calc.run_forever, None, lambda out, shared: None)
    state = outlet._abortable_state
    started_children = set(multiprocessing.active_children()) - before
    assert len(started_children) == 2  # the manager and the calculation
    outlet.close()
    wait_until(lambda: not (set(multiprocessing.active_children()) - before), timeout=30)
    assert not state.process.is_alive()
