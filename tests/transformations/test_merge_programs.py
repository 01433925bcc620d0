"""Joins executed for real: keys of different dtypes, frames of the fixture
zoo, exploding joins, and the exported program replayed on the originals."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import quivera._runtime_flags as runtime_flags
from fixture_zoo import ZOO, zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError
from quivera.transformations import MergeStep
from quivera.transformations import merge_step as ms


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def join(left, right, pairs, how="inner", new_name="joined", **extra_frames):
    """Executes the join of the frame `df` with `other`; returns the step and
    the keeper after checking that the exported program rebuilds the result."""
    originals = {"df": left.copy(), "other": right.copy(), **extra_frames}
    symbols = {"df": left, "other": right, **extra_frames}
    keeper = FrameKeeper(left, symbols=symbols)
    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe("other")
    step.test_set_join_type(how)
    step.test_set_key_pairs(pairs)
    step.new_df_name_input.value = new_name
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
        namespace = {"pd": pd, "np": np, **{k: v.copy() for k, v in originals.items()}}
        exec(keeper.get_transformations_code(), namespace)
    pdt.assert_frame_equal(namespace[keeper.get_current_df_name()], keeper.get_current_df())
    pdt.assert_frame_equal(left, originals["df"])  # the user's frames are untouched
    return step, keeper


KEY_DTYPES = {
    "int64 and Int64 with missing": (pd.Series([1, 2, 3]), pd.Series([1, None, 3], dtype="Int64"), 2),
    "int64 and whole float64": (pd.Series([1, 2, 3]), pd.Series([1.0, np.nan, 3.0]), 2),
    "str and object": (pd.Series(["a", "b", None], dtype="str"), pd.Series(["a", None, "z"], dtype=object), 2),
    "category and str": (pd.Series(pd.Categorical(["a", "b", "c"])), pd.Series(["c", "a", "q"], dtype="str"), 2),
    "datetimes with NaT": (pd.Series(pd.to_datetime(["2020-01-01", None, "2021-01-01"])),
                           pd.Series(pd.to_datetime(["2021-01-01", None])), 2),
    "periods": (pd.Series(pd.period_range("2020-01", periods=3, freq="M")),
                pd.Series(pd.period_range("2020-02", periods=3, freq="M")), 2),
}


@pytest.mark.parametrize("left_key, right_key, rows", KEY_DTYPES.values(), ids=KEY_DTYPES.keys())
def test_keys_of_compatible_dtypes_join(left_key, right_key, rows):
    left = pd.DataFrame({"k": left_key, "v": range(len(left_key))})
    right = pd.DataFrame({"key": right_key, "w": range(len(right_key))})
    step, keeper = join(left, right, [("k", "key")])
    assert len(keeper.get_current_df()) == rows
    assert step.result["preview_columns_selection"] is None


INCOMPATIBLE = {
    "int64 and str": (pd.Series([1, 2]), pd.Series(["1", "2"], dtype="str")),
    "datetime and int64": (pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"])), pd.Series([1, 2])),
    "tz-aware and naive": (pd.Series(pd.date_range("2020-01-01", periods=2, tz="UTC")),
                           pd.Series(pd.date_range("2020-01-01", periods=2))),
}


@pytest.mark.parametrize("left_key, right_key", INCOMPATIBLE.values(), ids=INCOMPATIBLE.keys())
def test_keys_of_incompatible_dtypes_give_the_friendly_message_and_the_original(left_key, right_key):
    left = pd.DataFrame({"k": left_key})
    right = pd.DataFrame({"key": right_key})
    keeper = FrameKeeper(left, symbols={"df": left, "other": right})
    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe("other")
    step.test_set_key_pairs([("k", "key")])
    with pytest.raises(ValueError) as error:
        step.execute()
    message = step.get_exception_message(error.value).value
    assert "do not have the same data types" in message
    assert str(error.value).split(".")[0].replace("'", "&#x27;") in message
    assert step.result is None and keeper.get_current_df() is not None


REFUSED_KEYS = {
    "whole numbers and fractions": ([1, 2, 3], [1.0, 2.5, None], "<b>k</b> holds whole numbers and the key <b>key</b>"),
    # pandas has no float16 index and would fail inside the merge.
    "half floats on the right": ([1.5, 2.0, 3.0], pd.Series([1.5, 2.0, None], dtype="float16"),
                                 "column <b>key</b> holds half-precision numbers"),
    "half floats on the left": (pd.Series([1.5, 2.0, 3.0], dtype="float16"), [1.5, 2.0, None],
                                "column <b>k</b> holds half-precision numbers"),
}


@pytest.mark.parametrize("left_key, right_key, message", REFUSED_KEYS.values(), ids=REFUSED_KEYS.keys())
def test_keys_pandas_cannot_match_are_refused_before_the_join(left_key, right_key, message):
    left = pd.DataFrame({"k": left_key})
    right = pd.DataFrame({"key": right_key})
    keeper = FrameKeeper(left, symbols={"df": left, "other": right})
    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe("other")
    step.test_set_key_pairs([("k", "key")])
    with pytest.raises(QuiveraError, match=message):
        step.execute()
    assert step.result is None


def test_a_right_frame_deleted_meanwhile_asks_to_open_the_dialog_again():
    left = pd.DataFrame({"k": [1, 2]})
    symbols = {"df": left, "other": left.copy()}
    step = MergeStep(frame_keeper=FrameKeeper(left, symbols=symbols), parent_tabs=None)
    step.test_set_right_dataframe("other")
    del symbols["other"]
    with pytest.raises(NameError) as error:
        step.execute()
    message = step.get_exception_message(error.value).value
    assert "does not exist any more in the notebook" in message and "&#x27;other&#x27; is not defined" in message


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
def test_the_row_estimate_is_exact(how):
    left = pd.DataFrame({"k": [1, 1, 2, None, 5], "a": range(5)})
    right = pd.DataFrame({"k": [1, 1, 1, None, 7], "b": range(5)})
    keeper = FrameKeeper(left, symbols={"df": left, "other": right})
    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe("other")
    step.test_set_join_type(how)
    assert step.estimate_result_rows() == len(pd.merge(left, right, how=how, on=["k"]))


def test_exploding_joins_are_refused_before_they_run(monkeypatch):
    left = pd.DataFrame({"k": [1] * 300, "a": range(300)})
    right = pd.DataFrame({"k": [1] * 400, "b": range(400)})
    monkeypatch.setattr(ms, "MAX_RESULT_CELLS", 100_000)
    keeper = FrameKeeper(left, symbols={"df": left, "other": right})
    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe("other")
    with pytest.raises(QuiveraError, match="120,000"):
        step.execute()
    assert step.result is None
    monkeypatch.setattr(ms, "MAX_RESULT_CELLS", 10_000_000)
    step.execute()
    assert len(keeper.get_current_df()) == 120_000


def test_names_like_placeholders_and_the_frame_itself():
    left = pd.DataFrame({"DF_OLD": [1, 2], "df": ["x", "y"]})
    right = pd.DataFrame({"DF_OLD": [2, 1], "DF_NEW": ["b", "a"]})
    step, keeper = join(left, right, [("DF_OLD", "DF_OLD")], how="left", new_name="DF_NEW")
    assert keeper.get_current_df()["DF_NEW"].tolist() == ["a", "b"]
    self_join, _ = join(left, left, [("df", "df")], new_name="df")
    assert "pd.merge(DF_OLD, other" in self_join.get_code()


@pytest.mark.parametrize("name", ZOO)
def test_every_zoo_frame_joins_with_itself_on_each_column(name):
    """The interface's frame (normalised names) joined with the raw zoo frame
    (integer and tuple labels, names like the placeholders) on each column;
    right frames pandas cannot join give the friendly message and pandas' own,
    half-float keys are refused before the join."""
    left = FrameKeeper(zoo_frame(name), symbols={}).get_current_df()
    right = zoo_frame(name)
    for position, column in enumerate(left.columns):
        right_key = right.columns[position]
        if right.columns.nlevels == 1 and list(right.columns).count(right_key) == 1:
            if left[column].dtype == "float16":
                with pytest.raises(QuiveraError, match="half-precision"):
                    join(left.copy(), right.copy(), [(column, right_key)], how="left")
                continue
            join(left.copy(), right.copy(), [(column, right_key)], how="left")
            continue
        keeper = FrameKeeper(left, symbols={"df": left, "other": right})
        step = MergeStep(frame_keeper=keeper, parent_tabs=None)
        step.test_set_right_dataframe("other")
        step.test_set_key_pairs([(column, right_key)])
        with pytest.raises(ValueError) as error:
            step.execute()
        assert "do not have the same data types" in step.get_exception_message(error.value).value
