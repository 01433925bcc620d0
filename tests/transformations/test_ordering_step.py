"""Sorting rows: code and history text per form state, and every program
replayed over the fixture zoo."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.transformations import OrderingStep
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401


@pytest.fixture
def df():
    return pd.DataFrame({"age": [3, 1, 2, 1], "O'B<i>": ["b", "a", "c", "d"]})


def with_rows(dialog, rows):
    for i, (column, direction) in enumerate(rows):
        if i:
            dialog.sort_section.add_selector()
        dialog.test_select_column(column)
        dialog.test_select_sort_direction(direction)


@pytest.mark.parametrize(
    "rows, code, description, order",
    [
        ([("age", "ascending")], "DF_NEW = DF_OLD.sort_values(by=['age'], ascending=[True])",
         "<b>Sort column(s)</b> age ascending (A-Z)", [1, 1, 2, 3]),
        ([("age", "descending"), ("O'B<i>", "ascending")],
         "DF_NEW = DF_OLD.sort_values(by=['age', \"O'B<i>\"], ascending=[False, True])",
         "<b>Sort column(s)</b> age descending (Z-A), O&#x27;B&lt;i&gt; ascending (A-Z)", [3, 2, 1, 1]),
        ([("age", "ascending"), ("age", "descending")],
         "DF_NEW = DF_OLD.sort_values(by=['age', 'age'], ascending=[True, False])",
         "<b>Sort column(s)</b> age ascending (A-Z), age descending (Z-A)", None),
    ],
)
def test_code_description_and_result(df, rows, code, description, order):
    keeper, dialog = open_dialog(OrderingStep, df)
    with_rows(dialog, rows)
    assert dialog.get_code() == code
    assert dialog.get_description() == description
    assert dialog.get_metainfos() == {"sort_dimensions_count": len(rows)}
    if order is not None:
        assert execute_and_replay(keeper, dialog, df)["age"].tolist() == order


def test_rows_start_on_the_preset_or_first_column_and_the_first_cannot_be_deleted(df):
    _, dialog = open_dialog(OrderingStep, df, column="O'B<i>")
    dialog.sort_section.add_selector()
    assert dialog.sort_section.get_columns() == ["O'B<i>", "age"]
    assert dialog.sort_section.get_directions_string() == ["ascending (A-Z)", "ascending (A-Z)"]
    first, second = dialog.sort_section.get_selectors()
    assert not hasattr(first.delete_selector_button, "on_click")
    second.delete_selector_button.click()
    assert dialog.sort_section.get_columns() == ["O'B<i>"]
    _, unknown = open_dialog(OrderingStep, df, column="nope")
    assert unknown.sort_section.get_columns() == ["age"]


@pytest.mark.parametrize("word", ["Ascending", "asc", None])
def test_only_the_two_direction_words_are_understood(df, word):
    _, dialog = open_dialog(OrderingStep, df)
    with pytest.raises(Exception, match="Invalid sort direction"):
        dialog.test_select_sort_direction(word)
    assert dialog.sort_section.get_directions() == [True]


@pytest.mark.parametrize("name", zoo_names())
def test_every_zoo_frame(name):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(OrderingStep, original)
    start = keeper.get_current_df()
    columns = [c for c in start.columns if c != "object_mixed"][::-1]  # ints and text do not compare
    with_rows(dialog, [(columns[0], "descending")] + [(c, "ascending") for c in columns[1:]])
    result = execute_and_replay(keeper, dialog, original)
    expected = start.sort_values(by=columns, ascending=[False] + [True] * len(columns[1:]))
    pdt.assert_frame_equal(result, expected)


def test_renders_its_form():
    _, dialog = open_dialog(OrderingStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Sort column(s)"
    assert dialog.sort_section.add_selector_button in widgets and dialog.new_df_name_input in widgets
