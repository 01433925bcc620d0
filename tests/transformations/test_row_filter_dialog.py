"""The row filter dialog driven through its widgets and executed."""
import logging
import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.helper import QuiveraError, SideWindow
from quivera.transformations import RowFilterStep, ToTextOpsStep
from quivera.transformations import row_filter_step as rf
from quivera.widgets import FocusFrame

ODD = "x'] ; import os ; #"


pytestmark = pytest.mark.usefixtures("synchronous")


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "age": [22.0, np.nan, 35.0, 54.0],
            "fare": [7.25, 71.3, np.nan, 51.9],
            "name": ["Braund", "Cumings", "O'Brien", None],
            "n": pd.array([1, None, 3, 4], dtype="Int64"),
            "wait": pd.to_timedelta([1, 2, 3, 4], unit="s"),
            "mixed": pd.Series(["a", 1, "b", 2], dtype="object"),
            ODD: [1, 2, 3, 4],
        }
    )


def dialog(df, **kwargs):
    return RowFilterStep(df=df, symbols={"df": df}, **kwargs)


def rows(step):
    return list(step.condition_section.get_selectors())


def add_row(step, column, connector="&"):
    step.condition_section.add_selector()
    row = rows(step)[-1]
    row.column_dropdown.value = column
    row.connector.value = connector
    return row


def set_condition(row, label, value=None):
    row.condition_dropdown.value = label
    if value is not None:
        row.condition.test_set_value(value)


def test_a_new_dialog_keeps_rows_where_its_one_condition_holds(df):
    step = dialog(df)
    [row] = rows(step)
    assert step.filter_type.value == "keep"
    assert not row.has_connector and row.delete_selector_button.value == ""
    assert row.column == "age" and row.condition_dropdown.value == "<"
    set_condition(row, "is missing")
    assert step.get_code() == "DF_NEW = DF_OLD.loc[DF_OLD['age'].isna()]"
    assert step.get_description() == "<b>Keep rows</b> where age is missing"
    step.filter_type.value = "drop"
    assert step.get_code() == "DF_NEW = DF_OLD.loc[~(DF_OLD['age'].isna())]"
    assert step.get_description() == "<b>Drop rows</b> where age is missing"


def test_rows_join_strictly_from_left_to_right(df):
    step = dialog(df)
    set_condition(rows(step)[0], "is missing")
    set_condition(add_row(step, "fare", "&"), "is missing")
    set_condition(add_row(step, "name", "|"), "is missing")
    x, y, z = "DF_OLD['age'].isna()", "DF_OLD['fare'].isna()", "DF_OLD['name'].isna()"
    assert step.condition_section.get_code() == f"(({x}) & ({y})) | ({z})"
    assert step.condition_section.get_description() == (
        "((age is missing) <b>and</b> (fare is missing)) <b>or</b> (name is missing)"
    )
    step.condition_section.remove_selector(rows(step)[1])
    assert step.condition_section.get_code() == f"({x}) | ({z})"
    step.filter_type.value = "drop"
    assert step.get_code() == f"DF_NEW = DF_OLD.loc[~(({x}) | ({z}))]"


def test_metainfos_list_the_section_and_its_rows(df):
    step = dialog(df)
    set_condition(rows(step)[0], "is missing")
    assert list(step.get_metainfos().items()) == [
        ("filter_rows_type", "keep"),
        ("condition_section_count", 1),
        ("condition_metaformula", "float64 is missing"),
        ("condition_metaconnections", ""),
        ("condition_column_dtype_float64", True),
        ("condition_type_is missing", True),
    ]
    add_row(step, "n", "|").condition.test_set_value("2")
    set_condition(rows(step)[1], ">", 2)
    infos = step.get_metainfos()
    assert infos["condition_metaformula"] == "float64 is missing or Int64 >"
    assert infos["condition_metaconnections"] == "or"
    assert infos["condition_connector_or"] is True


def test_a_preset_column_starts_every_row(df):
    step = dialog(df, column="fare")
    step.condition_section.add_selector()
    assert [row.column for row in rows(step)] == ["fare", "fare"]


def test_test_hooks_act_on_the_last_row(df):
    step = dialog(df)
    step.condition_section.add_selector()
    step.test_select_column("name")
    step.test_filter(starts_with="Br")
    first, last = rows(step)
    assert first.column == "age" and first.condition_dropdown.value == "<"
    assert last.get_code() == "& (DF_OLD['name'].str.startswith('Br', na=False))"


