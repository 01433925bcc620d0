"""Names the user types or picks never mix with the words of the generated
code: one rule for every name that becomes a variable, frames named like the
placeholders or helper variables are refused with a message, and the frames a
step reads by name are the ones the exported program binds at that point."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frame_keeper_doubles import FakeRadozava
from step_replay import assert_refused, execute_and_replay, fill_group_form, synchronous  # noqa: F401
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow, variable_name_problem
from quivera.transformations import (
    Concat, FreeCodeStep, GroupbyWithMultiselect, KeepFieldsStep, MergeStep, NamedAggregateStep, ReorderStep,
    TidyNamesStep,
)
from quivera.transformations import reorder_step as rs


def keeper_on(symbols, name="df"):
    keeper = FrameKeeper(symbols[name], symbols, df_name=name)
    FakeRadozava(keeper)
    return keeper


def replay(keeper, notebook):
    """The exported program run in a fresh cell over the notebook's own frames."""
    program = keeper.radozava.last_export["code_export"]
    *body, last = program.split("\n")
    namespace = {"pd": pd, "np": np, **{name: frame.copy() for name, frame in notebook.items()}}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec("\n".join(body), namespace)
    return namespace[last]


def small():
    return pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})


# --- one rule for the names that become variables -----------------------------

@pytest.mark.parametrize(
    "name, problem",
    [("pd", "pandas"), ("np", "numpy"), ("str", "built-in"), ("len", "built-in"), ("class", "keyword"),
     ("True", "keyword"), ("__debug__", "reserved"), ("tmp_groupby_df", "helper variable"),
     ("old_columns", "helper variable"), ("my frame", "not a valid"), ("<b>x</b>", "&lt;b&gt;")],
)
def test_names_that_would_break_the_program_are_refused_as_new_frames(name, problem):
    assert problem in variable_name_problem(name)
    keeper = keeper_on({"df": small()})
    step = KeepFieldsStep(frame_keeper=keeper, parent_tabs=None)
    step.test_keep_fields_step(["a"])
    step.new_df_name_input.value = name
    with pytest.raises(QuiveraError, match=problem):
        step.execute()
    assert keeper.transformations == []


@pytest.mark.parametrize("name", ["match", "case", "_", "df_2"])
def test_soft_keywords_are_names(name):
    assert variable_name_problem(name) is None
    notebook = {"df": small()}
    keeper = keeper_on(dict(notebook))
    step = KeepFieldsStep(frame_keeper=keeper, parent_tabs=None)
    step.test_keep_fields_step(["a"])
    step.new_df_name_input.value = name
    step.execute()
    pdt.assert_frame_equal(replay(keeper, notebook), keeper.get_current_df())


@pytest.mark.parametrize(
    "name, notebook, prefilled",
    [("sum", {}, "sum_df"), ("map", {"map_df": small()}, "map_df2"), ("_2020", {}, "_2020"),
     ("_2020", {"Out": {2020: "cached"}}, "_2020_df"), ("_3", {"Out": {2: "cached"}}, "_3"),
     ("_i3", {"In": ["", "a", "b"]}, "_i3"), ("_i3", {"In": ["", "a", "b", "c"]}, "_i3_df")],
)
def test_the_prefilled_name_is_one_the_name_check_takes(name, notebook, prefilled):
    """A frame of the user's under a built-in the program calls, or under a
    name IPython's caches hold, opens steps that can run as they are; a `_N`
    name no cache entry holds is the user's own."""
    notebook = {name: small(), **notebook}
    keeper = keeper_on(dict(notebook), name)
    step = KeepFieldsStep(frame_keeper=keeper, parent_tabs=None)
    step.render_in(SideWindow())
    assert step.new_df_name_input.value == prefilled
    step.test_keep_fields_step(["a"])
    step.execute()
    assert keeper.get_current_df_name() == prefilled
    frames = {key: value for key, value in notebook.items() if isinstance(value, pd.DataFrame)}
    pdt.assert_frame_equal(replay(keeper, frames), keeper.get_current_df())


# --- fixed names of the generated code ------------------------------------------

def group_new_columns(step):
    fill_group_form(step, ["b"], [(["a"], ["sum"])], True,
                    lambda dialog, row: (dialog.test_select_aggregation_functions(row[1]),
                                         dialog.test_keep_fields_step_to_aggregate(row[0])))


def reorder(step):
    step.test_select_columns(["b"])
    step.test_select_position(rs.AFTER_SELECTED_COLUMN, "a")
    step.code_type.value = rs.CODE_TYPE_ABSTRACT  # the code that binds the helper names


@pytest.mark.parametrize(
    "frame_name, cls, fill",
    [("tmp_groupby_df", GroupbyWithMultiselect, group_new_columns), ("old_columns", ReorderStep, reorder),
     ("insert_index", ReorderStep, reorder), ("cleaned_column_names", TidyNamesStep, lambda step: None)],
)
def test_a_frame_named_like_a_helper_variable_of_the_code_is_refused(frame_name, cls, fill):
    keeper = keeper_on({frame_name: small()}, frame_name)
    step = cls(frame_keeper=keeper, parent_tabs=None)
    fill(step)
    step.new_df_name_input.value = "result"
    assert_refused(keeper, step, f"uses the name <b>{frame_name}</b> itself")


