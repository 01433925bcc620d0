"""The string manipulations dialog driven through its widgets: which columns
it offers, how its forms swap, and that preset options stay with one dialog."""
import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
from fixture_zoo import zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow
from quivera.transformations import TextOpsStep
from quivera.transformations import text_ops_step as text_ops


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def dialog(df, **kwargs):
    return TextOpsStep(frame_keeper=FrameKeeper(df, symbols={"df": df}), **kwargs)


def shown(step):
    """The widgets the side window shows for the dialog, depth first."""
    window = SideWindow()
    step.add_to(window)
    found, todo = [], [window._view_stack[-1]["content"]]
    while todo:
        widget = todo.pop(0)
        found.append(widget)
        todo[:0] = list(getattr(widget, "children", ()))
    return found


def html_texts(step):
    return [w.value for w in shown(step) if isinstance(w, widgets.HTML) and w.value]


@pytest.mark.parametrize(
    "df",
    [
        pd.DataFrame({"c": pd.Categorical(["a", "b"]), "n": [1, 2]}),
        pd.DataFrame({"n": [1.5, 2.0]}),
        pd.DataFrame(),
    ],
    ids=["category only", "numbers only", "no columns"],
)
def test_frames_without_text_columns_show_the_error_only(df):
    step = dialog(df)
    assert not step.has_string_columns()
    texts = html_texts(step)
    assert any("contains no columns with data type string" in text for text in texts)
    assert not any(isinstance(w, widgets.Button) and w.description == "Execute" for w in shown(step))


def test_the_chooser_offers_text_columns_of_pandas_3_per_column():
    step = dialog(zoo_frame("kinds"))
    assert step.string_columns == ["str", "object_mixed", "string"]
    assert step.column_selector.value == "str" and step.column_selector.focus_after_init
    assert step.manipulation_dropdown.value == text_ops.SPLIT_STRING
    assert isinstance(step.manipulator, text_ops.SplitStringManipulation) and step.manipulator.column == "str"
    step.test_set_split_string_input(",")
    step.column_selector.value = "string"
    assert step.manipulator.column == "string" and step.manipulator.pattern_input.value == ""


def objects_without_text():
    return pd.DataFrame({
        "bytes": [b"Ab", b"\xff"],
        "lists": [["a"], ["b"]],
        "sets": [{"a"}, {"b"}],
        "arrays": [np.array([1]), np.array([2])],
        "numbers": [1, 2],
        "int_category": pd.Categorical([1, 2]),
        # its text category is used by no row (as after a filter)
        "unused_text_category": pd.Categorical([5, 6], categories=[5, 6, "A"]),
        "text": ["A", None],
        "text_and_bytes": ["A", b"b"],
        "gaps_only": pd.Series([None, np.nan], dtype=object),
    })


def test_the_chooser_offers_only_columns_that_hold_text():
    assert dialog(objects_without_text()).string_columns == ["text", "text_and_bytes", "gaps_only"]


@pytest.mark.parametrize("column, shown", [
    ("bytes", " (for example <code>b&#x27;Ab&#x27;</code>, bytes)"),
    ("lists", " (for example <code>[&#x27;a&#x27;]</code>, a <b>list</b>)"),
    ("sets", " (for example <code>{&#x27;a&#x27;}</code>, a <b>set</b>)"),
    ("arrays", " (for example <code>array([1])</code>, a <b>ndarray</b>)"),
    ("numbers", ""),
    ("int_category", " (for example <code>1</code>, a number)"),
    ("unused_text_category", " (for example <code>5</code>, a number)"),
])
def test_a_given_column_without_text_is_refused_in_words(column, shown):
    df = objects_without_text()
    step = dialog(df, column=column)
    step.manipulation_dropdown.value = "to lowercase"
    with pytest.raises(QuiveraError) as refusal:
        step.execute()
    assert f"The column <b>{column}</b> holds no text{shown}, so string manipulations do not apply" in str(
        refusal.value)
    assert step.frame_keeper.transformations == []


def test_a_given_column_is_named_escaped_and_the_dropdown_takes_the_focus():
    df = pd.DataFrame({"<b>x</b>": ["a"]})
    step = dialog(df, column="<b>x</b>")
    assert step.header.value == "On '&lt;b&gt;x&lt;/b&gt;' perform"
    assert step.manipulation_dropdown.focus_after_init
    assert not dialog(df, column="<b>x</b>", default_manipulation="to lowercase").manipulation_dropdown.focus_after_init


def test_switching_manipulations_builds_fresh_forms():
    step = dialog(pd.DataFrame({"city": ["a"]}))
    step.manipulation_dropdown.value = "to uppercase"
    assert isinstance(step.manipulator, text_ops.SimpleStringManipulation)
    assert step.get_code() == "DF_OLD['city'] = DF_OLD['city'].str.upper()"
    assert step.get_description() == "<b>Manipulate strings</b> of 'city' via converting string to uppercase"
    assert list(step.manipulation_section.children) == [step.manipulation_dropdown, step.manipulator]
    step.manipulation_dropdown.value = text_ops.SPLIT_STRING
    assert step.manipulator.pattern_input.value == ""


