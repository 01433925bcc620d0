"""A column over time: one chart, toggles built on demand, the hint, errors, the summary tab."""
import ast

import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from fixture_zoo import zoo_frame

from explore_support import errors, figures, of_type, texts
from pair_support import context

pytestmark = pytest.mark.usefixtures("sync_calls")

DAYS = pd.date_range("2020-01-01", periods=4)


@pytest.fixture
def plots(monkeypatch):
    """Records each chart built and shows its pair as a text."""
    calls = []

    def fake_plot(df, x, y, outlet=None, **kwargs):
        calls.append((x, y, kwargs["border"]))
        chart = es.widgets.HTML(f"chart {x} {y}")
        if outlet is None:
            return chart
        outlet.children = (chart,)

    monkeypatch.setattr(es, "plot", fake_plot)
    return calls


def test_one_datetime_column_is_the_chart_itself(plots):
    df = pd.DataFrame({"date": DAYS, "sales": [1, 2, 3, 4]})
    view = es.over_time(df, "sales", **context(df))
    assert plots == [("date", "sales", False)]
    assert "chart date sales" in texts(view) and "quv.over_time" not in texts(view)
    assert not of_type(view, "Button")


def test_a_real_chart_of_a_column_against_the_datetime_column():
    df = pd.DataFrame({"date": DAYS, "sales": [1.0, 2.5, None, 4.0]})
    view = es.over_time(df, "sales", **context(df))
    assert not errors(view) and figures(view)
    view = es.over_time(df, "date", **context(df))  # the only datetime column, against itself
    assert not errors(view)


def test_several_datetime_columns_get_toggles_built_once_each(plots):
    df = pd.DataFrame({"d1": DAYS, "sales": [1, 2, 3, 4], "d2": DAYS + pd.Timedelta("1D")})
    assert df["d1"].dtype.kind == "M"
    view = es.over_time(df, "sales", **context(df))
    assert not errors(view) and plots == []
    buttons = [b for b in of_type(view, "Button") if b.description.startswith("show ")]
    assert [b.description for b in buttons] == ["show d1", "show d2"]
    assert all(b.icon == "search" and b.layout.width == "200px" for b in buttons)
    assert "quv.over_time(df, 'sales')" in texts(view)
    first = buttons[0]
    first.click()
    assert plots == [("d1", "sales", False)] and first.description == "hide d1"
    assert "chart d1 sales" in texts(view)
    first.click()
    assert "chart d1 sales" not in texts(view) and first.description == "show d1"
    first.click()
    assert plots == [("d1", "sales", False)] and "chart d1 sales" in texts(view)
    buttons[1].click()
    assert plots[-1] == ("d2", "sales", False) and len(plots) == 2


def test_no_datetime_column_gives_the_hint_above_an_empty_box(plots):
    df = pd.DataFrame({"sales": [1, 2], "name": ["a", "b"]})
    view = es.over_time(df, "sales", **context(df))
    assert not errors(view) and plots == []
    assert "quv.over_time(df, 'sales')" in texts(view)
    hint, box = view.children
    assert type(box).__name__ == "VBox" and box.children == ()


def test_a_missing_column_is_the_components_error():
    df = pd.DataFrame({"date": DAYS, "sales": [1, 2, 3, 4]})
    (traceback,) = errors(es.over_time(df, "nope", **context(df)))
    assert "Column nope is not included in the dataframe columns Index(" in traceback


@pytest.mark.parametrize("label", [0, "it's \"odd\"\n", "DF_OLD"])
def test_the_hint_is_python_for_any_label(plots, label):
    df = pd.DataFrame({label: [1, 2, 3, 4], "d1": DAYS, "d2": DAYS})
    view = es.over_time(df, label, **context(df))
    (hint,) = of_type(view, "ClipboardButton")
    call = ast.parse(hint.copy_string).body[0].value
    assert ast.literal_eval(call.args[1]) == label and call.args[0].id == "df"


def test_the_column_summary_shows_an_over_time_tab_for_non_datetime_kinds():
    df = zoo_frame("kinds")
    keeper = FrameKeeper(df, symbols={"df": df})
    for column in ["int", "str", "category"]:
        view = es._column_summary(df, column, frame_keeper=keeper, parent_tabs=TabSection(keeper))
        (tab,) = of_type(view, "Tab")
        titles = list(tab.titles)
        assert "Over time" in titles
        tab.selected_index = titles.index("Over time")
        page = tab.children[titles.index("Over time")]
        assert not errors(page) and "show datetime" in texts(page)
        (toggle,) = [b for b in of_type(page, "Button") if b.description == "show datetime_tz"]
        toggle.click()
        assert not errors(page) and figures(page)
    view = es._column_summary(df, "datetime", frame_keeper=keeper, parent_tabs=TabSection(keeper))
    assert "Over time" not in list(of_type(view, "Tab")[0].titles)


def test_the_over_time_tab_stands_between_missing_values_and_bivariate_plots():
    df = pd.DataFrame({"n": [1, 2, None, 4, 5], "d": pd.date_range("2020", periods=5)}).astype({"n": "Int64"})
    keeper = FrameKeeper(df, symbols={"df": df})
    (tab,) = of_type(es._column_summary(df, "n", frame_keeper=keeper, parent_tabs=TabSection(keeper)), "Tab")
    assert list(tab.titles) == ["Overview", "Categoric overview", "Missing values", "Over time", "Bivariate plots",
                                "Predictors"]
