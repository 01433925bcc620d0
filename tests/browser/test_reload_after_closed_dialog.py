"""A dialog closed with its cross, also after a refused Execute, leaves an
interface that a reloaded page draws again: the grid and the search box, not
"Loading widget..." (JupyterLab 4 and Notebook 7)."""

import pytest
from front_end_parts import EXECUTE, SEARCH_BOX, SHOW_CITIES, open_dialog, settle

CROSS = ".quivera-close-button-cypress-id"
ERROR_MODAL = ".quivera-error-modal.quivera-active-modal"


@pytest.mark.parametrize("refused", [False, True], ids=["closed", "refused then closed"])
def test_a_reload_after_a_dialog_closed_with_its_cross_draws_the_interface(front_end, refused):
    ui = front_end
    name = ui.new_notebook()
    index = ui.run_cell(SHOW_CITIES)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell").first.wait_for()
    side = open_dialog(ui, output, "Sort", "Sort")
    side.locator(EXECUTE).wait_for()
    if refused:
        side.locator(".quivera-new-df-name-cypress-id input, input.quivera-new-df-name-cypress-id").first.fill(
            "1 sorted")
        side.locator(EXECUTE).click()
        error = output.locator(ERROR_MODAL)
        error.wait_for(timeout=20_000)
        error.locator(CROSS).click()
        error.wait_for(state="detached")
    side.locator(".quivera-window-header").first.locator(CROSS).click()
    side.wait_for(state="detached")
    settle(ui)
    assert ui.kernel_value("len(ui.children[1].frame_keeper.transformations)") == "0"

    ui.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    ui.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    ui.page.reload()
    ui.open_notebook(name)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Quito").first.wait_for(timeout=60_000)
    output.locator(SEARCH_BOX).wait_for()
    assert "Loading widget" not in output.inner_text()
    assert "Error displaying widget" not in output.inner_text()
