import re
import warnings

import numpy as np
import pandas as pd
import pytest

from picker_driving import StandInDialog, choose_in_browser, press_enter, run_on
from quivera.helper import DF_OLD, QuiveraError
from quivera.transformations import field_picker as fp
from quivera.transformations.field_picker import FieldPicker
from quivera.widgets import Multiselect, Singleselect

BOTTOM = [
    "[Numeric columns]",
    "[String/Text or Object columns]",
    "[String-only columns]",
    "[Object-only columns]",
    "[Categoric/Factor columns]",
    "[Integer columns]",
    "[Float columns]",
    "[Boolean columns]",
    "[Datetime columns]",
    "[Timedelta columns]",
    "[Columns that start with]",
    "[Columns that end with]",
    "[Columns that contain]",
]


@pytest.fixture(autouse=True)
def warnings_are_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


@pytest.fixture
def kinds():
    """One column per kind of data a frame can hold under pandas 3."""
    stamps = pd.to_datetime(["2021-01-01", "2021-06-01", None])
    return pd.DataFrame(
        {
            "int": [1, 2, 3],
            "float": [1.5, np.nan, 3.0],
            "text": ["a", "b", None],  # pandas 3 text: dtype str
            "string": pd.array(["a", None, "c"], dtype="string"),
            "object": pd.Series([1, "x", None], dtype=object),
            "category": pd.Categorical(["a", "b", "a"]),
            "bool": [True, False, True],
            "nullable_int": pd.array([1, None, 3], dtype="Int64"),
            "nullable_bool": pd.array([True, None, False], dtype="boolean"),
            "datetime": stamps,
            "datetime_tz": stamps.tz_localize("Europe/Berlin"),
            "timedelta": pd.to_timedelta([1, 2, None], unit="D"),
        }
    )


@pytest.fixture
def names():
    """Column names that regexes and string tests have to get right."""
    return pd.DataFrame(
        {name: [0] for name in ["x1", "x22", "y", "O'Brien", "foo bar", "barfoo", "a.b", "axb", "C:\\", "(p)"]}
    )


def option_values(dropdown):
    return [option["value"] for option in dropdown.options]


def chosen_columns(picker, df):
    """The columns of the picker's code run on the frame, and its `value`."""
    from_code = list(run_on(df, picker.get_df_code()).columns)
    assert list(run_on(df, picker.get_columns_code())) == from_code
    assert list(picker.value) == from_code
    return from_code


def test_default_picker_lists_specials_around_the_names_and_starts_empty():
    picker = FieldPicker(StandInDialog(pd.DataFrame({"a": [1], "b": [2]})))
    assert option_values(picker._main_selector) == [
        "[All columns]", "[Columns with data type]", "[Columns that match regex]", "a", "b", *BOTTOM
    ]
    assert type(picker._main_selector) is Multiselect
    assert picker.children == (picker._main_selector,)
    assert (picker.value, picker.get_columns_code()) == ([], "[]")
    assert picker.has_column_names() and not picker.has_special_selector()
    with pytest.raises(QuiveraError, match=re.escape("No columns are selected.<br>Please select one or multiple columns")):
        picker.get_df_code()


@pytest.mark.parametrize(
    "show_all_columns, set_all_columns_as_default, first_options",
    [
        (True, False, ["[All columns]", "[Columns with data type]"]),
        (False, False, ["[Columns with data type]", "[Columns that match regex]"]),
        (False, True, ["[All columns]", "[Columns with data type]"]),
    ],
)
def test_all_columns_is_offered_when_shown_or_the_default(show_all_columns, set_all_columns_as_default, first_options):
    picker = FieldPicker(
        StandInDialog(pd.DataFrame({"a": [1]})),
        show_all_columns=show_all_columns,
        set_all_columns_as_default=set_all_columns_as_default,
    )
    assert option_values(picker._main_selector)[:2] == first_options


