import sys
import types

import pandas as pd
import pytest

from frame_keeper_doubles import FakeRadozava, FakeTabSection, run_step
from quivera.frame_keeper import LAST_LIST_ITEM, FrameKeeper

FRAME = pd.DataFrame({"a": [1, 2]})


@pytest.mark.parametrize(
    "namespace, names",
    [
        ({"df": FRAME}, ["df"]),
        ({"_": FRAME, "df": FRAME, "__": FRAME, "_3": FRAME, "_i3": FRAME, "In": FRAME, "Out": FRAME}, ["df"]),
        ({"first": FRAME, "x": 1, "second": FRAME}, ["first", "second"]),
        ({"copy": FRAME.copy(), "x": 1}, []),
        ({"_private": FRAME, 3: FRAME}, []),
    ],
    ids=["one name", "output cache names", "two names in binding order", "an equal copy", "no user names"],
)
def test_names_of_the_users_frame(namespace, names):
    keeper = FrameKeeper(FRAME, namespace)
    assert keeper._get_variable_names_of_df() == names
    assert keeper._get_default_variable_name_of_df() == (names[0] if names else None)
    assert keeper._get_df_name_options() == (names or ["YOUR_DF"])
    assert keeper._original_df_name == (names[0] if names else "YOUR_DF")


def test_names_follow_the_live_namespace_but_the_start_name_stays():
    namespace = {"df": FRAME}
    keeper = FrameKeeper(FRAME, namespace)
    namespace["again"] = FRAME
    del namespace["df"]
    assert keeper._get_variable_names_of_df() == ["again"]
    assert keeper.get_current_df_name() == "df"


@pytest.mark.parametrize("df_name", ["given", ""])
def test_a_given_name_wins(df_name):
    assert FrameKeeper(FRAME, {"df": FRAME}, df_name=df_name)._original_df_name == df_name


@pytest.mark.parametrize(
    "setup_code, stored",
    [(None, ""), ("", "\n"), ("\n  df = load()  \n\n", "df = load()\n")],
)
def test_setup_code_is_stripped_and_ends_with_one_newline(setup_code, stored):
    assert FrameKeeper(FRAME, {"df": FRAME}, setup_code)._setup_code == stored


def test_construction_state():
    namespace = {"df": FRAME}
    keeper = FrameKeeper(FRAME, namespace, None, None, " kept \n")
    assert keeper.symbols is namespace
    assert keeper._initial_user_code == " kept \n"
    assert (keeper.transformations, keeper.redo_transformations) == ([], [])
    assert (keeper.radozava, keeper.tab_section, keeper.original_df_preview_columns_selection) == (None, None, None)
    # The start frame is an object of its own that shares the data until one side writes.
    assert keeper.df is not FRAME and keeper._original_df is FRAME
    pd.testing.assert_frame_equal(keeper.df, FRAME)
    assert not keeper.undo_is_possible() and not keeper.redo_is_possible()
    assert LAST_LIST_ITEM == -1


@pytest.mark.parametrize("args", [(), ({},)])
def test_an_empty_namespace_means_the_notebooks_live_namespace(monkeypatch, args):
    live = {"df": FRAME}
    module = types.ModuleType("quivera.setup.user_symbols")
    module.get_user_symbols = lambda: live
    monkeypatch.setitem(sys.modules, "quivera.setup.user_symbols", module)
    keeper = FrameKeeper(FRAME, *args)
    assert keeper.symbols is live
    assert keeper._original_df_name == "df"


def test_later_registrations_replace_earlier_ones():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    events = []
    FakeRadozava(keeper, events)
    newer = FakeRadozava(keeper, events)
    FakeTabSection(keeper, events)
    assert keeper.radozava is newer
    keeper.undo()
    assert newer.grid.messages and events.count("radozava.df_did_change") == 1


def test_current_and_penultimate_frames_and_names():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    assert keeper.get_current_df() is keeper.df and keeper.penultimate_df() is keeper.df
    assert keeper.get_current_df_name() == keeper.get_penultimate_df_name() == "df"
    assert not keeper._user_added_transformations()
    first = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "one")
    assert keeper.get_current_df() is first.result["result_df"] and keeper.penultimate_df() is keeper.df
    assert (keeper.get_current_df_name(), keeper.get_penultimate_df_name()) == ("one", "df")
    run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", "two")
    assert keeper.penultimate_df() is first.result["result_df"]
    assert (keeper.get_current_df_name(), keeper.get_penultimate_df_name()) == ("two", "one")


