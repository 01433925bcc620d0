"""Drilldown tables, the numeric drilldown, the dropdown comparison and the sorted table previews."""
import html
import re
import threading
import warnings

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from quivera.grid import DataGrid
from fixture_zoo import ZOO, column_kinds, zoo_frame

from embeddable_support import wait_until
from explore_support import errors, of_type, walk

pytestmark = pytest.mark.usefixtures("sync_calls")


def grid_of(component):
    return [w for w in walk(component) if isinstance(w, DataGrid)][0]


def select(grid, rows, sort=None):
    if sort is not None:
        grid._handle_grid_message(grid, {"type": "grid_page", "request": 1, "begin": 0, "end": 50, "sort": sort}, [])
    grid._handle_grid_message(grid, {"type": "grid_selection", "rows": rows}, [])


def header_code(component):
    """The subset code shown under the heading, unescaped, or None."""
    for item in of_type(component, "HTML"):
        if item.value.startswith("<h3>Selected subset:</h3>"):
            found = re.search(r"<code>(.*)</code>", item.value, re.S)
            return html.unescape(found.group(1)) if found else ""
    return None


def shown_subset(component):
    """The frame of the subset's raw data grid."""
    tab = of_type(component, "Tab")[-1]
    index = list(tab.titles).index("Raw data view")
    tab.selected_index = index
    return grid_of(tab.children[index]).df


SMALL = pd.DataFrame({"g": ["a", "a", "a", "b", None], "y": ["x", "x", None, "z", "w"], "n": [1, 2, 3, 4, 5]})


def test_uniques_table_rows_and_columns():
    component = es.cat_to_cat_uniques_table(SMALL, "g", "y")
    table = grid_of(component).df
    assert list(table.columns) == ["g", "Unique values of y", "Subset row count"]
    assert table.values.tolist() == [["a", 1, 3], ["b", 1, 1]]
    assert list(table.index) == [0, 1]
    assert "see the distribution of y in the selected subset." in of_type(component, "HTML")[-1].value


def test_selecting_rows_shows_the_code_and_the_subset():
    component = es.cat_to_cat_uniques_table(SMALL, "g", "y")
    grid = grid_of(component)
    select(grid, [1, 0])
    assert header_code(component) == "df[df['g'].isin(['b', 'a'])]"
    tab = of_type(component, "Tab")[-1]
    assert list(tab.titles) == ["Subset y", "Raw data view"]
    subset = shown_subset(component)
    assert len(subset) == 4 and list(subset.columns[:2]) == ["g", "y"]
    # Deselecting keeps what is shown.
    select(grid, [])
    assert header_code(component) == "df[df['g'].isin(['b', 'a'])]"


def test_selection_follows_the_grids_sort_order():
    component = es.cat_to_any_drilldown_table(SMALL, "g", "y")
    grid = grid_of(component)
    # Rows are by count, largest first; sorted by the value, descending, b comes first.
    select(grid, [0], sort=[{"id": 1, "descending": True}])
    assert header_code(component) == "df[df['g'].isin(['b'])]"


@pytest.mark.parametrize(
    "values",
    [
        [1, 2, 2, 3],
        [1.5, 2.5, 2.5, np.nan],
        ["O'Brien", 'say "hi"', 'say "hi"', "<b>"],
        list(pd.to_datetime(["2020-01-01", "2021-06-30", "2021-06-30", None])),
        list(pd.interval_range(0, 3)) + [pd.Interval(1, 2)],
        [True, False, False, True],
    ],
    ids=["int", "float", "str", "datetime", "interval", "bool"],
)
def test_subset_code_selects_what_was_clicked(values):
    df = pd.DataFrame({"g": values, "other": range(len(values))})
    component = es.cat_to_cat_uniques_table(df, "g", "other")
    select(grid_of(component), [0, 1])
    code = header_code(component)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        selected = eval(code, {"df": df, "pd": pd, "np": np})
    pd.testing.assert_frame_equal(selected, shown_subset(component)[list(df.columns)])
    assert len(selected) >= 2


