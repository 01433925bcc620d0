import time

import pandas as pd
import pytest

from quivera import _runtime_flags as env
from quivera.frame_keeper import FrameKeeper


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})


@pytest.fixture
def keeper(frame):
    keeper = FrameKeeper(frame, symbols={"df": frame})
    keeper.updates = 0
    update = keeper.update_transformation

    def counted(transformation):
        keeper.updates += 1
        return update(transformation)

    keeper.update_transformation = counted
    return keeper


@pytest.fixture
def flags():
    saved = (env.DEACTIVATE_ASYNC_CALLS, env.SHOW_RAW_EXCEPTIONS)
    yield env
    env.DEACTIVATE_ASYNC_CALLS, env.SHOW_RAW_EXCEPTIONS = saved


@pytest.fixture
def no_pause(monkeypatch):
    """The error modal's one-second pause, skipped."""
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
