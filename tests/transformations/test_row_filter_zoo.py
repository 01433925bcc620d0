"""The row filter over the fixture zoo: every column kind with each of its
conditions, hostile names and typed text, integer labels and empty frames.
Each step runs under warnings-as-errors and the exported program, replayed on
the user's frame, rebuilds the interface's frame."""
import warnings

import numpy as np
import pandas as pd
import pytest
from fixture_zoo import ZOO, zoo_frame
from frame_keeper_doubles import replay_export

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, replace_code_placeholder
from quivera.transformations import RowFilterStep
from quivera.transformations import row_filter_step as rf

# What a user types per input kind: text that looks like a placeholder, a
# number where a column may be named "0", a date.
TYPED = {"text": "DF_OLD", "contains": "DF_OLD", "formula": "0.5", "datetime": "2020-06-01"}


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def filter_once(original, column, label, typed):
    """Executes one row filter on a fresh interface; None when the form refuses its input."""
    keeper = FrameKeeper(original, {"df": original})
    step = RowFilterStep(frame_keeper=keeper, column=column)
    step.new_df_name_input.value = "out"
    row = step.condition_section.get_selectors()[0]
    row.condition_dropdown.value = label
    kind = row.condition.input_kind
    if kind == "values":
        group = row.condition.selector_group
        options = getattr(group, "options", None)
        if not options:
            return None
        group.value = [options[0]["value"]]
    elif kind in TYPED:
        text = typed.get(kind, TYPED[kind])
        if kind == "formula":
            row.condition.test_set_value(text)
        else:
            row.condition.textfield.value = text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            step.execute()
        except QuiveraError:
            return None
    return keeper


def condition_cases(name):
    frame = FrameKeeper(zoo_frame(name), {}).df
    for column in frame.columns:
        table = rf._dropdown_options_for(frame, column)
        if isinstance(table, str):
            continue
        for label in table:
            yield column, label


@pytest.mark.parametrize("name", ZOO)
def test_every_condition_of_every_column_replays_on_the_users_frame(name):
    failures = []
    executed = 0
    for column, label in condition_cases(name):
        original = zoo_frame(name)
        try:
            keeper = filter_once(original, column, label, {})
            if keeper is None:
                continue
            executed += 1
            pd.testing.assert_frame_equal(replay_export(keeper, zoo_frame(name)), keeper.get_current_df())
            pd.testing.assert_frame_equal(original, zoo_frame(name))  # the user's frame is untouched
        except Exception as error:  # collect all, report together
            failures.append(f"{column!r} {label!r}: {type(error).__name__}: {error}")
    assert executed > 0
    assert not failures, "\n".join(failures)


def test_typed_text_like_a_placeholder_is_searched_as_typed():
    df = pd.DataFrame({"text": ["DF_OLD x", "df", "DF_NEW"], "DF_OLD": [1, 2, 3]})
    keeper = filter_once(df, "text", "contains", {"contains": "DF_OLD"})
    assert keeper.get_current_df()["text"].tolist() == ["DF_OLD x"]
    keeper = filter_once(df, "DF_OLD", ">", {"formula": "1"})
    assert keeper.get_current_df()["DF_OLD"].tolist() == [2, 3]
    assert "df['DF_OLD'] > 1" in keeper.get_transformations_code()


@pytest.mark.parametrize("formula, kept", [("0.5", [1, 2]), ("1", [2]), ("0 + 1", [2])])
def test_numbers_in_a_formula_stay_numbers_under_integer_labels(formula, kept):
    df = pd.DataFrame({0: [0, 1, 2], 1: [5, 5, 5]})
    keeper = filter_once(df, "0", ">", {"formula": formula})
    assert keeper.get_current_df()["0"].tolist() == kept


@pytest.mark.parametrize("kind", ["category_period", "category_interval"])
def test_period_and_interval_values_are_written_as_code_that_runs(kind):
    series = zoo_frame("kinds")[kind]
    frame = pd.DataFrame({"c": series})
    value = series.dropna().iloc[0]
    code, _ = rf._condition_for(frame, "c", "has value(s)", {"values": [value]})
    program = replace_code_placeholder(f"DF_NEW = DF_OLD.loc[{code}]", "df", "out")
    namespace = {"pd": pd, "np": np, "df": frame}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(program, namespace)
    assert namespace["out"]["c"].tolist() == [value]