def test_the_code_of_a_hostile_column_name_runs():
    for name in ["x'] ; import os ; #", "<b>bold</b>", 0]:
        df = pd.DataFrame({name: ["<i>a</i>", "b"], "y": [1, 2]})
        component = es.cat_to_cat_uniques_table(df, name, "y")
        select(grid_of(component), [0])
        assert "<i>" not in "".join(w.value for w in of_type(component, "HTML"))
        assert len(eval(header_code(component), {"df": df})) == 1


def test_without_the_code_only_the_heading_shows():
    component = es.cat_to_cat_uniques_table(SMALL, "g", "y", show_df_subset_string=False)
    select(grid_of(component), [0])
    assert header_code(component) == ""


def test_statistics_table_for_a_numeric_second_column():
    df = pd.DataFrame({"g": ["a", "b", "b"], "y": [1, 2, 4]})
    table = grid_of(es.cat_to_any_drilldown_table(df, "g", "y", y_is_numeric=True)).df
    assert list(table.columns) == ["g", "Subset row count", "Variance of y", "Mean of y", "Min of y", "Max of y"]
    assert list(table.index) == [1, 0]
    assert table.iloc[0].tolist() == ["b", 2, 2.0, 3.0, 2, 4]
    assert np.isnan(table.iloc[1]["Variance of y"])
    other = grid_of(es.cat_to_any_drilldown_table(df, "g", "y")).df
    assert list(other.columns) == ["g", "Subset row count", "Nunique of y"]
    assert other.values.tolist() == [["b", 2, 2], ["a", 1, 1]]


def test_statistics_table_selection_tabs():
    component = es.cat_to_any_drilldown_table(SMALL, "g", "n", y_is_numeric=True)
    select(grid_of(component), [0])
    tab = of_type(component, "Tab")[-1]
    assert list(tab.titles) == ["Raw data view", "Subset n", "Subset overview"]
    for index in (1, 2):
        tab.selected_index = index
        assert not errors(tab.children[index]), errors(tab.children[index])


@pytest.mark.parametrize("name", list(ZOO))
def test_drilldown_tables_over_the_zoo(name):
    df = zoo_frame(name)
    columns = list(df.columns)
    for table in (es.cat_to_cat_uniques_table, es.cat_to_any_drilldown_table):
        component = table(df, columns[0], columns[-1])
        grids = [w for w in walk(component) if isinstance(w, DataGrid)]
        if name == "duplicate_names":  # the label names two columns
            assert errors(component) and not grids
            continue
        assert grids and not errors(component), (name, table, errors(component))
        if grids and len(grids[0].df):
            select(grids[0], [0])
            assert header_code(component)


def test_every_zoo_kind_groups_and_selects():
    df = zoo_frame("kinds")
    for kind in column_kinds():
        if kind == "object_mixed":
            continue
        component = es.cat_to_cat_uniques_table(df, kind, "int")
        assert not errors(component), (kind, errors(component))
        select(grid_of(component), [0])
        subset = eval(header_code(component), {"df": df, "pd": pd, "np": np})
        assert len(subset) == 1, kind


# --- numeric drilldown ---------------------------------------------------------------------


def test_numeric_drilldown_bins_and_rebuilds():
    df = pd.DataFrame({"n": [0.0, 1.0, 2.0, 10.0, np.nan], "c": ["a", "b", "a", "c", "d"]})
    component = es.numeric_to_cat_drilldown(df, "n", "c")
    slider = of_type(component, "IntSlider")[0]
    assert (slider.value, slider.min, slider.max) == (10, 2, 100)
    assert slider._view_name == "QuvIntSliderView"  # the view that names its handle for screen readers
    table = grid_of(component).df
    assert list(table.columns) == ["binned n", "Unique values of c", "Subset row count"]
    assert table["Subset row count"].sum() == 4
    slider.value = 2
    table = grid_of(component).df
    assert len(table) == 2 and table["Subset row count"].tolist() == [3, 1]
    assert all(interval.closed == "left" for interval in table["binned n"])
    assert "binned n" not in df.columns
    select(grid_of(component), [0])
    assert header_code(component) == ""
    assert len(shown_subset(component)) == 3


