"""The figures of the column summaries against pandas: shares, extremes of wide
integers, half floats, ties, the subset drilldown and the section toggle."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from quivera.grid import DataGrid
from quivera.helper import TabSection
from fixture_zoo import zoo_frame

from explore_support import errors, of_type, texts, walk

pytestmark = pytest.mark.usefixtures("sync_calls")


def keeper_kwargs(df):
    keeper = FrameKeeper(df, symbols={"df": df})
    return {"frame_keeper": keeper, "parent_tabs": TabSection(keeper)}


def shown_rows(view):
    """The cells of the styled table's rows, as text."""
    table = re.sub(r"<style.*?</style>", "", texts(view), flags=re.S)
    rows = re.findall(r"<tr>(.*?)</tr>", table, re.S)[1:]
    return [re.findall(r"<td[^>]*>(.*?)</td>", row, re.S) for row in rows]


def full_table(view):
    """The grid behind the "show all value counts" toggle, opened."""
    (button,) = [b for b in of_type(view, "Button") if b.description == "show all value counts"]
    button.click()
    (grid,) = [w for w in walk(view) if isinstance(w, DataGrid)]
    return grid.df


# --- shares ---------------------------------------------------------------------------------


def test_shares_that_do_not_add_up_exactly_end_at_100():
    df = zoo_frame("numbers_that_found_faults")
    view = es.column_object_distribution(df, "letters")
    assert not errors(view), errors(view)
    assert shown_rows(view) == [["a", "3", "50.0", "3", "50.0"], ["b", "2", "33.3", "5", "83.3"],
                                ["c", "1", "16.7", "6", "100.0"]]
    # The numeric column 1, 1, 1, 2, 2, 3 counted as categories.
    assert not errors(es.column_object_distribution(df, "small_ints"))


@pytest.mark.parametrize(
    "values",
    [
        pd.Series(list("aaabbc") + [None, None], dtype="str"),
        pd.Series(list("aaabbc") + [None, None], dtype="category"),
        pd.Series(pd.to_timedelta(["1D"] * 3 + ["2D"] * 2 + ["3D", None, None])),
        pd.Series([1, 1, 1, 2, 2, 3, None, None], dtype="Int64"),
    ],
    ids=["text", "category", "timedelta", "numbers"],
)
def test_every_tab_of_a_column_with_inexact_shares_shows_its_table(values):
    df = values.to_frame("v").assign(other=np.arange(8.0))
    view = es._column_summary(df, "v", **keeper_kwargs(df))
    (tab,) = of_type(view, "Tab")
    for index in range(len(tab.children)):
        tab.selected_index = index
    assert not errors(view), errors(view)
    assert ">100.0</td>" in texts(view)


def test_random_columns_of_few_values_never_pass_100():
    rng = np.random.default_rng(7)
    for _ in range(60):
        values = rng.integers(0, rng.integers(2, 11), size=rng.integers(3, 40))
        df = pd.DataFrame({"t": [f"v{v}" for v in values]})
        view = es.column_object_distribution(df, "t")
        assert not errors(view), values
        assert shown_rows(view)[-1][-1] == "100.0"
    many = pd.DataFrame({"t": [f"v{v}" for v in rng.integers(0, 30, size=97)]})
    table = full_table(es.column_object_distribution(many, "t"))
    assert table["Cum. %"].iloc[-1] == 100.0 and (table["%"] <= 100).all()


# --- extremes and half floats ------------------------------------------------------------------


@pytest.mark.parametrize("dtype", ["int64", "uint64", "Int64"])
def test_extremes_of_wide_integers_are_exact(dtype):
    series = pd.Series([1700000000000000100, 1700000000000000001, 1700000000000000050], dtype=dtype)
    figures = es.profile_series(series)
    assert (int(figures["min_value"]), int(figures["max_value"])) == (1700000000000000001, 1700000000000000100)


def test_the_statistics_table_shows_wide_extremes_exactly():
    df = zoo_frame("numbers_that_found_faults")
    shown = texts(es.numeric_stats_dense(df, "wide_ids")).replace(",", "")
    for label, value in [("Min", 2**60 + 1), ("Max", 2**60 + 100)]:
        # the table's other figures may give it decimals: the digits before them stay exact
        assert re.search(rf"<b>{label}</b></td>\s*<td[^>]*>{value}(\.0+)?</td>", shown), label


