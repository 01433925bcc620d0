"""Dropping rows with missing values: code per form state, and every program
replayed over the fixture zoo."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.transformations import DropMissingStep
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401


@pytest.fixture
def df():
    return pd.DataFrame({"a": [1.0, np.nan, 3.0], "O'B": ["x", "y", None], "c": [1, 2, 3]})


@pytest.mark.parametrize(
    "chosen, code, description, rows, all_columns",
    [
        (["[All columns]"], "DF_NEW = DF_OLD.dropna()", "<b>Drop missing values</b> in [All columns]", [0], True),
        ([], "DF_NEW = DF_OLD.dropna()", "<b>Drop missing values</b> in [All columns]", [0], True),
        (["[All columns]", "a"], "DF_NEW = DF_OLD.dropna()", "<b>Drop missing values</b> in [All columns]", [0], True),
        (["O'B", "c"], "DF_NEW = DF_OLD.dropna(subset=[\"O'B\", 'c'])",
         "<b>Drop missing values</b> in [&quot;O&#x27;B&quot;, &#x27;c&#x27;]", [0, 1], False),
    ],
)
def test_code_description_and_rows(df, chosen, code, description, rows, all_columns):
    keeper, dialog = open_dialog(DropMissingStep, df)
    assert dialog.column_pick_list.value == ["[All columns]"]
    dialog.test_select_columns(chosen)
    assert dialog.get_code() == code
    assert dialog.get_description() == description
    assert dialog.get_metainfos() == {"drop_na_columns_count": len(chosen), "drop_na_in_all_columns": all_columns}
    assert execute_and_replay(keeper, dialog, df).index.tolist() == rows


@pytest.mark.parametrize("name", zoo_names())
def test_every_zoo_frame(name):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(DropMissingStep, original)
    start = keeper.get_current_df()
    subset = list(start.columns[:-1])[::-1]
    dialog.test_select_columns(subset)
    pdt.assert_frame_equal(execute_and_replay(keeper, dialog, original), start.dropna(subset=subset))


def test_renders_its_form():
    _, dialog = open_dialog(DropMissingStep, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Drop missing values"
    assert html_texts(widgets)[0] == "Drop rows with any missing value in" and dialog.new_df_name_input in widgets
