import warnings

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from picker_driving import StandInDialog, choose_in_browser, press_enter, run_on
from quivera.helper import DF_OLD, replace_code_placeholder
from quivera.transformations import picker_parts as pp
from quivera.transformations.picker_parts import (
    SelectorGroupMixin,
    SelectorMixin,
    SingleColumnSelector,
    ValueSelector,
)
from quivera.widgets import CloseButton, Singleselect, Text


@pytest.fixture(autouse=True)
def warnings_are_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


# --- rows and groups ----------------------------------------------------------


class Row(SelectorMixin, widgets.HBox):
    def __init__(self, number, **kwargs):
        super().__init__(**kwargs)
        self.number = number
        self.children = [widgets.HTML(str(number)), self.delete_selector_button]


class Rows(SelectorGroupMixin, widgets.VBox):
    def __init__(self, **init_kwargs):
        super().__init__()
        self.made = 0
        self.init_selector_group(**init_kwargs)
        self.children = [self.selector_group, self.add_selector_button]

    def create_selector(self, show_delete_button=True):
        self.made += 1
        return Row(self.made, selector_group=self, show_delete_button=show_delete_button)


def numbers(group):
    return [row.number for row in group.get_selectors()]


def test_a_group_starts_with_one_row_that_cannot_be_deleted():
    group = Rows()
    (first,) = group.get_selectors()
    assert isinstance(first.delete_selector_button, widgets.HTML) and first.delete_selector_button.value == ""
    assert first.selector_group is group
    assert group.add_selector_button.description == "add"
    assert "quivera-button-secondary" in group.add_selector_button._dom_classes


def test_rows_are_added_at_the_bottom_and_deleted_by_their_own_button():
    group = Rows(add_button_text="add row")
    for _ in range(3):
        group.add_selector_button.click()
    assert numbers(group) == [1, 2, 3, 4]
    assert all(isinstance(row.delete_selector_button, CloseButton) for row in group.get_selectors()[1:])
    group.get_selectors()[2].delete_selector_button.click()
    assert numbers(group) == [1, 2, 4]
    assert isinstance(group.get_selectors(), tuple)


def test_a_group_may_start_empty_and_its_first_added_row_has_a_delete_button():
    group = Rows(add_first_selector=False)
    assert group.get_selectors() == ()
    group.add_selector_button.click()
    assert isinstance(group.get_selectors()[0].delete_selector_button, CloseButton)


def test_removing_a_stranger_raises_and_changes_nothing():
    group = Rows()
    with pytest.raises(ValueError):
        group.remove_selector(Row(99))
    assert numbers(group) == [1]


@pytest.mark.parametrize("show_delete_button", [None, False])
def test_a_row_without_group_gets_the_placeholder(show_delete_button):
    row = Row(1, show_delete_button=show_delete_button)
    assert row.selector_group is None and isinstance(row.delete_selector_button, widgets.HTML)


def test_a_deletable_row_needs_a_group():
    with pytest.raises(NotImplementedError) as raised:
        Row(1, show_delete_button=True)
    assert raised.value.args == ()


def test_a_group_class_must_make_its_rows():
    class NoRows(SelectorGroupMixin, widgets.VBox):
        pass

    with pytest.raises(NotImplementedError):
        NoRows().init_selector_group()
    group = NoRows()
    group.init_selector_group(add_first_selector=False)
    with pytest.raises(NotImplementedError):
        group.add_selector()  # what the add button runs


def test_hooks_overridden_in_python_are_used():
    class FocusedRows(Rows):
        def get_new_selector(self):
            row = super().get_new_selector()
            row.focused = True
            return row

    group = FocusedRows()
    group.add_selector_button.click()
    assert getattr(group.get_selectors()[1], "focused", False)


# --- value selector ---------------------------------------------------------


def takes_focus(value_input):
    if isinstance(value_input, Text):
        return value_input._input.focus_after_init
    return getattr(value_input, "focus_after_init", False)


def type_options(selector):
    return [option["value"] for option in selector.type_dropdown.options]


