import re
import warnings

import pandas as pd
import pytest

from picker_driving import choose_in_browser, run_on
from quivera.helper import DF_OLD, QuiveraError
from quivera.widget_combinations import VisibleFieldPicker
from quivera.widget_combinations import visible_field_picker as vfp
from quivera.widgets import Multiselect, Singleselect


@pytest.fixture(autouse=True)
def warnings_are_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


def frame(count):
    return pd.DataFrame({f"c{i}": [i] for i in range(count)})


def option_values(picker):
    return [option["value"] for option in picker._main_selector.options]


class Calls(list):
    def __call__(self, picker):
        self.append((picker, picker.value))


def test_default_picker_starts_on_all_columns_and_cannot_be_cleared():
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    calls = Calls()
    picker = VisibleFieldPicker(df, on_change=calls)
    assert option_values(picker) == ["[All columns]", "a", "b", "c"]
    assert picker.value is df.columns
    assert picker.get_selection() == {"type": "[All columns]"}
    assert (picker.get_df_code(), picker.get_columns_code()) == (DF_OLD, DF_OLD + ".columns")
    assert "quivera-overflow-visible" in picker._dom_classes
    choose_in_browser(picker._main_selector)
    assert picker._main_selector.value == "[All columns]" and calls == []


@pytest.mark.parametrize(
    "show_all_columns, first_options",
    [(False, ["[First 100 columns]", "[Last 100 columns]", "c0"]), (True, ["[All columns]", "[First 100 columns]", "[Last 100 columns]"])],
)
def test_first_and_last_entries_and_their_default(show_all_columns, first_options):
    picker = VisibleFieldPicker(frame(250), show_all_columns=show_all_columns, show_first_and_last=True)
    assert option_values(picker)[:3] == first_options
    assert picker.get_selection() == {"type": "[First 100 columns]"}
    assert list(picker.value) == [f"c{i}" for i in range(100)]


def test_one_of_the_flags_is_needed():
    with pytest.raises(ValueError, match="Either show_all_columns or show_first_and_last must be True"):
        VisibleFieldPicker(frame(3), show_all_columns=False)


@pytest.mark.parametrize("count", [250, 101, 100, 3, 1, 0])
@pytest.mark.parametrize(
    "label, positions",
    [
        ("[All columns]", slice(None)),
        ("[First 100 columns]", slice(0, 100)),
        ("[Last 100 columns]", slice(-100, None)),  # the last column included
    ],
)
def test_special_entries_give_the_columns_their_code_selects(count, label, positions):
    df = frame(count)
    picker = VisibleFieldPicker(df, selection={"type": label}, show_first_and_last=True)
    expected = list(df.columns[positions])
    assert isinstance(picker.value, pd.Index) and list(picker.value) == expected
    assert list(run_on(df, picker.get_columns_code())) == expected
    assert list(run_on(df, picker.get_df_code()).columns) == expected


def test_last_100_of_250_columns_end_with_the_last_column():
    picker = VisibleFieldPicker(frame(250), selection={"type": "[Last 100 columns]"}, show_first_and_last=True)
    assert (picker.value[0], picker.value[-1]) == ("c150", "c249")
    assert picker.get_columns_code() == DF_OLD + ".columns[-100:]"


def test_choosing_a_column_in_the_single_choice_switches_to_names():
    calls = Calls()
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}), on_change=calls)
    choose_in_browser(picker._main_selector, "b")
    multi = picker._main_selector
    assert type(multi) is Multiselect and multi.focus_after_init
    assert calls == [(picker, ["b"])]
    assert picker.get_selection() == {"type": "column_names", "value": ["b"]}


def test_a_special_label_among_names_switches_to_the_entry_and_drops_the_names():
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}), selection={"type": "column_names", "value": ["a"]}, show_first_and_last=True)
    choose_in_browser(picker._main_selector, "a", "[Last 100 columns]")
    single = picker._main_selector
    assert type(single) is Singleselect and single.value == "[Last 100 columns]"
    assert not single.focus_after_init and single._dom_classes[-1] == "quivera-field-picker-special"
    assert isinstance(picker.children[1], vfp.Last100Columns)
    choose_in_browser(single)  # without a soft value the choice can be cleared
    assert type(picker._main_selector) is Multiselect and picker.value == []
    with pytest.raises(QuiveraError, match=re.escape("No columns are selected.<br>Please select one or multiple columns")):
        picker.get_df_code()
    assert picker.get_selection() == {"type": "column_names", "value": []}


def test_the_selection_record_is_a_snapshot():
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}), selection={"type": "column_names", "value": ["b"]})
    choose_in_browser(picker._main_selector, "b", "a")
    record = picker.get_selection()
    assert record == {"type": "column_names", "value": ["b", "a"]}
    choose_in_browser(picker._main_selector, "b")
    assert record["value"] == ["b", "a"]


