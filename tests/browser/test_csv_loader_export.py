"""The CSV loader in a notebook cell: a file read with the wrong value
separator says which one it seems to use, and loading it again with the right
one writes the new load into the cell, which the user never touched."""

import re

from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS

LOADER = """import pathlib, tempfile
import pandas as pd
import quivera.views.file_intake as intake
from quivera.loaders import CsvFileLoader

folder = pathlib.Path(tempfile.mkdtemp())
(folder / "invest.csv").write_text("invest;value;capital\\n1;2,5;3\\n4;5,5;6\\n")
intake.START_FOLDER = str(folder)
CsvFileLoader()"""


def wait_for_source(ui, index, condition):
    ui.page.wait_for_function(f"() => (s => {condition})(({CELL_SOURCE_JS})({index}))", timeout=30_000)
    return ui.page.evaluate(CELL_SOURCE_JS, index)


def open_file(output, name, separator, decimal):
    """Types the three options into the loader's form, as a user does, and opens the file."""
    for placeholder, value in (("df_new or similar", name), ("E.g. comma (,), semicolon (;) or others", separator),
                               ("E.g. point (.) in 103.54", decimal)):
        field = output.get_by_placeholder(placeholder)
        field.click()
        field.press("Control+a")
        field.press_sequentially(value)
    output.get_by_role("button", name="Open CSV file").click()


def test_a_second_load_with_the_right_separator_is_exported(shared_lab):
    ui = shared_lab
    index = ui.run_cell(LOADER)
    output = ui.output(index)
    entries = output.get_by_role("listbox", name="Folders and CSV files")
    entries.get_by_role("option", name="invest.csv").click()
    open_file(output, "df", ",", ".")

    hint = output.locator(".quivera-notification", has_text="seems to use")
    expect(hint).to_contain_text(re.compile(r"seems to use ; as its value separator.*invest;value;capital"),
                                 timeout=30_000)
    wait_for_source(ui, index, "s.includes(\"sep=','\")")

    open_file(output, "sales", ";", ",")
    source = wait_for_source(ui, index, "s.includes(\"sep=';'\")")
    assert source.startswith(LOADER + "\n")
    assert "sales = pd.read_csv" in source and "sep=','" not in source and source.endswith("\nsales")
    expect(output.locator(".quivera-live-export-paused")).to_have_count(0)
    expect(hint).to_have_count(0)
    assert ui.kernel_value("sales.to_dict('list')") == \
        "{'invest': [1, 4], 'value': [2.5, 5.5], 'capital': [3, 6]}"