@pytest.mark.parametrize(
    "series, columns, flags, types",
    [
        (None, [], {}, ["string value", "non-string value", "missing value"]),
        (None, ["a"], {}, ["string value", "non-string value", "missing value", "value of column"]),
        (None, ["a"], {"show_column": False}, ["string value", "non-string value", "missing value"]),
        (None, ["a"], {"show_missing_value": False}, ["string value", "non-string value", "value of column"]),
        # numbers and true/false values start on code, so 0 typed there is the number 0
        (pd.Series([True, False]), [], {}, ["non-string value", "string value", "missing value"]),
        (pd.Series([1.5, np.nan]), [], {}, ["non-string value", "string value", "missing value"]),
        (pd.Series([1, None], dtype="Int64"), ["a"], {},
         ["non-string value", "string value", "missing value", "value of column"]),
        (pd.Series([True, None], dtype="boolean"), [], {}, ["non-string value", "string value", "missing value"]),
        (pd.Series([1 + 2j]), [], {}, ["non-string value", "string value", "missing value"]),
        # text, objects and dates start on text
        (pd.Series(["a", None], dtype="string"), [], {}, ["string value", "non-string value", "missing value"]),
        (pd.Series([1, "a"], dtype=object), [], {}, ["string value", "non-string value", "missing value"]),
        (pd.Series(pd.to_datetime(["2021-01-01"])), [], {}, ["string value", "non-string value", "missing value"]),
        (pd.Series(pd.Categorical(["b", "a"], categories=["b", "a"])), ["a"], {},
         ["value", "string value", "non-string value", "missing value", "value of column"]),
        # no categories to offer: the plain kinds instead of a failing dropdown
        (pd.Series(pd.Categorical([None, None])), [], {}, ["string value", "non-string value", "missing value"]),
    ],
)
def test_value_types_offered(series, columns, flags, types):
    selector = ValueSelector(StandInDialog(None), series, columns, **flags)
    assert type_options(selector) == types
    assert selector.type_dropdown.value == types[0]
    assert selector.children == (selector.type_dropdown, selector.detail_outlet)
    assert selector.detail_outlet.children == (selector.value_input,)
    assert not takes_focus(selector.value_input)


def test_a_plain_selector_starts_on_an_empty_string_value():
    selector = ValueSelector(StandInDialog(None))
    assert isinstance(selector.value_input, Text)
    assert (selector.get_value_code(), selector.get_value_description()) == ("''", "")
    assert selector.should_quote_value()


STAMPS = pd.to_datetime(["2021-01-01", "2021-06-01"])


def category_of(values, categories=None):
    return pd.Series(pd.Categorical(values, categories=categories))


# (series, value type, what the user gives, code, description, the first cell
# after the assign-values dialog's statement)
VALUE_CASES = {
    "int code": (pd.Series([1, 2]), "non-string value", "7", "7", "7", 7),
    "int missing": (pd.Series([1, 2]), "missing value", None, "np.nan", "missing value", np.nan),
    "float code": (pd.Series([1.5, np.nan]), "non-string value", "2.5", "2.5", "2.5", 2.5),
    "float missing": (pd.Series([np.nan, 1.5]), "missing value", None, "np.nan", "missing value", np.nan),
    "text with quote": (pd.Series(["a", None]), "string value", "O'Brien", '"O\'Brien"', "O'Brien", "O'Brien"),
    "text ending in backslash": (pd.Series(["a", None]), "string value", "C:\\", "'C:\\\\'", "C:\\", "C:\\"),
    "text with escapes": (pd.Series(["a", None]), "string value", r"\d\b", r"'\\d\\b'", r"\d\b", r"\d\b"),
    "text empty": (pd.Series(["a", None]), "string value", "", "''", "", ""),
    "text missing": (pd.Series(["a", None]), "missing value", None, "np.nan", "missing value", np.nan),
    "string dtype": (pd.Series(["a", None], dtype="string"), "string value", "x'y\"z", "'x\\'y\"z'", "x'y\"z", "x'y\"z"),
    "category first": (category_of(["a", "b"], ["b", "a"]), "value", None, "'b'", "b", "b"),
    "category quote": (category_of(["O'Brien", "b"]), "value", "O'Brien", '"O\'Brien"', "O'Brien", "O'Brien"),
    "category int": (category_of([3, 1]), "value", 3, "3", "3", 3),
    "category float": (category_of([0.5, 1.5]), "value", 1.5, "1.5", "1.5", 1.5),
    "category datetime": (
        category_of(STAMPS), "value", STAMPS[1],
        "pd.Timestamp('2021-06-01T00:00:00')", "2021-06-01 00:00:00", STAMPS[1],
    ),
    "category datetime tz": (
        category_of(STAMPS.tz_localize("Europe/Berlin")), "value", None,
        "pd.Timestamp('2021-01-01T00:00:00+01:00', tz='Europe/Berlin')", "2021-01-01 00:00:00+01:00",
        STAMPS[0].tz_localize("Europe/Berlin"),
    ),
    "category empty": (category_of([None, None]), "missing value", None, "np.nan", "missing value", np.nan),
    "nullable int code": (pd.Series([1, None], dtype="Int64"), "non-string value", "5", "5", "5", 5),
    "nullable int missing": (pd.Series([1, None], dtype="Int64"), "missing value", None, "np.nan", "missing value", pd.NA),
    "nullable bool": (pd.Series([True, None], dtype="boolean"), "non-string value", "False", "False", "False", False),
    "datetime text": (pd.Series(STAMPS), "string value", "2021-03-01", "'2021-03-01'", "2021-03-01", pd.Timestamp("2021-03-01")),
    "datetime tz text": (
        pd.Series(STAMPS.tz_localize("UTC")), "string value", "2021-03-01 12:00+00:00",
        "'2021-03-01 12:00+00:00'", "2021-03-01 12:00+00:00", pd.Timestamp("2021-03-01 12:00", tz="UTC"),
    ),
    "datetime missing": (pd.Series(STAMPS), "missing value", None, "np.nan", "missing value", pd.NaT),
}


