"""What a user sees in JupyterLab's light and dark themes and in Notebook 7:
text contrast measured on the drawn page, a long error that keeps its heading
and close button, the cast dialog that keeps its column in view, the plot
creator's sample notice, and the live code export that keeps the user's own
lines. Screenshots of the main views land in build/screenshots."""

import re

import pytest
from playwright.sync_api import expect

from front_end_parts import (
    CELL_SOURCE_JS, EXECUTE, KEEP_ROWS_STEP, MENU_ROWS, SHOW_CITIES, SIDE, SEARCH_BOX, open_dialog, settle,
    wait_for_source,
)
from page_looks import assert_readable, screenshot, set_theme

# Twenty columns, so that the last ones start out of view, and more rows than
# the plot row limit the test sets.
SHOW = """
import numpy as np
import pandas as pd
import quivera as quv
import quivera.config
quivera.config.set_option("plotly.row_limit", 1000)
rng = np.random.default_rng(0)
df = pd.DataFrame({f"measure_{i}": rng.normal(size=5000).round(3) for i in range(18)})
df["weather"] = rng.choice(["sunny", "rainy", "foggy"], size=5000)
df["when"] = pd.date_range("2024-01-01", periods=5000, freq="h")
ui = quv.show(df)
ui
"""

def open_interface(ui, theme="light"):
    ui.new_notebook()
    set_theme(ui, theme)
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell").first.wait_for()
    return index, output


def column_header(output, name):
    return output.locator(".quivera-grid-header:visible").filter(
        has=output.page.locator(".quivera-grid-header-name", has_text=re.compile(f"^{re.escape(name)}$")))


# Buttons without a name of letters: an icon, or a lone "×".
UNNAMED_BUTTONS_JS = """
(root) => [...root.querySelectorAll('button')]
  .filter(b => b.getBoundingClientRect().width > 0)
  .filter(b => !/[A-Za-z]/.test(b.getAttribute('aria-label') || b.textContent || ''))
  .map(b => b.outerHTML.slice(0, 120))
"""


@pytest.mark.parametrize("app, theme", [("lab", "light"), ("lab", "dark"), ("notebook7", "dark")])
def test_every_view_is_readable_and_nothing_is_clipped(request, app, theme):
    lab = request.getfixturevalue(app)
    index, output = open_interface(lab, theme)
    # Only what quivera draws: the output, not the notebook's prompt beside it.
    output.locator(".jp-OutputArea-output").first.evaluate("e => e.setAttribute('data-quivera-test', 'interface')")
    ui_root = "[data-quivera-test='interface']"

    # The main view: tip, history line, search box, buttons, grid.
    output.locator(".quivera-notification-info").wait_for()
    screenshot(output, f"main-{app}-{theme}")
    assert_readable(lab, [ui_root])

    # The icon-only buttons are named for screen readers and on hover.
    for cypress_id, name in [("quivera-edit-button-cypress-id", "Edit last step"),
                             ("quivera-undo-button-cypress-id", "Undo last step")]:
        button = output.locator(f".{cypress_id}")
        expect(button).to_have_attribute("aria-label", name)
        expect(button).to_have_attribute("title", name)
    assert output.evaluate(UNNAMED_BUTTONS_JS) == []
    # Labels are whole, not cut with an ellipsis.
    for label in ["Explore DataFrame", "Create plot"]:
        button = output.locator("button", has_text=label).first
        assert button.evaluate("b => b.scrollWidth <= b.clientWidth + 1"), label

    # The search box's open list with a highlighted row.
    search = output.locator(SEARCH_BOX)
    search.click()
    search.press_sequentially("column")
    lab.page.locator(".quivera-pick-list-option-active").first.wait_for()
    menu = lab.page.locator(".quivera-pick-list-menu").first
    screenshot(menu, f"search-menu-{app}-{theme}")
    assert any("pick-list-option" in m["where"] for m in assert_readable(lab, [".quivera-pick-list-menu"]))
    search.press("Escape")
    search.fill("")

    # A click on the data type of a column far to the right opens the cast
    # dialog beside the grid, and the grid keeps that column in view.
    # The horizontal scroll bar spans the scrolling columns' area.
    scroller = output.locator(".quivera-grid .ag-body-horizontal-scroll-viewport").first
    scroller.evaluate("e => e.scrollLeft = e.scrollWidth")
    header = column_header(output, "weather")
    header.locator(".quivera-grid-header-dtype").click()
    side = output.locator(SIDE)
    side.locator(EXECUTE).wait_for()
    settle(lab)
    lab.page.wait_for_timeout(500)
    column_box = header.bounding_box()
    visible_box = scroller.bounding_box()
    assert column_box and visible_box
    assert column_box["x"] >= visible_box["x"] - 1
    assert column_box["x"] + column_box["width"] <= visible_box["x"] + visible_box["width"] + 1
    side.locator(EXECUTE).hover()  # a hovered button is text drawn too
    screenshot(output, f"cast-dialog-{app}-{theme}")
    assert_readable(lab, [ui_root])
    # The close control of the side window is named.
    expect(side.locator(".quivera-close-button-cypress-id").first).to_have_attribute("aria-label", "Close")
    assert output.evaluate(UNNAMED_BUTTONS_JS) == []

    # A selected row of a table.

    table = lab.output(lab.run_cell("from quivera.grid import show_grid\n"
                                    "show_grid(df.head(20), show_toolbar=False)"))
    table.locator(".ag-row[row-index='2'] .ag-cell").nth(1).click()
    table.locator(".ag-row-selected").first.wait_for()
    table.locator(".jp-OutputArea-output").first.evaluate("e => e.setAttribute('data-quivera-test', 'table')")
    selected = assert_readable(lab, ["[data-quivera-test='table'] .ag-row-selected"])
    assert len(selected) >= 2

    # A formula input's suggestions with a highlighted name.
    formula = lab.output(lab.run_cell("from quivera.grid import QuvAutocompleteTextV1\n"
                                      "QuvAutocompleteTextV1(column_names=list(df.columns))"))
    field = formula.locator(".quivera-autocomplete-input")
    field.click()
    field.press_sequentially("measure_1")
    formula.locator(".quivera-autocomplete-active").wait_for()
    formula.locator(".jp-OutputArea-output").first.evaluate("e => e.setAttribute('data-quivera-test', 'formula')")
    assert_readable(lab, ["[data-quivera-test='formula'] .quivera-autocomplete-list"])

    # The plot creator on a frame above the row limit says it draws a sample.
    output.locator("button", has_text="Create plot").first.click()
    notice = output.locator(".quivera-plot-notice")
    notice.locator("text=Drawn from a random sample").wait_for(timeout=30_000)
    assert "1,000 of 5,000 rows" in notice.inner_text()
    output.locator(".js-plotly-plot").wait_for()
    screenshot(output, f"plot-creator-{app}-{theme}")
    assert_readable(lab, [f"{ui_root} .quivera-plot-notice", f"{ui_root} .quivera-tab-header"])


