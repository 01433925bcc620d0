"""Concatenating frames and filling missing values: the generated code runs
cleanly and gives the expected frame."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError
from quivera.transformations import Concat, ReplaceMissingValues


pytestmark = pytest.mark.usefixtures("synchronous")


def run(dialog, namespace):
    """The dialog's final code run the way the notebook runs it."""
    code = dialog.get_final_code()
    scope = {"pd": pd, "np": np, **namespace}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, scope)
    return scope[dialog.new_df_name_input.value.strip()]


def dialog_for(cls, namespace):
    return cls(frame_keeper=FrameKeeper(namespace["df"], symbols=namespace), parent_tabs=None)


# --- Concat -----------------------------------------------------------------------


@pytest.fixture
def frames():
    return {
        "df": pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}),
        "more": pd.DataFrame({"a": [3], "b": ["z"]}),
        "extra": pd.DataFrame({"c": [True, False]}),
        "_5": pd.DataFrame({"cached": [1]}),
        "not_a_frame": [1, 2],
    }


def test_offers_the_notebooks_frames_but_not_cached_outputs(frames):
    dialog = dialog_for(Concat, frames)
    assert [option["value"] for option in dialog.frames_input.options] == ["df", "more", "extra"]


@pytest.mark.parametrize(
    "direction, chosen, expected",
    [
        ("vertical", ["more"], pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})),
        ("horizontal", ["extra"], pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": [True, False]})),
        ("vertical", ["more", "df"], pd.DataFrame({"a": [1, 2, 3, 1, 2], "b": ["x", "y", "z", "x", "y"]})),
    ],
)
def test_concatenates(frames, direction, chosen, expected):
    dialog = dialog_for(Concat, frames)
    dialog.test_set_frames(chosen)
    dialog.test_set_direction(direction)
    pd.testing.assert_frame_equal(run(dialog, frames), expected)


def test_execute_appends_the_step(frames):
    dialog = dialog_for(Concat, frames)
    dialog.test_set_frames(["more"])
    dialog.execute()
    assert dialog.frame_keeper.get_current_df()["a"].tolist() == [1, 2, 3]
    assert dialog.result["description"] == "<b>Concatenate</b> with <b>more</b> vertically"


def test_refuses_to_concatenate_nothing(frames):
    with pytest.raises(QuiveraError, match="at least one dataframe"):
        dialog_for(Concat, frames).is_valid_transformation()


# --- ReplaceMissingValues -------------------------------------------------------


@pytest.fixture
def gaps():
    return {
        "df": pd.DataFrame(
            {
                "n": [1.0, np.nan, 3.0, np.nan],
                "s": pd.Series(["a", None, "a", "b"], dtype="object"),
                "it's": pd.array([1, None, 5, 5], dtype="Int64"),
                "when": pd.to_datetime(["2020-01-01", None, "2020-01-03", None]),
            }
        )
    }


@pytest.mark.parametrize(
    "columns, strategy, value, expected",
    [
        (["n"], "constant", " 0 ", {"n": [1.0, 0.0, 3.0, 0.0]}),
        (["s"], "constant", "<unknown>", {"s": ["a", "<unknown>", "a", "b"]}),
        (["it's"], "constant", "7", {"it's": [1, 7, 5, 5]}),
        (["when"], "constant", "2021-05-05", {"when": pd.to_datetime(["2020-01-01", "2021-05-05", "2020-01-03", "2021-05-05"])}),
        (["n"], "mean", "", {"n": [1.0, 2.0, 3.0, 2.0]}),
        (["n", "it's"], "median", "", {"n": [1.0, 2.0, 3.0, 2.0], "it's": [1, 5, 5, 5]}),
        (["s", "it's"], "mode", "", {"s": ["a", "a", "a", "b"], "it's": [1, 5, 5, 5]}),
        (["n", "s"], "ffill", "", {"n": [1.0, 1.0, 3.0, 3.0], "s": ["a", "a", "a", "b"]}),
        (["n", "when"], "bfill", "", {"n": [1.0, 3.0, 3.0, np.nan], "when": pd.to_datetime(["2020-01-01", "2020-01-03", "2020-01-03", None])}),
    ],
)
def test_fills_missing_values(gaps, columns, strategy, value, expected):
    dialog = dialog_for(ReplaceMissingValues, gaps)
    dialog.test_set_columns(columns)
    dialog.test_set_strategy(strategy)
    dialog.test_set_value(value)
    assert dialog.is_valid_transformation()
    result = run(dialog, gaps)
    want = gaps["df"].copy()
    for column, values in expected.items():
        want[column] = pd.Series(values, dtype=want[column].dtype)
    pd.testing.assert_frame_equal(result, want)
    pd.testing.assert_series_equal(gaps["df"]["n"], pd.Series([1.0, np.nan, 3.0, np.nan], name="n"))


def test_column_names_reach_the_code_as_literals(gaps):
    dialog = dialog_for(ReplaceMissingValues, gaps)
    dialog.test_set_columns(["it's"])
    dialog.test_set_strategy("ffill")
    assert dialog.get_code() == 'DF_NEW = DF_OLD.copy()\nDF_NEW[["it\'s"]] = DF_NEW[["it\'s"]].ffill()'


