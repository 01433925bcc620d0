"""Selectors and small steps the browser tests share."""

# The interface's frame keeper, from a cell that bound the interface to `ui`.
KEEPER = "ui.children[1].frame_keeper"
MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"
EXECUTE = ".quivera-execute-transformation-button-cypress-id"
# The text of notebook cell `i` of the current notebook.
CELL_SOURCE_JS = "(i) => window.jupyterapp.shell.currentWidget.content.widgets[i].model.sharedModel.getSource()"


def settle(ui):
    # A cell runs only after the kernel has handled the widget messages sent before it.
    ui.kernel_value("None")
