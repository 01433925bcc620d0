"""Drive the dialogs that take a typed value (Replace value, Set values,
Replace missing values) as the interface does, and check what they did.

    from typed_value_steps import ARROW_TEXT, executed, keeper_of, refused, sync

`sync` is an autouse fixture: import it, and the dialogs execute in the caller.
"""
import warnings

import pandas as pd
import pytest
from frame_keeper_doubles import FakeRadozava, replay_export
from picker_driving import choose_in_browser, type_into

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError
from quivera.transformations import AssignValuesStep, ReplaceMissingValues

try:
    import pyarrow  # noqa: F401

    ARROW_TEXT = "string[pyarrow]"
except ImportError:
    ARROW_TEXT = "string[python]"


@pytest.fixture(autouse=True)
def sync(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def keeper_of(df):
    """A keeper of `df` bound as df, with the Radozava's live export."""
    keeper = FrameKeeper(df, {"df": df})
    FakeRadozava(keeper)
    return keeper


def executed(step, df):
    """Executes under warnings-as-errors; the exported program, run fresh on
    `df`, rebuilds the frame; returns it."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    assert step.result is not None, "the step was not recorded"
    result = replay_export(step.frame_keeper, df.copy())
    pd.testing.assert_frame_equal(result, step.frame_keeper.get_current_df())
    return result


def refused(step, *phrases):
    """Execute shows the user a message holding each of `phrases`; nothing is recorded."""
    with pytest.raises(QuiveraError) as caught:
        step.execute()
    assert step.frame_keeper.transformations == [] and step.result is None
    for phrase in phrases:
        assert phrase in str(caught.value)


def constant_fill(df, column, typed):
    """Replace missing values of `column` with the constant typed as `typed`."""
    step = ReplaceMissingValues(frame_keeper=keeper_of(df))
    step.test_set_columns([column])
    step.test_set_strategy("constant")
    step.test_set_value(typed)
    return step


def setting(df, column, typed, value_type=None, starts_on=None):
    """Set values of `column` to `typed` where k > 1, typed as the user types
    it; `starts_on`, where given, is the value type the picker must start on."""
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target(column)
    if starts_on is not None:
        assert step.positive_value_selector.type_dropdown.value == starts_on
    type_into(step.positive_value_selector, typed, value_type)
    return step


def setting_from(df, target, source, has_else_from=None, greater_than="1"):
    """Set `target` to the column `source` where k > `greater_than` (and to
    the column `has_else_from` elsewhere)."""
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than=greater_than)
    step.test_set_target(target)
    choose_in_browser(step.positive_value_selector.type_dropdown, "value of column")
    choose_in_browser(step.positive_value_selector.value_input, source)
    if has_else_from is not None:
        step.add_else_checkbox.value = True
        choose_in_browser(step.negative_value_selector.type_dropdown, "value of column")
        choose_in_browser(step.negative_value_selector.value_input, has_else_from)
    return step