@pytest.mark.parametrize(
    "cls, fill, advice",
    [(TidyNamesStep, lambda step: None, "bind the dataframe to another variable in the notebook"),
     (KeepFieldsStep, lambda step: step.test_keep_fields_step(["a"]), "Please choose another name.")],
)
def test_a_frame_named_like_a_helper_variable_is_told_what_it_can_do_where_it_is(cls, fill, advice):
    keeper = keeper_on({"tmp_condition": small()}, "tmp_condition")
    step = cls(frame_keeper=keeper, parent_tabs=None)
    step.render_in(SideWindow())
    fill(step)
    if step._offers_name_field():
        step.new_df_name_input.value = "tmp_condition"  # typed back over the name prefilled instead
    assert_refused(keeper, step, advice)


def test_concat_and_join_offer_frames_in_the_notebooks_order():
    notebook = {name: small() for name in ["zeta", "df", "alpha", "mid"]}
    concat = Concat(frame_keeper=keeper_on(notebook), parent_tabs=None)
    assert [option["value"] for option in concat.frames_input.options] == ["zeta", "df", "alpha", "mid"]
    merge = MergeStep(frame_keeper=keeper_on(notebook), parent_tabs=None)
    assert [option["value"] for option in merge.table_selector.right_df_dropdown.options] == [
        "zeta", "df", "alpha", "mid"]


# --- frames named like the placeholders ------------------------------------------

@pytest.fixture
def notebook():
    return {"df": small(), "DF_OLD": pd.DataFrame({"a": [9], "b": ["q"]}), "DF_NEW": small(), "pd_frame": small()}


def test_concat_and_join_do_not_offer_frames_named_like_placeholders(notebook):
    concat = Concat(frame_keeper=keeper_on(notebook), parent_tabs=None)
    assert [option["value"] for option in concat.frames_input.options] == ["df", "pd_frame"]
    assert "<b>DF_OLD</b>" in concat._left_out_note.value and "<b>DF_NEW</b>" in concat._left_out_note.value
    merge = MergeStep(frame_keeper=keeper_on(notebook), parent_tabs=None)
    assert list(merge.table_selector.df_dict) == ["df", "pd_frame"]
    assert "<b>DF_OLD</b>" in merge._left_out_note.value


def test_free_code_naming_a_placeholder_is_refused(notebook):
    keeper = keeper_on(notebook)
    step = FreeCodeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_code("DF_OLD.head(1)")
    assert_refused(keeper, step, "reserves for the frames")
    step.test_set_code("df[df['b'] != 'DF_OLD']  # DF_NEW in a comment is fine")
    step.execute()
    pdt.assert_frame_equal(replay(keeper, {"df": notebook["df"]}), keeper.get_current_df())


def test_named_aggregation_result_columns_named_like_placeholders_stay_literal():
    df = pd.DataFrame({"k": ["a", "b", "a"], "v": [1, 2, 3]})
    keeper = keeper_on({"df": df})
    step = NamedAggregateStep(frame_keeper=keeper, parent_tabs=None)
    fill_group_form(step, ["k"], [("sum", "v", "DF_OLD"), ("max", "v", "DF_NEW"), ("min", "v", "__debug__")], False,
                    lambda dialog, row: dialog.test_select_aggregation(*row))
    step.execute()
    result = replay(keeper, {"df": df})
    assert list(result.columns) == ["k", "DF_OLD", "DF_NEW", "__debug__"]
    pdt.assert_frame_equal(result, keeper.get_current_df())


# --- frames as the exported program binds them ---------------------------------------

def keep_a(keeper, new_name):
    step = KeepFieldsStep(frame_keeper=keeper, parent_tabs=None)
    step.test_keep_fields_step(["a"])
    step.new_df_name_input.value = new_name
    step.execute()
    return step


def test_after_renaming_a_step_the_user_frame_is_the_programs_again():
    notebook = {"df": small()}
    keeper = keeper_on(dict(notebook))
    step = keep_a(keeper, "df")
    assert list(keeper.symbols["df"].columns) == ["a"]  # the live export rebound the user's name
    step.new_df_name_input.value = "df2"
    step.execute()  # an edit of the step's name
    concat = Concat(frame_keeper=keeper, parent_tabs=None)
    concat.test_set_frames(["df"])
    concat.new_df_name_input.value = "both"
    concat.execute()
    assert keeper.get_current_df().shape == (6, 2)  # the user's df has both columns again
    pdt.assert_frame_equal(replay(keeper, notebook), keeper.get_current_df())