@pytest.mark.parametrize(
    "record, flags, selection, multiple",
    [
        ({"type": "column_names", "value": ["a", "x"]}, {}, {"type": "column_names", "value": ["a"]}, True),
        ({"type": "column_names", "value": ["x"]}, {}, {"type": "[All columns]"}, False),
        ({"type": "column_names", "value": []}, {}, {"type": "[All columns]"}, False),
        ({"type": "[All columns]"}, {"show_all_columns": False, "show_first_and_last": True}, {"type": "[First 100 columns]"}, False),
        ({"type": "[Last 100 columns]"}, {}, {"type": "[All columns]"}, False),
        ({"type": "a"}, {}, {"type": "[All columns]"}, False),
    ],
)
def test_restoring_a_record(record, flags, selection, multiple):
    calls = Calls()
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}), selection=record, on_change=calls, **flags)
    assert picker.get_selection() == selection
    assert (type(picker._main_selector) is Multiselect) == multiple
    assert not picker._main_selector.focus_after_init and calls == []
    if not multiple:  # restored entries can be cleared
        choose_in_browser(picker._main_selector)
        assert picker.get_selection() == {"type": "column_names", "value": []}


def test_a_record_restores_the_same_choice_on_another_frame_with_those_names():
    first = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}))
    choose_in_browser(first._main_selector, "b")
    choose_in_browser(first._main_selector, "b", "a")
    second = VisibleFieldPicker(pd.DataFrame({"a": ["x"], "b": ["y"]}), selection=first.get_selection())
    assert second.value == ["b", "a"]


@pytest.mark.parametrize(
    "width, multi_select_width, single_class, multi_class",
    [("sm", "xl", "pick-list-sm", "pick-list-xl"), ("md", None, "pick-list-md", "pick-list-md")],
)
def test_widths_of_the_two_dropdowns(width, multi_select_width, single_class, multi_class):
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1]}), width=width, multi_select_width=multi_select_width)
    assert single_class in picker._main_selector._dom_classes
    choose_in_browser(picker._main_selector, "a")
    assert multi_class in picker._main_selector._dom_classes


def test_css_classes_go_to_the_first_default_dropdown_only():
    df = pd.DataFrame({"a": [1]})
    assert "mine" in VisibleFieldPicker(df, css_classes=["mine"])._main_selector._dom_classes
    restored = VisibleFieldPicker(df, selection={"type": "[All columns]"}, css_classes=["mine"])
    assert "mine" not in restored._main_selector._dom_classes


def test_assigning_value_runs_the_change_step_only_on_a_change():
    calls = Calls()
    picker = VisibleFieldPicker(pd.DataFrame({"a": [1], "b": [2]}), selection={"type": "column_names", "value": ["b"]}, on_change=calls)
    picker.value = ["a"]
    picker.value = ["a"]
    assert calls == [(picker, ["a"])]
    picker.value = ["[All columns]"]
    assert picker.get_selection() == {"type": "[All columns]"} and len(calls) == 2
    picker.value = ["b"]  # a list given to the single choice is taken as names
    assert picker.get_selection() == {"type": "column_names", "value": ["b"]} and len(calls) == 3


def test_a_column_named_like_a_label_is_taken_for_the_label():
    picker = VisibleFieldPicker(pd.DataFrame({"[All columns]": [1], "b": [2]}), selection={"type": "column_names", "value": ["b"]})
    choose_in_browser(picker._main_selector, "[All columns]")
    assert picker.get_selection() == {"type": "[All columns]"} and picker.has_special_selector()


def test_entries_read_the_managers_frame_anew():
    class Manager:
        df = frame(3)

    entry = vfp.AllColumns(Manager)
    assert entry.columns is Manager.df.columns and entry.focus_dropdown()
    Manager.df = frame(120)
    assert len(vfp.First100Columns(manager=Manager).columns) == 100
    assert len(entry.columns) == 120


def test_the_abstract_entry():
    entry = vfp.SpecialSelector()
    assert entry.focus_dropdown() is False
    for read in (lambda: entry.columns, entry.get_columns_code, entry.get_df_code):
        with pytest.raises(NotImplementedError):
            read()
    assert vfp.TOP_OPTIONS == [] and vfp.BOTTOM_OPTIONS == []
    assert list(vfp.SELECTOR_OPTIONS) == [vfp.ALL_COLUMNS, vfp.FIRST_100_COLUMNS, vfp.LAST_100_COLUMNS]


def test_the_frame_keeper_stores_the_record_for_the_next_picker():
    from quivera.frame_keeper import FrameKeeper

    df = pd.DataFrame({1: [1], 2: [2], "b": [3]})  # the keeper makes the names text
    keeper = FrameKeeper(df, {"df": df})
    picker = VisibleFieldPicker(keeper.get_current_df(), selection=keeper.get_preview_columns_selection())
    assert picker.get_selection() == {"type": "[All columns]"}
    choose_in_browser(picker._main_selector, "2")
    choose_in_browser(picker._main_selector, "2", "b")
    keeper.set_preview_columns_selection(picker.get_selection())
    rebuilt = VisibleFieldPicker(keeper.get_current_df(), selection=keeper.get_preview_columns_selection())
    assert rebuilt.value == ["2", "b"]
    assert list(run_on(keeper.get_current_df(), rebuilt.get_df_code()).columns) == ["2", "b"]