def test_all_columns_as_default_is_a_special_choice_that_cannot_be_cleared(kinds):
    picker = FieldPicker(StandInDialog(kinds), set_all_columns_as_default=True, focus_after_init=False, css_classes=["mine"])
    dropdown = picker._main_selector
    assert type(dropdown) is Singleselect and dropdown.value == "[All columns]"
    assert isinstance(picker.children[1], fp.AllColumns)
    assert (picker.get_df_code(), picker.get_columns_code()) == (DF_OLD, DF_OLD + ".columns")
    assert picker.value.equals(kinds.columns)
    assert dropdown.focus_after_init
    assert dropdown._dom_classes[-2:] == ("quivera-field-picker-special", "mine")
    choose_in_browser(dropdown)
    assert picker._main_selector is dropdown and dropdown.value == "[All columns]"


def test_names_are_kept_in_choice_order_and_written_as_a_list_literal():
    df = pd.DataFrame({"a": [1], "b": [2], "O'Brien": [3], "back\\slash": [4]})
    picker = FieldPicker(StandInDialog(df))
    choose_in_browser(picker._main_selector, "b")
    choose_in_browser(picker._main_selector, "b", "O'Brien", "back\\slash", "a")
    assert picker.value == ["b", "O'Brien", "back\\slash", "a"]
    assert picker.get_columns_code() == "['b', \"O'Brien\", 'back\\\\slash', 'a']"
    assert picker.get_df_code() == DF_OLD + "[" + picker.get_columns_code() + "]"
    assert chosen_columns(picker, df) == ["b", "O'Brien", "back\\slash", "a"]


def test_choosing_a_special_label_drops_the_names_and_a_name_switches_back(kinds):
    picker = FieldPicker(StandInDialog(kinds))
    choose_in_browser(picker._main_selector, "text")
    choose_in_browser(picker._main_selector, "text", "[Numeric columns]")
    single = picker._main_selector
    assert type(single) is Singleselect and single.value == "[Numeric columns]"
    assert single.focus_after_init  # complete by itself: the dropdown keeps the focus
    assert single._dom_classes[-1] == "quivera-field-picker-special"
    assert chosen_columns(picker, kinds) == ["int", "float", "nullable_int"]

    choose_in_browser(single, "bool")
    multi = picker._main_selector
    assert type(multi) is Multiselect and multi.value == ["bool"] and multi.focus_after_init
    assert picker.children == (multi,)

    choose_in_browser(multi, "bool", "[Columns with data type]")
    choose_in_browser(picker._main_selector)  # clearing the single choice
    assert type(picker._main_selector) is Multiselect and picker.value == []


GROUPS = [
    ("[Numeric columns]", ["int", "float", "nullable_int"]),
    ("[String/Text or Object columns]", ["text", "string", "object"]),
    ("[String-only columns]", ["text", "string"]),
    ("[Object-only columns]", ["object"]),
    ("[Categoric/Factor columns]", ["category"]),
    ("[Integer columns]", ["int", "nullable_int"]),
    ("[Float columns]", ["float"]),
    ("[Boolean columns]", ["bool", "nullable_bool"]),
    ("[Datetime columns]", ["datetime", "datetime_tz"]),
    ("[Timedelta columns]", ["timedelta"]),
    ("[All columns]", None),
]


@pytest.mark.parametrize("label, expected", GROUPS)
def test_group_entries_select_the_columns_they_name(kinds, label, expected):
    picker = FieldPicker(StandInDialog(kinds))
    picker.value = [label]
    assert picker._special_selector.focus_dropdown()
    assert chosen_columns(picker, kinds) == (expected if expected is not None else list(kinds.columns))