def give(selector, value_type, given):
    if selector.type_dropdown.value != value_type:
        choose_in_browser(selector.type_dropdown, value_type)
    if given is None:
        return
    if isinstance(selector.value_input, Singleselect):
        selector.value_input.value = given
        assert selector.value_input.value == given
    else:
        selector.value_input.value = given


def assign_first_cell(df, value_code):
    """The statement the assign-values dialog writes with the value."""
    code = f"{DF_OLD}.loc[{DF_OLD}.index == {DF_OLD}.index[0], 'col'] = {value_code}"
    namespace = {"pd": pd, "np": np, "df": df.copy()}
    exec(replace_code_placeholder(code, "df", None), namespace)
    return namespace["df"]["col"].iloc[0]


def same_cell(actual, expected):
    if expected is pd.NA or expected is pd.NaT or (isinstance(expected, float) and np.isnan(expected)):
        return pd.isna(actual)
    return actual == expected


@pytest.mark.parametrize("series, value_type, given, code, description, cell", VALUE_CASES.values(), ids=VALUE_CASES)
def test_value_code_and_description_over_value_types(series, value_type, given, code, description, cell):
    df = pd.DataFrame({"col": series, "other": range(len(series))})
    selector = ValueSelector(StandInDialog(df), df["col"])
    give(selector, value_type, given)
    assert selector.get_value_code() == code
    assert selector.get_value_description() == description
    assert same_cell(assign_first_cell(df, selector.get_value_code()), cell)


def test_the_value_of_a_column():
    df = pd.DataFrame({"col": ["a", "b"], "O'Brien": ["x", "y"]})
    selector = ValueSelector(StandInDialog(df), df["col"], list(df.columns))
    choose_in_browser(selector.type_dropdown, "value of column")
    assert isinstance(selector.value_input, SingleColumnSelector)
    assert selector.value_input.value is None and selector.value_input.focus_after_init
    # nothing chosen yet: code that fails when run, not a column of that name
    assert selector.get_value_code() == DF_OLD + "[None]"
    assert selector.get_value_description() == "value of column 'None'"
    choose_in_browser(selector.value_input, "O'Brien")
    assert selector.get_value_code() == DF_OLD + '["O\'Brien"]'
    assert selector.get_value_description() == "value of column 'O'Brien'"
    assert not selector.should_quote_value()
    assert assign_first_cell(df, selector.get_value_code()) == "x"