def run_in_background(monkeypatch):
    import quivera._runtime_flags as runtime_flags

    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)


def rows_held(monkeypatch, values):
    """Holds the background search for the rows of `values` (pandas' isin)
    until the returned event is set, so the loading notice can be seen and
    a newer request always overtakes it."""
    release, real_isin = threading.Event(), pd.Series.isin

    def isin(series, wanted):
        if list(wanted) == values:
            assert release.wait(20)
        return real_isin(series, wanted)

    monkeypatch.setattr(pd.Series, "isin", isin)
    return release


def test_numeric_drilldown_a_newer_value_wins(monkeypatch):
    df = pd.DataFrame({"n": np.arange(100.0), "c": ["a", "b"] * 50})
    component = es.numeric_to_cat_drilldown(df, "n", "c")
    run_in_background(monkeypatch)
    # The older rebuild bins only once the newer value is set, so the notice
    # is seen before any table and the older one is always overtaken.
    real_cut, newer_set = pd.cut, threading.Event()

    def cut(values, bins, **kwargs):
        if bins == 3:
            assert newer_set.wait(20)
        return real_cut(values, bins, **kwargs)

    monkeypatch.setattr(pd, "cut", cut)
    slider = of_type(component, "IntSlider")[0]
    slider.value = 3
    assert "Loading" in component.children[1].children[0].value
    slider.value = 5
    newer_set.set()
    wait_until(lambda: [w for w in walk(component.children[1]) if isinstance(w, DataGrid)])
    assert len(grid_of(component).df) == 5


def test_overlapping_rebuilds_each_bin_their_own_rows(monkeypatch):
    # The older rebuild bins while the newer one builds its table: the newer
    # table must still hold only its own bins.
    import threading

    df = pd.DataFrame({"n": np.arange(100.0), "c": ["a", "b"] * 50})
    component = es.numeric_to_cat_drilldown(df, "n", "c")
    real_cut, real_table = pd.cut, es.cat_to_cat_uniques_table
    older_cutting, newer_tabling, older_tabling = threading.Event(), threading.Event(), threading.Event()
    older_thread = []

    def cut(values, bins, **kwargs):
        if bins == 3:
            older_thread.append(threading.current_thread())
            older_cutting.set()
            assert newer_tabling.wait(20)  # the newer rebuild has binned and builds its table
        return real_cut(values, bins, **kwargs)

    def table(*args, **kwargs):
        if threading.current_thread() in older_thread:
            older_tabling.set()
        else:
            newer_tabling.set()
            assert older_tabling.wait(20)  # the older rebuild has binned meanwhile
        return real_table(*args, **kwargs)

    monkeypatch.setattr(pd, "cut", cut)
    monkeypatch.setattr(es, "cat_to_cat_uniques_table", table)
    run_in_background(monkeypatch)
    slider = of_type(component, "IntSlider")[0]
    slider.value = 3
    assert older_cutting.wait(20)
    slider.value = 5
    wait_until(lambda: [w for w in walk(component.children[1]) if isinstance(w, DataGrid)], timeout=20)
    older_thread[0].join(20)  # the older rebuild has finished too, and published nothing
    assert not older_thread[0].is_alive()
    table = grid_of(component).df
    assert len(table) == 5 and table["Subset row count"].tolist() == [20] * 5
    assert "binned n" not in df.columns


