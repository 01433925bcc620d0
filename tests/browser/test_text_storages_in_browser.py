"""A frame read with pyarrow types holds its text as pd.ArrowDtype strings:
"String manipulations" from the search box offers those columns, refuses an
empty separator in words, and splits by a typed one; the program that live
code export writes into the cell replays in a fresh Python process."""

import json
import re
import subprocess
import sys

from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, KEEPER, MENU_ROWS, SIDE, open_dialog, settle

ORIGINAL = """
import io
import pandas as pd
original = pd.read_csv(io.StringIO("n,who,note\\n1,Ana|Lisbon,x\\n2,Bo|Oslo,y\\n3,O'Neil|Quito,\\n"),
                       dtype_backend="pyarrow")
"""
SHOW = "df = original.copy()\nui = quv.show(df)\nui"
SUMMARY = "(lambda f: json.dumps([f.to_json(), f.dtypes.astype(str).tolist()]))"


def replayed_in_fresh_process(source):
    program = "import json, warnings\nwarnings.simplefilter('error')\n" + ORIGINAL + "df = original.copy()\n"
    program += source + f"\nprint({SUMMARY}(df))"
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip())


def test_arrow_text_is_split_from_the_search_box(shared_lab):
    ui = shared_lab
    ui.run_cell("import json\nimport quivera as quv\n" + ORIGINAL)
    assert ui.kernel_value("str(original['who'].dtype)") == "'string[pyarrow]'"
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    shape = output.locator(".quivera-df-shape-cypress-id")
    expect(shape).to_have_text(re.compile("^3 rows × 3 columns"))

    side = open_dialog(ui, output, "String manipulations", "String manipulations")
    side.locator(EXECUTE).wait_for()
    assert "no columns with data type string" not in side.inner_text()
    column = side.locator(".quivera-pick-list").first
    column.locator(".quivera-pick-list-input").click()
    assert ui.page.locator(MENU_ROWS).all_inner_texts() == ["who", "note"]
    ui.page.locator(MENU_ROWS, has_text="who").click()
    settle(ui)

    side.locator(EXECUTE).click()
    modal = output.locator(".quivera-error-modal.quivera-active-modal")
    modal.wait_for(state="visible", timeout=20_000)
    assert "an empty separator would split each text into single characters" in modal.inner_text()
    modal.locator(".quivera-close-button-cypress-id").click()
    modal.wait_for(state="detached")
    assert ui.kernel_value(f"len({KEEPER}.transformations)") == "0"

    separator = output.locator(SIDE).locator(".quivera-text-input").first
    separator.click()
    separator.press_sequentially("|")
    separator.press("Enter")
    expect(shape).to_have_text(re.compile("^3 rows × 5 columns"), timeout=20_000)

    ui.page.wait_for_function(f"() => ({CELL_SOURCE_JS})({index}).includes('str.split(')", timeout=20_000)
    source = ui.page.evaluate(CELL_SOURCE_JS, index)
    assert source.startswith(SHOW + "\n")
    cell = ui.run_cell(f"print({SUMMARY}({KEEPER}.get_current_df()))")
    ui.output(cell).locator(".jp-OutputArea-output").first.wait_for()
    kernel = json.loads(ui.cell_text(cell).strip())
    assert replayed_in_fresh_process(source[len(SHOW) + 1:]) == kernel
    assert kernel[1] == ["int64[pyarrow]", "string[pyarrow]", "string[pyarrow]", "string[pyarrow]", "string[pyarrow]"]