@pytest.mark.parametrize(
    "columns, strategy, value, message",
    [
        ([], "mean", "", "at least one column"),
        (["s"], "mean", "", "needs numeric columns"),
        (["n"], "constant", "abc", "is not a number"),
        (["when"], "constant", "soon", "is not a date"),
    ],
)
def test_refuses_what_cannot_fill(gaps, columns, strategy, value, message):
    dialog = dialog_for(ReplaceMissingValues, gaps)
    dialog.test_set_columns(columns)
    dialog.test_set_strategy(strategy)
    dialog.test_set_value(value)
    with pytest.raises(QuiveraError, match=message):
        dialog.is_valid_transformation()


def test_mode_of_columns_without_values_is_refused():
    namespace = {"df": pd.DataFrame({"empty": pd.Series([None, None], dtype="object")})}
    dialog = dialog_for(ReplaceMissingValues, namespace)
    dialog.test_set_columns(["empty"])
    dialog.test_set_strategy("mode")
    with pytest.raises(QuiveraError, match="no most frequent value"):
        dialog.is_valid_transformation()


def test_labels_count_missing_values_and_only_a_constant_asks_for_a_value(gaps):
    dialog = dialog_for(ReplaceMissingValues, gaps)
    assert [option["label"] for option in dialog.columns_input.options][:2] == ["n (2 missing)", "s (1 missing)"]
    assert "quivera-hidden" not in dialog.value_input._dom_classes
    dialog.test_set_strategy("median")
    assert "quivera-hidden" in dialog.value_input._dom_classes


def exact_fill_frame():
    return pd.DataFrame({
        "flags": pd.array([True, None], dtype="boolean"),
        "i": pd.array([2**60 + 3, None], dtype="Int64"),
        "u": pd.array([1, None], dtype="UInt8"),
    })


def filled_and_replayed(df, columns, value=None, strategy=None):
    """The frame after Fill missing values of `columns` (a constant `value` or
    a `strategy`), checked against its exported program."""
    from step_replay import execute_and_replay, open_dialog

    keeper, dialog = open_dialog(ReplaceMissingValues, df)
    dialog.test_set_columns(columns)
    if value is not None:
        dialog.test_set_value(value)
    if strategy is not None:
        dialog.test_set_strategy(strategy)
    return execute_and_replay(keeper, dialog, df)


@pytest.mark.parametrize(
    "columns, value, expected",
    [
        (["flags"], "0", {"flags": [True, False]}),
        (["flags", "i", "u"], "1", {"flags": [True, True], "i": [2**60 + 3, 1], "u": [1, 1]}),
        (["i"], "2.0", {"i": [2**60 + 3, 2]}),
    ],
)
def test_a_constant_is_converted_where_it_is_exact(columns, value, expected):
    result = filled_and_replayed(exact_fill_frame(), columns, value=value)
    for column, values in expected.items():
        assert result[column].tolist() == values


@pytest.mark.parametrize(
    "columns, value, message",
    [
        (["i"], "1.5", "The value <b>1.5</b> has a fraction, but the column <b>i</b> holds whole numbers"),
        (["u"], "300", r"The value <b>300</b> is larger than any whole number the column <b>u</b> \(<b>UInt8</b>\) can "
                       "take: at most <b>255</b>"),
        (["flags", "u"], "2", "is not a truth value"),
        (["i"], "abc", r"The value <b>abc</b> is not a number, but the column <b>i</b> holds numbers \(Int64\)\. "
                       "Nothing was changed. Please type a number, such as <b>5</b> or <b>2.5</b>"),
    ],
)
def test_a_constant_that_does_not_fit_is_refused_and_nothing_recorded(columns, value, message):
    from step_replay import assert_refused, open_dialog

    keeper, dialog = open_dialog(ReplaceMissingValues, exact_fill_frame())
    dialog.test_set_columns(columns)
    dialog.test_set_value(value)
    assert_refused(keeper, dialog, message)


def half_float_gaps():
    """Half floats (no pandas kernel fills them forward or backward) beside a
    float64 column; -65504 and 0.000061035 are float16's extremes."""
    return pd.DataFrame({
        "half": pd.Series([np.nan, -65504.0, np.nan, 0.000061035, np.nan], dtype="float16"),
        "n": [1.0, np.nan, 3.0, np.nan, 5.0],
    })


@pytest.mark.parametrize(
    "columns, strategy, expected",
    [
        (["half"], "ffill", {"half": [np.nan, -65504.0, -65504.0, 0.000061035, 0.000061035]}),
        (["n", "half"], "bfill", {"half": [-65504.0, -65504.0, 0.000061035, 0.000061035, np.nan],
                                  "n": [1.0, 3.0, 3.0, 5.0, 5.0]}),
        (["half"], "mode", {"half": [-65504.0, -65504.0, -65504.0, 0.000061035, -65504.0]}),
    ],
)
def test_half_floats_are_filled_exactly_and_stay_half_floats(columns, strategy, expected):
    df = half_float_gaps()
    result = filled_and_replayed(df, columns, strategy=strategy)
    assert result.dtypes.tolist() == df.dtypes.tolist()
    for column, values in expected.items():
        want = pd.Series(values, dtype=df[column].dtype, name=column)
        pd.testing.assert_series_equal(result[column], want)