@pytest.mark.parametrize(
    "choice, expected",
    [(choice, expected) for (choice, _), (_, expected) in zip(fp.DTYPE_OPTIONS, GROUPS)],
)
def test_data_type_choices_select_the_same_columns_as_their_groups(kinds, choice, expected):
    picker = FieldPicker(StandInDialog(kinds))
    picker.value = ["[Columns with data type]"]
    entry = picker._special_selector
    assert entry.data_type.value == "Numeric" and not entry.focus_dropdown()
    choose_in_browser(entry.data_type, choice)
    assert picker._special_selector is entry  # the picker is not rebuilt
    assert picker.get_df_code().startswith(DF_OLD + ".select_dtypes([")
    assert chosen_columns(picker, kinds) == expected


def test_a_group_matching_no_column_selects_none():
    df = pd.DataFrame({"a": [1]})
    picker = FieldPicker(StandInDialog(df))
    picker.value = ["[Boolean columns]"]
    assert chosen_columns(picker, df) == []


@pytest.mark.parametrize(
    "label, text, expected",
    [
        ("[Columns that match regex]", r"^x\d$", ["x1"]),
        ("[Columns that match regex]", r"\bfoo", ["foo bar"]),
        ("[Columns that match regex]", "O'B", ["O'Brien"]),
        ("[Columns that match regex]", "a.b", ["a.b", "axb"]),
        ("[Columns that match regex]", r"\\$", ["C:\\"]),
        ("[Columns that start with]", "x", ["x1", "x22"]),
        ("[Columns that start with]", "O'", ["O'Brien"]),
        ("[Columns that start with]", "", ["x1", "x22", "y", "O'Brien", "foo bar", "barfoo", "a.b", "axb", "C:\\", "(p)"]),
        ("[Columns that end with]", "\\", ["C:\\"]),
        ("[Columns that end with]", "foo", ["barfoo"]),
        ("[Columns that contain]", ".", ["a.b"]),
        ("[Columns that contain]", "(", ["(p)"]),
        ("[Columns that contain]", r"\d", []),
        ("[Columns that contain]", "'", ["O'Brien"]),
    ],
)
def test_text_entries_mean_what_the_user_typed(names, label, text, expected):
    dialog = StandInDialog(names)
    picker = FieldPicker(dialog)
    picker.value = [label]
    entry = picker._special_selector
    assert entry.children == (entry.text,) and not entry.focus_dropdown()
    entry.text.value = text
    assert chosen_columns(picker, names) == expected


def test_entry_code_is_written_from_the_input_at_each_call(names):
    picker = FieldPicker(StandInDialog(names))
    picker.value = ["[Columns that start with]"]
    assert picker.get_df_code() == f"{DF_OLD}.loc[:, {DF_OLD}.columns.str.startswith('')]"
    picker._special_selector.text.value = "x"
    assert picker.get_columns_code() == f"{DF_OLD}.loc[:, {DF_OLD}.columns.str.startswith('x')].columns"
    picker.value = "[Columns that match regex]"
    picker._special_selector.text.value = "^x"
    assert picker.get_df_code() == f"{DF_OLD}.filter(regex='^x')"


@pytest.mark.parametrize("text, message", [("(x", "no valid regular expression"), ("", "Please type the regular")])
def test_a_regex_pandas_would_refuse_is_refused_with_a_message(names, text, message):
    picker = FieldPicker(StandInDialog(names))
    picker.value = ["[Columns that match regex]"]
    picker._special_selector.text.value = text
    with pytest.raises(QuiveraError, match=message):
        picker.get_df_code()
    with pytest.raises(QuiveraError, match=message):
        picker.value


def test_enter_in_an_entry_input_executes_the_dialog(names):
    dialog = StandInDialog(names)
    picker = FieldPicker(dialog)
    picker.value = ["[Columns that contain]"]
    press_enter(picker._special_selector.text)
    assert dialog.executed == 1


def test_choosing_a_label_again_builds_a_fresh_entry(names):
    picker = FieldPicker(StandInDialog(names))
    picker.value = ["[Columns that match regex]"]
    picker._special_selector.text.value = "x"
    choose_in_browser(picker._main_selector, "[Columns that end with]")
    choose_in_browser(picker._main_selector, "[Columns that match regex]")
    assert picker._special_selector.text.value == ""
    picker._special_selector.text.value = "y"
    picker.value = "[Columns that match regex]"  # the same label rebuilds too
    assert picker._special_selector.text.value == ""