def test_selection_is_built_in_the_background_and_the_latest_wins(monkeypatch):
    component = es.cat_to_cat_uniques_table(SMALL, "g", "y")
    run_in_background(monkeypatch)
    grid = grid_of(component)
    older = rows_held(monkeypatch, ["a"])
    select(grid, [0])
    assert "Loading" in component.children[1].children[0].value
    select(grid, [1])
    older.set()
    wait_until(lambda: header_code(component) is not None)
    assert header_code(component) == "df[df['g'].isin(['b'])]"


def test_a_failing_selection_keeps_what_was_shown(monkeypatch):
    component = es.cat_to_cat_uniques_table(SMALL, "g", "y")
    select(grid_of(component), [0])
    shown = component.children[1].children

    def broken(*args, **kwargs):
        raise RuntimeError("no tabs")

    monkeypatch.setattr(es, "lazy_tabs", broken)
    select(grid_of(component), [1])
    assert component.children[1].children == shown


# --- dropdown comparison ---------------------------------------------------------------------


def comparison_parts(component):
    (live,) = of_type(component, "LiveFigure")
    return of_type(component, "Dropdown")[0], live.figure, grid_of(component)


def zoom_x(component, x_range):
    """What the browser sends after a drag-zoom on the x axis."""
    (live,) = of_type(component, "LiveFigure")
    changes = {"xaxis.range[0]": x_range[0], "xaxis.range[1]": x_range[1]}
    live._handle_message_from_js(live, {"type": "relayout", "changes": changes, "x_range": x_range})


def test_dropdown_comparison():
    df = pd.DataFrame({"id": range(6), "n": [1.0, 2.0, 3.0, 9.0, np.nan, np.nan], "c": ["a", "a", "a", "b", "z", "z"]})
    component = es._dropdown_comparison_cat300_to_numeric(df, "c", "n")
    assert not errors(component)
    dropdown, figure, grid = comparison_parts(component)
    assert dropdown.value == "a" and [label for label, _ in dropdown.options] == ["a", "z", "b"]
    assert figure.layout.title.text == "n, where c is a"
    assert figure.layout.xaxis.range == (1.0, 9.0)
    assert list(grid.df.columns[:2]) == ["c", "n"] and len(grid.df) == 3
    slider = of_type(component, "IntSlider")[0]
    slider.value = 30
    dropdown.value = "b"
    assert figure.data[0].nbinsx == 30 and list(figure.data[0].x) == [9.0]
    zoom_x(component, [0, 5])
    assert list(figure.data[0].x) == [] and figure.layout.xaxis.range == (0, 5)
    dropdown.value = "z"
    assert "There are no valid n values, where c is z" in texts_of(component)
    assert len(grid.df) == 2


def texts_of(component):
    return "".join(w.value for w in of_type(component, "HTML"))


def test_dropdown_comparison_draws_a_sample_and_says_so(monkeypatch):
    original = es.get_option
    monkeypatch.setattr(es, "get_option", lambda key: 10 if key == "plotly.row_limit" else original(key))
    df = pd.DataFrame({"c": ["a"] * 50, "n": np.arange(50.0)})
    _, figure, _ = comparison_parts(es._dropdown_comparison_cat300_to_numeric(df, "c", "n"))
    assert len(figure.data[0].x) == 10
    assert "random sample of 10 of 50 values" in figure.layout.title.text


def test_dropdown_comparison_escapes_labels():
    df = pd.DataFrame({"<b>c</b>": ["<i>a</i>"], "n": [1.0]})
    component = es._dropdown_comparison_cat300_to_numeric(df, "<b>c</b>", "n")
    _, figure, _ = comparison_parts(component)
    assert "<i>" not in texts_of(component) + figure.layout.title.text
    assert "<b>c" not in texts_of(component)


# --- table previews ----------------------------------------------------------------------------


