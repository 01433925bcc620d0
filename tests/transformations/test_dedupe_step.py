"""Dropping duplicated rows: code per form state (drop_duplicates, the pandas
method), and every program replayed over the fixture zoo."""
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import DedupeStepTransformer
from step_replay import execute_and_replay, html_texts, open_dialog, rendered, synchronous, zoo_names  # noqa: F401


@pytest.fixture
def df():
    return pd.DataFrame({"a": [1, 1, 1, 2], "O'B": ["x", "x", "y", "x"], "c": [5, 5, 6, 7.5]})


@pytest.mark.parametrize(
    "columns, keep, code, basis, rows",
    [
        (None, "first", "DF_NEW = DF_OLD.drop_duplicates(keep='first')", "Index([&#x27;a&#x27;", [0, 2, 3]),
        (["a", "O'B", "c"], "last", "DF_NEW = DF_OLD.drop_duplicates(keep='last')",
         "[&#x27;a&#x27;, &quot;O&#x27;B&quot;, &#x27;c&#x27;]", [1, 2, 3]),
        (["a", "O'B"], "last", "DF_NEW = DF_OLD.drop_duplicates(subset=['a', \"O'B\"], keep='last')",
         "[&#x27;a&#x27;, &quot;O&#x27;B&quot;]", [1, 2, 3]),
        (["[Numeric columns]"], "first", "DF_NEW = DF_OLD.drop_duplicates(subset=['a', 'c'], keep='first')",
         "Index([&#x27;a&#x27;, &#x27;c&#x27;]", [0, 2, 3]),
    ],
)
def test_code_description_and_rows(df, columns, keep, code, basis, rows):
    keeper, dialog = open_dialog(DedupeStepTransformer, df)
    if columns is not None:
        dialog.test_select_columns(columns)
    dialog.test_select_keep(keep)
    assert dialog.get_code() == code
    assert dialog.get_description().startswith("<b>Drop duplicates</b> based on " + basis)
    assert dialog.get_metainfos() == {"dedupe_step_keep": keep}
    assert execute_and_replay(keeper, dialog, df).index.tolist() == rows


def test_comparing_on_no_column_is_refused(df):
    keeper, dialog = open_dialog(DedupeStepTransformer, pd.DataFrame({"a": [1.5], "b": ["x"]}))
    dialog.test_select_columns(["[Datetime columns]"])
    with pytest.raises(QuiveraError, match="No columns are selected"):
        dialog.execute()
    assert dialog.result is None


@pytest.mark.parametrize("name", zoo_names())
@pytest.mark.parametrize("keep", ["first", "last"])
def test_every_zoo_frame(name, keep):
    original = zoo_frame(name)
    if name == "kinds":  # twice the rows, so that there are duplicates
        original = pd.concat([original, original], ignore_index=True)
    keeper, dialog = open_dialog(DedupeStepTransformer, original)
    start = keeper.get_current_df()
    subset = list(start.columns[1:])
    dialog.test_select_columns(subset)
    dialog.test_select_keep(keep)
    result = execute_and_replay(keeper, dialog, original)
    pdt.assert_frame_equal(result, start.drop_duplicates(subset=subset, keep=keep))


def test_renders_its_form():
    _, dialog = open_dialog(DedupeStepTransformer, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Remove Duplicates"
    assert html_texts(widgets)[:2] == ["Identify duplicates based on", "and"] and dialog.keep_dropdown in widgets