def test_side_window_rows_keep_inputs_and_labels_whole(lab):
    index, output = open_interface(lab)
    side = open_dialog(lab, output, "Filter", "Select/delete rows")
    picker = side.locator(".quivera-filter-column-cypress-id")
    picker.wait_for()
    field = picker.locator(".quivera-pick-list-input")
    field.click()
    field.press_sequentially("weather")
    lab.page.locator(MENU_ROWS, has_text="weather").first.click()
    settle(lab)
    # Wide enough to read the chosen name, and not cut.
    assert picker.bounding_box()["width"] >= 100
    value = picker.locator(".quivera-pick-list-single-value, .quivera-pick-list-chip-label").first
    assert value.evaluate("e => e.scrollWidth <= e.clientWidth + 1")
    screenshot(side, "filter-dialog-light")

    # The history view's buttons show their whole labels beside the grid.
    output.locator("button", has_text="History").click()
    side.get_by_text("Transformations history").wait_for()
    for label in ["Undo last step", "Recover last step"]:
        button = side.locator("button", has_text=label)
        assert button.evaluate("b => b.scrollWidth <= b.clientWidth + 1"), label
    assert output.evaluate(UNNAMED_BUTTONS_JS) == []


ERROR_DIALOG = """
from quivera.helper import SideWindow, Transformation
from quivera.frame_keeper import FrameKeeper

# Two functions in turn, so that Python does not fold the repeated frames.
def deep(depth):
    if depth == 0:
        raise ValueError("the value went missing")
    return deeper(depth - 1)

def deeper(depth):
    return deep(depth)

class Deep(Transformation):
    def render(self):
        self.set_title("Deep")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return "DF_NEW = DF_OLD"

    def get_result_df(self):
        return deep(200)

keeper = FrameKeeper(pd.DataFrame({"a": [1, 2]}))
window = SideWindow()
dialog = Deep(frame_keeper=keeper)
dialog.render_in(window)
window
"""


