"""The new-column formula dialog: bare column names rewritten, the new
column's name through the literal writer, and the zoo replayed."""
import numpy as np
import pandas as pd
import pytest
from step_replay import execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import ExpressionStep


def step_for(df, name, formula):
    step = ExpressionStep(df=df, symbols={"df": df, "pd": pd, "np": np, "factor": 3})
    step.new_column_input.value = name
    step.formula_input.value = formula
    return step


@pytest.fixture
def df():
    return pd.DataFrame({"first name": ["a", "b"], "last name": ["x", "y"], "n": pd.array([1, None], dtype="Int64")})


@pytest.mark.parametrize(
    "name, formula, expected",
    [
        ("full", "first name + ' ' + last name", ["a x", "b y"]),
        ("label", "'n'", ["n", "n"]),
        ("n", "n * factor", [3, None]),
        ("it's", "n.map(lambda v: v + factor, na_action='ignore')", [4, None]),
    ],
)
def test_formulas(df, name, formula, expected):
    result = execute(step_for(df, name, formula))
    assert [None if pd.isna(v) else v for v in result[name].tolist()] == expected


def test_integers_stay_nullable_integers(df):
    assert execute(step_for(df, "m", "n + 1"))["m"].dtype == "Int64"


def test_description_shows_the_formula_as_typed_and_escaped(df):
    step = step_for(df, "<b>", "n < 2")
    step.execute()
    assert step.result["description"] == "<b>Create new column</b> &lt;b&gt; from formula 'n &lt; 2'"
    assert step.result["code"] == "DF_OLD['<b>'] = DF_OLD['n'] < 2"


@pytest.mark.parametrize("name, formula, message", [("", "", "name for the new column is empty"), ("x", "", "formula is empty")])
def test_empty_inputs(df, name, formula, message):
    step = step_for(df, name, formula)
    with pytest.raises(QuiveraError, match=message):
        step.execute()


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_zoo_columns_copied(name, frame):
    for column in usable_columns(frame):
        if not column.isidentifier() or column in ("df",):
            continue  # bare names that are no identifiers cannot stand in a formula
        execute(step_for(frame, column + "_copy", column))


def test_python_constants_are_never_column_references():
    df = pd.DataFrame({"x": [True, False], "True": [False, False], "None": [1, 2], "False": [3, 4]})
    step = step_for(df, "y", "(x == True) & (factor is not None) | False")
    assert execute(step)["y"].tolist() == [True, False]
    assert step.result["code"] == "DF_OLD['y'] = (DF_OLD['x'] == True) & (factor is not None) | False"
