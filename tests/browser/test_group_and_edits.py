"""Group by from the search box end to end: a group-by column and two
aggregations chosen in the dialog, and the program that live code export
writes into the cell rebuilds the interface's frame from the original one in
a fresh kernel."""

import re

from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, MENU_ROWS
from test_filter_and_cast_end_to_end import grid_cells, type_and_choose

ORIGINAL = """
original = pd.DataFrame({
    "city": ["Oslo", "Rome", "Oslo", None],
    "sales": [1, 2, 3, 4],
    "price": [0.5, np.nan, 2.5, 3.5],
})
"""
FRAME = "import numpy as np\nimport pandas as pd\nimport quivera as quv\n" + ORIGINAL
SHOW = "df = original.copy()\nui = quv.show(df)\nui"
KEEPER = "ui.children[1].frame_keeper"


def test_group_by_with_two_aggregations_replays(front_end):
    ui = front_end
    ui.new_notebook()
    ui.run_cell(FRAME)
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    grid_cells(output, "Oslo").first.wait_for()
    shape = output.locator(".quivera-df-shape-cypress-id")

    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    search.click()
    search.press_sequentially("MULTIPLE aggregations")
    ui.page.locator(MENU_ROWS, has_text="Group by and aggregate (default)").first.click()
    side = output.locator(".quivera-side-window.quivera-active-side-window")
    side.locator(EXECUTE).wait_for()
    assert "Aggregate/Group by" in side.inner_text()

    type_and_choose(ui, side.locator(".quivera-groupby-columns-cypress-id"), "city")
    functions = side.locator(".quivera-groupby-aggregation-functions-cypress-id")
    type_and_choose(ui, functions, "Sum", by_click=True)
    type_and_choose(ui, functions, "Mean/Average", by_click=True)
    type_and_choose(ui, side.locator(".quivera-groupby-aggregate-columns-cypress-id").first, "sales", by_click=True)
    side.locator(EXECUTE).click()

    expect(shape).to_have_text(re.compile("^2 rows × 3 columns"))
    source = ui.page.wait_for_function(
        f"() => (s => s.length > {len(SHOW)} ? s : null)(({CELL_SOURCE_JS})({index}))", timeout=20_000).json_value()
    assert source.startswith(SHOW + "\n")
    *body, last = source[len(SHOW) + 1:].split("\n")
    summary = "(lambda f: (f.columns.tolist(), f.to_json(date_format='iso'), f.dtypes.astype(str).tolist()))"
    interface_frame = ui.kernel_value(f"{summary}({KEEPER}.get_current_df())")

    # The program alone, in a fresh kernel, on the original frame.
    ui.new_notebook()
    replay = "import warnings\nwarnings.simplefilter('error')\n" + FRAME.replace("import quivera as quv\n", "")
    ui.run_cell(replay + "df = original.copy()\n" + "\n".join(body))
    assert ui.kernel_value("'quivera' in __import__('sys').modules") == "False"
    assert ui.kernel_value(f"{summary}({last})") == interface_frame
    assert ui.kernel_value(f"({last}.columns.tolist(), {last}['sales_sum'].tolist())") == \
        "(['city', 'sales_sum', 'sales_mean'], [4, 2])"