def test_preset_options_stay_with_their_dialog():
    df = pd.DataFrame({"city": ["a,b"]})
    before = {label: dict(row["embeddable_kwargs"]) for label, row in text_ops.STRING_MANIPULATIONS.items()}
    preset = dialog(df, column="city", default_manipulation=text_ops.SPLIT_STRING,
                    default_manipulation_options={"pattern": ","})
    assert preset.manipulator.pattern_input.value == ","
    assert preset.manipulation_dropdown.value == text_ops.SPLIT_STRING
    assert dialog(df, column="city").manipulator.pattern_input.value == ""
    assert {label: dict(row["embeddable_kwargs"]) for label, row in text_ops.STRING_MANIPULATIONS.items()} == before


def test_unknown_default_manipulation_is_refused():
    with pytest.raises(ValueError, match="not a string manipulation"):
        dialog(pd.DataFrame({"c": ["a"]}), default_manipulation="reverse")


def test_an_emptied_dropdown_keeps_the_form():
    step = dialog(pd.DataFrame({"c": ["a"]}), default_manipulation="to lowercase")
    form = step.manipulator
    step.manipulation_dropdown.value = None
    assert step.manipulator is form
    assert step.get_code() == "DF_OLD['c'] = DF_OLD['c'].str.lower()"


def test_mixed_object_columns_say_that_other_values_are_kept():
    step = dialog(zoo_frame("kinds"), column="object_mixed")
    assert "1 value that is not text (for example <code>1</code>, a number)" in step.mixed_values_note.value
    assert "keep such values as they are" in step.mixed_values_note.value
    assert dialog(zoo_frame("kinds"), column="str").mixed_values_note.value == ""


def test_slice_positions_that_are_not_integers_stop_the_step():
    df = pd.DataFrame({"c": ["abc"]})
    step = dialog(df, column="c", default_manipulation="extract substring based on position")
    step.manipulator.start_position.value = "one"
    with pytest.raises(ValueError, match="invalid literal for int"):
        step.get_code()
    with pytest.raises(ValueError):
        step.execute()
    assert step.result is None
    step.manipulator.start_position.value = " 1 "
    assert step.manipulator._get_start_position() == 1 and step.manipulator._get_stop_position() is None


def test_the_step_keeps_the_frame_name_and_records_its_type():
    df = pd.DataFrame({"c": ["a b"]})
    step = dialog(df, column="c")
    step.test_set_split_string_input(" ")
    step.execute()
    assert (step.result["old_df_name"], step.result["new_df_name"], step.result["type"]) == ("df", "df", "TextOpsStep")
    assert step.result["description"] == "<b>Manipulate strings</b> of 'c' and perform a split on ' '"
    assert list(step.frame_keeper.get_current_df().columns) == ["c", "c_0", "c_1"]


def test_forms_start_from_their_table_row_and_the_base_is_abstract():
    step = dialog(pd.DataFrame({"c": ["a"]}), column="c")
    split = step.manipulator
    assert (split.pattern_input.value, split.max_number_of_splits.value, split.use_regular_expression.value) == (
        "", "", False)
    assert split._escape("a.b(c)") == "a\\.b\\(c\\)" and split._escape("plain") == "plain"
    step.manipulation_dropdown.value = text_ops.FIND_AND_REPLACE_SUBSTRING
    assert (step.manipulator.find_input.value, step.manipulator.use_regular_expression.value) == ("", False)
    base = text_ops.StringManipulation(step, "c")
    assert base.df.equals(step.get_df())
    for hook in (base.get_code, base.get_description):
        with pytest.raises(NotImplementedError):
            hook()


@pytest.mark.parametrize("df, configure, message", [
    (pd.DataFrame({"c": ["a("]}), lambda step: step.test_set_find_replace_input("(", "", True),
     "regular expression is not valid"),
    (pd.DataFrame({"c": pd.Series(["a("], dtype=object)}), lambda step: step.test_set_find_replace_input("(", "", True),
     "regular expression is not valid"),
])
def test_failures_pandas_reports_get_a_message(df, configure, message):
    step = dialog(df, column=df.columns[0])
    configure(step)
    with pytest.raises(Exception) as error:
        step.execute()
    assert message in step.get_exception_message(error.value).value
    assert step.get_exception_message(KeyError("x")) is None


@pytest.mark.parametrize("storage, message", [
    ("python", "regular expression is not valid"),
    # Arrow checks the replacement itself; its refusal reached the user as a bare pyarrow error.
    ("pyarrow", "The replacement is not valid for a regular expression"),
])
def test_a_replacement_a_regular_expression_cannot_use_gets_a_message(storage, message):
    if storage == "pyarrow":
        pytest.importorskip("pyarrow")
    with pd.option_context("mode.string_storage", storage):
        df = pd.DataFrame({"c": pd.Series(["a", "b"], dtype="str")})
        step = dialog(df, column="c")
        step.test_set_find_replace_input("a", "\\", True)
        with pytest.raises(Exception) as error:
            step.execute()
    assert message in step.get_exception_message(error.value).value
