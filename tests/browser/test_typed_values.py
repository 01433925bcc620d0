"""A value typed into the dropdown of a category column's values is the value
the step writes, in both front ends, not the category the field showed
before the user typed over it."""

import re

from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, MENU_ROWS, open_dialog, settle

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


def test_a_typed_replacement_is_written_and_added_to_the_categories(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(FRAME))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side = open_dialog(ui, output, "Replace value", "Replace value")
    side.get_by_text("Replace exact values").first.wait_for()
    fields = side.locator(".quivera-pick-list-input")
    choose(ui, fields.nth(0), "Origin")
    # column, then the value type and the category of each of the two values
    expect(fields).to_have_count(5)
    choose(ui, fields.nth(2), "USA")
    replacement = fields.nth(4)
    replacement.click()
    replacement.press_sequentially("United States")
    replacement.press("Tab")  # leaves the field
    shown = side.locator(".quivera-pick-list").nth(4).locator(".quivera-pick-list-single-value")
    expect(shown).to_have_text("United States")
    side.locator(EXECUTE).click()
    expect(side).to_have_count(0)
    settle(ui)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['Origin'].tolist()") == (
        "['United States', 'Europe', 'Japan', 'United States']"
    )
    assert "replace('USA', 'United States')" in ui.kernel_value(f"{KEEPER}.transformations[-1].result['code']")
