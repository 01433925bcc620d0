"""Unpivot (melt) and widen (pivot): code from the plain writer with every
name through the literal writer, the zoo replayed, and a melt followed by a
widen giving the frame back."""
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import UnpivotStep, WidenStep


@pytest.fixture
def wide():
    return pd.DataFrame({"O'Brien": ["a", "b"], "year": [1, 2], "x": pd.array([1, None], dtype="Int64"), "y": [3, 4]})


def test_unpivot_code_and_description(wide):
    step = dialog(UnpivotStep, wide)
    step.test_set_columns(["year", "O'Brien"])
    assert step.get_code() == "DF_NEW = DF_OLD.melt(id_vars=['year', \"O'Brien\"])"
    assert step.get_description() == "<b>Melt columns</b> based on the index columns year, O&#x27;Brien"
    result = execute(step)
    assert list(result.columns) == ["year", "O'Brien", "variable", "value"]
    assert result["value"].dtype == "Int64"


def test_unpivot_then_widen_gives_the_frame_back(wide):
    melt = dialog(UnpivotStep, wide)
    melt.test_set_columns(["O'Brien", "year"])
    long = execute(melt)
    widen = dialog(WidenStep, long)
    assert (widen.variable_dropdown.value, widen.value_dropdown.value) == ("variable", "value")
    assert widen.get_code().startswith("DF_NEW = DF_OLD.set_index([\"O'Brien\", 'year', 'variable'])['value']")
    back = execute(widen)
    pd.testing.assert_frame_equal(back, wide, check_column_type=False, check_dtype=False)
    assert back["y"].tolist() == [3, 4]


def test_widen_with_one_remaining_column():
    step = dialog(WidenStep, pd.DataFrame({"id": [1, 1, 2], "metric": ["a", "b", "a"], "amount": [1.5, 2.5, 3.5]}))
    assert step.get_code() == (
        "DF_NEW = DF_OLD.pivot(index='id', columns='metric', values='amount').reset_index()\nDF_NEW.columns.name = None"
    )
    assert step.get_description() == (
        "<b>Pivot dataframe</b> from long to wide format using the variable column 'metric' and the value column 'amount'"
    )
    result = execute(step)
    assert result["b"].isna().tolist() == [False, True]


@pytest.mark.parametrize("labels", [["id"], ["id", "year"]])
def test_widen_of_half_floats_leaves_empty_cells_missing_and_keeps_float16(labels):
    frame = pd.DataFrame({"id": [1, 1, 2], "year": [2020, 2020, 2021], "metric": ["a", "b", "a"],
                          "half": pd.Series([1.5, -4.5, 0.25], dtype="float16")})
    step = dialog(WidenStep, frame[[*labels, "metric", "half"]])
    step.test_set_columns("metric", "half")
    result = execute(step)
    assert (result["a"].dtype, result["b"].dtype) == ("float16", "float16")
    assert result["a"].tolist() == [1.5, 0.25] and result["b"].isna().tolist() == [False, True]


def test_widen_refuses_one_column_for_both():
    step = dialog(WidenStep, pd.DataFrame({"a": [1], "b": [2], "c": [3]}))
    step.test_set_columns("b", "b")
    with pytest.raises(QuiveraError, match="two different columns"):
        step.execute()


def test_widen_needs_three_columns():
    step = dialog(WidenStep, pd.DataFrame({"a": [1], "b": [2]}))
    assert not step._pivot_is_possible()


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_zoo_unpivot_on_each_column(name, frame):
    for column in usable_columns(frame):
        step = dialog(UnpivotStep, frame)
        step.test_set_columns([column])
        execute(step)


@pytest.mark.parametrize("name, frame", list(zoo_frames(min_columns=3)))
def test_zoo_widen_defaults(name, frame):
    step = dialog(WidenStep, frame)
    labels = frame.drop(columns=step.value_dropdown.value)
    if (labels.dtypes == "float16").any():  # pandas cannot index half floats: refused before the code runs
        with pytest.raises(QuiveraError, match="holds half-precision numbers"):
            step.execute()
        return
    try:
        execute(step)
    except QuiveraError as error:  # repeated index and variable pairs: refused before pandas runs
        assert "more than once" in str(error)


@pytest.mark.parametrize("taken", ["value", "variable"])
def test_unpivot_of_a_frame_with_a_column_named_like_its_output_is_refused(taken):
    step = dialog(UnpivotStep, pd.DataFrame({"id": [1], taken: [2], "x": [3]}))
    step.test_set_columns(["id"])
    with pytest.raises(QuiveraError, match=f"already has a column named <b>{taken}</b>"):
        step.execute()

