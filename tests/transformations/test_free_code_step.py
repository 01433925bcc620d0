"""Free code: expressions are evaluated once, statements executed once with
the notebook's names as globals (lambdas see them), and a result that is
not a frame is refused with a clear message."""
import numpy as np
import pandas as pd
import pytest
from step_replay import execute, synchronous, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import ColumnFormula, FreeCodeStep


def step_for(cls, df, code=None, **names):
    step = cls(df=df, symbols={"df": df, "pd": pd, "np": np, **names})
    if code is not None:
        step.test_set_code(code)
    return step


@pytest.fixture
def df():
    return pd.DataFrame({"Age": [10, 20, 30], "name": ["a", "b", "c"]})


@pytest.mark.parametrize(
    "code, expected_code, ages",
    [
        ("df", "DF_OLD = df", [10, 20, 30]),
        ('df[df["Age"] < 18]', 'DF_OLD = df[df["Age"] < 18]', [10]),
        ("\n  df.head(2)  \n", "DF_OLD = df.head(2)", [10, 20]),
        ('df.loc[df["Age"] < 18, "Age"] = 0', 'df.loc[df["Age"] < 18, "Age"] = 0', [0, 20, 30]),
        ("df = df.assign(Age=df['Age'].map(lambda a: a * factor))", None, [20, 40, 60]),
        ("df['Age'].map(lambda a: a + factor).to_frame()", None, [12, 22, 32]),
    ],
)
def test_expressions_and_statements(df, code, expected_code, ages):
    step = step_for(FreeCodeStep, df, code, factor=2)
    result = step.is_valid_transformation() and step.get_result_df()
    assert result["Age"].tolist() == ages
    if expected_code is not None:
        assert step.get_code() == expected_code
    assert df["Age"].tolist() == [10, 20, 30]  # the notebook's frame is untouched


def test_code_runs_once(df):
    calls = []
    step = step_for(FreeCodeStep, df, "record(df)", record=lambda frame: calls.append(1) or frame)
    step.execute()
    assert calls == [1]
    step = step_for(FreeCodeStep, df, "record(df)\ndf = df.head(1)", record=lambda frame: calls.append(2))
    step.execute()
    assert calls == [1, 2]


@pytest.mark.parametrize(
    "code, message",
    [
        ("  \n ", "The input is empty"),
        ("df.shape", "returned a <b>tuple</b>"),
        ("len(df)", "returned a <b>int</b>"),
        ("df = 5", "holds a <b>int</b>"),
        ("del df", "no longer holds a frame"),
    ],
)
def test_results_that_are_no_frame_are_refused(df, code, message):
    step = step_for(FreeCodeStep, df, code)
    with pytest.raises(QuiveraError, match=message):
        step.execute()
    assert step.result is None


def test_description_escapes_the_code(df):
    step = step_for(FreeCodeStep, df, 'df[df["Age"] < 18]')
    step.execute()
    assert step.result["description"] == "<b>Python code:</b> <code>df[df[&quot;Age&quot;] &lt; 18]</code>"


def test_column_formula(df):
    step = step_for(ColumnFormula, df)
    assert step.input_.value == 'df["new_column"] = '
    step.test_set_code('df["new_column"] = df["Age"] * 2')
    assert execute(step)["new_column"].tolist() == [20, 40, 60]
    assert step.result["description"].startswith("<b>Create column</b> via formula <code>")


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_zoo_frames_replay(name, frame):
    execute(step_for(FreeCodeStep, frame, "df.iloc[::-1]"))
    execute(step_for(FreeCodeStep, frame, "df = df.copy()"))


def test_a_value_that_is_no_frame_can_be_shown_over_the_interface(df):
    from types import SimpleNamespace

    from quivera.helper import FullParentModal

    step = step_for(FreeCodeStep, df)
    modal = FullParentModal()
    step.frame_keeper.radozava = SimpleNamespace(full_parent_modal_outlet=modal)
    step._display_result((3, 2))
    header, content = modal.children[:2]
    assert "Display output" in header.children[1].value
    notice, output = content.children
    assert "Your Python code did not return a pd.DataFrame or a pd.Series. Your code returned:" in notice.value
    assert output.outputs[0]["data"]["text/plain"] == "(3, 2)"


@pytest.mark.parametrize(
    "code, ages",
    [
        ("# keep the young ones\ndf[df['Age'] < 18]", [10]),
        ("df[df['Age'] > 15]  # grown up", [20, 30]),
        ("df[\n    df['Age'] > 15\n]", [20, 30]),
        ("df.assign(note='#')", [10, 20, 30]),
    ],
)
def test_commented_and_multiline_expressions_replay(df, code, ages):
    step = step_for(FreeCodeStep, df, code)
    result = execute(step)
    assert result["Age"].tolist() == ages
