"""The group-by dialog with named result columns: code per form state (the
keyword test without running text built from data), clashing names refused,
and every program replayed over the fixture zoo."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import NamedAggregateStep
from step_replay import (  # noqa: F401
    assert_refused, city_sales_frame, execute_and_replay, fill_group_form, html_texts, open_dialog, rendered, synchronous,
    zoo_names)


@pytest.fixture
def df():
    return city_sales_frame("it's", "<i>")


def fill(dialog, keys, rows, new_columns=False):
    """Each row is (function, column, new name)."""
    fill_group_form(dialog, keys, rows, new_columns, lambda dialog, row: dialog.test_select_aggregation(*row))


CASES = {
    "named": ([("sum", "sales", "total")], "total=('sales', 'sum')", {"total": [2, 4]}),
    "default name": ([("sum", "sales", "")], "sales_sum=('sales', 'sum')", {"sales_sum": [2, 4]}),
    "two rows": ([("sum", "sales", "total"), ("count", "sales", "n")], "total=('sales', 'sum'), n=('sales', 'count')",
                 {"total": [2, 4], "n": [1, 2]}),
    "a blank in the name": ([("sum", "sales", "total sales"), ("max", "sales", "")],
                            "**{'total sales': ('sales', 'sum'), 'sales_max': ('sales', 'max')}",
                            {"total sales": [2, 4], "sales_max": [2, 3]}),
    "a keyword as name": ([("sum", "sales", "class")], "**{'class': ('sales', 'sum')}", {"class": [2, 4]}),
    "a builtin as name": ([("sum", "sales", "sum")], "sum=('sales', 'sum')", {"sum": [2, 4]}),
    "a quote in the column": ([("max", "it's", "top")], "**{'top': (\"it's\", 'max')}", {"top": [np.nan, 2.0]}),
    "a name Python would normalise": ([("sum", "sales", "\ufb01le")], "**{'\ufb01le': ('sales', 'sum')}",
                                      {"\ufb01le": [2, 4]}),
    "the same calculation twice": ([("sum", "sales", "t"), ("sum", "sales", "t")], "t=('sales', 'sum')", {"t": [2, 4]}),
}


@pytest.mark.parametrize("case", CASES)
def test_aggregation_code_and_result(df, case):
    rows, aggregation, expected = CASES[case]
    keeper, dialog = open_dialog(NamedAggregateStep, df)
    fill(dialog, ["city"], rows)
    assert dialog.get_code() == f"DF_NEW = DF_OLD.groupby(['city']).agg({aggregation}).reset_index()"
    result = execute_and_replay(keeper, dialog, df)
    pdt.assert_frame_equal(result, pd.DataFrame({"city": ["a", "b"], **expected}), check_dtype=False)
    if "total" in expected:
        assert result["total"].dtype == "int64"


def test_new_columns_merge_left_and_keep_every_row(df):
    keeper, dialog = open_dialog(NamedAggregateStep, df)
    fill(dialog, ["city"], [("sum", "sales", "total")], True)
    assert dialog.get_code() == ("DF_NEW = DF_OLD.merge(DF_OLD.groupby(['city']).agg(total=('sales', 'sum'))"
                                 ".reset_index(), on=['city'], how='left')")
    result = execute_and_replay(keeper, dialog, df)
    assert result["total"].tolist()[:3] == [4, 2, 4] and np.isnan(result["total"].tolist()[3])
    assert dialog.get_description() == ("<b>Add new column(s)</b> based on <b>Group by</b> city "
                                        "<b>and calculate new column(s)</b>")
    assert dialog.get_metainfos() == {"groupby_type": "New Columns", "groupby_columns_count": 1}


def test_new_columns_may_not_take_an_input_columns_name(df):
    keeper, dialog = open_dialog(NamedAggregateStep, df)
    fill(dialog, ["city"], [("sum", "sales", "sales")], True)
    with pytest.raises(QuiveraError, match="<b>sales</b> would have the name of an existing column"):
        dialog.execute()
    dialog.test_select_merge_result(False)
    assert execute_and_replay(keeper, dialog, df).columns.tolist() == ["city", "sales"]


def test_names_in_the_description_are_escaped(df):
    _, dialog = open_dialog(NamedAggregateStep, df)
    fill(dialog, ["city", "<i>"], [("sum", "sales", "")])
    assert dialog.get_description() == "<b>Group by</b> city, &lt;i&gt; <b>and calculate new column(s)</b>"


@pytest.mark.parametrize(
    "keys, rows, message",
    [
        ([], [("sum", "sales", "")], "You did not select any columns to group by"),
        (["city"], [("sum", "", "")], "You didn't specify a <b>column</b>"),
        (["city"], [("sum", "sales", ""), ("size", "", "")], "You didn't specify a <b>column</b>"),
        (["city"], [("sum", "sales", "t"), ("mean", "sales", "t")], "Two calculations have the result column name <b>t</b>"),
        (["city"], [("sum", "sales", "city")], "<b>city</b> would have the name of a group-by column"),
    ],
)
def test_refused_forms(df, keys, rows, message):
    keeper, dialog = open_dialog(NamedAggregateStep, df)
    fill(dialog, keys, rows)
    assert_refused(keeper, dialog, message)


def test_a_new_row_starts_on_size_without_a_column(df):
    _, dialog = open_dialog(NamedAggregateStep, df)
    row = dialog.aggregation_section.get_selectors()[0]
    assert row.aggregation_dropdown.value == "size" and row.column_dropdown.value is None
    assert not row.aggregation_dropdown.focus_after_init
    dialog.aggregation_section.add_selector()
    assert dialog.aggregation_section.get_selectors()[1].aggregation_dropdown.focus_after_init


@pytest.mark.parametrize("name", zoo_names())
@pytest.mark.parametrize("new_columns", [False, True])
def test_every_zoo_frame(name, new_columns):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(NamedAggregateStep, original)
    start = keeper.get_current_df()
    key, others = start.columns[0], list(start.columns[1:])
    fill(dialog, [key], [("size", others[-1], "n rows")] + [("first", column, "") for column in others], new_columns)
    result = execute_and_replay(keeper, dialog, original)
    named = {"n rows": (others[-1], "size"), **{f"{column}_first": (column, "first") for column in others}}
    if new_columns:
        assert len(result) == len(start) and result.columns.tolist()[-len(named):] == list(named)
    else:
        expected = start.groupby([key]).agg(**named)
        pdt.assert_frame_equal(result, expected.reset_index())


def test_renders_its_form():
    _, dialog = open_dialog(NamedAggregateStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Group by with column rename"
    assert html_texts(widgets)[:2] == ["<h4>Group By</h4>", "<br>"] and dialog.merge_result in widgets
