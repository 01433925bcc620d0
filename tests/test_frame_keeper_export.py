import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frame_keeper_doubles import FakeRadozava, run_step
from quivera.frame_keeper import FrameKeeper, updates_live_code_export


def keeper_with_grid(df, **kwargs):
    symbols = {"df": df, "other": 1}
    keeper = FrameKeeper(df, symbols, **kwargs)
    return keeper, FakeRadozava(keeper), symbols


def run_program(program, namespace):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(program, namespace)
    return namespace


def final_expression(program):
    *body, last = program.split("\n")
    return "\n".join(body), last


# Start frames and step codes whose exported program must rebuild the current frame.
PROGRAMS = {
    "plain steps": (pd.DataFrame({"a": [3, 1, 2], "g": ["x", "y", "x"]}),
                    [("DF_NEW = DF_OLD[DF_OLD['a'] > 1]", "df"), ("DF_NEW = DF_OLD.sort_values('a')", "df2")]),
    "normalised start and steps": (
        pd.DataFrame([[1, "x"], [2, "y"]], index=pd.Index(["r", "s"], name="row")),
        [("DF_NEW = DF_OLD.groupby('1').agg({'0': ['sum', 'max']})", "grouped"),
         ("DF_NEW = DF_OLD['0_sum']\n# a comment line", "total")]),
    "names reused": (pd.DataFrame({"a": [1, 2]}),
                     [("DF_NEW = DF_OLD.assign(b=DF_OLD['a'] * 2)", "df"), ("DF_NEW = DF_OLD", "df2"),
                      ("DF_NEW = DF_OLD.set_index('a', drop=False)", "df")]),
    "empty step code": (pd.DataFrame({"a": [1]}), [("DF_NEW = DF_OLD.copy()", "df2"), ("", "df2")]),
}


@pytest.mark.parametrize("start, steps", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_the_exported_program_rebuilds_the_current_frame(start, steps):
    original = start.copy()
    keeper, radozava, symbols = keeper_with_grid(start)
    for code, name in steps:
        if code:
            run_step(keeper, code, name)
        else:
            step = run_step(keeper, "DF_NEW = DF_OLD", name)
            step.result["code"] = ""
    program = radozava.last_export["code_export"]
    body, last = final_expression(program)
    assert last == keeper.get_current_df_name()
    namespace = run_program(body, {"df": original.copy()})
    pdt.assert_frame_equal(namespace[last], keeper.get_current_df())
    pdt.assert_frame_equal(start, original)  # the user's frame is untouched


def test_a_loaders_program_starts_with_its_setup_code():
    frame = pd.DataFrame({"a": [1, 2]})
    setup = "\n  df = pd.DataFrame({'a': [1, 2]})  \n\n"
    keeper, radozava, _ = keeper_with_grid(frame, setup_code=setup, df_name="df")
    keeper.update_live_code_export()
    assert radozava.last_export == {"type": "quv_live_code_export",
                                    "code_export": "import pandas as pd\ndf = pd.DataFrame({'a': [1, 2]})\ndf",
                                    "initial_user_code": ""}
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    body, last = final_expression(radozava.last_export["code_export"])
    pdt.assert_frame_equal(run_program(body, {})[last], keeper.get_current_df())


def test_no_steps_and_a_frame_in_normal_form_export_nothing():
    frame = pd.DataFrame({"a": [1]})
    keeper, radozava, symbols = keeper_with_grid(frame)
    symbols["df"] = "rebound"
    keeper.update_live_code_export()
    assert keeper.get_transformations_code() == ""
    assert radozava.last_export["code_export"] == ""
    assert symbols["df"] == "rebound"  # the user's, as the interface never wrote it


def test_worked_example_of_two_steps():
    frame = pd.DataFrame([[1, 2], [3, 4]])
    keeper, radozava, symbols = keeper_with_grid(frame)
    first = run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", "df")
    second = run_step(keeper, "DF_NEW = DF_OLD.set_index('c')", "df2")
    assert radozava.last_export["code_export"] == (
        "df = df.set_axis([str(column) for column in df.columns], axis='columns')\n"
        "df = df.assign(c=1)\n"
        "df2 = df.set_index('c')\ndf2 = df2.reset_index()\n"
        "df2")
    assert symbols["df"] is first.result["result_df"]
    assert symbols["df2"] is second.result["result_df"]


def test_live_export_off_sends_an_empty_program_and_binds_the_users_frame(config_option):
    config_option("global.show_live_code_export", False)
    frame = pd.DataFrame({"a": [1]})
    keeper, radozava, symbols = keeper_with_grid(frame)
    keeper.set_initial_user_code("quv.show(df)\n")
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df")
    assert radozava.last_export == {"type": "quv_live_code_export", "code_export": "",
                                    "initial_user_code": "quv.show(df)\n"}
    assert symbols["df"] is frame


def test_without_a_radozava_only_the_namespace_is_updated():
    frame = pd.DataFrame({"a": [1]})
    symbols = {"df": frame}
    keeper = FrameKeeper(frame, symbols)
    step = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    assert symbols["df2"] is step.result["result_df"]


def test_undoing_the_only_step_binds_the_users_frame_again():
    frame = pd.DataFrame({"a": [1]})
    keeper, radozava, symbols = keeper_with_grid(frame)
    step = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df")
    assert symbols["df"] is step.result["result_df"]
    keeper.undo()
    assert symbols["df"] is frame
    assert radozava.last_export["code_export"] == ""


def test_three_steps_bind_the_newest_frame_of_each_name():
    frame = pd.DataFrame({"a": [1]})
    keeper, _, symbols = keeper_with_grid(frame)
    steps = [run_step(keeper, f"DF_NEW = DF_OLD.assign(s{i}=1)", name) for i, name in enumerate(["df", "df2", "df"])]
    assert symbols["df"] is steps[2].result["result_df"]
    assert symbols["df2"] is steps[1].result["result_df"]


def test_a_released_frame_is_never_written_into_the_namespace(config_option):
    config_option("global.undo_levels", 1)
    frame = pd.DataFrame({"a": [1]})
    keeper, _, symbols = keeper_with_grid(frame)
    first = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "s1")
    kept = symbols["s1"]
    for name in ["s2", "s3"]:
        run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", name)
    assert first.result["result_df"] is None
    assert symbols["s1"] is kept
    assert all(value is not None for value in symbols.values())


