"""Column classes, the pair dispatch, compare, plot, the special-column and datetime views, the chooser."""
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from fixture_zoo import HOSTILE_NAMES, ZOO, zoo_frame

from explore_support import errors, figures, of_type, texts
from pair_support import context, scorer  # noqa: F401 (the fixture)

pytestmark = pytest.mark.usefixtures("sync_calls")

letters = [chr(ord("a") + i) for i in range(25)]


@pytest.mark.parametrize(
    "series,exclude_numeric,expected",
    [
        (pd.Series([], dtype="float64"), False, "empty"),
        (pd.Series([np.nan] * 3), False, "only_nans"),
        (pd.Series(["x", None, "x"]), False, "constant"),
        (pd.Series([True, False]), False, "cat2"),
        (pd.Series([True, True]), False, "constant"),
        (pd.Series([0, 1, 0]), False, "numeric"),
        (pd.Series([0, 1, 0]), True, "cat2"),
        (pd.to_datetime(pd.Series(["2020-01-01", "2021-01-01"])), False, "datetime"),
        (pd.to_datetime(pd.Series(["2020-01-01", "2020-01-01"])), False, "constant"),
        (pd.Series(list("abc")), False, "cat10"),
        (pd.Series(letters[:20]), False, "cat10"),
        (pd.Series(letters[:21] + ["a"]), False, "cat300"),
        (pd.Series(letters), False, "id"),
        (pd.Series(letters[:24] + [None]), False, "cat300"),
        (pd.Series(letters[:10]), False, "cat10"),
        (pd.Series(["a", "b", None]), False, "cat2"),
        (pd.Series(np.arange(25) / 7), True, "id"),
        # Unused categories are not values: two used categories make a two-valued column.
        (pd.Series(pd.Categorical(["a", "b", "a"], categories=list("abcde"))), False, "cat2"),
        (pd.Series(pd.Categorical([None, None], categories=list("abc"))), False, "only_nans"),
        (pd.Series([pd.NA, pd.NA], dtype="Int64"), False, "only_nans"),
    ],
)
def test_semantic_column_classes(series, exclude_numeric, expected):
    assert es.semantic_column_class(series, exclude_numeric=exclude_numeric) == expected


def test_id_class_can_be_switched_off(monkeypatch):
    monkeypatch.setattr(es, "EXCLUDE_ID_TYPE", True)
    assert es.semantic_column_class(pd.Series(letters)) == "cat300"


@pytest.mark.parametrize(
    "a,b,forward,backward",
    [
        ("cat2", "numeric", "relation_cat2_to_numeric", "relation_numeric_to_cat2"),
        ("numeric", "empty", "relation_any_to_empty", "relation_empty_to_any"),
        ("constant", "id", "relation_constant_to_any", "relation_any_to_constant"),
        ("id", "id", "relation_id_to_any", "relation_any_to_id"),
        ("datetime", "constant", "relation_any_to_constant", "relation_constant_to_any"),
        ("datetime", "datetime", "relation_datetime_to_datetime", "relation_datetime_to_datetime"),
    ],
)
def test_dispatch_by_class_names(a, b, forward, backward):
    assert es.get_compare_functions(a, b) == (getattr(es, forward), getattr(es, backward))


def test_every_name_the_dispatch_can_build_exists():
    classes = ["id", "constant", "empty", "only_nans", "numeric", "cat2", "cat10", "cat300", "datetime"]
    for a in classes:
        for b in classes:
            es.get_compare_functions(a, b)
    for name in ["relation_id_to_id", "relation_constant_to_id"]:
        assert callable(getattr(es, name))


def test_dispatch_resolves_names_at_call_time(monkeypatch):
    marker = object()
    monkeypatch.setattr(es, "relation_numeric_to_cat2", marker)
    assert es.get_compare_functions("numeric", "cat2")[0] is marker


def record_builders(monkeypatch):
    seen = []
    for a in ["numeric", "cat2", "cat10", "cat300"]:
        for b in ["numeric", "cat2", "cat10", "cat300"]:
            name = f"_relation_{a}_to_{b}"
            monkeypatch.setattr(es, name, lambda df, x, y, _n=name, **kw: seen.append((_n, x, y, sorted(kw))) or es.widgets.HTML(_n))
    return seen


