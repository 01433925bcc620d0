"""Setting values where a condition holds: code for the form's states, and
values that do not fit the column's type (where .loc assignment raises in
pandas 3) upcast instead, with nullable conditions counting as false."""
import html

import numpy as np
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import AssignValuesStep


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "price": [5, 50, 500],
            "name": ["a", "b", "c"],
            "maybe": pd.array([1, None, 3], dtype="Int64"),
            "cat": pd.Categorical(["x", "y", "x"]),
        }
    )


def step_for(df, target, value_kind, value=None, condition_column="price", greater_than=10):
    step = dialog(AssignValuesStep, df)
    step.test_select_column(condition_column)
    step.test_filter(greater_than=greater_than)
    step.test_set_target(target)
    step.positive_value_selector.type_dropdown.value = value_kind
    if value is not None:
        step.positive_value_selector.value_input.value = value
    return step


def test_text_reaching_the_value_box_after_a_target_change_is_read(df):
    """The browser's typing may reach the kernel after the target pick it
    followed: it lands in the box the new target's field shows."""
    step = step_for(df, "price", "non-string value")
    box = step.positive_value_selector.value_input
    step.test_set_target("maybe")
    box.value = "7"
    assert execute(step)["maybe"].tolist() == [1, 7, 7]


@pytest.mark.parametrize(
    "first, then, outcome",
    [
        ("name", "price", QuiveraError("No non-string value was typed for the column <b>price</b>")),
        ("price", "name", "DF_OLD['name'] = DF_OLD['name'].mask(DF_OLD['price'] > 10, '')"),
    ],
)
def test_a_value_typed_for_a_target_of_another_value_type_is_not_carried_over(df, first, then, outcome):
    """7 typed as text for a text target is no number 7 for a number target,
    nor code typed for a number target text: the new target's box starts
    empty, and typing reaching the old box late stays there."""
    step = dialog(AssignValuesStep, df)
    step.test_select_column("price")
    step.test_filter(greater_than=10)
    step.test_set_target(first)
    box = step.positive_value_selector.value_input
    box.value = "7"
    step.test_set_target(then)
    assert step.positive_value_selector.value_input.value == ""
    box.value = "78"
    if isinstance(outcome, QuiveraError):
        with pytest.raises(QuiveraError, match=str(outcome)):
            step.execute()
        assert step.result is None
    else:
        assert step.get_code() == outcome


def set_else(step, kind, value=None):
    step.add_else_checkbox.value = True
    step.negative_value_selector.type_dropdown.value = kind
    if value is not None:
        step.negative_value_selector.value_input.value = value


@pytest.mark.parametrize(
    "target, kind, value, expected, dtype",
    [
        ("price", "non-string value", "0", [5, 0, 0], "int64"),
        ("name", "string value", "cheap", ["a", "cheap", "cheap"], "str"),
        ("price", "missing value", None, [5, None, None], "Int64"),
        ("maybe", "non-string value", "7", [1, 7, 7], "Int64"),
        ("cat", "value", "y", ["x", "y", "y"], "category"),
    ],
)
def test_values_of_any_kind_fit(df, target, kind, value, expected, dtype):
    result = execute(step_for(df, target, kind, value))
    column = result[target]
    assert str(column.dtype) == dtype
    assert [None if pd.isna(v) else v for v in column.tolist()] == [None if pd.isna(v) else v for v in expected]


def test_missing_values_keep_large_integers_exact():
    frame = pd.DataFrame({"id": [2**60 + 1, 7], "k": [1, 5]})
    step = step_for(frame, "id", "missing value", condition_column="k", greater_than=2)
    assert step.get_code().startswith("DF_OLD['id'] = DF_OLD['id'].astype('Int64').mask(")
    assert execute(step)["id"].tolist() == [2**60 + 1, pd.NA]


def test_code_and_description_with_else(df):
    step = step_for(df, "name", "string value", "big")
    set_else(step, "string value", "<small>")
    condition = step.condition_section.get_code()
    assert step.get_code() == (
        f"tmp_condition = {condition}\n"
        "DF_OLD['name'] = DF_OLD['name'].mask(tmp_condition, 'big').where(tmp_condition, '<small>')"
    )
    assert step.get_description().endswith(" and otherwise to &lt;small&gt;")
    assert execute(step)["name"].tolist() == ["<small>", "big", "big"]


def test_nullable_condition_keeps_missing_rows(df):
    """Rows where the condition is NA are not set, and take the else value."""
    step = step_for(df, "price", "non-string value", "-1", condition_column="maybe", greater_than=2)
    set_else(step, "non-string value", "0")
    assert execute(step)["price"].tolist() == [0, 0, -1]


def test_unticking_keeps_the_else_value(df):
    step = step_for(df, "price", "non-string value", "1")
    set_else(step, "non-string value", "9")
    step.add_else_checkbox.value = False
    assert step.else_section.children == ()
    step.add_else_checkbox.value = True
    assert step.negative_value_selector.value_input.value == "9"


