"""Selecting or dropping columns: code per form state, and every program
replayed over the fixture zoo."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import KeepFieldsStep
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401

ODD = "x'] ; import os ; #"


@pytest.fixture
def df():
    return pd.DataFrame({"a": [1, 2], "b": ["x", "y"], ODD: [1.5, 2.5]})


@pytest.mark.parametrize(
    "hook, columns, code, description",
    [
        ("test_keep_fields_step", ["b", "a"], "DF_NEW = DF_OLD[['b', 'a']]", "<b>Select columns</b>"),
        ("test_drop_columns", ["a", ODD], "DF_NEW = DF_OLD.drop(columns=['a', \"x'] ; import os ; #\"])", "<b>Drop columns</b>"),
        ("test_drop_columns", [], "DF_NEW = DF_OLD.drop(columns=[])", "<b>Drop columns</b>"),
        ("test_keep_fields_step", ["[Numeric columns]"], "DF_NEW = DF_OLD.select_dtypes('number'",
         "<b>Select columns</b>"),
        ("test_drop_columns", ["[Numeric columns]"],
         "DF_NEW = DF_OLD.drop(columns=DF_OLD.select_dtypes('number'", "<b>Drop columns</b>"),
    ],
)
def test_code_and_description(df, hook, columns, code, description):
    keeper, dialog = open_dialog(KeepFieldsStep, df)
    getattr(dialog, hook)(columns)
    # a special entry's expression is the picker's own: only its start is pinned
    assert dialog.get_code() == code or "[Numeric" in str(columns) and dialog.get_code().startswith(code)
    assert dialog.get_description() == description
    execute_and_replay(keeper, dialog, df)


def test_a_new_dialog_starts_on_select_without_all_columns(df):
    _, dialog = open_dialog(KeepFieldsStep, df)
    assert dialog.select_type.value == "keep" and dialog.select_type.focus_after_init
    assert "[All columns]" not in [option["value"] for option in dialog.columns._main_selector.options]


def test_selecting_nothing_is_refused_and_records_nothing(df):
    keeper, dialog = open_dialog(KeepFieldsStep, df)
    with pytest.raises(QuiveraError, match="No columns are selected"):
        dialog.execute()
    assert dialog.result is None and keeper.get_current_df().columns.tolist() == ["a", "b", ODD]


def test_select_keeps_the_preview_choice_only_when_dropping(df):
    _, dialog = open_dialog(KeepFieldsStep, df)
    dialog.test_keep_fields_step(["a"])
    assert dialog.reset_preview_columns_selection() is True
    assert dialog.get_metainfos() == {"keep_fields_step_count": 1, "keep_fields_step_type": "keep"}
    dialog.test_drop_columns(["a"])
    assert dialog.reset_preview_columns_selection() is False


@pytest.mark.parametrize("name", zoo_names())
@pytest.mark.parametrize("drop", [False, True])
def test_every_zoo_frame(name, drop):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(KeepFieldsStep, original)
    start = keeper.get_current_df()
    # every name in code, the placeholder-like ones too
    chosen = list(start.columns[::-1]) if not drop else list(start.columns[1::2])
    (dialog.test_drop_columns if drop else dialog.test_keep_fields_step)(chosen)
    result = execute_and_replay(keeper, dialog, original)
    expected = start.drop(columns=chosen) if drop else start[chosen]
    pdt.assert_frame_equal(result, expected)


def test_renders_its_form():
    _, dialog = open_dialog(KeepFieldsStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Select or drop columns"
    assert dialog.select_type in widgets and dialog.columns in widgets and dialog.new_df_name_input in widgets
