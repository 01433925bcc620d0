"""Executing a dialog under warnings-as-errors and replaying its exported
line on the original frame: the replay must give the dialog's frame."""
import warnings

import numpy as np
import pandas as pd
import pytest
from fixture_zoo import ZOO, zoo_frame

import quivera._runtime_flags as flags
from quivera.helper import replace_code_placeholder
from quivera.frame_keeper import FrameKeeper

@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    """Dialogs execute in the caller, so their errors reach the test."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def usable_columns(frame):
    return list(frame.columns)


def zoo_frames(min_columns=1):
    """(name, frame) of the zoo with at least `min_columns` usable columns,
    with the labels the frame keeper gives them (text, each once)."""
    for name in ZOO:
        frame = FrameKeeper(zoo_frame(name), symbols={}).get_current_df()
        if len(usable_columns(frame)) >= min_columns:
            yield name, frame


def dialog(cls, df, **kwargs):
    return cls(df=df, symbols={"df": df}, **kwargs)


def execute(step):
    """The step executed; its result frame, replayed from the exported code."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    record = step.result
    assert record is not None, "the step was not added"
    code = replace_code_placeholder(record["code"], record["old_df_name"], record["new_df_name"])
    # The notebook's names, as the exported cell sees them.
    namespace = {**dict(step.frame_keeper.symbols), "pd": pd, "np": np, record["old_df_name"]: step.get_df().copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, namespace)
    replayed = namespace[record["new_df_name"]]
    if isinstance(replayed, pd.Series):
        replayed = replayed.to_frame()
    result = record["result_df"]
    if isinstance(result, pd.Series):
        result = result.to_frame()
    pd.testing.assert_frame_equal(replayed, result)
    return result