def test_a_frame_named_like_a_placeholder_keeps_its_name():
    frame = pd.DataFrame({"a": [1]})
    keeper, _, _ = keeper_with_grid(frame)
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "DF_OLD")
    run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", "df3")
    assert keeper.get_transformations_code() == "DF_OLD = df.assign(b=1)\ndf3 = DF_OLD.assign(c=1)\n"


def test_initial_user_code_is_stored_unchanged_and_sent_with_the_next_export():
    keeper, radozava, _ = keeper_with_grid(pd.DataFrame({"a": [1]}), initial_user_code=None)
    assert keeper.get_initial_user_code() == ""
    keeper.set_initial_user_code("  import quivera as quv\n\n")
    assert radozava.grid.messages == []  # storing does not export
    keeper.update_live_code_export()
    assert radozava.last_export["initial_user_code"] == "  import quivera as quv\n\n"


def test_a_raising_decorated_method_leaves_cell_and_namespace_alone():
    frame = pd.DataFrame({"a": [1]})
    keeper, radozava, symbols = keeper_with_grid(frame)
    step = run_step(keeper, "DF_NEW = DF_OLD", "df2")
    before = dict(symbols)
    step.result = {"result_df": 5, "description": "", "code": "", "type": "", "old_df_name": "df",
                   "new_df_name": "df3", "preview_columns_selection": None}
    sent = len(radozava.grid.messages)
    with pytest.raises(AttributeError):
        keeper.update_transformation(step)
    assert len(radozava.grid.messages) == sent
    assert symbols == before


def test_the_decorator_exports_after_the_method_and_returns_its_result():
    class Model:
        def __init__(self):
            self.calls = []

        def update_live_code_export(self):
            self.calls.append("export")

        @updates_live_code_export
        def change(self, value, twice=False):
            self.calls.append(("change", value, twice))
            return value * 2

    model = Model()
    assert model.change(3, twice=True) == 6
    assert model.calls == [("change", 3, True), "export"]
    assert Model.change.__name__ == "change"


def test_a_failing_export_surfaces_to_the_caller_and_the_change_stays():
    frame = pd.DataFrame({"a": [1]})
    keeper, radozava, symbols = keeper_with_grid(frame)
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")

    def broken_send(message):
        raise ConnectionError("front end gone")

    radozava.grid.send = broken_send
    with pytest.raises(ConnectionError):
        keeper.undo()
    assert keeper.transformations == []
    assert symbols["df2"] is keeper.redo_transformations[0].result["result_df"]  # the cell update failed first


def test_running_the_exported_program_leaves_the_users_frame_object_alone():
    frame = pd.DataFrame([[1, 2], [3, 4]])
    keeper, radozava, symbols = keeper_with_grid(frame)
    run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", "df2")
    body, last = final_expression(radozava.last_export["code_export"])
    namespace = run_program(body, {"pd": pd, "df": frame})
    assert list(frame.columns) == [0, 1]
    pdt.assert_frame_equal(namespace[last], keeper.get_current_df())
