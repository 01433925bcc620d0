"""One dialog of each kind chosen from the search box and set in its form:
replace a value, extract a date part, bin a column. The program that live
code export writes into the cell, run in a fresh Python process on the
original frame, gives the frame the interface shows."""

import json
import re
import subprocess
import sys

from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, KEEPER, MENU_ROWS, settle

ORIGINAL = """
import numpy as np
import pandas as pd
original = pd.DataFrame({
    "n": [1, 2, 3, 4],
    "city's": ["Lisbon", "Oslo", "Quito", "Oslo"],
    "when": pd.to_datetime(["2024-01-01", None, "2025-03-01", "2026-04-01"]),
})
"""
SHOW = "df = original.copy()\nui = quv.show(df)\nui"
SUMMARY = "(lambda f: json.dumps([f.to_json(date_format='iso'), f.dtypes.astype(str).tolist()]))"


def open_dialog(ui, output, search_text, title):
    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    search.click()
    search.press_sequentially(search_text)
    ui.page.locator(MENU_ROWS, has_text=search_text).first.click()
    side = output.locator(".quivera-side-window.quivera-active-side-window")
    side.get_by_text(title).first.wait_for()
    return side


def fill(ui, field, text):
    field.fill(text)
    settle(ui)


def execute(ui, side, shape, columns):
    side.locator(EXECUTE).click()
    expect(shape).to_have_text(re.compile(f"^4 rows × {columns} columns"))
    # The step is done when its side window has closed; the search box is reset then.
    expect(side).to_have_count(0)


def replayed_in_fresh_process(source):
    program = ORIGINAL + "df = original.copy()\n" + source + "\nimport json, warnings\n" + f"print({SUMMARY}(df))"
    program = "import warnings\nwarnings.simplefilter('error')\n" + program
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def test_replace_date_part_and_bins_replay_in_a_fresh_process(lab):
    ui = lab
    ui.new_notebook()
    ui.run_cell("import json\nimport quivera as quv\n" + ORIGINAL)
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    shape = output.locator(".quivera-df-shape-cypress-id")
    expect(shape).to_have_text(re.compile("^4 rows × 3 columns"))

    side = open_dialog(ui, output, "Replace value", "Replace exact values")
    values = side.locator(".quivera-text-input")
    fill(ui, values.nth(0), "Oslo")
    fill(ui, values.nth(1), "Bergen")
    execute(ui, side, shape, 3)

    side = open_dialog(ui, output, "Extract datetime attributes", "Datetime attributes")
    attributes = side.locator(".quivera-pick-list-input").nth(1)
    attributes.click()
    attributes.press_sequentially("Year")
    ui.page.locator(MENU_ROWS, has_text="Year, e.g. 2012").first.click()
    settle(ui)
    execute(ui, side, shape, 4)

    side = open_dialog(ui, output, "Bin column", "Bin column")
    fill(ui, side.locator(".quivera-text-input").first, "2")
    side.locator(".quivera-text-input").last.fill("n_bins")
    settle(ui)
    execute(ui, side, shape, 5)

    ui.page.wait_for_function(f"() => ({CELL_SOURCE_JS})({index}).includes('pd.cut(')", timeout=20_000)
    source = ui.page.evaluate(CELL_SOURCE_JS, index)
    assert source.startswith(SHOW + "\n")
    program = source[len(SHOW) + 1:]
    assert "replace('Oslo', 'Bergen')" in program and "when_year" in program
    cell = ui.run_cell(f"print({SUMMARY}({KEEPER}.get_current_df()))")
    ui.output(cell).locator(".jp-OutputArea-output").first.wait_for()
    kernel = json.loads(ui.cell_text(cell).strip())
    assert json.loads(replayed_in_fresh_process(program)) == kernel
