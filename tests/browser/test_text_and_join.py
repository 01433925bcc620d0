"""Text selected in a grid cell leads to a split of its column, and two frames
of the notebook are joined from the search box; each time the program that
live code export writes into the cell replays on the original frames."""

import re
import warnings

import numpy as np
import pandas as pd
from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, KEEPER, MENU_ROWS, open_dialog, settle

ORIGINAL = """
original = pd.DataFrame({
    "id": [1, 2, 3],
    "who": ["Ana|Lisbon", "Bo|Oslo", "O'Neil|Quito"],
})
sales = pd.DataFrame({"customer": [3, 1, 1], "amount": [30, 10, 11]})
"""
FRAME = "import pandas as pd\nimport quivera as quv\n" + ORIGINAL
SHOW = "df = original.copy()\nui = quv.show(df)\nui"


def open_interface(ui):
    ui.new_notebook()
    ui.run_cell(FRAME)
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell:visible", has_text="Oslo").first.wait_for()
    return index, output


def replays(ui, index):
    """The exported program run on the original frames gives the kernel's current frame."""
    ui.page.wait_for_function(f"() => ({CELL_SOURCE_JS})({index}).length > {len(SHOW)}", timeout=20_000)
    source = ui.page.evaluate(CELL_SOURCE_JS, index)
    assert source.startswith(SHOW + "\n")
    namespace = {"pd": pd, "np": np}
    exec(ORIGINAL, namespace)
    namespace["df"] = namespace["original"].copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(source[len(SHOW) + 1:], namespace)
    name = source.rstrip().split("\n")[-1]
    summary = "(lambda f: (f.to_json(), f.dtypes.astype(str).tolist()))"
    assert ui.kernel_value(f"{summary}({KEEPER}.get_current_df())") == repr(eval(summary)(namespace[name]))
    return namespace[name]


def select_text_in_cell(ui, cell, text):
    """Selects `text` inside the cell's text the way a user drags over it."""
    cell.evaluate(
        """(el, text) => {
            const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            let node;
            while ((node = walker.nextNode())) {
                const at = node.textContent.indexOf(text);
                if (at >= 0) {
                    const range = document.createRange();
                    range.setStart(node, at);
                    range.setEnd(node, at + text.length);
                    const selection = window.getSelection();
                    selection.removeAllRanges();
                    selection.addRange(range);
                    el.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
                    return;
                }
            }
            throw new Error('text not in cell');
        }""",
        text,
    )


def test_selected_text_splits_its_column(front_end):
    lab = front_end
    index, output = open_interface(lab)
    cell = output.locator(".quivera-grid .ag-cell:visible", has_text="Bo|Oslo").first
    select_text_in_cell(lab, cell, "|")
    side = output.locator(".quivera-side-window.quivera-active-side-window")
    side.get_by_text("Suggested text operations").wait_for()
    assert "You selected |" in side.inner_text()

    side.locator("button", has_text="Split the column by the text").click()
    side.locator(EXECUTE).wait_for()
    expect(side.get_by_text("String manipulations")).to_be_visible()
    side.locator(EXECUTE).click()

    shape = output.locator(".quivera-df-shape-cypress-id")
    expect(shape).to_have_text(re.compile("^3 rows × 4 columns"))
    output.locator(".quivera-grid .ag-cell:visible", has_text="Quito").first.wait_for()
    replayed = replays(lab, index)
    assert replayed["who_0"].tolist() == ["Ana", "Bo", "O'Neil"]
    assert replayed["who_1"].tolist() == ["Lisbon", "Oslo", "Quito"]


def test_two_frames_of_the_notebook_join(lab):
    index, output = open_interface(lab)
    side = open_dialog(lab, output, "Join", "Add columns from another dataframe")
    side.locator(EXECUTE).wait_for()
    assert "Join dataframes" in side.inner_text()

    # The right frame: sales (the dropdowns are, in order: join type, left, right, keys...).
    right = side.locator(".quivera-pick-list").nth(2)
    right.locator(".quivera-pick-list-input").click()
    right.locator(".quivera-pick-list-input").press_sequentially("sales")
    lab.page.locator(MENU_ROWS, has_text="sales").first.click()
    settle(lab)
    side.get_by_text("and, from sales").wait_for()

    right_key = side.locator(".quivera-pick-list").nth(4)
    right_key.locator(".quivera-pick-list-input").click()
    right_key.locator(".quivera-pick-list-input").press_sequentially("customer")
    lab.page.locator(MENU_ROWS, has_text="customer").first.click()
    settle(lab)
    side.locator(".quivera-new-df-name-cypress-id input").fill("joined")
    settle(lab)
    side.locator(EXECUTE).click()

    expect(output.locator(".quivera-df-shape-cypress-id")).to_have_text(re.compile("^3 rows × 4 columns"))
    replayed = replays(lab, index)
    assert replayed[["id", "amount"]].values.tolist() == [[1, 10], [1, 11], [3, 30]]
