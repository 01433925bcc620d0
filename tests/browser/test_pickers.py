import pytest

from front_end_parts import MENU_ROWS, drawn_output

pytestmark = pytest.mark.browser

DIALOG = """
import pandas as pd, numpy as np
from quivera.helper import replace_code_placeholder
from quivera.transformations.field_picker import FieldPicker

class Dialog:
    executed = 0
    df = pd.DataFrame({"x1": [1], "x22": [2], "y": ["a"]})
    def get_df(self):
        return self.df
    def eval_code(self, code):
        return eval(replace_code_placeholder(code, "df", None), {"pd": pd, "np": np, "df": self.df})
    def execute(self):
        Dialog.executed += 1

picker = FieldPicker(Dialog())
picker
"""


def test_picking_a_special_entry_shows_its_input_and_enter_executes(shared_lab):
    lab = shared_lab
    shown = drawn_output(lab, DIALOG, ".quivera-pick-list-input")
    field = shown.locator(".quivera-pick-list-input")

    field.click()
    field.press_sequentially("match regex")
    lab.page.locator(MENU_ROWS).first.wait_for()
    field.press("Enter")

    # the picker swaps its dropdown for a single choice with the entry's input below
    regex = shown.locator(".quivera-text-input")
    regex.wait_for()
    assert shown.locator(".quivera-field-picker-special .quivera-pick-list-single-value").inner_text() == (
        "[Columns that match regex]"
    )
    assert regex.get_attribute("placeholder") == "Regex, e.g. e$"
    regex.press_sequentially(r"^x\d$")
    regex.press("Enter")
    assert lab.wait_for_kernel("Dialog.executed", "1") == "1"
    assert lab.kernel_value("list(picker.value)") == "['x1']"