def test_compare_shows_both_directions_and_both_summaries(monkeypatch, scorer):
    seen = record_builders(monkeypatch)
    df = pd.DataFrame({"age": [20.5, 30.0, 41.0, 52.0], "sex": ["m", "f", "m", "f"]})
    view = es.compare(df, "age", "sex", **context(df))
    assert not errors(view)
    tab = of_type(view, "Tab")[0]
    assert list(tab.titles) == ["A predicts B", "B predicts A", "age", "sex"]
    assert seen == [("_relation_numeric_to_cat2", "age", "sex", ["frame_keeper", "parent_tabs"])]
    tab.selected_index = 1
    assert seen[-1][:3] == ("_relation_cat2_to_numeric", "sex", "age")
    # The score sentence above the plots: how the first column predicts the second.
    assert scorer.calls == [("age", "sex"), ("sex", "age")]
    assert "age predicts sex with 0.500" in texts(view)


@pytest.mark.parametrize(
    "df,x,y,expected",
    [
        (pd.DataFrame({"c": [1, 1, 1], "v": [1, 2, 3]}), "c", "v", "only has a single, constant value:<br>1<br>"),
        (pd.DataFrame({"v": [1.0, 2.0, 3.0], "e": [np.nan] * 3}), "v", "e", "'e' only contains missing values."),
        (pd.DataFrame({"v": [1.0, 2.0], "<b>x</b>": [None, None]}), "v", "<b>x</b>", "'&lt;b&gt;x&lt;/b&gt;' only contains"),
    ],
)
def test_special_columns_show_their_notice_in_both_directions(df, x, y, expected):
    view = es.compare(df, x, y, **context(df))
    tab = of_type(view, "Tab")[0]
    tab.selected_index = 1
    shown = [texts(child) for child in tab.children[:2]]
    assert all(expected in text for text in shown), shown
    assert "<b>x</b>" not in "".join(shown)


def test_id_view_puts_the_id_column_first_and_both_orders_agree():
    df = pd.DataFrame({"x": range(30), "a": [1] * 15 + [2] * 15, "y": range(30), "b": [f"id{i}" for i in range(30)]})
    for view in [es._relation_id_to_any(df, "b", "a"), es._relation_any_to_id(df, "a", "b")]:
        assert not errors(view)
        assert "<b>b</b> is an ID column" in texts(view)
        (grid,) = of_type(view, "DataGrid")
        assert list(grid.df.columns) == ["b", "a", "x", "y"] and len(grid.df) == 30
    assert list(df.columns) == ["x", "a", "y", "b"]


def test_constant_view_skips_missing_values_and_escapes():
    df = pd.DataFrame({"k": [None, "<i>v</i>", "<i>v</i>"]})
    text = texts(es._relation_constant_to_any(df, "k", "anything"))
    assert "&lt;i&gt;v&lt;/i&gt;" in text and "<i>" not in text


def test_compare_errors_and_same_column():
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    missing = texts(es.compare(df, "a", "nope", **context(df)))
    assert "Error when trying to show the Bivariate Plot:" in missing and "nope" in missing
    assert "'x'" in texts(es.compare(df, "x", "nope", **context(df)))
    same = es.compare(df, "a", "a", **context(df))
    assert not of_type(same, "ClipboardButton") or "A predicts B" not in texts(same)


def test_compare_of_a_repeated_name_says_so():
    df = zoo_frame("duplicate_names")
    assert "belongs to more than one column" in texts(es.compare(df, "b", "a", **context(df)))


def test_compare_hint_writes_labels_as_literals(scorer):
    df = pd.DataFrame({3: [1.0, 2.0, 3.0], 5: [2.0, 1.0, 0.5]})
    view = es.compare(df, 3, 5, **context(df))
    assert "quv.plot(df, 3, 5)" in texts(view)
    assert list(of_type(view, "Tab")[0].titles)[2:] == ["3", "5"]


def test_directional_and_not_numeric(monkeypatch, scorer):
    seen = record_builders(monkeypatch)
    df = pd.DataFrame({"f": [0, 1, 0, 1], "n": [0.5, 1.5, 2.5, 3.5]})
    view = es.compare(df, "f", "n", directional=True, **context(df))
    assert not of_type(view, "Tab") and seen[-1][:3] == ("_relation_numeric_to_numeric", "f", "n")
    es.compare(df, "f", "n", x_not_numeric=True, **context(df))
    assert seen[-1][:3] == ("_relation_cat2_to_numeric", "f", "n")