def test_category_options_are_labelled_by_their_text_and_keep_python_values():
    series = category_of([3, 1], [3, 1])
    selector = ValueSelector(StandInDialog(None), series)
    dropdown = selector.value_input
    assert [(o["label"], o["value"]) for o in dropdown.options] == [("3", 3), ("1", 1)]
    assert type(dropdown.value) is int and dropdown.placeholder == "Choose value"
    assert not selector.should_quote_value()


def test_changing_the_type_builds_a_fresh_focused_input_and_enter_executes():
    dialog = StandInDialog(None)
    selector = ValueSelector(dialog)
    selector.value_input.value = "typed"
    choose_in_browser(selector.type_dropdown, "non-string value")
    assert selector.value_input.value == "" and takes_focus(selector.value_input)
    press_enter(selector.value_input)
    assert dialog.executed == 1
    choose_in_browser(selector.type_dropdown, "missing value")
    assert isinstance(selector.value_input, widgets.HTML) and selector.detail_outlet.children == (selector.value_input,)
    choose_in_browser(selector.type_dropdown)  # the type cannot be cleared
    assert selector.type_dropdown.value == "missing value"


TEXTS, NUMBERS = pd.Series(["a", "b"]), pd.Series([1.5, 2.0])


@pytest.mark.parametrize(
    "before, chosen, after, kept",
    [
        (TEXTS, None, TEXTS, True),
        (NUMBERS, None, pd.Series([1, 2]), True),
        (TEXTS, "non-string value", NUMBERS, True),  # the user chose code for both
        # another value type: 7 typed as text is not the number 7
        (TEXTS, None, NUMBERS, False),
        (NUMBERS, None, TEXTS, False),
        (pd.Series(pd.to_datetime(["2021-01-01"])), "non-string value", TEXTS, False),
        (TEXTS, "missing value", TEXTS, False),
    ],
)
def test_a_new_selector_takes_over_the_text_box_only_for_the_same_value_type(before, chosen, after, kept):
    """A dialog builds its selectors anew for a new column; the box the user
    is typing into moves to the new selector only where both read the same
    value type from it; elsewhere the new box starts empty, as a change of
    type empties it."""
    old = ValueSelector(StandInDialog(None), before)
    if chosen is not None:
        choose_in_browser(old.type_dropdown, chosen)
    box = old.value_input
    box.value = "7"
    new = ValueSelector(StandInDialog(None), after, text_from=old)
    assert isinstance(new.value_input, Text) and new.detail_outlet.children == (new.value_input,)
    assert (new.value_input is box) == kept
    box.value = "78"  # typing that reaches the kernel late
    assert new.get_value_description() == ("78" if kept else "")


@pytest.mark.parametrize(
    "find, replace, series, expected",
    [
        (("missing value", None), ("non-string value", "0"), pd.Series([1.5, np.nan]), [1.5, 0.0]),
        (("string value", "O'Brien"), ("string value", "C:\\"), pd.Series(["O'Brien", "b"]), ["C:\\", "b"]),
        (("value", "b"), ("missing value", None), category_of(["a", "b"]), ["a", np.nan]),
    ],
)
def test_the_replace_values_dialog_statement_runs(find, replace, series, expected):
    df = pd.DataFrame({"col": series})
    old, new = ValueSelector(StandInDialog(df), df["col"]), ValueSelector(StandInDialog(df), df["col"])
    give(old, *find)
    give(new, *replace)
    result = run_on(df, f"{DF_OLD}['col'].replace({old.get_value_code()}, {new.get_value_code()})")
    assert [None if pd.isna(v) else v for v in result.tolist()] == [None if pd.isna(v) else v for v in expected]


def test_single_column_selector_is_a_singleselect_with_its_own_placeholder():
    assert SingleColumnSelector(options=["a", "b"]).placeholder == "Choose column"
    widget = SingleColumnSelector(options=["a", "b"], placeholder="Value column", set_soft_value=True)
    assert isinstance(widget, Singleselect)
    assert (widget.placeholder, widget.value) == ("Value column", "a")


def test_value_type_constants():
    assert (pp.VALUE_FROM_CATEGORICAL_SERIES, pp.STRING_VALUE, pp.NON_STRING_VALUE, pp.COLUMN_VALUE, pp.MISSING_VALUE) == (
        "value", "string value", "non-string value", "value of column", "missing value"
    )
