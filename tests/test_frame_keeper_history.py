import threading
import time

import pandas as pd
import pytest

from frame_keeper_doubles import FakeRadozava, FakeStep, FakeTabSection, run_step
from quivera.frame_keeper import FrameKeeper


def new_keeper():
    df = pd.DataFrame({"a": [1, 2]})
    return FrameKeeper(df, {"df": df})


def play(keeper, script):
    """Runs a script of "+" (a new step), "e" (execute the last step again),
    "u" (undo) and "r" (redo); steps are named s1, s2, ... in order."""
    made = 0
    for action in script.split():
        if action == "+":
            made += 1
            run_step(keeper, f"DF_NEW = DF_OLD.assign(s{made}={made})", f"s{made}")
        elif action == "e":
            keeper.transformations[-1].execute()
        elif action == "u":
            keeper.undo()
        elif action == "r":
            keeper.redo()


def names(steps):
    return [step.new_df_name for step in steps]


# (undo depth, script, steps, redo list, released steps, undo offered, redo offered)
HISTORY_CASES = [
    (3, "", [], [], [], False, False),
    (3, "+ + + + +", ["s1", "s2", "s3", "s4", "s5"], [], ["s1"], True, False),
    (3, "+ + + + + +", ["s1", "s2", "s3", "s4", "s5", "s6"], [], ["s1", "s2"], True, False),
    (3, "+ + + + + + u u u", ["s1", "s2", "s3"], ["s6", "s5", "s4"], ["s1", "s2"], False, True),
    (3, "+ + + + + + u u u u", ["s1", "s2", "s3"], ["s6", "s5", "s4"], ["s1", "s2"], False, True),
    (3, "+ + +", ["s1", "s2", "s3"], [], [], True, False),  # as many steps as the depth: nothing released
    (2, "+ + + + + u", ["s1", "s2", "s3", "s4"], ["s5"], ["s1", "s2"], True, True),
    (2, "+ + + + + u u", ["s1", "s2", "s3"], ["s5", "s4"], ["s1", "s2"], False, True),
    # After undos a new step releases on the shortened list; undo stops before a released frame.
    (2, "+ + + + + u u + u", ["s1", "s2", "s3"], ["s6"], ["s1", "s2"], False, True),
    (0, "+ + +", ["s1", "s2", "s3"], [], ["s1", "s2"], False, False),
    (0, "+ + + u", ["s1", "s2", "s3"], [], ["s1", "s2"], False, False),
    (3, "+ + u u r r", ["s1", "s2"], [], [], True, False),
    (3, "+ + u +", ["s1", "s3"], [], [], True, False),  # the undone step is gone for good
    (3, "+ + u e", ["s1"], [], [], True, False),  # executing the last step again empties the redo list
    (3, "+ + e e", ["s1", "s2"], [], [], True, False),
    (3, "u r", [], [], [], False, False),
]


@pytest.mark.parametrize("levels, script, steps, redo, released, can_undo, can_redo", HISTORY_CASES)
def test_undo_redo_and_release(undo_levels, levels, script, steps, redo, released, can_undo, can_redo):
    undo_levels(levels)
    keeper = new_keeper()
    play(keeper, script)
    assert names(keeper.transformations) == steps
    assert names(keeper.redo_transformations) == redo
    every = keeper.transformations + keeper.redo_transformations
    assert sorted(step.new_df_name for step in every if step.result["result_df"] is None) == released
    assert keeper.undo_is_possible() is can_undo
    assert keeper.redo_is_possible() is can_redo
    # The current frame, and the input of an edit while undo is offered, are always stored.
    assert keeper.get_current_df() is not None
    if can_undo:
        assert keeper.penultimate_df() is not None


def test_released_steps_keep_their_record(undo_levels):
    undo_levels(1)
    keeper = new_keeper()
    play(keeper, "+ + +")
    first = keeper.transformations[0].result
    assert first["result_df"] is None
    assert (first["code"], first["new_df_name"]) == ("DF_NEW = DF_OLD.assign(s1=1)", "s1")
    assert "s1 = df.assign(s1=1)" in keeper.get_transformations_code()


def test_redo_brings_back_the_record_and_frame_it_had():
    keeper = new_keeper()
    play(keeper, "+ +")
    second = keeper.transformations[-1]
    frame = keeper.get_current_df()
    keeper.undo()
    assert keeper.get_current_df() is keeper.transformations[-1].result["result_df"]
    keeper.redo()
    assert keeper.transformations[-1] is second
    assert keeper.get_current_df() is frame


@pytest.mark.parametrize("call", ["undo", "redo", "update"])
def test_each_change_notifies_radozava_then_tab_section_then_exports(call):
    keeper = new_keeper()
    events = []
    FakeTabSection(keeper, events)
    FakeRadozava(keeper, events)
    if call == "update":
        run_step(keeper, "DF_NEW = DF_OLD", "df")
    else:
        getattr(keeper, call)()  # also on an empty history
    assert events == ["radozava.df_did_change", "tab_section.df_did_change", "grid.send"]


def test_a_keeper_without_views_changes_its_history_quietly():
    keeper = new_keeper()
    play(keeper, "+ u r")
    assert names(keeper.transformations) == ["s1"]


def test_is_new_transformation_compares_the_last_step_by_identity():
    keeper = new_keeper()
    step = FakeStep(keeper, "DF_NEW = DF_OLD", "df2")
    assert keeper.is_new_transformation(step)
    step.execute()
    assert not keeper.is_new_transformation(step)
    run_step(keeper, "DF_NEW = DF_OLD", "df3")
    assert keeper.is_new_transformation(step)


def test_a_notification_error_propagates_after_the_step_was_recorded():
    keeper = new_keeper()

    class Failing(FakeRadozava):
        def df_did_change(self):
            raise RuntimeError("view broke")

    radozava = Failing(keeper)
    with pytest.raises(RuntimeError):
        run_step(keeper, "DF_NEW = DF_OLD", "df2")
    assert len(keeper.transformations) == 1
    assert radozava.grid.messages == []  # no export after a failed method


def test_concurrent_executions_of_one_dialog_record_one_step():
    class SlowKeeper(FrameKeeper):
        def is_new_transformation(self, transformation):
            answer = super().is_new_transformation(transformation)
            time.sleep(0.05)  # widens the window between "is it new?" and the append
            return answer

    df = pd.DataFrame({"a": [1]})
    keeper = SlowKeeper(df, {"df": df})
    step = FakeStep(keeper, "DF_NEW = DF_OLD", "df2")
    step.result = {"result_df": df, "description": "d", "code": "DF_NEW = DF_OLD", "type": "t",
                   "old_df_name": "df", "new_df_name": "df2", "preview_columns_selection": None}
    threads = [threading.Thread(target=keeper.update_transformation, args=(step,)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert keeper.transformations == [step]


def test_undo_and_exports_from_other_threads_see_a_whole_history():
    keeper = new_keeper()
    FakeRadozava(keeper)
    play(keeper, "+ + +")
    errors = []

    def undo_redo():
        try:
            for _ in range(50):
                keeper.undo()
                keeper.redo()
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=undo_redo) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert names(keeper.transformations) + names(reversed(keeper.redo_transformations)) == ["s1", "s2", "s3"]
