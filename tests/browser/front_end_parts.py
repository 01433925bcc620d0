"""Selectors and small steps the browser tests share."""

import re

# The interface's frame keeper, from a cell that bound the interface to `ui`.
KEEPER = "ui.children[1].frame_keeper"
MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"
EXECUTE = ".quivera-execute-transformation-button-cypress-id"
SEARCH_BOX = ".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input"
SIDE = ".quivera-side-window.quivera-active-side-window"
# The text of notebook cell `i` of the current notebook.
CELL_SOURCE_JS = "(i) => window.jupyterapp.shell.currentWidget.content.widgets[i].model.sharedModel.getSource()"
# An interface on three cities, bound to `ui`.
SHOW_CITIES = """import pandas as pd
import quivera as quv
df = pd.DataFrame({"city": ["Lisbon", "Oslo", "Quito"], "sales": [1.5, 2.5, 3.5]})
ui = quv.show(df)
ui"""


def wait_for_source(ui, index, condition):
    """The text of cell `index` once the JavaScript `condition` on it (`s`) holds."""
    ui.page.wait_for_function(f"() => (s => {condition})(({CELL_SOURCE_JS})({index}))", timeout=20_000)
    return ui.page.evaluate(CELL_SOURCE_JS, index)


# A dialog that keeps the rows a condition holds for: `step(condition)` opens
# it in the interface bound to `ui`, as its search does; `step(condition,
# keeper)` in the interface of that frame keeper.
KEEP_ROWS_STEP = """
from quivera.helper import Transformation

class Keep(Transformation):
    condition = "DF_OLD['sales'] > 2"

    def render(self):
        self.set_title("Keep rows")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return f"DF_NEW = DF_OLD[{self.condition}]"

    def get_description(self):
        return "Kept rows"

def step(condition, keeper=None):
    keeper = keeper or ui.children[1].frame_keeper
    dialog = Keep(frame_keeper=keeper)
    dialog.condition = condition
    keeper.radozava.display_transformation(dialog)
"""


def settle(ui):
    # A cell runs only after the kernel has handled the widget messages sent before it.
    ui.kernel_value("None")


def hold_kernel(ui, release):
    """Starts a cell that keeps the kernel busy until the file `release`
    exists: widget messages sent meanwhile queue up behind it."""
    ui.start_cell(f"import os, time\nwhile not os.path.exists({str(release)!r}):\n    time.sleep(0.02)")


def drawn_output(ui, code, selector):
    """Runs `code` and returns its output once `selector` is drawn there, with
    no widget the front end failed to display."""
    output = ui.output(ui.run_cell(code))
    output.locator(selector).first.wait_for()
    assert "Error displaying widget" not in output.inner_text()
    return output


def open_dialog(ui, output, typed, entry):
    """Types `typed` into the search box of the interface in `output` and
    clicks the one menu entry `entry`; returns the side window it opens."""
    search = output.locator(SEARCH_BOX)
    search.click()
    search.press_sequentially(typed)
    ui.page.locator(MENU_ROWS, has_text=entry).click()
    return output.locator(SIDE)


def open_filter(ui, output, column, condition):
    """Opens Filter in the interface in `output` and picks `column` and
    `condition` in its first row; returns the side window."""
    side = open_dialog(ui, output, "Filter", "Select/delete rows")
    side.locator(EXECUTE).wait_for()
    for kind, text in (("column", column), ("condition", condition)):
        field = side.locator(f".quivera-filter-{kind}-cypress-id .quivera-pick-list-input")
        field.click()
        field.press_sequentially(text)
        ui.page.locator(MENU_ROWS, has_text=re.compile(f"^{re.escape(text)}$")).click()
        settle(ui)
    return side
