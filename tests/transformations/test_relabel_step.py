"""Renaming columns: one column in place, the inline quick access, and many
columns in one step; names with quotes and backslashes stay themselves."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import RelabelStepQuickAccess, RelabelStepTransformation, RenameMultipleColumnsTransformation
from picker_driving import press_enter
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401

ODD = "x'] ; import os ; #"


@pytest.fixture
def df():
    return pd.DataFrame({"age": [1, 2], "city": ["x", "y"], ODD: [0.5, 1.5]})


@pytest.mark.parametrize(
    "column, new_name, code, description",
    [
        ("age", "years", "DF_OLD = DF_OLD.rename(columns={'age': 'years'})",
         "<b>Rename column</b> &#x27;age&#x27; to &#x27;years&#x27;"),
        (ODD, "a\\b 'c'", "DF_OLD = DF_OLD.rename(columns={\"x'] ; import os ; #\": \"a\\\\b 'c'\"})", None),
        ("age", None, "DF_OLD = DF_OLD.rename(columns={'age': 'age'})", None),
    ],
)
def test_single_rename_keeps_the_frame_name(df, column, new_name, code, description):
    keeper, dialog = open_dialog(RelabelStepTransformation, df, column=column, new_name=new_name)
    assert dialog.new_name_input.value == (new_name or column)
    assert dialog.get_code() == code
    if description:
        assert dialog.get_description() == description
    result = execute_and_replay(keeper, dialog, df)
    assert result.columns.tolist()[0 if column == "age" else 2] == (new_name or column)
    assert dialog.result["old_df_name"] == dialog.result["new_df_name"] == "df"


def test_single_rename_without_a_column_is_refused(df):
    keeper, dialog = open_dialog(RelabelStepTransformation, df)
    assert dialog.new_name_input.value == ""
    with pytest.raises(QuiveraError, match="choose a column"):
        dialog.execute()
    assert dialog.result is None


class EmbeddingView:
    outlet = None


def test_quick_access_renames_only_a_changed_name(df):
    keeper, _ = open_dialog(RelabelStepTransformation, df, column="age")
    view = EmbeddingView()
    quick = RelabelStepQuickAccess(keeper, "age", view)
    quick.children[1].click()
    assert keeper.transformations == []
    quick.new_name_input.value = "years"
    press_enter(quick.new_name_input)
    assert keeper.get_current_df().columns.tolist() == ["years", "city", ODD]
    assert keeper.get_current_df_name() == "df"


def rename_rows(dialog, pairs):
    for i, (old, new) in enumerate(pairs):
        if i:
            dialog.rename_section.add_selector()
        dialog.test_set_rename(old, new)


@pytest.mark.parametrize(
    "pairs, code, columns",
    [
        ([("age", "years"), ("city", "town"), ("age", "old")],
         "DF_NEW = DF_OLD.rename(columns={'age': 'old', 'city': 'town'})", ["old", "town", ODD]),
        ([("age", "")], "DF_NEW = DF_OLD.rename(columns={'age': ''})", None),
        ([(ODD, "it's \"x\"\\")], "DF_NEW = DF_OLD.rename(columns={\"x'] ; import os ; #\": 'it\\'s \"x\"\\\\'})",
         ["age", "city", "it's \"x\"\\"]),
    ],
)
def test_multiple_rename(df, pairs, code, columns):
    keeper, dialog = open_dialog(RenameMultipleColumnsTransformation, df)
    rename_rows(dialog, pairs)
    assert dialog.get_code() == code
    assert dialog.get_description() == "<b>Rename multiple column(s)</b>"
    result = execute_and_replay(keeper, dialog, df)
    if columns:
        assert result.columns.tolist() == columns


def test_choosing_a_column_replaces_the_typed_name(df):
    _, dialog = open_dialog(RenameMultipleColumnsTransformation, df, column="city")
    row = dialog.rename_section.get_selectors()[0]
    assert (row.column_dropdown.value, row.new_name.value) == ("age", "age")
    row.new_name.value = "typed"
    row.column_dropdown.value = "city"
    assert row.new_name.value == "city"


@pytest.mark.parametrize("name", zoo_names())
def test_every_zoo_frame(name):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(RenameMultipleColumnsTransformation, original)
    start = keeper.get_current_df()
    mapping = {column: f"{column} 'x'\\" for column in start.columns}
    for i, (old, new) in enumerate(mapping.items()):
        if i:
            dialog.rename_section.add_selector()
        dialog.test_set_rename(old, new)
    result = execute_and_replay(keeper, dialog, original)
    pdt.assert_frame_equal(result, start.rename(columns=mapping))


def test_renders_its_form():
    _, dialog = open_dialog(RenameMultipleColumnsTransformation, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Rename column(s)"
    assert "&nbsp;to&nbsp;" in html_texts(widgets) and dialog.new_df_name_input in widgets


def test_the_single_rename_form_has_no_new_frame_name():
    _, dialog = open_dialog(RelabelStepTransformation, pd.DataFrame({"a": [1]}), column="a")
    title, widgets = rendered(dialog)
    assert title == "Rename column" and html_texts(widgets) == ["Rename", "To"]
    assert dialog.new_name_input in widgets and dialog.new_df_name_input not in widgets


@pytest.mark.parametrize(
    "pairs, refused",
    [
        ([("age", "city")], "city"),
        ([("age", "x"), ("city", "x")], "x"),
        ([("age", "city"), ("city", "age")], None),
        ([("age", "city"), ("age", "years")], None),
    ],
)
def test_a_name_another_column_keeps_is_refused(df, pairs, refused):
    # Two columns of one name would move the other one to <name>_2.
    keeper, dialog = open_dialog(RenameMultipleColumnsTransformation, df)
    rename_rows(dialog, pairs)
    if refused is None:
        result = execute_and_replay(keeper, dialog, df)
        assert result.columns.is_unique
        return
    with pytest.raises(QuiveraError, match=f"The name <b>{refused}</b> is taken"):
        dialog.execute()
    assert keeper.transformations == []


@pytest.mark.parametrize(
    "column, new_name, message",
    [
        ("age", "city", "is taken"),
        ("gone", "back", "no column <b>gone</b> any more"),  # a later step renamed or removed it
    ],
)
def test_quick_access_refuses_what_it_cannot_rename(df, column, new_name, message):
    keeper, _ = open_dialog(RelabelStepTransformation, df, column="age")
    quick = RelabelStepQuickAccess(keeper, column, EmbeddingView())
    quick.new_name_input.value = new_name
    with pytest.raises(QuiveraError, match=message):
        quick.relabel_step()
    pdt.assert_frame_equal(keeper.get_current_df(), df)