def test_frames_of_undone_steps_are_not_offered():
    notebook = {"df": small()}
    keeper = keeper_on(dict(notebook))
    keep_a(keeper, "bigger")
    keeper.undo()
    assert "bigger" not in keeper.symbols  # the program no longer makes it
    concat = Concat(frame_keeper=keeper, parent_tabs=None)
    assert [option["value"] for option in concat.frames_input.options] == ["df"]


@pytest.mark.parametrize("before", [None, "the user's own"])
def test_an_edited_step_reads_its_own_name_as_the_program_before_it_binds_it(before):
    notebook = {"df": small(), **({} if before is None else {"wide": before})}
    keeper = keeper_on(dict(notebook))
    step = keep_a(keeper, "wide")
    assert keeper.symbols["wide"] is keeper.get_current_df()
    assert step._stale_frame_names() == ["wide"]  # the last step, edited: its frame is not there yet
    names = step._notebook_names()
    assert names.get("wide") == before and names["df"] is keeper.df


def test_integer_labels_join_with_the_frame_the_program_has():
    notebook = {"df": pd.DataFrame({0: [1, 2], 1: ["x", "y"]}), "other": pd.DataFrame({"0": [2], "z": [5]})}
    keeper = keeper_on(dict(notebook))
    merge = MergeStep(frame_keeper=keeper, parent_tabs=None)
    assert list(merge.table_selector.df_dict) == ["df", "other"]
    merge.test_set_right_dataframe("df")
    merge.test_set_key_pairs([("0", "0")])
    merge.new_df_name_input.value = "joined"
    merge.execute()
    pdt.assert_frame_equal(replay(keeper, notebook), keeper.get_current_df())


# --- joins on whole numbers beyond 2**53 -----------------------------------------------

BIG = 2**53


@pytest.mark.parametrize(
    "left, right",
    [(pd.Series([BIG, BIG + 1], dtype="uint64"), pd.Series([BIG + 1], dtype="Int64")),
     (pd.Series([BIG, BIG + 1], dtype="int64"), pd.Series([float(BIG)], dtype="float64"))],
)
def test_keys_that_would_be_compared_as_floats_are_refused(left, right):
    notebook = {"df": pd.DataFrame({"id": left, "v": [1, 2]}), "other": pd.DataFrame({"id": right, "w": [7]})}
    keeper = keeper_on(dict(notebook))
    merge = MergeStep(frame_keeper=keeper, parent_tabs=None)
    merge.test_set_right_dataframe("other")
    merge.test_set_key_pairs([("id", "id")])
    assert_refused(keeper, merge, "different number types")


@pytest.mark.parametrize("dtype, top", [("int64", BIG), ("uint64", 2**63)])
def test_keys_of_one_integer_type_join_exactly(dtype, top):
    ids = pd.Series([top, top + 1, 3], dtype=dtype)
    notebook = {"df": pd.DataFrame({"id": ids, "v": [1, 2, 3]}),
                "other": pd.DataFrame({"id": pd.Series([top + 1], dtype=dtype), "w": [7]})}
    keeper = keeper_on(dict(notebook))
    merge = MergeStep(frame_keeper=keeper, parent_tabs=None)
    merge.test_set_right_dataframe("other")
    merge.test_set_key_pairs([("id", "id")])
    merge.new_df_name_input.value = "joined"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        merge.execute()
    result = replay(keeper, notebook)
    assert result["id"].tolist() == [top + 1] and result["v"].tolist() == [2]
    pdt.assert_frame_equal(result, keeper.get_current_df())


def test_a_user_frame_a_step_name_hid_is_read_again_once_the_step_is_renamed():
    notebook = {"df": small(), "other": pd.DataFrame({"a": [7], "b": ["o"]})}
    keeper = keeper_on(dict(notebook))
    step = keep_a(keeper, "other")  # the live export binds the notebook's other to the step's frame
    assert list(keeper.symbols["other"].columns) == ["a"]
    step.new_df_name_input.value = "small"
    step.execute()
    concat = Concat(frame_keeper=keeper, parent_tabs=None)
    assert concat._frames["other"] is notebook["other"]
    concat.test_set_frames(["other"])
    concat.new_df_name_input.value = "both"
    concat.execute()
    assert keeper.get_current_df()["b"].tolist()[-1] == "o"
    pdt.assert_frame_equal(replay(keeper, notebook), keeper.get_current_df())


def test_free_code_reads_other_frames_as_the_program_has_them():
    notebook = {"df": small()}
    keeper = keeper_on(dict(notebook))
    step = keep_a(keeper, "df")
    step.new_df_name_input.value = "narrow"
    step.execute()  # the notebook's df still holds the narrow frame
    free = FreeCodeStep(frame_keeper=keeper, parent_tabs=None)
    free.test_set_code("narrow.assign(width=len(df.columns))")
    free.execute()
    assert keeper.get_current_df()["width"].tolist() == [2, 2, 2]
    pdt.assert_frame_equal(replay(keeper, notebook), keeper.get_current_df())
