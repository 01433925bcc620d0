"""A value typed into the dropdown of a category column's values is the value
the step writes, in both front ends: not the category the field showed
before the user typed over it, nor one that only resembles it (other
capitals), and of the categories' own type."""

import re

import pytest
from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, MENU_ROWS, hold_kernel, open_dialog, open_filter, settle

FRAME = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"Origin": pd.Categorical(["USA", "Europe", "Japan", "USA"]), "n": [1, 2, 3, 4]})
ui = quv.show(df)
ui
"""


def choose(ui, field, text):
    field.click()
    field.press_sequentially(text)
    ui.page.locator(MENU_ROWS, has_text=re.compile(f"^{text}$")).click()


def execute_recorded(ui, side):
    """Execute records the step: the side window closes."""
    side.locator(EXECUTE).click()
    expect(side).to_have_count(0)
    settle(ui)


def execute_refused(output, side, message):
    """Execute shows `message` in the error modal, which the user closes with ×."""
    side.locator(EXECUTE).click()
    modal = output.locator(".quivera-error-modal.quivera-active-modal")
    expect(modal).to_contain_text(message)
    modal.locator(".quivera-close-button-cypress-id").click()
    expect(modal).to_have_count(0)


def open_replace_value(ui, frame, column):
    """Runs `frame` (a cell that shows an interface) and opens Replace value on
    `column`; returns the cell's output and the side window."""
    output = ui.output(ui.run_cell(frame))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side = open_dialog(ui, output, "Replace value", "Replace value")
    side.get_by_text("Replace exact values").first.wait_for()
    choose(ui, side.locator(".quivera-pick-list-input").nth(0), column)
    return output, side


def test_a_typed_replacement_is_written_and_added_to_the_categories(shared_front_end):
    ui = shared_front_end
    _, side = open_replace_value(ui, FRAME, "Origin")
    fields = side.locator(".quivera-pick-list-input")
    # column, then the value type and the category of each of the two values
    expect(fields).to_have_count(5)
    choose(ui, fields.nth(2), "USA")
    replacement = fields.nth(4)
    replacement.click()
    replacement.press_sequentially("United States")
    replacement.press("Tab")  # leaves the field
    shown = side.locator(".quivera-pick-list").nth(4).locator(".quivera-pick-list-single-value")
    expect(shown).to_have_text("United States")
    execute_recorded(ui, side)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['Origin'].tolist()") == (
        "['United States', 'Europe', 'Japan', 'United States']"
    )
    assert "replace('USA', 'United States')" in ui.kernel_value(f"{KEEPER}.transformations[-1].result['code']")


def replace_dialog(ui, frame, column, find):
    _, side = open_replace_value(ui, frame, column)
    fields = side.locator(".quivera-pick-list-input")
    expect(fields).to_have_count(5)
    choose(ui, fields.nth(2), find)
    return side, fields.nth(4)


def type_and_execute(ui, side, field, text, note):
    field.click()
    field.press_sequentially(text)
    # the menu says what Enter will take before Enter is pressed
    expect(ui.page.locator(".quivera-pick-list-menu .quivera-pick-list-typed")).to_have_text(re.compile(note))
    field.press("Enter")
    execute_recorded(ui, side)


def test_a_typed_text_differing_only_in_capitals_is_taken_as_typed(shared_front_end):
    ui = shared_front_end
    side, field = replace_dialog(ui, FRAME, "Origin", "USA")
    type_and_execute(ui, side, field, "usa", "Enter takes \u201cusa\u201d as typed")
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['Origin'].tolist()") == "['usa', 'Europe', 'Japan', 'usa']"
    assert "replace('USA', 'usa')" in ui.kernel_value(f"{KEEPER}.transformations[-1].result['code']")


def test_a_typed_number_joins_integer_categories_as_a_number(shared_front_end):
    ui = shared_front_end
    frame = FRAME.replace('"Origin": pd.Categorical(["USA", "Europe", "Japan", "USA"])',
                          '"cylinders": pd.Categorical([4, 6, 8, 8])')
    side, field = replace_dialog(ui, frame, "cylinders", "8")
    type_and_execute(ui, side, field, "5", "as typed")
    current = f"{KEEPER}.get_current_df()['cylinders']"
    # 8, which no row holds any more, leaves the categories
    assert ui.kernel_value(f"{current}.cat.categories.tolist()") == "[4, 5, 6]"
    assert ui.kernel_value(f"int(({current} == 5).sum())") == "2"
    assert ".cat.add_categories([5]).replace(8, 5).cat.remove_categories([8])" in ui.kernel_value(
        f"{KEEPER}.transformations[-1].result['code']")