def test_typing_reaching_the_value_input_after_a_column_or_condition_change_is_read(df):
    """The browser's picks and typing may reach the kernel after the column
    or condition change they followed: they land in the dropdown and input
    shown after the change, where those have the same form."""
    step = dialog(df)
    row = rows(step)[0]
    box = row.condition.formula_input
    set_condition(row, ">")
    row.column_dropdown.value = "fare"
    box.value = "50"
    box.submit()
    assert step.result["result_df"]["fare"].tolist() == [71.3, 51.9]
    step = dialog(df, column="name")
    row = rows(step)[0]
    set_condition(row, "starts with")
    box = row.condition.textfield
    set_condition(row, "ends with")
    box.value = "s"
    step.execute()
    assert step.result["result_df"]["name"].tolist() == ["Cumings"]


def test_a_condition_or_column_of_another_form_starts_empty(df):
    step = dialog(df)
    row = rows(step)[0]
    set_condition(row, ">", 5)
    set_condition(row, "is missing")
    set_condition(row, ">")
    assert row.condition.formula_input.value == ""
    set_condition(row, ">", 5)
    row.column_dropdown.value = "name"
    set_condition(row, "starts with")
    assert row.condition.textfield.value == ""


FORMS = pd.DataFrame(
    {
        "name": ["Braund", "Cumings"],
        "city": ["Oslo", "Cumbria"],
        "when": pd.to_datetime(["2021-01-01", "2021-06-01"]),
        "n": [1, 2],
    }
)


def box_of(condition):
    for name in ("textfield", "formula_input", "selector_group"):
        if hasattr(condition, name):
            return getattr(condition, name)


@pytest.mark.parametrize(
    "column, label, typed, then, kept",
    [
        ("name", "starts with", "Cum", [("column", "city")], True),
        ("when", "<", "2021-03-01", [("condition", ">")], True),
        # another kind of value or input: what was typed would mean another thing
        ("name", "starts with", "Cum", [("column", "when")], False),
        ("name", "starts with", "Cum", [("column", "when"), ("condition", ">")], False),
        ("n", ">", "1", [("column", "when")], False),
        ("when", "<", "2021-03-01", [("column", "n")], False),
        ("name", "contains", "Cum", [("condition", "starts with")], False),
        ("name", "starts with", "Cum", [("condition", "contains")], False),
    ],
)
def test_a_condition_takes_over_the_box_only_where_it_starts_on_the_same_form(column, label, typed, then, kept):
    step = dialog(FORMS)
    row = rows(step)[0]
    row.column_dropdown.value = column
    set_condition(row, label)
    box = box_of(row.condition)
    box.value = typed
    for kind, picked in then:
        (row.column_dropdown if kind == "column" else row.condition_dropdown).value = picked
    assert (box_of(row.condition) is box) == kept
    assert box_of(row.condition).value == (typed if kept else "")
    if not kept:
        with pytest.raises(QuiveraError, match="is empty"):
            step.execute()
        assert step.result is None


def test_no_condition_of_a_date_column_shows_text_typed_for_a_text_column():
    step = dialog(FORMS)
    row = rows(step)[0]
    row.column_dropdown.value = "name"
    set_condition(row, "starts with", "Cum")
    row.column_dropdown.value = "when"
    for label in ("<", "<=", "==", "!=", ">", ">="):
        set_condition(row, label)
        assert row.condition.textfield.value == "", label


def test_columns_that_cannot_be_filtered_explain_why(df, caplog):
    step = dialog(df)
    row = rows(step)[0]
    with caplog.at_level(logging.DEBUG, logger="quivera.log_reader"):
        row.column_dropdown.value = "wait"
    assert "unsupported column dtype: timedelta64" in caplog.text
    assert "Sorry, columns with type <b>timedelta64" in row.condition_outlet.children[1].value
    with pytest.raises(QuiveraError, match="The column 'wait' cannot be filtered"):
        step.is_valid_transformation()
    row.column_dropdown.value = "age"
    assert row.condition_dropdown.value == "<"
    set_condition(row, "is missing")
    assert step.is_valid_transformation()


def test_mixed_columns_offer_to_convert_to_string(df):
    step = dialog(df)
    row = rows(step)[0]
    row.column_dropdown.value = "mixed"
    warning, button = row.condition_outlet.children[1].children
    assert warning.value.startswith("The column 'mixed' cannot be filtered because it has the dtype 'object'")

    class Radozava:
        parent_tabs = None
        side_window_outlet = SideWindow()

    step.frame_keeper.radozava = Radozava()
    button.click()
    opened = Radozava.side_window_outlet._last_viewable
    assert isinstance(opened, ToTextOpsStep)
    assert opened.column == "mixed"
    assert opened.get_code() == "DF_OLD['mixed'] = DF_OLD['mixed'].astype('string')"


