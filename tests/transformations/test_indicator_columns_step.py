"""Indicator columns: get_dummies' bool columns, names through the literal
writer, and a refusal for columns with very many distinct values."""
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import IndicatorColumnsStep
from quivera.transformations.indicator_columns_step import MAX_INDICATORS_PER_COLUMN


@pytest.fixture
def df():
    return pd.DataFrame({"seg": ["a", "b", None], "O'Brien": ["x", "x", "y"], "n": [1, 2, 3]})


@pytest.mark.parametrize(
    "columns, drop_first, dummy_na, code, new_columns",
    [
        ([], False, False, "DF_OLD = pd.get_dummies(DF_OLD, columns=[], drop_first=False, dummy_na=False)", None),
        (["O'Brien", "seg"], False, False,
         "DF_OLD = pd.get_dummies(DF_OLD, columns=[\"O'Brien\", 'seg'], drop_first=False, dummy_na=False)",
         ["n", "O'Brien_x", "O'Brien_y", "seg_a", "seg_b"]),
        (["seg"], True, True,
         "DF_OLD = pd.get_dummies(DF_OLD, columns=['seg'], drop_first=True, dummy_na=True)",
         ["O'Brien", "n", "seg_b", "seg_nan"]),
    ],
)
def test_code_and_columns(df, columns, drop_first, dummy_na, code, new_columns):
    step = dialog(IndicatorColumnsStep, df)
    step.test_set_columns(columns)
    step.drop_first_dummy_checkbox.value = drop_first
    step.create_na_dummy_checkbox.value = dummy_na
    assert step.get_code() == code
    result = execute(step)
    if new_columns is not None:
        assert list(result.columns) == new_columns
        assert all(result[c].dtype == bool for c in new_columns if c not in df.columns)


def test_description_escapes_names(df):
    step = dialog(IndicatorColumnsStep, df)
    step.test_set_columns(["O'Brien"])
    assert step.get_description() == "<b>OneHotEncode column(s)</b> O&#x27;Brien"


def test_an_id_column_is_refused():
    frame = pd.DataFrame({"id": range(MAX_INDICATORS_PER_COLUMN + 1)})
    step = dialog(IndicatorColumnsStep, frame)
    step.test_set_columns(["id"])
    with pytest.raises(QuiveraError, match="distinct values"):
        step.execute()
    assert step.result is None


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_every_zoo_column(name, frame):
    for column in usable_columns(dialog(IndicatorColumnsStep, frame).get_df()):
        step = dialog(IndicatorColumnsStep, frame)
        step.test_set_columns([column])
        if frame[column].dtype == "float16":  # pandas cannot group half floats: refused before the code runs
            with pytest.raises(QuiveraError, match=f"<b>{column}</b> holds half-precision numbers"):
                step.execute()
            continue
        execute(step)