@pytest.mark.parametrize("theme", ["light", "dark"])
def test_a_long_traceback_keeps_the_heading_and_close_control(lab, theme):
    lab.new_notebook()
    set_theme(lab, theme)
    lab.run_cell("import pandas as pd")
    index = lab.run_cell(ERROR_DIALOG)
    output = lab.output(index)
    output.locator(SIDE).locator(EXECUTE).click()
    modal = output.locator(".quivera-error-modal.quivera-active-modal")
    modal.wait_for(state="visible", timeout=20_000)
    lab.page.locator(".quivera-loader-modal.quivera-active-modal").wait_for(state="detached")
    heading = modal.locator(".quivera-window-title h4")
    expect(heading).to_have_text("There is a tiny error")
    heading_box = heading.bounding_box()
    font_size = heading.evaluate("e => parseFloat(getComputedStyle(e).fontSize)")
    assert heading_box["height"] >= font_size
    assert heading.evaluate("e => e.scrollHeight <= e.parentElement.clientHeight + 1")
    close = modal.locator(".quivera-close-button-cypress-id").first
    close_box = close.bounding_box()
    assert close_box["width"] >= 12 and close_box["height"] >= 12
    expect(close).to_have_attribute("aria-label", "Close")
    # The traceback is all there, in a body that scrolls under the header.
    assert modal.inner_text().count(", in deep") >= 150
    body = modal.locator(":scope > :not(.quivera-window-header)").first
    assert body.evaluate("e => e.scrollHeight > e.clientHeight")
    screenshot(modal, f"error-modal-{theme}")
    assert_readable(lab, [".quivera-error-modal.quivera-active-modal"])
    close.click()
    modal.wait_for(state="detached")


def execute_step(ui, output, condition):
    ui.run_cell(f"step({condition!r})")
    side = output.locator(SIDE)
    side.locator(EXECUTE).click()
    side.wait_for(state="detached", timeout=20_000)


def test_a_line_the_user_adds_to_the_exported_cell_survives(front_end):
    ui = front_end
    ui.new_notebook()
    set_theme(ui, "light")
    index = ui.run_cell(SHOW_CITIES)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    ui.run_cell(KEEP_ROWS_STEP)
    shape = output.locator(".quivera-df-shape-cypress-id")

    execute_step(ui, output, "DF_OLD['sales'] > 2")
    expect(shape).to_have_text(re.compile("^2 rows"))
    exported = wait_for_source(ui, index, "s.includes(\"df['sales'] > 2\")")

    # The user types a line of their own at the end of the cell.
    # (after the interface has taken the focus back to itself following the step)
    ui.kernel_value("None")
    ui.page.wait_for_timeout(500)
    ui.cell(index).locator(".cm-content").click()
    expect(ui.cell(index).locator(".cm-editor.cm-focused")).to_have_count(1)
    ui.page.keyboard.press("Control+End")
    ui.page.keyboard.press("Enter")
    ui.page.keyboard.type("df.to_csv('sunny.csv')")
    own = wait_for_source(ui, index, "s.endsWith(\"df.to_csv('sunny.csv')\")")
    assert own.startswith(exported)

    # The next step and an undo leave the cell as the user left it and say so.
    execute_step(ui, output, "DF_OLD['sales'] > 3")
    expect(shape).to_have_text(re.compile("^1 rows?"))
    paused = output.locator(".quivera-live-export-paused")
    paused.wait_for()
    output.locator(".quivera-undo-button-cypress-id").click()
    expect(shape).to_have_text(re.compile("^2 rows"))
    ui.kernel_value("None")
    ui.page.wait_for_timeout(500)
    assert ui.page.evaluate(CELL_SOURCE_JS, index) == own
    expect(paused).to_contain_text("paused")
    screenshot(output.locator(".quivera-grid").first, f"live-export-paused-{ui.server.app}")

    # Resuming writes the current program into the cell again.
    paused.locator("button", has_text="Resume live export").click()
    resumed = wait_for_source(ui, index, "!s.includes('sunny.csv')")
    assert resumed.startswith(SHOW_CITIES + "\n") and "df['sales'] > 2" in resumed
    expect(paused).to_have_count(0)

    # From then on the export follows the steps again.
    execute_step(ui, output, "DF_OLD['sales'] > 3")
    wait_for_source(ui, index, "s.includes(\"df['sales'] > 3\")")


def test_a_reloaded_page_keeps_one_copy_of_the_exported_program(lab):
    name = lab.new_notebook()
    set_theme(lab, "light")
    index = lab.run_cell(SHOW_CITIES)
    output = lab.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    lab.run_cell(KEEP_ROWS_STEP)
    execute_step(lab, output, "DF_OLD['sales'] > 2")
    exported = wait_for_source(lab, index, "s.includes(\"df['sales'] > 2\")")
    lab.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    lab.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")

    lab.page.reload()
    lab.open_notebook(name)
    lab.output(index).locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    lab.kernel_value("None")
    lab.page.wait_for_timeout(500)
    assert lab.page.evaluate(CELL_SOURCE_JS, index) == exported
    execute_step(lab, lab.output(index), "DF_OLD['sales'] > 3")
    after = wait_for_source(lab, index, "s.includes(\"df['sales'] > 3\")")
    assert after.count("import quivera") == 1 and after.count("df['sales'] > 2") == 1