def test_table_preview_sorts_and_asks():
    df = pd.DataFrame({"id": [1, 2, 3], "G": [3, 1, 2], "A": ["x", "y", "z"]})
    component = es._table_preview_cat300_to_any(df, "G", "A")
    lines = [w.value for w in of_type(component, "HTML")]
    assert lines[0] == "Answers the question: Given a value of 'G', what are the values of 'A'?"
    assert lines[1] == "For example: If 'G' = 1, what are the values of 'A'?"
    shown = grid_of(component).df
    assert list(shown.columns) == ["G", "A", "id"] and shown["G"].tolist() == [1, 2, 3]
    other = grid_of(es._table_preview_any_to_cat300(df, "A", "G")).df
    assert list(other.columns) == ["A", "G", "id"]


@pytest.mark.parametrize("frame,a,b", [(pd.DataFrame({"G": [1]}), "G", "G"), (pd.DataFrame({"G": [], "A": []}), "G", "A")])
def test_table_preview_errors(frame, a, b):
    assert errors(es._table_preview_cat300_to_any(frame, a, b))


def test_table_preview_escapes():
    df = pd.DataFrame({"<b>G</b>": ["<i>v</i>"], "A": [1]})
    text = texts_of(es._table_preview_cat300_to_any(df, "<b>G</b>", "A"))
    assert "<b>G" not in text and "<i>" not in text


def test_dropdown_comparison_draws_the_latest_choice(monkeypatch):
    df = pd.DataFrame({"c": ["a", "a", "b", "z"], "n": [1.0, 2.0, 5.0, 7.0]})
    component = es._dropdown_comparison_cat300_to_numeric(df, "c", "n")
    run_in_background(monkeypatch)
    dropdown, figure, grid = comparison_parts(component)
    older = rows_held(monkeypatch, ["b"])
    dropdown.value = "b"
    assert "Loading" in texts_of(component)
    dropdown.value = "z"
    older.set()
    wait_until(lambda: "Loading" not in texts_of(component))
    assert figure.layout.title.text == "n, where c is z" and grid.df["n"].tolist() == [7.0]


def test_a_choice_made_while_an_older_one_is_being_drawn_is_drawn_last(monkeypatch):
    # The older choice has passed its check and is half drawn when the newer
    # one is made: the newer one still ends up on screen.
    df = pd.DataFrame({"c": ["a", "a", "b", "z"], "n": [1.0, 2.0, 5.0, 7.0]})
    component = es._dropdown_comparison_cat300_to_numeric(df, "c", "n")
    run_in_background(monkeypatch)
    dropdown, figure, grid = comparison_parts(component)
    drawing_b, release_b = threading.Event(), threading.Event()
    has_values = es.series_has_valid_values

    def slow_for_b(series):
        if series.tolist() == [5.0]:
            drawing_b.set()
            release_b.wait(10)
        return has_values(series)

    monkeypatch.setattr(es, "series_has_valid_values", slow_for_b)
    dropdown.value = "b"
    assert drawing_b.wait(10)
    chooser = threading.Thread(target=setattr, args=(dropdown, "value", "z"))
    chooser.start()
    chooser.join(0.2)  # time for "z" to be drawn first, where nothing orders the two
    release_b.set()
    chooser.join(10)
    wait_until(lambda: "Loading" not in texts_of(component) and grid.df["n"].tolist() == [7.0])
    assert figure.layout.title.text == "n, where c is z"


def test_a_failed_rebuild_keeps_the_table_and_says_why(monkeypatch):
    df = pd.DataFrame({"n": [0.0, 1.0, 2.0], "c": ["a", "b", "a"]})
    component = es.numeric_to_cat_drilldown(df, "n", "c")
    table = component.children[1].children

    def broken(*args, **kwargs):
        raise ValueError("<no table>")

    monkeypatch.setattr(es, "cat_to_cat_uniques_table", broken)
    of_type(component, "IntSlider")[0].value = 4
    assert component.children[1].children == table
    assert "could not be built for 4 bins" in texts_of(component) and "&lt;no table&gt;" in texts_of(component)
