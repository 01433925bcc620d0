"""Selectors and small steps the browser tests share."""

# The interface's frame keeper, from a cell that bound the interface to `ui`.
KEEPER = "ui.children[1].frame_keeper"
MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"
EXECUTE = ".quivera-execute-transformation-button-cypress-id"
SEARCH_BOX = ".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input"
SIDE = ".quivera-side-window.quivera-active-side-window"
# The text of notebook cell `i` of the current notebook.
CELL_SOURCE_JS = "(i) => window.jupyterapp.shell.currentWidget.content.widgets[i].model.sharedModel.getSource()"


def settle(ui):
    # A cell runs only after the kernel has handled the widget messages sent before it.
    ui.kernel_value("None")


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
