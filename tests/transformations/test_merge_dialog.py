"""The join dialog driven through its widgets: the frames it offers, the key
pairs, the column subset, the code it writes and its messages."""
import ipywidgets as widgets
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow
from quivera.transformations import MergeStep
from quivera.transformations import merge_step as ms


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


@pytest.fixture
def namespace():
    df = pd.DataFrame({"customer_id": [1, 2, 3], "name": ["a", "b", "c"]})
    return {
        "df": df,
        "n": 5,
        "sales": pd.DataFrame({"id": [1, 1, 3], "amount": [10, 20, 30], "<b>x</b>": [0, 0, 0]}),
        "_": df,
        "_5": df,
        "DF_NEW": df,
        "no_columns": pd.DataFrame(),
    }


def dialog(namespace, name="df", **kwargs):
    return MergeStep(frame_keeper=FrameKeeper(namespace[name], symbols=namespace), parent_tabs=None, **kwargs)


def test_offers_frames_code_can_name(namespace):
    namespace["class"] = namespace["df"]  # bound through globals(), never a variable in code
    step = dialog(namespace)
    assert list(step.table_selector.df_dict) == ["df", "sales"]
    assert step.table_selector.get_name_of_right_dataframe() == "df"
    left, right = step.table_selector.get_dataframes()
    # the frame the exported program has under df: the interface's start frame
    assert left.equals(namespace["df"]) and right is step.frame_keeper.df
    assert not step.table_selector.left_df_dropdown.enabled
    assert step.join_type_dropdown.value == "inner" and step.field_picker.type.value == ms.KEEP_ALL_COLUMNS


def test_the_namespace_is_read_from_a_snapshot(namespace):
    class Growing(dict):
        def __iter__(self):
            self["late"] = pd.DataFrame({"a": [1]})  # a notebook thread binding a name meanwhile
            return super().__iter__()

    step = dialog(Growing(namespace))
    assert "df" in step.table_selector.df_dict


CODES = [
    ([("customer_id", "customer_id")], "inner", None, [], "df",
     "DF_NEW = pd.merge(DF_OLD, df, how='inner', on=['customer_id'])"),
    ([("customer_id", "id")], "left", None, [], "sales",
     "DF_NEW = pd.merge(DF_OLD, sales, how='left', left_on=['customer_id'], right_on=['id'])"),
    ([("customer_id", "id")], "inner", ms.SELECT_SOME_COLUMNS, ["amount"], "sales",
     "DF_NEW = pd.merge(DF_OLD, sales[['id', 'amount']], how='inner', left_on=['customer_id'], right_on=['id'])"),
    ([("customer_id", "id")], "outer", ms.DROP_SOME_COLUMNS, ["id", "amount"], "sales",
     "DF_NEW = pd.merge(DF_OLD, sales.drop(columns=['amount']), how='outer', left_on=['customer_id'], right_on=['id'])"),
    ([("customer_id", "id"), ("name", "<b>x</b>")], "right", ms.DROP_SOME_COLUMNS, ["id"], "sales",
     "DF_NEW = pd.merge(DF_OLD, sales.drop(columns=[]), how='right', left_on=['customer_id', 'name'], "
     "right_on=['id', '<b>x</b>'])"),
]


@pytest.mark.parametrize("pairs, how, mode, columns, right, code", CODES)
def test_code_from_the_form(namespace, pairs, how, mode, columns, right, code):
    step = dialog(namespace)
    step.test_set_right_dataframe(right)
    step.test_set_join_type(how)
    step.test_set_key_pairs(pairs)
    if mode:
        step.test_set_columns(mode, columns)
    assert step.get_code() == code


def test_description_names_pairs_escaped(namespace):
    step = dialog(namespace)
    step.test_set_right_dataframe("sales")
    step.test_set_join_type("outer")
    step.test_set_key_pairs([("customer_id", "id"), ("name", "<b>x</b>")])
    assert step.get_description() == "<b>Outer Join</b> with sales where customer_id=id, name=&lt;b&gt;x&lt;/b&gt;"


def test_changing_the_right_frame_resets_the_subset_and_keeps_the_join_type(namespace):
    step = dialog(namespace)
    step.test_set_join_type("left")
    step.test_set_columns(ms.SELECT_SOME_COLUMNS, ["name"])
    step.test_set_right_dataframe("sales")
    assert step.field_picker.type.value == ms.KEEP_ALL_COLUMNS and step.field_picker.df is namespace["sales"]
    assert step.field_picker_outlet.children[0].value == "and, from sales"
    assert step.join_type_dropdown.value == "left"
    assert step.key_selector.get_keys("right") == ["id"]
    assert step.key_selector.get_selectors()[0].dropdowns["left"].focus_after_init


def test_key_rows_follow_the_left_choice_and_can_be_removed(namespace):
    step = dialog(namespace)
    section = step.key_selector
    first = section.get_selectors()[0]
    assert isinstance(first.delete_selector_button, widgets.HTML)
    section.add_selector()
    section.add_selector()
    rows = section.get_selectors()
    assert rows[1].dropdowns["left"].focus_after_init and not rows[1].dropdowns["right"].focus_after_init
    rows[1].dropdowns["left"].value = "name"
    assert rows[1].dropdowns["right"].value == "name"
    assert section.get_keys() == ["customer_id", "name", "customer_id"]
    rows[1].delete_selector_button.click()
    assert section.get_keys("left") == ["customer_id", "customer_id"]


def test_integer_labels_stay_numbers(namespace):
    namespace["numbers"] = pd.DataFrame({0: [1, 2], 1: ["x", "y"]})
    step = dialog(namespace)
    step.test_set_right_dataframe("numbers")
    step.test_set_key_pairs([("customer_id", 0)])
    step.test_set_columns(ms.SELECT_SOME_COLUMNS, [1])
    assert step.key_selector.get_keys("right") == [0]
    assert step.get_code() == (
        "DF_NEW = pd.merge(DF_OLD, numbers[[0, 1]], how='inner', left_on=['customer_id'], right_on=[0])"
    )
    assert step.get_description().endswith("where customer_id=0")


def test_no_frame_to_join_with_shows_a_message_instead_of_failing():
    df = pd.DataFrame({"a": [1]})
    step = MergeStep(frame_keeper=FrameKeeper(df, symbols={"_": df}), parent_tabs=None, column="a")
    window = SideWindow()
    step.add_to(window)
    content = window._view_stack[-1]["content"]
    assert "no dataframe with columns in the notebook" in content.value
    with pytest.raises(QuiveraError):
        step.get_code()
    with pytest.raises(QuiveraError):
        step.execute()


def test_friendly_messages_keep_the_original_error():
    step = MergeStep(frame_keeper=FrameKeeper(pd.DataFrame({"a": [1]}), symbols={}), parent_tabs=None)
    value = step.get_exception_message(ValueError("You are trying to merge on int64 and <str> columns"))
    assert "do not have the same data types" in value.value and "int64 and &lt;str&gt; columns" in value.value
    key = step.get_exception_message(KeyError("id"))
    assert "does not exist any more" in key.value and "&#x27;id&#x27;" in key.value
    assert step.get_exception_message(TypeError("x")) is None
    assert step.reset_preview_columns_selection() is True