@pytest.mark.parametrize(
    "second",
    [np.arange(200) % 3 * 1.0, np.where(np.arange(200) % 2, "m", "f"), [f"id{i % 90}" for i in range(200)]],
    ids=["numbers", "two classes", "many values"],
)
def test_pair_views_get_every_row_of_a_long_frame(monkeypatch, scorer, second):
    monkeypatch.setattr(es, "get_option", lambda key: {"plotly.row_limit": 50, "global.random_seed": 1}[key])
    rows = []
    for a in ["numeric", "cat2", "cat10", "cat300"]:
        for b in ["numeric", "cat2", "cat10", "cat300"]:
            monkeypatch.setattr(es, f"_relation_{a}_to_{b}", lambda df, x, y, **kw: rows.append(len(df)) or es.widgets.HTML(""))
    df = pd.DataFrame({"a": np.arange(200) * 1.5, "b": second})
    view = es.compare(df, "a", "b", directional=True, **context(df))
    assert "randomly sampled" not in texts(view) and rows == [200]


@pytest.mark.parametrize("second", [np.where(np.arange(200) % 2, "m", "f"), np.arange(200) % 5],
                         ids=["two classes", "five classes"])
def test_histograms_of_a_long_frame_draw_a_sample_and_say_so_while_counts_take_every_row(monkeypatch, second):
    monkeypatch.setattr(es, "get_option", lambda key: {"plotly.row_limit": 50, "global.random_seed": 1}[key])
    df = pd.DataFrame({"n": np.arange(200) * 1.5, "c": second})
    views = [es.stacked_histogram(df, "n", "c"), es.numeric_to_cat2_kxplot(df, "n", "c"), es.boxplot(df, "c", "n")]
    if len(set(second)) == 2:
        views.append(es.cat2_to_numeric_kxplot(df, "c", "n"))
    for view in views:
        (figure,) = figures(view)
        drawn = [trace for trace in figure.data if trace.type in ("histogram", "box")]
        # Stacked histograms are counted over every row and drawn as bars:
        # only charts that draw values say they come from a sample.
        if drawn:
            assert "random sample of 50 of 200 rows" in figure.layout.title.text
        for trace in figure.data:
            if trace.type in ("histogram", "box"):
                assert len(trace.x if trace.x is not None else trace.y) <= 50
        bars = [trace for trace in figure.data if trace.type == "bar"]
        if drawn:  # the count bars beside a sampled chart take every row
            assert all(sum(int(count) for count in (trace.x if trace.orientation == "h" else trace.y)) == 200
                       for trace in bars)
        else:  # the stacked classes' bars add up to every row
            assert sum(int(count) for trace in bars for count in trace.y) == 200


@pytest.mark.parametrize(
    "args,expected",
    [((), "overview"), (("a",), "summary:a"), ((None, "a"), "summary:a"), (("a", "b"), "compare:a:b"),
     ((0, 1), "compare:0:1"), (("", None), "summary:")],
)
def test_plot_decides_on_none_not_truth(monkeypatch, args, expected):
    monkeypatch.setattr(es, "overview", lambda df, **kw: es.widgets.HTML("overview"))
    monkeypatch.setattr(es, "_column_summary", lambda df, c, **kw: es.widgets.HTML(f"summary:{c}"))
    monkeypatch.setattr(es, "compare", lambda df, x, y, **kw: es.widgets.HTML(f"compare:{x}:{y}"))
    df = pd.DataFrame({"a": [1], "b": [2], 0: [3], 1: [4], "": [5]})
    assert texts(es.plot(df, *args, **context(df))) == expected


@pytest.mark.parametrize(
    "name,args",
    [("plot", ("a", "b")), ("correlations", ()), ("predictors", ("a",)), ("bivariate_plot", ()), ("patterns", ())],
)
def test_user_calls_open_a_tab_named_after_the_function(scorer, name, args):
    import quivera as quv

    df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": ["x", "y", "x"]})
    section = getattr(quv, name)(df, *args)
    assert type(section).__name__ == "TabSection"
    assert [window.tab.title for window in section.tab_windows] == [name]
    assert not errors(section)