def test_half_floats_have_every_figure():
    series = zoo_frame("numbers_that_found_faults")["half"]
    figures = es.profile_series(series)
    wide = series.astype("float64")
    assert figures["has_numeric"] and figures["count"] == 7
    assert (float(figures["min_value"]), float(figures["max_value"])) == (-4.5, 3.0)
    assert (figures["positives"], figures["zeros"], figures["negatives"]) == (4, 1, 2)
    for key, expected in [("mean", wide.mean()), ("std", wide.std()), ("q25", wide.quantile(0.25)),
                          ("q50", wide.median()), ("q75", wide.quantile(0.75))]:
        assert figures[key] == pytest.approx(expected), key


# --- one order for ties ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "series",
    [
        # Every value twice, first seen in the reverse of the categories' order.
        pd.Series(pd.Categorical([f"c{i:02}" for i in reversed(range(12))] * 2,
                                 categories=[f"c{i:02}" for i in range(12)])),
        pd.Series([f"t{i}" for i in (5, 3, 11, 0, 7, 1, 9, 2, 10, 4, 8, 6)] * 2 + ["t4"], dtype="str"),
        pd.Series([5, 3, 11, 0, 7, 1, 9, 2, 10, 4, 8, 6] * 2 + [8]),
        pd.Series([f"w{i}" for i in np.random.default_rng(3).permutation(40)] * 3, dtype="str"),
    ],
    ids=["categorical", "text", "numbers", "forty ties"],
)
def test_top_table_and_full_table_order_ties_as_pandas(series):
    df = series.to_frame("v")
    view = es.column_object_distribution(df, "v", **keeper_kwargs(df))
    expected = [str(v) for v in series.value_counts().index]
    assert [row[0] for row in shown_rows(view)] == expected[:10]
    assert [str(v) for v in full_table(view).iloc[:, 0]] == expected


# --- subset drilldown ---------------------------------------------------------------------------


def test_value_counts_with_the_subset_drilldown_switched_on(monkeypatch):
    df = pd.DataFrame({"v": [f"k{i}" for i in range(11)] + ["b", "b"], "n": range(13)})
    assert "Subset drilldown" not in texts(es.column_object_distribution(df, "v", **keeper_kwargs(df)))
    monkeypatch.setattr(es, "SHOW_SUBSET_ON_VALUE_COUNTS", True)
    view = es.column_object_distribution(df, "v", **keeper_kwargs(df))
    assert not errors(view)
    shown = texts(view)
    assert "<h3>Subset drilldown</h3>" in shown and "show all value counts" not in shown
    (grid,) = [w for w in walk(view) if isinstance(w, DataGrid)]
    assert grid.df.iloc[0, 0] == "b" and len(grid.df) == 12
    grid._handle_grid_message(grid, {"type": "grid_selection", "rows": [0]}, [])
    previews = [w.df for w in walk(view) if isinstance(w, DataGrid) and w is not grid]
    assert previews and previews[0]["n"].tolist() == [11, 12]


# --- section toggle --------------------------------------------------------------------------------


def test_a_toggle_whose_fill_fails_fills_again_on_the_next_click():
    outlet = es.widgets.VBox()
    calls = []

    def fill():
        calls.append(1)
        if len(calls) == 1:
            raise RuntimeError("not yet")
        outlet.children = [es.widgets.HTML("filled")]

    button, area = es.create_toggle_output("details", (outlet, fill))
    button.click()  # ipywidgets logs the fill's error
    assert button.description == "show details"
    button.click()
    assert button.description == "hide details" and texts(area) == "filled"
    button.click()
    button.click()
    assert len(calls) == 2 and button.description == "hide details"


# --- two-column chooser ------------------------------------------------------------------------------


def test_the_chooser_compares_a_text_label_with_a_number_label():
    df = pd.DataFrame({"name": ["a", "b", "a"], 3: [1.0, 2.0, 3.0]})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        view = es.bivariate_plot(df, col_a=3, **keeper_kwargs(df))
    assert not errors(view), errors(view)
    dropdowns = of_type(view, "Singleselect")
    assert [d.value for d in dropdowns] == [3, "name"]


# --- the tables' look against pandas' Styler ----------------------------------------------


