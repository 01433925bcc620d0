"""The row filter, the data-type dialog and the frequency dialog in
JupyterLab: chosen and typed in the browser, executed by the kernel. (The
full path through the search box and the grid comes with the main view.)"""
import pytest
from playwright.sync_api import expect

pytestmark = pytest.mark.browser

MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"

SETUP = """
import pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.helper import SideWindow
from quivera.transformations import RowFilterStep, TypeCastStep

df = pd.DataFrame({"age": [22.0, None, 35.0, 54.0], "name": ["Braund", "Cumings", "O'Brien", None]})
keeper = FrameKeeper(df, symbols={"df": df})
window = SideWindow()
"""


def open_in_side_window(lab, creation):
    lab.run_cell(SETUP)
    index = lab.run_cell(f"dialog = {creation}\ndialog.render_in(window)\nwindow")
    side = lab.output(index).locator(".quivera-side-window.quivera-active-side-window")
    side.wait_for()
    assert "Error displaying widget" not in lab.cell_text(index)
    return index, side


def pick(lab, dropdown, label):
    field = dropdown.locator(".quivera-pick-list-input")
    field.click()
    field.press_sequentially(label)
    lab.page.locator(MENU_ROWS).first.wait_for()
    field.press("Enter")


def assert_kernel_reaches(lab, expression, expected):
    assert lab.wait_for_kernel(expression, expected) == expected


def test_a_filter_set_in_the_browser_keeps_its_rows(shared_lab):
    lab = shared_lab
    index, side = open_in_side_window(lab, "RowFilterStep(frame_keeper=keeper)")
    assert "Filter rows" in side.locator(".quivera-window-title").inner_text()
    pick(lab, side.locator(".quivera-filter-condition-cypress-id"), ">=")
    assert_kernel_reaches(lab, "dialog.condition_section.get_selectors()[0].condition_dropdown.value", "'>='")
    formula = side.locator(".quivera-filter-value-cypress-id textarea")
    formula.wait_for()
    formula.fill("30")
    assert_kernel_reaches(lab, "dialog.condition_section.get_selectors()[0].condition.formula_input.value", "'30'")
    side.locator(".quivera-execute-transformation-button-cypress-id").click()
    assert_kernel_reaches(lab, "keeper.get_current_df()['age'].tolist()", "[35.0, 54.0]")
    assert lab.kernel_value("dialog.get_final_code()") == "\"df = df.loc[df['age'] >= 30]\""


def test_a_cast_chosen_in_the_browser_changes_the_column(shared_lab):
    lab = shared_lab
    index, side = open_in_side_window(lab, "TypeCastStep(frame_keeper=keeper, column='age')")
    assert "Old data type" in side.inner_text()
    pick(lab, side.locator(".quivera-pick-list").first, "Integer")
    assert_kernel_reaches(lab, "dialog.dtype_selector.dropdown.value", "'int64'")
    assert "nullable type Int64" in side.inner_text()
    side.locator(".quivera-execute-transformation-button-cypress-id").click()
    assert_kernel_reaches(lab, "str(keeper.get_current_df()['age'].dtype)", "'Int64'")


def test_a_frequency_picked_in_the_browser_that_makes_too_many_periods_is_named_at_once(shared_lab):
    lab = shared_lab
    # 10,100 s: about 10.1 million periods of a millisecond, beyond the limit
    lab.run_cell("import pandas as pd\nfrom quivera.transformations import ResampleStep\n"
                 "stamps = pd.DataFrame({'t': pd.to_datetime(['2020-01-01 00:00:00', '2020-01-01 02:48:20']), "
                 "'v': [1, 2]})")
    index, side = open_in_side_window(lab, "ResampleStep(frame_keeper=FrameKeeper(stamps, symbols={'stamps': stamps}))")
    pick(lab, side.locator(".quivera-pick-list").nth(1), "Millisecond")
    assert_kernel_reaches(lab, "dialog.frequency_type.value", "'ms'")
    expect(side).to_contain_text("would create about 10,100,001 periods")


def test_dates_with_two_digit_years_picked_in_the_browser_say_which_order_is_read(shared_lab):
    lab = shared_lab
    lab.run_cell("from quivera.transformations import ToDatetimeTransformer\n"
                 "short = pd.DataFrame({'n': [1, 2], 'when': ['20-01-15', '21-03-04']})")
    index, side = open_in_side_window(
        lab, "ToDatetimeTransformer(frame_keeper=FrameKeeper(short, symbols={'short': short}))")
    pick(lab, side.locator(".quivera-pick-list").first, "when")
    assert_kernel_reaches(lab, "dialog.column", "'when'")
    expect(side).to_contain_text("read as %d-%m-%y: 20-01-15 is 2015-01-20")
    expect(side).to_contain_text("also read as %y-%m-%d (20-01-15 as 2020-01-15)")
    side.locator(".quivera-execute-transformation-button-cypress-id").click()
    assert_kernel_reaches(lab, "[str(t.date()) for t in dialog.result['result_df']['when']]",
                          "['2015-01-20', '2004-03-21']")


# Dotted dates: the first 10,000 read day first or month first, the later ones only month first.
SAMPLED_DATES = """
import pandas as pd
import quivera as quv
either = [f"{i % 12 + 1:02d}.{i // 12 % 12 + 1:02d}.2001" for i in range(10_000)]
later = [f"{i % 12 + 1:02d}.{13 + i // 12 % 16:02d}.2001" for i in range(10_000)]
df = pd.DataFrame({"when": either + later})
ui = quv.show(df)
ui
"""


def test_a_date_format_judged_from_the_first_rows_is_fixed_by_typing_the_one_the_refusal_names(shared_lab):
    from front_end_parts import EXECUTE, KEEPER, open_dialog, settle
    from test_filter_and_cast_end_to_end import grid_cells

    lab = shared_lab
    output = lab.output(lab.run_cell(SAMPLED_DATES))
    grid_cells(output, "01.01.2001").first.wait_for()
    side = open_dialog(lab, output, "datetime", "To Datetime")
    expect(side).to_contain_text("read as %d.%m.%Y")
    expect(side).to_contain_text("Judged from the first 10,000 rows")
    side.locator(EXECUTE).click()
    modal = output.locator(".quivera-error-modal.quivera-active-modal")
    modal.wait_for(state="visible", timeout=20_000)
    expect(modal).to_contain_text("%m.%d.%Y reads every value: please type it as the format")
    assert "Traceback" not in modal.inner_text()
    modal.locator(".quivera-close-button-cypress-id").first.click()
    modal.wait_for(state="detached")
    assert lab.kernel_value(f"len({KEEPER}.transformations)") == "0"
    field = side.get_by_placeholder("Format string (optional)")
    field.click()
    field.press_sequentially("%m.%d.%Y")
    field.press("Enter")
    assert_kernel_reaches(lab, f"str({KEEPER}.get_current_df()['when'].iloc[-1].date())", "'2001-04-14'")
    settle(lab)
    assert lab.kernel_value(f"str({KEEPER}.get_current_df()['when'].iloc[1].date())") == "'2001-02-01'"