@pytest.mark.parametrize(
    "df,x,y,titles",
    [
        (pd.DataFrame({"n": [1.0, 2.0], "d": pd.to_datetime(["2020-01-01", "2020-02-01"])}), "n", "d",
         ["Over time", "d", "n"]),
        (pd.DataFrame({"d": pd.to_datetime(["2020-01-01", "2020-02-01"]), "c": ["a", "b"]}), "d", "c",
         ["Over time", "d", "c"]),
        (pd.DataFrame({1: pd.to_datetime(["2020-01-01", "2020-02-01"]), 2: pd.to_datetime(["2021-01-01", "2020-02-01"])}),
         1, 2, ["A predicts B", "B predicts A", "1", "2"]),
    ],
)
def test_datetime_pairs_get_the_view_over_time(df, x, y, titles):
    view = es.compare(df, x, y, **context(df))
    assert not errors(view)
    assert list(of_type(view, "Tab")[0].titles) == titles
    assert "is not available yet" not in texts(view)


def test_datetime_with_constant_shows_the_constant_notice():
    df = pd.DataFrame({"k": [7, 7], "d": pd.to_datetime(["2020-01-01", "2020-02-01"])})
    view = es.compare(df, "k", "d", **context(df))
    assert "only has a single, constant value" in texts(view)


@pytest.mark.parametrize(
    "member,args,expected",
    [
        ("relation_numeric_to_datetime", ("n", "d"), "ID column"),
        ("relation_cat2_to_datetime", ("n", "d"), "So far, we don't provide a visualization of 'n' and 'd'"),
        ("relation_id_to_id", ("d", "n"), "<b>n</b> is an ID column"),
        ("relation_constant_to_id", ("d", "n"), "column 'n' only has a single"),
        ("relation_any_to_empty", ("n", "e"), "column 'e' is empty"),
    ],
)
def test_relation_members_forward_as_named(member, args, expected):
    df = pd.DataFrame({"n": [1.0] * 3, "d": pd.to_datetime(["2020-01-01", "2020-02-01", "2020-03-01"]), "e": [None] * 3})
    assert expected in texts(getattr(es, member)(df, *args))


def test_score_member_fills_a_given_outlet(monkeypatch, scorer):
    seen = record_builders(monkeypatch)
    df = pd.DataFrame({"a": [1.0, 2.0], "b": [2.0, 1.0]})
    outlet = es.widgets.VBox()
    component = es.relation_numeric_to_numeric(df, "a", "b", outlet=outlet, frame_keeper=None, parent_tabs=None)
    assert component.children == (outlet,) and len(outlet.children) == 2
    assert seen == [("_relation_numeric_to_numeric", "a", "b", ["frame_keeper", "parent_tabs"])]


@pytest.mark.parametrize(
    "columns,col_a,col_b,shown,hint",
    [
        (["a", "b", "c"], None, None, ("a", "b"), "quv.bivariate_plot(df)"),
        (["a", "b", "c"], "b", None, ("b", "a"), "quv.bivariate_plot(df, 'b')"),
        (["a", "b", "c"], None, "a", ("b", "a"), "quv.bivariate_plot(df, col_b='a')"),
        ([3, 4], 3, None, (3, 4), "quv.bivariate_plot(df, 3)"),
        (["a", "b"], "a", "a", ("a", "a"), "quv.bivariate_plot(df, 'a', 'a')"),
    ],
)
def test_chooser_defaults_and_hint(monkeypatch, columns, col_a, col_b, shown, hint):
    calls = []
    monkeypatch.setattr(es, "compare", lambda df, x, y, **kw: calls.append((x, y)) or es.widgets.HTML("pair"))
    df = pd.DataFrame({c: [1, 2] for c in columns})
    view = es.bivariate_plot(df, col_a, col_b, **context(df))
    dropdowns = of_type(view, "Singleselect")
    assert (dropdowns[0].value, dropdowns[1].value) == shown and calls == [shown]
    assert hint in texts(view)
    # A change of either dropdown rebuilds the pair from both.
    other = columns[0] if shown[1] != columns[0] else columns[-1]
    dropdowns[1].value = other
    assert calls[-1] == (shown[0], other) and len(calls) == 2


def test_chooser_of_a_one_column_frame_shows_the_error():
    df = pd.DataFrame({"a": [1, 2]})
    assert errors(es.bivariate_plot(df, **context(df)))


@pytest.mark.parametrize("name", [name for name in ZOO if name not in ("zero_rows", "duplicate_names")])
def test_every_pair_of_the_zoo_opens(monkeypatch, scorer, name):
    df = zoo_frame(name)
    labels = list(df.columns)
    for x in labels:
        for y in labels:
            if x is y:
                continue
            view = es.compare(df, x, y, **context(df))
            tab = of_type(view, "Tab")[0]
            for index in range(len(tab.children)):
                tab.selected_index = index
            assert not errors(view), (x, y, errors(view))
