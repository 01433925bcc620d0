"""Tidying column names: the snippet, the table of names and their tidy forms
(the replacements are regular expressions), replayed over the fixture zoo."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.transformations import TidyNamesStep
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401


NAMES = {
    "  First Name (EUR)": "first_name_eur",
    "CustomerID": "customer_id",
    "XMLParser": "xml_parser",
    "camelCaseName": "camel_case_name",
    "TotalSales2020Q1": "total_sales2020_q1",
    "Sales-2020": "sales_2020",
    "sales - net": "sales_net",
    "col.1.2": "col12",
    "Price ($)": "price_$",
    "Total :": "total_",
    "x__y": "x_y",
    "-x-": "_x_",
    "already_snake": "already_snake",
    "()": "",
    "rate %": "rate_%",
}


def test_names_and_their_tidy_forms():
    df = pd.DataFrame([list(range(len(NAMES)))], columns=list(NAMES))
    keeper, dialog = open_dialog(TidyNamesStep, df)
    code = dialog.get_code()
    lines = code.split("\n")
    assert len(lines) == 7 and lines[0] == "cleaned_column_names = (DF_OLD.columns"
    assert lines[-1] == "DF_OLD.columns = cleaned_column_names"
    assert all(line.startswith(" " * 24 + ".str.") for line in lines[1:6])
    assert lines[5].count("\\\\\\\\") == 1 and lines[2].count("\\") == 1
    assert dialog.get_description() == "<b>Clean column names</b>"
    execute_and_replay(keeper, dialog, df)
    # the keeper makes names unique again; compare the names as the snippet made them
    assert dialog.result["result_df"].columns.tolist()[:3] == list(NAMES.values())[:3]
    assert dialog.result["old_df_name"] == dialog.result["new_df_name"] == "df"


def test_each_name_alone():
    for name, tidy in NAMES.items():
        df = pd.DataFrame({name: [1]})
        keeper, dialog = open_dialog(TidyNamesStep, df)
        result = execute_and_replay(keeper, dialog, df)
        assert result.columns.tolist() in ([tidy], ["column"] if tidy == "" else [tidy]), name


def test_keyword_arguments_only():
    _, dialog = open_dialog(TidyNamesStep, pd.DataFrame({"a": [1]}))
    with pytest.raises(TypeError):
        TidyNamesStep(dialog.frame_keeper)


@pytest.mark.parametrize("name", zoo_names())
def test_every_zoo_frame(name):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(TidyNamesStep, original)
    start = keeper.get_current_df()
    result = execute_and_replay(keeper, dialog, original)
    assert result.shape == start.shape
    pdt.assert_frame_equal(result.set_axis(start.columns, axis=1), start)


def test_renders_its_form():
    _, dialog = open_dialog(TidyNamesStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Clean column names"
    assert dialog.new_df_name_input not in widgets and "mailto:" in "".join(html_texts(widgets))