FILTER_FRAME = """
import pandas as pd
import quivera as quv
from quivera.transformations import FreeCodeStep
df = pd.DataFrame({"a": [1, 2, 3]})
ui = quv.show(df)
earlier = FreeCodeStep(frame_keeper=ui.children[1].frame_keeper)
earlier.test_set_code("df['b'] = df['a'] * 2")
earlier._execute_internal()
ui
"""


def test_a_filter_refused_in_words_runs_after_a_number_is_typed(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(FILTER_FRAME))
    expect(output.locator(".quivera-df-shape-cypress-id")).to_have_text(re.compile("^3 rows × 2 columns"))
    side = open_filter(ui, output, "b", "==")
    value = side.locator(".quivera-filter-value-cypress-id textarea")
    value.fill("'x'")
    settle(ui)
    execute_refused(output, side, "The column b holds numbers (int64)")
    value.fill("4")
    settle(ui)
    execute_recorded(ui, side)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['b'].tolist()") == "[4]"


def test_after_typing_arrow_down_chooses_an_option_and_an_exact_label_is_that_option(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(
        "from quivera.widgets import Singleselect\n"
        "w = Singleselect(options=[('USA', 1), ('Europe', 2)], set_soft_value=True, accept_typed=True)\nw"))
    field = output.locator(".quivera-pick-list-input")
    note = ui.page.locator(".quivera-pick-list-menu .quivera-pick-list-typed")
    field.click()
    field.press_sequentially("us")
    expect(note).to_have_text("Enter takes \u201cus\u201d as typed; \u2193 chooses an option instead")
    field.press("ArrowDown")
    field.press("Enter")
    assert ui.wait_for_kernel("w.value", "1") == "1"
    field.click()
    field.press_sequentially("Europe")
    expect(note).to_be_hidden()
    field.press("Enter")
    assert ui.wait_for_kernel("w.value", "2") == "2"


RAIN = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"rain": [0.0, 1.5, 0.0], "n": [1, 2, 3]})
ui = quv.show(df)
ui
"""


def test_a_number_typed_into_replace_value_on_a_float_column_replaces_the_numbers(shared_front_end):
    ui = shared_front_end
    output, side = open_replace_value(ui, RAIN, "rain")
    # both values start on a number, each in a text box beside its value type
    texts = side.locator("input.quivera-text-input")
    expect(texts).to_have_count(2)
    for kind in (1, 2):
        expect(side.locator(".quivera-pick-list").nth(kind).locator(".quivera-pick-list-single-value")).to_have_text(
            "non-string value")
    find, replacement = texts.nth(0), texts.nth(1)
    find.click()
    find.press_sequentially("7")
    replacement.click()
    replacement.press_sequentially("1")
    settle(ui)
    # no cell holds 7: said so, and the form keeps what was typed
    execute_refused(output, side, "No cell of the column rain holds the value 7")
    expect(find).to_have_value("7")
    expect(replacement).to_have_value("1")
    assert ui.kernel_value(f"len({KEEPER}.transformations)") == "0"
    find.fill("")
    find.press_sequentially("0")
    settle(ui)
    execute_recorded(ui, side)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['rain'].tolist()") == "[1.0, 1.5, 1.0]"
    assert ui.kernel_value(f"str({KEEPER}.get_current_df()['rain'].dtype)") == "'float64'"
    assert "['rain'].replace(0, 1)" in ui.kernel_value(f"{KEEPER}.transformations[-1].result['code']")


def test_values_typed_while_the_kernel_redraws_the_fields_for_the_picked_column_are_kept(shared_front_end, tmp_path):
    """The column is picked while the kernel is busy, so the user types into
    the fields shown for all columns before the kernel draws those of the
    column; the fields drawn keep the typing and the focus, and Execute
    reads it."""
    ui = shared_front_end
    output = ui.output(ui.run_cell(RAIN))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side = open_dialog(ui, output, "Replace value", "Replace value")
    side.get_by_text("Replace exact values").first.wait_for()
    texts = side.locator("input.quivera-text-input")
    expect(texts).to_have_count(2)
    release = tmp_path / "release"
    hold_kernel(ui, release)
    choose(ui, side.locator(".quivera-pick-list-input").nth(0), "rain")
    find, replacement = texts.nth(0), texts.nth(1)
    find.click()
    find.press_sequentially("0")
    replacement.click()
    replacement.press_sequentially("1")
    texts.evaluate_all("boxes => boxes.forEach(box => { box.dataset.before = 'yes'; })")
    release.touch()
    # the kernel has drawn the column's fields
    expect(side.locator("input.quivera-text-input[data-before]")).to_have_count(0)
    expect(find).to_have_value("0")
    expect(replacement).to_have_value("1")
    # and the typing goes on where it was
    expect(replacement).to_be_focused()
    ui.page.keyboard.type("2")
    expect(replacement).to_have_value("12")
    execute_recorded(ui, side)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['rain'].tolist()") == "[12.0, 1.5, 12.0]"


NUMBERS = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"v": range(100), "w": [100.0 - i for i in range(100)]})
ui = quv.show(df)
ui
"""


