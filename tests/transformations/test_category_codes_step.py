"""Category codes: factorize without the removed na_sentinel, integer codes,
a separate line for another missing-value code, and the zoo replayed."""
import numpy as np
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import CategoryCodesStep


@pytest.fixture
def df():
    return pd.DataFrame({"city": ["b", "a", None, "b"], 0: [3, 1, 3, 2]})


@pytest.mark.parametrize(
    "columns, sort, code_text, suffix, expected",
    [
        (["city"], False, "-1", "_label", {"city_label": [0, 1, -1, 0]}),
        (["city"], True, "-1", "_label", {"city_label": [1, 0, -1, 1]}),
        (["city"], False, " 7 ", "_c", {"city_c": [0, 1, 7, 0]}),
        (["0"], False, "-1", "", {"0": [0, 1, 0, 2]}),
        (["city", "0"], False, "1_000", "_x", {"city_x": [0, 1, 1000, 0], "0_x": [0, 1, 0, 2]}),
    ],
)
def test_codes(df, columns, sort, code_text, suffix, expected):
    step = dialog(CategoryCodesStep, df)
    step.test_set_columns(columns)
    step.sort_label_codes.value = sort
    step.na_sentinel.value = code_text
    step.new_column_suffix.value = suffix
    assert "na_sentinel" not in step.get_code()
    result = execute(step)
    for column, codes in expected.items():
        assert result[column].dtype == np.int64
        assert result[column].tolist() == codes


def test_nothing_chosen_is_refused(df):
    step = dialog(CategoryCodesStep, df)
    assert step.get_code() == ""
    with pytest.raises(QuiveraError, match="Please choose at least one column"):
        step.execute()
    assert step.result is None


@pytest.mark.parametrize("text", ["", "1.5", "1e3", "0x10", "abc"])
def test_missing_code_must_be_an_integer(df, text):
    step = dialog(CategoryCodesStep, df)
    step.na_sentinel.value = text
    with pytest.raises(QuiveraError, match="needs to be an integer"):
        step.execute()
    assert step.result is None


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_every_zoo_column(name, frame):
    step = dialog(CategoryCodesStep, frame)
    frame = step.get_df()  # the frame keeper's labels: text, each once
    columns = usable_columns(frame)
    step.test_set_columns(columns)
    result = execute(step)
    for column in columns:
        codes = result[str(column) + "_label"]
        assert codes.dtype == np.int64
        assert (codes == -1).tolist() == frame[column].isna().tolist()


def test_a_new_column_that_exists_already_is_refused(df):
    from step_replay import assert_refused, open_dialog

    df["city_label"] = "kept"
    keeper, step = open_dialog(CategoryCodesStep, df)
    step.test_set_columns(["city"])
    assert_refused(keeper, step, "<b>city_label</b> would replace the existing column")
    step.new_column_suffix.value = ""  # replacing the chosen column itself is what an empty suffix asks for
    step.execute()
    assert keeper.get_current_df()["city"].tolist() == [0, 1, -1, 0]
