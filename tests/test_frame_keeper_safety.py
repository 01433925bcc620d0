"""The user's frame and memory: what the interface holds stays its own, frames
released by the undo depth are freed, steps are recorded one at a time, and a
step must make the frame it claims to make."""
import gc
import threading
import time
import weakref

import numpy as np
import pandas as pd
import pytest
from background_threads import wait_for_threads
from frame_keeper_doubles import replay_export

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import Transformation
from quivera.transformations import RowFilterStep


@pytest.fixture
def sync(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


class CodeStep(Transformation):
    def __init__(self, code, **kwargs):
        super().__init__(**kwargs)
        self.code = code

    def render(self):
        self.set_title("Code")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return self.code

    def get_description(self):
        return "step"


def test_changes_to_the_users_object_never_reach_the_start_frame():
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, {"df": df})
    df["a"] = df["a"].astype("float64")  # the exported cell run again on the user's object
    df.loc[0, "a"] = -1.0
    assert keeper.get_current_df()["a"].tolist() == [1, 2, 3]
    assert keeper.get_current_df()["a"].dtype == "int64"


@pytest.mark.parametrize("code", [
    "DF_OLD.loc[0, 'a'] = -1\nDF_NEW = DF_OLD",
    "DF_OLD['a'] = DF_OLD['a'].astype('float64')",
    "DF_OLD.insert(2, 'c', 0)",
])
def test_steps_that_change_their_input_in_place_leave_the_users_frame_alone(sync, code):
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]})
    keeper = FrameKeeper(df, {"df": df})
    CodeStep(code, frame_keeper=keeper).execute()
    assert df.equals(pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}))
    assert keeper.df.equals(df)
    pd.testing.assert_frame_equal(replay_export(keeper, df.copy()), keeper.get_current_df())


@pytest.mark.parametrize("code, new_name", [("x = 1", "df"), ("DF_OLD.head()", "df"), ("x = 1", "taken")])
def test_code_that_never_writes_the_new_frame_fails_with_its_name(sync, code, new_name):
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, {"df": df, "taken": df.head(1)})
    step = CodeStep(code, frame_keeper=keeper)
    step.new_df_name_input.value = new_name
    with pytest.raises(KeyError, match=new_name):
        step.execute()
    assert step.result is None and keeper.transformations == []


def filter_step(keeper, below):
    step = RowFilterStep(frame_keeper=keeper)
    row = step.condition_section.get_selectors()[0]
    row.condition_dropdown.value = "<"
    row.condition.test_set_value(str(below))
    return step


def test_frames_released_by_the_undo_depth_are_freed(sync, undo_levels):
    undo_levels(2)
    df = pd.DataFrame(np.arange(40_000.0).reshape(-1, 4), columns=list("abcd"))
    keeper = FrameKeeper(df, {"df": df})
    frames = []
    for step_number in range(8):
        filter_step(keeper, 40_000 - step_number).execute()
        frames.append(weakref.ref(keeper.get_current_df()))
    gc.collect()
    alive = [number for number, frame in enumerate(frames) if frame() is not None]
    assert alive == [5, 6, 7]  # the current frame and the two that undo reaches
    keeper.undo()
    keeper.undo()
    assert not keeper.undo_is_possible()
    pd.testing.assert_frame_equal(replay_export(keeper, df.copy()), keeper.get_current_df())


class SlowStep(CodeStep):
    def get_result_df(self):
        frame = super().get_result_df()
        time.sleep(0.05)  # long enough for the other run to read the same input
        return frame


def test_two_executes_at_once_are_recorded_one_after_the_other(sync):
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, {"df": df})
    steps = [SlowStep(f"DF_NEW = DF_OLD.assign({name}=1)", frame_keeper=keeper) for name in ("x", "y")]
    threads = [threading.Thread(target=step.execute) for step in steps]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(keeper.transformations) == 2
    assert keeper.get_current_df().columns.tolist() == ["a", "x", "y"] or \
        keeper.get_current_df().columns.tolist() == ["a", "y", "x"]
    pd.testing.assert_frame_equal(replay_export(keeper, df.copy()), keeper.get_current_df())


def test_undo_waits_for_a_step_being_recorded(sync):
    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, {"df": df})
    CodeStep("DF_NEW = DF_OLD.assign(x=1)", frame_keeper=keeper).execute()
    slow = SlowStep("DF_NEW = DF_OLD.assign(y=1)", frame_keeper=keeper)
    computing = threading.Event()
    compute = slow.get_result_df

    def signalled():
        computing.set()
        return compute()

    slow.get_result_df = signalled
    thread = threading.Thread(target=slow.execute)
    thread.start()
    assert computing.wait(60)  # the step holds the history now, whatever the machine's speed
    keeper.undo()
    thread.join()
    # Undo took back the slow step, which was recorded on the frame with x.
    assert [step is slow for step in keeper.redo_transformations] == [True]
    assert keeper.get_current_df().columns.tolist() == ["a", "x"]
    keeper.redo()
    pd.testing.assert_frame_equal(replay_export(keeper, df.copy()), keeper.get_current_df())


class FailingOverlay:
    def __init__(self, window):
        self.window = window

    def __getattr__(self, name):
        return getattr(self.window, name)

    def show_loader(self):
        raise RuntimeError("the overlay could not be shown")


def test_a_failing_overlay_opens_the_execute_guard_again(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", False)
    from quivera.helper import SideWindow

    df = pd.DataFrame({"a": [1, 2, 3]})
    keeper = FrameKeeper(df, {"df": df})
    step = CodeStep("DF_NEW = DF_OLD.assign(x=1)", frame_keeper=keeper)
    window = SideWindow()
    step.render_in(window)
    step.outlet = FailingOverlay(window)
    step.execute()
    wait_for_threads()
    assert not step._execution_lock.locked()
    step.outlet = window
    step.execute()
    wait_for_threads()
    assert step.result is not None and not step._execution_lock.locked()
    assert keeper.get_current_df().columns.tolist() == ["a", "x"]
