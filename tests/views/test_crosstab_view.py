"""The pivot-table tab: rows become one pd.pivot_table call that runs on the
frames of the zoo, failures are explained in pandas' current words, and only
the latest evaluation reaches the screen."""
import warnings

import numpy as np
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
import quivera.views.crosstab_view as crosstab
from fixture_zoo import ZOO, zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.views import CrosstabView


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(crosstab, "SHOW_CODE", True)


def view_on(df, name="df", symbols=None):
    keeper = FrameKeeper(df, symbols={name: df} if symbols is None else symbols, df_name=name)
    tabs = TabSection(keeper)
    view = CrosstabView(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    return view


def add(view, kind):
    view.config_search.value = kind
    return view.config_items[-1]


def shown(view):
    (child,) = view.pivot_outlet.children
    return child


def shown_html(view):
    (output,) = shown(view).outputs
    return output["data"]["text/html"]


def replay(code, name, df):
    """The code as a user runs it in a cell where `name` is the original frame."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return eval(code, {"pd": pd, name: df})


SALES = pd.DataFrame({
    "region": ["N", "S", "N", "S"],
    "year": [2020, 2020, 2021, 2021],
    "units": [3, 4, 5, 6],
    "price": [1.5, np.nan, 2.5, 3.0],
})


def test_new_view_prompts_and_offers_every_kind():
    view = view_on(SALES)
    assert view.outlet.tab.title == "Pivot Table"
    prompt, spacer = view.pivot_outlet.children
    assert "Please add the property 'Columns' or 'Rows'" in prompt.value
    assert spacer is view.big_spacer and view.code_outlet.children == ()
    assert [option["value"] for option in view.config_search.options] == crosstab.PIVOT_CONFIGS
    assert view._current_render_id == 0 and crosstab.Observed not in crosstab.PIVOT_CONFIGS


@pytest.mark.parametrize(
    "setup, code",
    [
        (lambda v: v.test_set_columns(["region", "year"]),
         "pd.pivot_table(df, columns=['region', 'year']).style.format(na_rep='')"),
        (lambda v: (v.test_set_rows(["region"]), v.test_set_columns(["year"])),
         "pd.pivot_table(df, index=['region'], columns=['year']).style.format(na_rep='')"),
        (lambda v: (v.test_set_rows(["region"]), setattr(add(v, crosstab.Values).dropdown, "value", "units"),
                    setattr(add(v, crosstab.AggFunc_AggregationFunction).dropdown, "value", "size")),
         "pd.pivot_table(df, index=['region'], values=['units'], aggfunc='size').to_frame(name='value').style.format(na_rep='')"),
        (lambda v: (v.test_set_rows(["region"]), setattr(add(v, crosstab.Margins).dropdown, "value", False),
                    add(v, crosstab.MarginsName), setattr(add(v, crosstab.Dropna).dropdown, "value", False)),
         "pd.pivot_table(df, index=['region'], margins=False, margins_name='All', dropna=False).style.format(na_rep='')"),
        (lambda v: (v.test_set_columns(["region"]), setattr(add(v, crosstab.FillValue).textfield, "value", "0"),
                    setattr(add(v, crosstab.SetPrecision).textfield, "value", "2")),
         "pd.pivot_table(df, columns=['region'], fill_value=0).style.format(precision=2, na_rep='')"),
        # an empty text row and an empty column row contribute nothing
        (lambda v: (add(v, crosstab.Columns), add(v, crosstab.FillValue), v.test_set_rows(["year"]),
                    setattr(add(v, crosstab.Values).dropdown, "value", "units")),
         "pd.pivot_table(df, index=['year'], values='units').style.format(na_rep='')"),
    ],
)
def test_rows_become_one_call_that_runs(setup, code):
    view = view_on(SALES)
    setup(view)
    view.update_output()  # text rows take their text on Enter
    assert view.get_code() == code
    assert isinstance(replay(code, "df", SALES), pd.io.formats.style.Styler)
    assert "<table" in shown_html(view)
    panel = view.code_outlet.children
    assert panel[0].children[0].copy_string == code and len(panel) == 2


@pytest.mark.parametrize("precision", ["", "2"])
def test_empty_cells_are_blank(precision):
    view = view_on(SALES)  # no price for S in 2020
    view.test_set_rows(["region"])
    view.test_set_columns(["year"])
    add(view, crosstab.Values).dropdown.value = "price"
    add(view, crosstab.SetPrecision).textfield.value = precision
    view.update_output()
    html = shown_html(view)
    assert "nan" not in html.lower() and "1.5" in html
    assert "nan" not in replay(view.get_code(), "df", SALES).to_html().lower()


def test_typed_text_is_written_as_literals_and_numbers_stay_numbers():
    view = view_on(SALES)
    view.test_set_columns(["region"])
    name = add(view, crosstab.MarginsName)
    name.textfield.value = "it's \\ all"
    fill = add(view, crosstab.FillValue)
    fill.textfield.value = "n/a"
    assert name.get_code() == ", margins_name=\"it's \\\\ all\""
    assert fill.get_code() == ", fill_value='n/a'"
    fill.textfield.value = "7"
    assert fill.get_code() == ", fill_value=7"
    precision = add(view, crosstab.SetPrecision)
    precision.textfield.value = "2); import os"
    view.update_output()
    assert "QuiveraError" in str(shown(view).outputs)
    assert "precision has to be a whole number" in str(shown(view).outputs)


@pytest.mark.parametrize("name", ZOO)
def test_every_zoo_frame_gives_running_code_or_an_explanation(name):
    df = zoo_frame(name)
    view = view_on(df, name="DF_OLD")
    shown_frame = view.frame_keeper.get_current_df()  # labels as the interface normalised them
    view.test_set_rows([shown_frame.columns[0]])
    code = view.get_code()
    try:
        expected = replay(code, "DF_OLD", shown_frame).data
    except Exception as error:  # the view shows the same failure
        child = shown(view)
        text = getattr(child, "value", "") or str(getattr(child, "outputs", ""))
        explained = ("non-numeric", "multiple dimensions", "choose the <b>Values</b>")
        assert type(error).__name__ in text or any(words in text for words in explained)
        return
    html = shown_html(view)
    assert "<table" in html
    assert expected.shape[0] <= len(df)


def test_labels_of_any_kind_reach_the_code_through_the_literal_writer():
    df = pd.DataFrame({"a\\b": ["a", "b"], "x'] ; import os ; #": [1, 2], "O'Brien": [3, 4], "DF_NEW": [5, 6]})
    view = view_on(df)
    view.test_set_rows(["a\\b"])
    view.test_set_columns(["O'Brien"])
    add(view, crosstab.Values).dropdown.value = "x'] ; import os ; #"
    code = view.get_code()
    assert code == ("pd.pivot_table(df, index=['a\\\\b'], columns=[\"O'Brien\"], "
                    "values=\"x'] ; import os ; #\").style.format(na_rep='')")
    pd.testing.assert_frame_equal(replay(code, "df", df).data,
                                  pd.pivot_table(df, index=["a\\b"], columns=["O'Brien"], values="x'] ; import os ; #"))


def test_integer_counts_stay_integer():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    add(view, crosstab.Values).dropdown.value = "units"
    add(view, crosstab.AggFunc_AggregationFunction).dropdown.value = "sum"
    data = replay(view.get_code(), "df", SALES).data
    assert data["units"].dtype == np.int64


def test_the_aggregations_offered_all_run():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    add(view, crosstab.Values).dropdown.value = "units"
    aggregation = add(view, crosstab.AggFunc_AggregationFunction)
    options = aggregation._get_options()
    assert "mad" not in [value for _, value in options] and options[0] == ("Count (size)", "size")
    for _, value in options:
        aggregation.dropdown.value = value
        assert isinstance(replay(view.get_code(), "df", SALES), pd.io.formats.style.Styler), value
        assert "<table" in shown_html(view), value


@pytest.mark.parametrize(
    "rows, values, text",
    [
        # Rows alone aggregate every other column: the view asks for the values.
        (["region"], None, crosstab.CHOOSE_VALUES_MESSAGE),  # str dtype
        (["units"], None, crosstab.CHOOSE_VALUES_MESSAGE),  # a category column among the others
        (["year"], "region", crosstab.ERROR_MESSAGE_NONNUMERIC_AGGREGATION),
        (["units"], "units", crosstab.ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS),
    ],
)
def test_pandas_errors_are_explained(rows, values, text):
    df = SALES.assign(region=SALES["region"].astype("str"), label=pd.Series(["a", "b", "c", "d"], dtype=object))
    if rows == ["units"] and values is None:
        df = SALES.assign(region=SALES["region"].astype("category"))
    view = view_on(df)
    view.test_set_rows(rows)
    if values is not None:
        add(view, crosstab.Values).dropdown.value = values
    assert text in shown(view).value
    expected_kind = "info" if text == crosstab.CHOOSE_VALUES_MESSAGE else "error"
    assert f"quivera-notification-{expected_kind}" in shown(view).value


def test_the_messages_pinned_are_those_pandas_raises():
    str_frame = pd.DataFrame({"k": ["a", "b"], "v": pd.Series(["x", "y"], dtype="str")})
    object_frame = pd.DataFrame({"k": [1, 1], "v": pd.Series(["x", "y"], dtype=object)})
    with pytest.raises(TypeError, match="does not support operation"):
        pd.pivot_table(str_frame, index=["k"])
    with pytest.raises(TypeError, match="agg function failed"):
        pd.pivot_table(object_frame, index=["k"], values="v", aggfunc="mean")
    with pytest.raises(ValueError, match="Grouper for 'k' not 1-dimensional"):
        pd.pivot_table(pd.DataFrame({"k": [1, 2], "v": [1, 2], "w": [3, 4]}), index=["k"], values="k")


def test_a_column_gone_offers_the_reset_and_other_errors_show_the_trace():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    add(view, crosstab.Values).dropdown.value = "units"
    view.frame_keeper.get_current_df = lambda: SALES.drop(columns="units")
    view.update_output()
    notice, button = shown(view).children
    assert crosstab.ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE in notice.value
    button.click()
    assert view.config_items == [] and "Please add the property" in view.pivot_outlet.children[0].value

    trace_view = view_on(SALES)
    trace_view.test_set_rows(["region"])
    trace_view.frame_keeper.get_current_df_name = lambda: "df.nope"
    trace_view.update_output()
    text = "".join(item["text"] for item in shown(trace_view).outputs)
    assert "AttributeError" in text and "Full stack trace:" in text
    assert text.startswith("There was an error.\n\nIn case you cannot achieve the result that you want with the Pivot")
    assert "there is a trick:\na CrosstabView is just a combination of two single transformations" in text


def test_the_series_probe_takes_the_frame_name_and_the_keyword_parts():
    view = view_on(SALES)
    assert view._crosstab_view_returns_a_series("df", ", index=['region'], values=['units'], aggfunc='size'")
    assert not view._crosstab_view_returns_a_series("df", ", index=['region']")
    assert not view._crosstab_view_returns_a_series("df", ", index=['nope']")  # a failing probe answers no
    view.test_set_rows(["region"])
    asked = []
    view._crosstab_view_returns_a_series = lambda df_name, kwargs_code: asked.append((df_name, kwargs_code)) or True
    assert view.get_code() == "pd.pivot_table(df, index=['region']).to_frame(name='value').style.format(na_rep='')"
    assert asked == [("df", ", index=['region']")]


def test_only_the_latest_evaluation_lands_also_after_a_reset():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    stale_generation = view._generation
    view.reset_view()
    view.test_set_columns(["year"])
    latest = shown(view)
    # an evaluation from before the reset with the same render number is dropped
    view.evaluate_and_update(stale_generation, view._current_render_id)
    assert shown(view) is latest
    # an evaluation superseded by a later update is dropped
    view.evaluate_and_update(view._generation, view._current_render_id - 1)
    assert shown(view) is latest


def test_the_user_namespace_is_only_read():
    symbols = {"df": SALES, "pd": "not pandas"}
    view = view_on(SALES, symbols=symbols)
    view.test_set_rows(["region"])
    assert "<table" in shown_html(view)
    assert symbols == {"df": SALES, "pd": "not pandas"}


def test_removing_rows_and_metainfos():
    view = view_on(SALES)
    columns = add(view, crosstab.Columns)
    values = add(view, crosstab.Values)
    assert view.get_metainfos() == {"crosstab_view_config_Columns": True, "crosstab_view_config_Values": True}
    view.remove_config(columns)
    view.remove_config(columns)  # a second click changes nothing
    assert view.config_items == [values]
    assert "Please add the property" in view.pivot_outlet.children[0].value


def test_big_pivots_are_shown_in_part():
    df = pd.DataFrame({"k": np.arange(5000), "v": np.arange(5000)})
    view = view_on(df)
    view.test_set_rows(["k"])
    assert shown_html(view).count("<tr") < 1100


def test_show_or_hide_code_is_shared():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    copy, toggle = view.code_outlet.children[0].children
    assert toggle.description == "Hide code"
    toggle.click()
    assert crosstab.SHOW_CODE is False and len(view.code_outlet.children) == 1


def test_rows_of_every_column_kind_count_without_warnings():
    df = zoo_frame("kinds")
    view = view_on(df)
    rows = add(view, crosstab.Rows)
    add(view, crosstab.AggFunc_AggregationFunction).dropdown.value = "size"
    for column in view.df.columns:
        rows.columns_list.value = [column]
        counted = replay(view.get_code(), "df", view.frame_keeper.get_current_df()).data
        assert counted["value"].dtype == np.int64 and counted["value"].sum() == df[column].notna().sum(), column
        assert "<table" in shown_html(view), column


def test_a_result_for_a_closed_tab_is_dropped():
    view = view_on(SALES)
    view.test_set_rows(["region"])
    marker = shown(view)
    view.outlet.outlet.children = ()  # the tab closed; its body waits for the next tab
    view.evaluate_and_update(view._generation, view._current_render_id)
    assert shown(view) is marker


def test_copied_code_runs_on_the_users_own_frame():
    users = pd.DataFrame({0: ["N", "S", "N"], 1: [1, 2, 3]})
    view = view_on(users)
    view.test_set_rows(["0"])
    view.update_output()
    copied = view.code_outlet.children[0].children[0].copy_string
    assert copied.startswith("pd.pivot_table(df.set_axis(")
    expected = replay(view.get_code(), "df", view.frame_keeper.get_current_df()).data
    pd.testing.assert_frame_equal(replay(copied, "df", users).data, expected)
    assert list(users.columns) == [0, 1]  # the user's frame is not changed