def cell_styles(html):
    """The CSS declarations of each data cell, row by row: inline styles, or a
    Styler's style block read into the cells it names."""
    by_id = {}
    for selectors, body in re.findall(r"([^{}<>]+)\{([^}]*)\}", html.split("</style>")[0] if "</style>" in html else ""):
        for selector in selectors.split(","):
            by_id[selector.strip().lstrip("#")] = [d.strip() for d in body.split(";") if d.strip()]
    rows = re.findall(r"<tr>(.*?)</tr>", html, re.S)[1:]
    cell = r'<td (?:id="([^"]*)" )?class="[^"]*"(?: style="([^"]*)")? >'
    return [[by_id.get(id_) or [d.strip() for d in inline.split(";") if d.strip()]
             for id_, inline in re.findall(cell, row)] for row in rows]


def drawn_by_pandas(frame, bars, ground_first=True):
    """The table styled by pandas: the cells on the table background, the
    columns of `bars` drawn with Styler.bar."""
    ground = {"background-color": es.TABLE_BACKGROUND}
    styled = frame.style.set_properties(**ground) if ground_first else frame.style
    for column, options in bars.items():
        styled = styled.bar(subset=[column], color=es.COLOR_BLUE_LIGHT, align="mid", **options)
    styled = styled if ground_first else styled.set_properties(**ground)
    return styled.hide(axis="index").to_html()


@pytest.mark.parametrize("values", [[-3, -1, 0, 2, 5, 7.5, np.nan], [-5.0, -2.0, -1.25], [3, 10, 4, 4, 200]])
def test_statistics_bars_are_drawn_as_pandas_draws_them(values):
    s = pd.Series(values)
    df = s.to_frame("n")
    (dist, signs) = [item.value for item in of_type(es.numeric_stats_dense(df, "n"), "HTML")]
    figures = [s.min(), s.quantile(0.25), s.median(), s.quantile(0.75), s.max(), s.mean(), s.std()]
    expected = drawn_by_pandas(pd.DataFrame({"": range(7), "Statistics": pd.array(figures, dtype=object)}),
                               {"Statistics": {}})
    assert cell_styles(dist) == cell_styles(expected)
    counts = [int((s > 0).sum()), int((s == 0).sum()), int((s < 0).sum())]
    expected = drawn_by_pandas(pd.DataFrame({"": range(3), "Value counts": counts}),
                               {"Value counts": {"vmin": 0, "vmax": max(1, *counts)}})
    assert cell_styles(signs) == cell_styles(expected)


@pytest.mark.parametrize(
    "s",
    [zoo_frame("numbers_that_found_faults")["letters"], zoo_frame("numbers_that_found_faults")["small_ints"],
     # twelve values: the ten shown cover less than the whole running share
     pd.Series([f"v{i}" for i in range(12) for _ in range(12 - i)] + [None])],
)
def test_value_count_bars_are_drawn_as_pandas_draws_them(s):
    table = [item.value for item in of_type(es.column_object_distribution(s.to_frame("c"), "c"), "HTML")][0]
    counts = s.value_counts()
    top = counts.head(10).to_numpy()
    share = top.cumsum() * 100 / counts.sum()
    frame = pd.DataFrame({"v": range(len(top)), "Count": top, "%": 0, "Cum. count": 0, "Cum. %": share})
    expected = drawn_by_pandas(frame, {"Count": {"vmin": 0, "vmax": top.max()},
                                       "Cum. %": {"vmin": 0, "vmax": share.max(), "width": share[-1]}},
                               ground_first=False)
    assert cell_styles(table) == cell_styles(expected)


@pytest.mark.parametrize(
    "values, labels",
    [
        (pd.Series([False, True] * 3 + [True] * 2000), ["True", "False"]),
        (pd.Series([False, True] * 3), ["False", "True"]),  # a tie: in the order first seen, as pandas lists it
        (pd.Series([True, None, False, False], dtype="boolean"), ["False", "True"]),
        (pd.Series([2.0, np.nan, 1.0, 2.0]), ["2", "1"]),
        (pd.Series(pd.to_datetime(["2021-01-02", "2020-05-01", None, "2021-01-02"])),
         ["2021-01-02 00:00:00", "2020-05-01 00:00:00"]),
    ],
)
def test_a_summary_of_two_values_lists_both_as_pandas_counts_them(values, labels):
    df = values.to_frame("v")
    counts = values.value_counts()
    expected = [[label, f"{count:,}", f"{count / counts.sum() * 100:.1f}"] for label, count in zip(labels, counts)]
    assert shown_rows(es._column_summary(df, "v", **keeper_kwargs(df)))[-2:] == expected