@pytest.mark.parametrize("picks, before, after, kept", [
    ([("column", "w")], "1", "0", range(91, 100)),  # w < 10: the column's conditions start on <
    ([("condition", ">")], "9", "0", range(91, 100)),  # v > 90
    ([("column", "w"), ("condition", ">")], "9", "0", range(10)),  # w > 90
], ids=["column", "condition", "column then condition"])
def test_a_filter_value_typed_while_the_kernel_redraws_the_condition_is_kept(
        shared_front_end, tmp_path, picks, before, after, kept):
    """The column or condition is picked while the kernel is busy, so the user
    types into the value box shown before the kernel draws the one of the
    pick; the box drawn keeps the typing and the focus, and Execute reads it
    with the picks."""
    ui = shared_front_end
    output = ui.output(ui.run_cell(NUMBERS))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side = open_dialog(ui, output, "Filter", "Select/delete rows")
    side.locator(EXECUTE).wait_for()
    value = side.locator(".quivera-filter-value-cypress-id textarea")
    value.wait_for()
    release = tmp_path / "release"
    hold_kernel(ui, release)
    for kind, picked in picks:
        choose(ui, side.locator(f".quivera-filter-{kind}-cypress-id .quivera-pick-list-input"), picked)
    value.click()
    value.press_sequentially(before)
    value.evaluate("box => { box.dataset.before = 'yes'; }")
    release.touch()
    # the kernel has drawn the condition of the picks
    expect(side.locator(".quivera-filter-value-cypress-id textarea[data-before]")).to_have_count(0)
    expect(value).to_have_value(before)
    # and the typing goes on where it was
    expect(value).to_be_focused()
    ui.page.keyboard.type(after)
    expect(value).to_have_value(before + after)
    execute_recorded(ui, side)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['v'].tolist()") == str(list(kept))


FORMS = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"name": ["Braund", "Cumings"], "when": pd.to_datetime(["2021-01-01", "2021-06-01"]), "n": [1, 2]})
ui = quv.show(df)
ui
"""


def set_values_on_text(ui, output):
    """Set values where name is not missing, on its soft target, name: the
    box reads a string value."""
    side = open_dialog(ui, output, "Set", "Set or update values")
    side.locator(EXECUTE).wait_for()
    choose(ui, side.locator(".quivera-filter-condition-cypress-id .quivera-pick-list-input"), "is not missing")
    settle(ui)
    return side, side.locator("input.quivera-text-input").first


def filter_on_text(ui, output):
    side = open_filter(ui, output, "name", "starts with")
    return side, side.locator("input[placeholder='value']")


@pytest.mark.parametrize("opened, typed, picks, box, message", [
    (set_values_on_text, "7", [(".quivera-pick-list-input >> nth=2", "n")], "input.quivera-text-input >> nth=0",
     "No non-string value was typed for the column"),
    (filter_on_text, "Cum",
     [(".quivera-filter-column-cypress-id .quivera-pick-list-input", "when"),
      (".quivera-filter-condition-cypress-id .quivera-pick-list-input", ">")],
     "input[placeholder='2020-12-31 22:58:10']", "The timestamp of the condition"),
], ids=["set values: text, then a number target", "filter: starts with, then a date column"])
def test_text_typed_for_one_form_is_not_carried_into_the_box_of_another(shared_front_end, opened, typed, picks, box,
                                                                       message):
    """What was typed means another thing in a box of another form (7 as text
    is no number 7, a name's start no date): the box drawn for the pick
    starts empty, and Execute says so."""
    ui = shared_front_end
    output = ui.output(ui.run_cell(FORMS))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side, first = opened(ui, output)
    first.click()
    first.press_sequentially(typed)
    settle(ui)
    for picker, picked in picks:
        choose(ui, side.locator(picker), picked)
        settle(ui)
        expect(side.locator(box)).to_have_value("")
    execute_refused(output, side, message)
    assert ui.kernel_value(f"len({KEEPER}.transformations)") == "0"