@pytest.mark.parametrize(
    "assigned, values, special",
    [
        (["a", "x"], ["a"], None),
        (["[Float columns]", "a", "[All columns]"], None, "[Float columns]"),
        ([], [], None),
    ],
)
def test_assigning_value(assigned, values, special):
    picker = FieldPicker(StandInDialog(pd.DataFrame({"a": [1], "b": [2.0]})))
    picker.value = assigned
    if special is None:
        assert type(picker._main_selector) is Multiselect and picker.value == values
    else:
        assert picker._main_selector.value == special and picker.has_special_selector()


def test_a_list_assigned_in_the_special_state_is_taken_as_names():
    picker = FieldPicker(StandInDialog(pd.DataFrame({"a": [1], "b": [2.0]})), set_all_columns_as_default=True)
    picker.value = ["b"]
    assert type(picker._main_selector) is Multiselect and picker.value == ["b"]


def test_a_column_named_like_a_label_is_taken_for_the_label():
    df = pd.DataFrame({"[All columns]": [1], "b": [2]})
    picker = FieldPicker(StandInDialog(df), show_all_columns=False)
    choose_in_browser(picker._main_selector, "[All columns]")
    assert picker.has_special_selector() and picker.get_df_code() == DF_OLD


def test_special_entries_evaluate_on_the_dialogs_frame_of_the_moment():
    dialog = StandInDialog(pd.DataFrame({"a": [1], "b": ["x"]}))
    picker = FieldPicker(dialog, set_all_columns_as_default=True)
    dialog.df = pd.DataFrame({"c": [1]})
    assert list(picker.value) == ["c"]


def test_construction_css_classes_and_focus_go_to_the_first_dropdown_only():
    picker = FieldPicker(StandInDialog(pd.DataFrame({"a": [1]})), focus_after_init=False, width=None, css_classes=["mine"])
    first = picker._main_selector
    assert "mine" in first._dom_classes and not first.focus_after_init
    assert not any(c.startswith("pick-list-") for c in first._dom_classes)
    choose_in_browser(first, "[Columns with data type]")
    choose_in_browser(picker._main_selector, "a")
    assert "mine" not in picker._main_selector._dom_classes and picker._main_selector.focus_after_init


def test_the_abstract_entry_and_python_subclasses():
    with pytest.raises(NotImplementedError) as raised:
        fp.SpecialSelector().get_df_code()
    assert raised.value.args == ()
    assert "TO BE OVERRIDEN" == fp.ColumnsByStringOperation.string_operation
    assert fp.ColumnsByStringOperation not in fp.SELECTOR_OPTIONS.values()

    class FirstColumn(fp.DropdownItemSpecialSelector):
        def get_df_code(self):
            return DF_OLD + ".iloc[:, :1]"

    dialog = StandInDialog(pd.DataFrame({"a": [1], "b": [2]}))
    entry = FirstColumn(manager=FieldPicker(dialog))
    assert entry.get_columns_code() == DF_OLD + ".iloc[:, :1].columns"
    assert list(entry.columns) == ["a"]


def test_tables_order_the_labels():
    assert fp.TOP_OPTIONS == ["[Columns with data type]", "[Columns that match regex]"]
    assert fp.BOTTOM_OPTIONS == BOTTOM
    assert list(fp.SELECTOR_OPTIONS)[:3] == ["[All columns]", "[Columns that match regex]", "[Columns with data type]"]
    assert set(fp.SELECTOR_OPTIONS) == {fp.ALL_COLUMNS, *fp.TOP_OPTIONS, *fp.BOTTOM_OPTIONS}
    assert [label for label, _ in fp.DTYPE_OPTIONS][:2] == ["Numeric", "String/Text or Object"]
