"""quv.show(df) in JupyterLab 4 and Notebook 7: the Data tab draws, its search
box filters and opens dialogs, its controls reach the kernel, and changes made
on the execute path's timer thread reach the browser."""

import pytest
from playwright.sync_api import expect

from front_end_parts import MENU_ROWS

SHOW = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"city": ["Lisbon", "Oslo", "Quito"], "sales": [1.5, 2.5, 3.5]})
ui = quv.show(df)
ui
"""

STEP = """
from quivera.helper import Transformation

class BigSales(Transformation):
    def render(self):
        self.set_title("Big sales")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return "DF_NEW = DF_OLD[DF_OLD['sales'] > 2]"

    def get_description(self):
        return "Kept big sales"

keeper = ui.children[1].frame_keeper
keeper.radozava.display_transformation(BigSales(frame_keeper=keeper))
"""


def open_interface(ui):
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    return index, output


@pytest.fixture
def front_end(shared_front_end):
    return shared_front_end


def test_show_draws_the_data_tab(front_end):
    _, output = open_interface(front_end)

    assert output.locator(".quivera-df-shape-cypress-id").inner_text() == "3 rows × 2 columns - preview"
    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    assert search.get_attribute("placeholder") == "Search transformations"
    assert output.locator(".quivera-undo-button-cypress-id").is_disabled()
    assert output.locator(".quivera-edit-button-cypress-id").is_disabled()
    assert output.locator("button", has_text="History").is_enabled()
    assert output.locator(".quivera-live-code-export-checkbox-cypress-id input").is_checked()
    assert "Pro Tip" in output.inner_text()


def test_typing_filters_the_search_and_enter_opens_the_dialog(front_end):
    _, output = open_interface(front_end)
    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    search.click()
    rows = front_end.page.locator(MENU_ROWS)
    rows.first.wait_for()
    assert rows.count() > 1

    search.press_sequentially("filter rows")  # every word, in the label or the description
    front_end.page.wait_for_function(
        "(selector) => document.querySelectorAll(selector).length === 1", arg=MENU_ROWS)
    assert rows.first.locator(".quivera-pick-list-option-label").inner_text() == "Filter"
    search.press("Enter")

    side_window = output.locator(".quivera-side-window.quivera-active-side-window")
    side_window.locator(".quivera-execute-transformation-button-cypress-id").wait_for()
    assert "Filter rows" in side_window.inner_text()
    assert front_end.kernel_value("ui.children[1].frame_keeper.radozava.search.value") == "[]"


def test_the_live_code_export_checkbox_toggles(front_end):
    _, output = open_interface(front_end)
    checkbox = output.locator(".quivera-live-code-export-checkbox-cypress-id input")
    # A click reaches the kernel as a widget message, which may come after
    # the next cell's request: wait for it.
    checkbox.click()
    assert front_end.wait_for_kernel("ui.children[1].frame_keeper.show_live_code_export", "False") == "False"
    checkbox.click()
    assert front_end.wait_for_kernel("ui.children[1].frame_keeper.show_live_code_export", "True") == "True"


def test_an_executed_step_updates_the_tab_from_the_timer_thread(front_end):
    index, output = open_interface(front_end)
    front_end.run_cell(STEP)
    side_window = output.locator(".quivera-side-window.quivera-active-side-window")
    side_window.locator(".quivera-execute-transformation-button-cypress-id").click()

    # The execute path runs on a timer thread; these changes come from there.
    shape = output.locator(".quivera-df-shape-cypress-id")
    front_end.page.wait_for_function(
        "(el) => el.textContent === '2 rows × 2 columns - preview'", arg=shape.element_handle())
    undo = output.locator(".quivera-undo-button-cypress-id")
    assert undo.is_enabled()
    # The grid asks the kernel for its new rows after the frame changed.
    expect(output.locator(".quivera-grid .ag-cell", has_text="Lisbon")).to_have_count(0)
    editor = front_end.cell(index).locator(".jp-InputArea-editor")
    # The exported program reaches the cell after the frame has changed.
    expect(editor).to_contain_text("df = df[df['sales'] > 2]")

    undo.click()
    front_end.page.wait_for_function(
        "(el) => el.textContent === '3 rows × 2 columns - preview'", arg=shape.element_handle())


PLUGIN = """
from quivera.plugins import TransformationPlugin

class Shout(TransformationPlugin):
    name = "Shout the cities"
    description = "Upper-cases the city names"

    def render(self):
        self.set_title("Shout")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return "DF_NEW = DF_OLD.assign(city=DF_OLD['city'].str.upper())"

    def get_description(self):
        return "Shouted the cities"
"""


def test_a_plugin_defined_in_the_notebook_is_found_and_opens(front_end):
    front_end.run_cell(PLUGIN)
    _, output = open_interface(front_end)
    assert front_end.kernel_value("[plugin.name for plugin in TransformationPlugin.get_plugins()]") == "['Shout the cities']"
    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    search.click()
    search.press_sequentially("Shout")
    front_end.page.wait_for_function(f"() => document.querySelectorAll('{MENU_ROWS}').length === 1")
    row = front_end.page.locator(MENU_ROWS, has_text="Shout the cities")
    assert "Upper-cases the city names" in row.inner_text()
    row.click()

    side_window = output.locator(".quivera-side-window.quivera-active-side-window")
    side_window.locator(".quivera-execute-transformation-button-cypress-id").click()
    output.locator(".quivera-grid .ag-cell", has_text="OSLO").first.wait_for()
