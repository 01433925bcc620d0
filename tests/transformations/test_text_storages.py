"""Text in every storage pandas has (object, str, string, string[pyarrow],
pd.ArrowDtype strings) is text to the dialogs and views that look for text
columns, and their programs run on it; a category of strings stays a
category. Each case goes the user's way: open on the frame, pick the column,
Execute, replay the exported program with warnings as errors. The string
manipulations' own table is in test_text_ops_programs."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import quivera._runtime_flags as runtime_flags
import quivera.lookwise.explore_suite as es
import quivera.views.crosstab_view as crosstab
from fixture_zoo import text_storages, zoo_frame
from frame_keeper_doubles import replay_export
from picker_driving import choose_in_browser
from quivera import _kinds
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.transformations import KeepFieldsStep, MergeStep, TextOpsStep, WidenStep
from quivera.views import CrosstabView
from step_replay import execute_and_replay, open_dialog
from radozava_support import frame, grids, ui, waits  # noqa: F401 (fixtures)

STORAGES = list(text_storages())


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def executed(dialog):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dialog.execute()
    result = dialog.frame_keeper.get_current_df()
    pdt.assert_frame_equal(replay_export(dialog.frame_keeper, zoo_frame("text_storages")), result)
    return result


def test_only_storages_pandas_has_text_methods_for_are_text():
    assert not _kinds.is_text_dtype(pd.CategoricalDtype(["a"]))
    assert not _kinds.is_text_dtype(np.dtype("int64"))
    pa = pytest.importorskip("pyarrow")
    # pandas has no .str methods for string views: they are not offered, and the dialog still opens.
    views = pd.DataFrame({"v": pd.Series(["a"], dtype=pd.ArrowDtype(pa.string_view()))})
    assert not _kinds.is_text_dtype(views["v"].dtype)
    assert not TextOpsStep(frame_keeper=FrameKeeper(views, symbols={"df": views})).has_string_columns()


@pytest.fixture
def frame():  # noqa: F811 (the interface's frame for the grid tests)
    return zoo_frame("text_storages")


def selected_in_grid(radozava, column, text):
    position = list(radozava.frame_keeper.get_current_df().columns).index(column)
    radozava.grid.handler({"type": "quv_cell_text_selection", "column_index": position + 1, "selected_text": text})
    return radozava.side_window_outlet._view_stack[-1]["view"]


def suggested_dialog(view, description):
    (box,) = view.outlet._view_stack[-1]["content"].children
    {button.description: button for button in box.children[1:]}[description].click()
    return view.outlet._view_stack[-1]["view"]


# (suggestion, what the step does to the frame's rows 0 and 1 of the column)
SUGGESTIONS = {
    "Keep rows that contain the text": lambda result, column: result[column].tolist() == ["a,b c", "O'Brien,x"],
    "Split the column by the text": lambda result, column: result[f"{column}_1"].tolist()[:2] == ["b c", "x"],
    "Replace the text": lambda result, column: result[column].tolist()[:2] == ["ab c", "O'Brienx"],
}


# A category of strings got suggestions before (its dtype has kind "O"), and keeps them.
@pytest.mark.parametrize("suggestion", SUGGESTIONS)
@pytest.mark.parametrize("storage", [*STORAGES, "category"])
def test_text_selected_in_a_cell_of_any_storage_gets_its_suggestions(ui, storage, suggestion):
    view = selected_in_grid(ui, storage, ",")
    assert (view.column, view.selected_text) == (storage, ",")
    result = executed(suggested_dialog(view, suggestion))
    assert SUGGESTIONS[suggestion](result, storage)


@pytest.mark.parametrize("storage", [*STORAGES, "category"])
def test_a_text_column_summary_shows_the_text_distribution(monkeypatch, storage):
    chosen = []
    for name in ["column_object_distribution", "unsupported_dtype_distribution"]:
        monkeypatch.setattr(es, name, lambda *a, _n=name, **k: chosen.append(_n) or es.widgets.HTML(_n))
    df = zoo_frame("text_storages")
    keeper = FrameKeeper(df, symbols={"df": df})
    es._column_summary(df, storage, frame_keeper=keeper, parent_tabs=TabSection(keeper))
    assert chosen[0] == "column_object_distribution"


ARROW_ONLY = [name for name in STORAGES if name.startswith("arrow")]


@pytest.mark.parametrize(
    "entry, data_type, expected",
    [
        ("[String/Text or Object columns]", "String/Text or Object", STORAGES),
        ("[String-only columns]", "String only", STORAGES[1:]),
        ("[Object-only columns]", "Object only", ["object"]),
    ],
)
def test_column_picker_entries_for_text_select_every_storage(entry, data_type, expected):
    df = zoo_frame("text_storages")
    keeper, dialog = open_dialog(KeepFieldsStep, df)
    dialog.test_keep_fields_step([entry])
    assert list(execute_and_replay(keeper, dialog, df).columns) == expected
    keeper, dialog = open_dialog(KeepFieldsStep, df)
    dialog.test_keep_fields_step(["[Columns with data type]"])
    choose_in_browser(dialog.columns._special_selector.data_type, data_type)
    assert list(execute_and_replay(keeper, dialog, df).columns) == expected


def test_column_picker_code_names_arrow_text_only_for_frames_that_hold_it():
    df = zoo_frame("text_storages").drop(columns=ARROW_ONLY)
    _, dialog = open_dialog(KeepFieldsStep, df)
    dialog.test_keep_fields_step(["[String-only columns]"])
    assert dialog.get_code() == "DF_NEW = DF_OLD.select_dtypes('string')"



# Aggregations that pandas refuses for text in some storage, each in words of its own.
TEXT_REFUSED = ["mean", "median", "std", "sem", "skew", "var", "all", "any", "prod"]


def pandas_refuses(df, column, function):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            df.pivot_table(index="n", values=column, aggfunc=function)
    except (TypeError, ValueError):
        return True
    return False


@pytest.mark.parametrize("storage", STORAGES)
def test_a_pivot_table_of_text_values_explains_a_numeric_aggregation(storage):
    df = zoo_frame("text_storages")
    keeper = FrameKeeper(df, symbols={"df": df})
    tabs = TabSection(keeper)
    view = CrosstabView(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    view.test_set_rows(["n"])
    view.config_search.value = crosstab.Values
    view.config_items[-1].dropdown.value = storage
    view.config_search.value = crosstab.AggFunc_AggregationFunction
    refused = [function for function in TEXT_REFUSED if pandas_refuses(df, storage, function)]
    assert refused
    for function in refused:
        view.config_items[-1].dropdown.value = function
        (shown,) = view.pivot_outlet.children
        assert crosstab.ERROR_MESSAGE_NONNUMERIC_AGGREGATION in getattr(shown, "value", ""), function


@pytest.mark.parametrize("storage", STORAGES)
def test_text_of_every_storage_widens_and_joins_on_text_of_another(storage):
    dtype = text_storages()[storage]
    long = pd.DataFrame({"id": [1, 1, 2], "metric": pd.Series(["a", "b", "a"], dtype=dtype),
                         "value": pd.Series(["x", None, "z"], dtype=dtype)})
    keeper, dialog = open_dialog(WidenStep, long)
    dialog.test_set_columns("metric", "value")
    wide = execute_and_replay(keeper, dialog, long)
    assert wide.columns.tolist() == ["id", "a", "b"] and wide["a"].tolist() == ["x", "z"]

    # Keys in the storage at hand on the left, in each other storage on the right.
    left = pd.DataFrame({"key": pd.Series(["a", "b", None], dtype=dtype), "x": [1, 2, 3]})
    for other, other_dtype in text_storages().items():
        right = pd.DataFrame({"key": pd.Series(["b", "a", "c"], dtype=other_dtype), "y": [4, 5, 6]})
        keeper = FrameKeeper(left, {"df": left, "right": right})
        dialog = MergeStep(frame_keeper=keeper, parent_tabs=None)
        dialog.test_set_right_dataframe("right")
        dialog.test_set_key_pairs([("key", "key")])
        namespace = {"pd": pd, "np": np, "df": left.copy(), "right": right.copy()}
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            dialog.execute()
            exec(keeper.get_transformations_code(), namespace)
        joined = keeper.get_current_df()
        assert joined["y"].tolist()[:2] == [5, 4], other
        pdt.assert_frame_equal(namespace[keeper.get_current_df_name()], joined)