def test_an_incomplete_condition_adds_no_step(df):
    step = dialog(AssignValuesStep, df)
    with pytest.raises(QuiveraError):
        step.execute()
    assert step.result is None


@pytest.mark.parametrize(
    "column, condition, message",
    [
        ("name", "starts with", "The value of the condition <b>&#x27;name&#x27; starts with</b> is empty"),
        ("name", "contains", "The text of the condition <b>&#x27;name&#x27; contains</b> is empty"),
        ("name", "has value(s)", "No value is selected for the condition <b>&#x27;name&#x27; has value(s)</b>"),
        ("price", "&gt;", "The formula of the condition <b>&#x27;price&#x27; &gt;</b> is empty"),
    ],
)
def test_an_empty_condition_value_names_its_condition(column, condition, message):
    step = dialog(AssignValuesStep, pd.DataFrame({"price": [5, 50], "name": ["a", "b"]}))
    step.test_select_column(column)
    row = next(iter(step.condition_section.get_selectors()))
    row.condition_dropdown.value = html.unescape(condition)
    with pytest.raises(QuiveraError) as error:
        step.execute()
    assert message in str(error.value)
    assert step.result is None


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_every_zoo_column_takes_a_missing_value(name, frame):
    """In the rows where the first column is missing (or, where it never is,
    where it is not); a frame without rows has no row to set, and says so."""
    columns = usable_columns(frame)
    missing = frame.iloc[:, 0].isna().to_numpy()
    for target in columns:
        step = dialog(AssignValuesStep, frame)
        step.condition_section.get_selectors()[0].test_select_column(columns[0])
        row = step.condition_section.get_selectors()[0]
        row.condition_dropdown.value = "is missing" if missing.any() else "is not missing"
        step.test_set_target(target)
        step.positive_value_selector.type_dropdown.value = "missing value"
        if len(frame):
            execute(step)
        else:
            with pytest.raises(QuiveraError, match="No row meets the condition"):
                step.execute()
            assert step.result is None


@pytest.mark.parametrize("has_else", [False, True])
def test_a_condition_no_row_meets_changes_nothing_and_says_so(has_else):
    df = pd.DataFrame({"price": [5, 50], "name": ["a", "b"]})
    step = dialog(AssignValuesStep, df)
    step.test_select_column("price")
    step.test_filter(greater_than="100")
    step.test_set_target("price")
    step.positive_value_selector.value_input.value = "7"
    if not has_else:
        with pytest.raises(QuiveraError, match="No row meets the condition .* would change nothing"):
            step.execute()
        assert step.result is None and step.positive_value_selector.value_input.value == "7"
        return
    step.add_else_checkbox.value = True
    step.negative_value_selector.value_input.value = "0"
    assert execute(step)["price"].tolist() == [0, 0]


def ids():
    return pd.DataFrame({
        "id": pd.Series([2**60 + 3, 9007199254740993, 7], dtype="int64"),
        "small": [1, 2, 3],
        "n": pd.array([1, None, 3], dtype="Int64"),
        "flags": pd.array([True, None, False], dtype="boolean"),
        "k": [1, 5, 9],
    })


@pytest.mark.parametrize(
    "target, value, expected, dtype",
    [
        ("small", "0.5", [1, 0.5, 0.5], "float64"),  # small integers are exact in a float column
        ("n", "1.5", [1, 1.5, 1.5], "Float64"),
        ("n", "2.0", [1, 2, 2], "Int64"),
        ("flags", "0", [True, False, False], "boolean"),
        ("flags", "1", [True, True, True], "boolean"),
    ],
)
def test_values_are_converted_where_the_result_is_exact(target, value, expected, dtype):
    step = step_for(ids(), target, "non-string value", value, condition_column="k", greater_than=2)
    column = execute(step)[target]
    assert str(column.dtype) == dtype
    assert column.tolist() == expected


@pytest.mark.parametrize(
    "target, value, message",
    [
        ("id", "0.5", "<b>id</b> holds whole numbers beyond 2<sup>53</sup>, for example <b>1152921504606846979</b>"),
        ("n", "'x'", "The value <b>x</b> is text, but the column <b>n</b> holds numbers \\(<b>Int64</b>\\).*"
                     "Please type a number without quotes"),
        ("flags", "2", "does not fit the column <b>flags</b>"),
    ],
)
def test_a_value_that_does_not_fit_is_refused(target, value, message):
    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(AssignValuesStep, ids())
    step.test_select_column("k")
    step.test_filter(greater_than=2)
    step.test_set_target(target)
    step.positive_value_selector.type_dropdown.value = "non-string value"
    step.positive_value_selector.value_input.value = value
    assert_refused(keeper, step, message)
