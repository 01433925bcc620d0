"""Embeddings and complex numbers from the search box: drop duplicates of rows
holding arrays is refused with a sentence that names the column and a cell
(no traceback), and the first complex number of every group is computed."""

import re

from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, open_dialog, settle
from test_filter_and_cast_end_to_end import grid_cells, type_and_choose

SHOW = """
import numpy as np
import pandas as pd
import quivera as quv
df = pd.DataFrame({
    "k": ["Oslo", "Oslo", "Rome"],
    "embedding": [np.array([0.25, 0.5]), np.array([0.25, 0.5]), np.array([1.0, 0.0])],
    "z": [np.nan, 3 - 1j, 2j],
})
ui = quv.show(df)
ui
"""
MODAL = ".quivera-error-modal.quivera-active-modal"


def test_embeddings_are_named_and_first_complex_numbers_computed(shared_lab):
    ui = shared_lab
    output = ui.output(ui.run_cell(SHOW))
    grid_cells(output, "Oslo").first.wait_for()

    side = open_dialog(ui, output, "duplicates", "Drop/Remove duplicates")
    side.locator(EXECUTE).click()
    modal = output.locator(MODAL)
    modal.wait_for(state="visible", timeout=20_000)
    expect(modal).to_contain_text("The column embedding holds arrays in its cells (for example array([0.25, 0.5 ]))")
    expect(modal).to_contain_text("To String")
    assert "Traceback" not in modal.inner_text()
    modal.locator(".quivera-close-button-cypress-id").first.click()
    modal.wait_for(state="detached")
    assert ui.kernel_value(f"len({KEEPER}.transformations)") == "0"

    side = open_dialog(ui, output, "MULTIPLE aggregations", "Group by and aggregate (default)")
    type_and_choose(ui, side.locator(".quivera-groupby-columns-cypress-id"), "k")
    type_and_choose(ui, side.locator(".quivera-groupby-aggregation-functions-cypress-id"), "First value", by_click=True)
    type_and_choose(ui, side.locator(".quivera-groupby-aggregate-columns-cypress-id").first, "z", by_click=True)
    side.locator(EXECUTE).click()
    expect(output.locator(".quivera-df-shape-cypress-id")).to_have_text(re.compile("^2 rows × 2 columns"))
    settle(ui)
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['z_first'].tolist()") == "[(3-1j), 2j]"