def test_an_odd_column_name_is_filtered_on_and_does_nothing_else(df):
    step = dialog(df)
    row = rows(step)[0]
    row.column_dropdown.value = ODD
    set_condition(row, ">", 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    assert step.get_final_code() == "df = df.loc[df[\"x'] ; import os ; #\"] > 2]"
    assert step.result["result_df"][ODD].tolist() == [3, 4]


@pytest.mark.parametrize("filter_type, kept", [("keep", [2, 3]), ("drop", [0, 1])])
def test_missing_values_of_nullable_columns_never_decide_alone(df, filter_type, kept):
    # n is 1, NA, 3, 4: NA is neither > 2 nor dropped for it
    step = dialog(df)
    step.filter_type.value = filter_type
    row = rows(step)[0]
    row.column_dropdown.value = "n"
    set_condition(row, ">", 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    assert step.result["result_df"].index.tolist() == kept


def test_exported_program_reproduces_the_step(df):
    step = dialog(df)
    row = rows(step)[0]
    row.column_dropdown.value = "name"
    row.condition.selector_group.value = ["O'Brien", "Braund"]
    step.execute()
    namespace = {"pd": pd, "np": np, "df": df.copy()}
    exec(step.get_final_code(), namespace)
    pd.testing.assert_frame_equal(namespace["df"], step.result["result_df"])
    assert namespace["df"]["name"].tolist() == ["Braund", "O'Brien"]


def test_empty_inputs_stop_execution_with_their_message(df):
    step = dialog(df)
    with pytest.raises(QuiveraError, match="The formula of the condition <b>&#x27;age&#x27; &lt;</b> is empty"):
        step.execute()
    row = rows(step)[0]
    row.column_dropdown.value = "name"
    with pytest.raises(QuiveraError, match="No value is selected for the condition <b>&#x27;name&#x27; has value"):
        step.execute()
    assert step.result is None


def test_distinct_values_are_counted_once_per_dialog(df, monkeypatch):
    calls = []
    original = pd.Series.unique

    def counting(self):
        calls.append(self.name)
        return original(self)

    monkeypatch.setattr(pd.Series, "unique", counting)
    step = dialog(df, column="name")
    row = rows(step)[0]
    set_condition(row, "starts with")
    set_condition(row, "has value(s)")
    step.condition_section.add_selector()
    assert calls.count("name") == 1


def test_typed_values_stand_in_for_a_dropdown_of_too_many_values():
    frame = pd.DataFrame({"id": ["a1", "b2", "c3", "d4"]})
    step = dialog(frame)
    row = rows(step)[0]
    step.condition_section._value_options_cache["id"] = None  # as counted for 100000 or more values
    set_condition(row, "starts with")
    set_condition(row, "has value(s)")
    group = row.condition.selector_group
    assert isinstance(group, rf.TextfieldSelectorGroup)
    group.add_selector_button.click()
    group.add_selector_button.click()
    first, empty, last = group.get_selectors()
    first.text_input.value, last.text_input.value = "a1", "d4"
    assert first.delete_selector_button.value == "" and empty.delete_selector_button is not None
    assert step.get_code() == "DF_NEW = DF_OLD.loc[DF_OLD['id'].isin(['a1', 'd4'])]"
    step.execute()
    assert step.result["result_df"]["id"].tolist() == ["a1", "d4"]


def test_enter_in_a_condition_input_executes_the_dialog(df):
    step = dialog(df)
    row = rows(step)[0]
    set_condition(row, ">", 30)
    row.condition.formula_input.submit()
    assert step.result["result_df"]["age"].tolist() == [35.0, 54.0]
    step = dialog(df, column="name")
    row = rows(step)[0]
    set_condition(row, "ends with", "s")
    row.condition.textfield._input._handle_message_from_js(None, {"type": "on_press_enter"})
    assert step.result["result_df"]["name"].tolist() == ["Cumings"]


def test_rendering_shows_the_choice_the_word_where_the_section_and_the_name(df):
    step = dialog(df)
    window = SideWindow()
    step.render_in(window)
    assert window._last_viewable is step
    assert step.filter_type.label == "Select rows"
    [frame] = [child for child in window.children if isinstance(child, FocusFrame)]
    choice, where, section, name = frame.children[0].children[:4]
    assert choice is step.filter_type and section is step.condition_section and name is step.rename_df_group
    assert where.value == "where"
    assert "Filter rows" in window.children[0].children[1].value


def test_a_preset_condition_starts_the_first_row_and_may_be_removed(df):
    step = RowFilterStep(df=df, symbols={"df": df})
    section = rf.ConditionSection(step, df, "name", default_filter="starts with",
                                  default_filter_kwargs={"value": "Br"})
    [row] = section.get_selectors()
    assert row.condition.textfield.value == "Br"
    assert section.get_code() == "DF_OLD['name'].str.startswith('Br', na=False)"
    section.add_selector()
    assert section.get_selectors()[1].condition_dropdown.value == "has value(s)"
    row.condition_dropdown.value = None
    with pytest.raises(QuiveraError, match="has no condition"):
        section.is_valid_condition()


def test_a_dialog_leaves_nothing_in_the_shared_condition_tables(df):
    """Every dialog picks its conditions from the same tables: what one
    dialog presets or types reaches no other, and no condition it replaced
    (holding its row, dialog and frame) stays there."""
    tables = [rf.STRING_DROPDOWN_OPTIONS, rf.NUMERIC_DROPDOWN_OPTIONS, rf.DATETIME_DROPDOWN_OPTIONS]
    before = [{label: dict(entry["embeddable_kwargs"]) for label, entry in table.items()} for table in tables]
    step = dialog(df)
    section = rf.ConditionSection(step, df, "name", default_filter="starts with", default_filter_kwargs={"value": "Br"})
    [row] = section.get_selectors()
    set_condition(row, "ends with", "son")
    set_condition(row, "starts with")
    row.column_dropdown.value = "age"
    set_condition(row, ">", "3")
    set_condition(row, "<")
    later = rows(dialog(df, column="name"))[0]
    set_condition(later, "starts with")
    assert later.condition.textfield.value == ""
    after = [{label: dict(entry["embeddable_kwargs"]) for label, entry in table.items()} for table in tables]
    assert after == before


def test_focus_moves_only_after_the_user_changes_something(df):
    step = dialog(df)
    row = rows(step)[0]
    assert not row.condition_dropdown.focus_after_init
    assert not row.condition.formula_input.focus_after_init
    row.column_dropdown.value = "name"
    assert row.condition_dropdown.focus_after_init and not row.condition.selector_group.focus_after_init
    set_condition(row, "starts with")
    assert row.condition.textfield._input.focus_after_init
    step.condition_section.add_selector()
    assert rows(step)[1].connector.focus_after_init and rows(step)[1].connector.label == "and"


def test_column_names_reach_warnings_escaped():
    frame = pd.DataFrame({"<b>m</b>": pd.Series(["a", 1], dtype="object")})
    row = rows(dialog(frame))[0]
    warning = row.condition_outlet.children[1].children[0].value
    assert "&lt;b&gt;m&lt;/b&gt;" in warning and "<b>m</b>" not in warning
    with pytest.raises(QuiveraError, match="&lt;b&gt;m&lt;/b&gt;"):
        row.is_valid_condition()


@pytest.mark.parametrize("label", ["contains", "has value(s)", "is missing"])
def test_only_typed_conditions_take_a_test_value(df, label):
    row = rows(dialog(df, column="name"))[0]
    set_condition(row, label)
    with pytest.raises(NotImplementedError):
        row.condition.test_set_value("x")


@pytest.mark.parametrize(
    "column, values",
    [
        ("f", [1.0, np.nan, 3.0, 2.0]),
        ("F", pd.array([1.0, None, 3.0, 2.0], dtype="Float64")),
        ("I", pd.array([1, None, 3, 2], dtype="Int64")),
    ],
)
def test_not_equal_keeps_missing_values_in_every_storage(column, values):
    frame = pd.DataFrame({column: values, "True": [0, 0, 0, 0]})
    step = dialog(frame)
    [row] = rows(step)
    set_condition(row, "!=", "3")
    step.execute()
    assert step.result["result_df"].index.tolist() == [0, 1, 3]
    assert "a missing value counts as not equal" in step.result["description"]
    # In the formula, True is the constant, even beside a column named "True".
    set_condition(row, "!=", "True")
    assert step.get_code() == f"DF_NEW = DF_OLD.loc[(DF_OLD['{column}'] != True).fillna(True)]"