def test_preview_selection_belongs_to_a_state_of_the_history():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    assert keeper.get_preview_columns_selection() is None
    start = {"type": "column_names", "value": ["a"]}
    keeper.set_preview_columns_selection(start)
    step = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    assert keeper.get_preview_columns_selection() is start  # carried into the new step
    later = {"type": "[All columns]"}
    keeper.set_preview_columns_selection(later)
    keeper.undo()
    assert keeper.get_preview_columns_selection() is start
    keeper.redo()
    assert keeper.get_preview_columns_selection() is later
    assert step.result["preview_columns_selection"] is later
    run_step(keeper, "DF_NEW = DF_OLD", "df3", reset_preview=True)
    assert keeper.get_preview_columns_selection() is None


def test_user_imported_matches_by_identity():
    import math

    keeper = FrameKeeper(FRAME, {"df": FRAME, "m": math, "numbers": [1, 2]})
    assert keeper.user_imported(math)
    assert keeper.user_imported(FRAME)
    assert not keeper.user_imported([1, 2])


def test_masked_symbols_are_a_copy_with_the_current_name_rebound():
    namespace = {"df": FRAME, "x": 1}
    keeper = FrameKeeper(FRAME, namespace)
    masked = keeper.get_symbols_with_masked_df()
    assert masked.keys() == {"df", "x"} and masked["df"] is keeper.df and masked is not namespace
    other = pd.DataFrame({"b": [1]})
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    masked = keeper.get_symbols_with_masked_df(other)
    assert masked["df2"] is other
    assert namespace.get("df2") is not other
    unnamed = FrameKeeper(FRAME, {"x": 1})
    assert unnamed.get_symbols_with_masked_df()["YOUR_DF"] is unnamed.df


USER = pd.DataFrame({"a": [1.0, None, 3.0], "b": [4, 5, 6]})
OTHER = pd.DataFrame({"z": [1]})
DERIVED = ("DF_NEW = DF_OLD[['a', 'b']]", "DF_NEW = DF_OLD.dropna(subset=['a'])")


# Moves of a chain: a new step (code, name), an edit of the last step's name,
# undo, redo, a rebinding in the notebook, the live export switched off.
@pytest.mark.parametrize(
    "moves, expected",
    [
        ([("DF_NEW = DF_OLD.groupby('b').size().reset_index()", "df"), ("rename", "df2")],
         {"df": "user", "df2": 0}),
        ([(DERIVED[0], "out"), (DERIVED[1], "df"), "undo"], {"df": "user", "out": 0}),
        ([(DERIVED[0], "out"), (DERIVED[1], "df"), "undo", "redo"], {"df": 1, "out": 0}),
        ([(DERIVED[0], "wide"), ("rename", "wide_inv")], {"wide": None, "wide_inv": 0}),
        ([(DERIVED[0], "other"), "undo"], {"other": "user"}),
        ([(DERIVED[0], "df2"), (DERIVED[1], "df2"), "undo"], {"df2": 0}),
        ([(DERIVED[0], "df2"), ("rebind", "df2"), "undo"], {"df2": "the user's own"}),
        ([(DERIVED[0], "df"), (DERIVED[1], "df3"), "export off"], {"df": "user", "df3": None}),
    ],
    ids=["edit moves a group-by off df", "undo gives df back", "redo binds again", "an edit drops the old name",
         "undo gives another frame of the user back", "undo of a reused name", "a name the user rebound stays",
         "export off gives every name back"],
)
def test_the_notebooks_names_follow_the_exported_program(moves, expected):
    namespace = {"df": USER, "other": OTHER}
    keeper = FrameKeeper(USER, namespace)
    FakeRadozava(keeper)
    for move in moves:
        if move == "undo":
            keeper.undo()
        elif move == "redo":
            keeper.redo()
        elif move == "export off":
            keeper.show_live_code_export = False
            keeper.update_live_code_export()
        elif move[0] == "rename":
            keeper.transformations[-1].new_df_name = move[1]
            keeper.transformations[-1].execute()
        elif move[0] == "rebind":
            namespace[move[1]] = "the user's own"
        else:
            run_step(keeper, *move)
    users = {"df": USER, "other": OTHER}
    for name, value in expected.items():
        if value is None:
            assert name not in namespace, name
        elif value == "user":
            assert namespace[name] is users[name], name
        elif isinstance(value, int):
            assert namespace[name] is keeper.transformations[value].result["result_df"], name
        else:
            assert namespace[name] == value, name
