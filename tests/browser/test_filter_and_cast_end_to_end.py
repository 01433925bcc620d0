"""A user's first steps end to end: quv.show(df), a row filter chosen in the
search box and set in its dialog, the program that live code export writes
into the cell (run again on the original frame), Undo, and a cast opened
from a column's data type in the grid header."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest
from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, KEEPER, MENU_ROWS, SEARCH_BOX, open_dialog, settle

# The text column's name would break out of a naively quoted literal.
CITY = "city'] ; import os ; #"
ORIGINAL = f"""
original = pd.DataFrame({{
    "n": [1, 2, 3, 4],
    "x": [0.5, np.nan, 2.5, 3.5],
    {CITY!r}: ["Lisbon", "Oslo", "Quito", "Rome"],
    "when": pd.to_datetime(["2024-01-01", "2024-02-01", "2024-03-01", "2024-04-01"]),
}})
"""
FRAME = "import numpy as np\nimport pandas as pd\nimport quivera as quv\n" + ORIGINAL
SHOW = "df = original.copy()\nui = quv.show(df)\nui"


def original_frame():
    namespace = {"np": np, "pd": pd}
    exec(ORIGINAL, namespace)
    return namespace["original"]


def type_and_choose(ui, dropdown, text, by_click=False):
    field = dropdown.locator(".quivera-pick-list-input")
    field.click()
    field.press_sequentially(text)
    if by_click:
        ui.page.locator(MENU_ROWS, has_text=text).first.click()
    else:
        ui.page.locator(MENU_ROWS).first.wait_for()
        field.press("Enter")
    settle(ui)


def column_header(output, name):
    return output.locator(".quivera-grid-header:visible").filter(
        has=output.page.locator(".quivera-grid-header-name", has_text=re.compile(f"^{re.escape(name)}$")))


def grid_cells(output, text):
    return output.locator(".quivera-grid .ag-cell:visible", has_text=text)


def show_frame(ui):
    """Runs the frame's cell and quv.show; the show cell's index and its drawn output."""
    ui.run_cell(FRAME)
    index = ui.run_cell(SHOW)
    output = ui.output(index)
    grid_cells(output, "Oslo").first.wait_for()
    return index, output


def wait_for_cell_source(ui, index, condition):
    ui.page.wait_for_function(f"() => (s => {condition})(({CELL_SOURCE_JS})({index}))", timeout=20_000)
    return ui.page.evaluate(CELL_SOURCE_JS, index)


def assert_cell_program_replays(ui, index):
    """Runs the exported program on the original frame in this process and
    compares the result with the kernel's current frame."""
    source = wait_for_cell_source(ui, index, f"s.length > {len(SHOW)}")
    assert source.startswith(SHOW + "\n")
    namespace = {"df": original_frame()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(source[len(SHOW) + 1:], namespace)
    replayed = namespace["df"]
    summary = "(lambda f: (f.to_json(date_format='iso'), f.dtypes.astype(str).tolist()))"
    assert ui.kernel_value(f"{summary}({KEEPER}.get_current_df())") == repr(eval(summary)(replayed))
    return replayed


def test_filter_export_undo_and_cast(shared_front_end):
    ui = shared_front_end
    index, output = show_frame(ui)
    shape = output.locator(".quivera-df-shape-cypress-id")
    expect(shape).to_have_text(re.compile("^4 rows × 4 columns"))

    search = output.locator(SEARCH_BOX)
    search.click()
    search.press_sequentially("Filter")
    ui.page.locator(MENU_ROWS).first.wait_for()
    search.press("Enter")
    side = output.locator(".quivera-side-window.quivera-active-side-window")
    side.locator(EXECUTE).wait_for()
    assert "Filter rows" in side.inner_text()

    # x >= 1 keeps Quito and Rome; Oslo's NaN is not >= 1.
    type_and_choose(ui, side.locator(".quivera-filter-column-cypress-id"), "x")
    type_and_choose(ui, side.locator(".quivera-filter-condition-cypress-id"), ">=")
    side.locator(".quivera-filter-value-cypress-id textarea").fill("1")
    settle(ui)
    side.locator(EXECUTE).click()

    expect(shape).to_have_text(re.compile("^2 rows × 4 columns"))
    expect(grid_cells(output, "Oslo")).to_have_count(0)
    expect(grid_cells(output, "Lisbon")).to_have_count(0)
    grid_cells(output, "Quito").first.wait_for()
    undo = output.locator(".quivera-undo-button-cypress-id")
    assert undo.is_enabled()

    output.locator("button", has_text="History").click()
    side.get_by_text("Transformations history").wait_for()
    assert "Keep rows where x >= 1" in side.inner_text()

    replayed = assert_cell_program_replays(ui, index)
    assert replayed[CITY].tolist() == ["Quito", "Rome"]

    undo.click()
    expect(shape).to_have_text(re.compile("^4 rows × 4 columns"))
    grid_cells(output, "Oslo").first.wait_for()
    assert not undo.is_enabled()
    assert wait_for_cell_source(ui, index, f"s === {SHOW!r}") == SHOW

    # The data type under a column's name opens the cast dialog for that column.
    dtype = column_header(output, "n").locator(".quivera-grid-header-dtype")
    expect(dtype).to_have_text("int64")
    dtype.click()
    side.locator(EXECUTE).wait_for()
    assert "Old data type" in side.inner_text()
    type_and_choose(ui, side.locator(".quivera-pick-list").first, "Float", by_click=True)
    side.locator(EXECUTE).click()
    expect(dtype).to_have_text("float64")

    replayed = assert_cell_program_replays(ui, index)
    assert replayed["n"].tolist() == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize(
    "column, condition, placeholder, value, kept",
    [
        (CITY, "contains", "text", "to", ["Quito"]),
        ("when", ">", "2020-12-31 22:58:10", "2024-02-15", ["Quito", "Rome"]),
        ("x", "is missing", None, None, ["Oslo"]),
    ],
)
def test_a_filter_on_each_column_kind_replays_from_the_cell(shared_lab, column, condition, placeholder, value, kept):
    lab = shared_lab
    index, output = show_frame(lab)
    side = open_dialog(lab, output, "Filter", "Select/delete rows")
    side.locator(EXECUTE).wait_for()

    type_and_choose(lab, side.locator(".quivera-filter-column-cypress-id"), column)
    type_and_choose(lab, side.locator(".quivera-filter-condition-cypress-id"), condition)
    if placeholder is not None:
        side.get_by_placeholder(placeholder).fill(value)
        settle(lab)
    side.locator(EXECUTE).click()

    expect(output.locator(".quivera-df-shape-cypress-id")).to_have_text(re.compile(f"^{len(kept)} rows × 4 columns"))
    replayed = assert_cell_program_replays(lab, index)
    assert replayed[CITY].tolist() == kept


def open_cast_dialog_from_header(ui, column):
    """The interface on the frame, with the cast dialog opened from `column`'s data type."""
    index, output = show_frame(ui)
    header_dtype = column_header(output, column).locator(".quivera-grid-header-dtype")
    header_dtype.click()
    side = output.locator(".quivera-side-window.quivera-active-side-window")
    side.locator(EXECUTE).wait_for()
    return index, header_dtype, side


@pytest.mark.parametrize(
    "column, target, dtype",
    [
        ("n", "Integer (8-bit)", "int8"),
        ("x", "Float (32-bit)", "float32"),
        (CITY, "Categorical/Factor", "category"),
        ("when", "String/Text", "string"),
    ],
)
def test_a_cast_from_the_grid_header_replays_from_the_cell(shared_lab, column, target, dtype):
    lab = shared_lab
    index, header_dtype, side = open_cast_dialog_from_header(lab, column)
    type_and_choose(lab, side.locator(".quivera-pick-list").first, target, by_click=True)
    side.locator(EXECUTE).click()

    expect(header_dtype).to_have_text(dtype)
    replayed = assert_cell_program_replays(lab, index)
    assert str(replayed[column].dtype) == dtype


@pytest.mark.parametrize(
    "target, message",
    [
        ("Integer", "Some values of x do not fit into Integer"),
        ("Boolean", "The values of x cannot be read as true/false"),
    ],
)
def test_a_cast_that_would_lose_values_says_so_and_changes_nothing(shared_lab, target, message):
    lab = shared_lab
    index, header_dtype, side = open_cast_dialog_from_header(lab, "x")
    type_and_choose(lab, side.locator(".quivera-pick-list").first, target, by_click=True)
    side.locator(EXECUTE).click()

    side.get_by_text(message).wait_for()
    expect(header_dtype).to_have_text("float64")
    assert lab.kernel_value(f"len({KEEPER}.transformations)") == "0"
    assert lab.page.evaluate(CELL_SOURCE_JS, index) == SHOW


def test_editing_the_last_filter_replaces_it(shared_lab):
    lab = shared_lab
    index, output = show_frame(lab)
    side = open_dialog(lab, output, "Filter", "Select/delete rows")
    type_and_choose(lab, side.locator(".quivera-filter-column-cypress-id"), "x")
    type_and_choose(lab, side.locator(".quivera-filter-condition-cypress-id"), ">=")
    side.locator(".quivera-filter-value-cypress-id textarea").fill("1")
    settle(lab)
    side.locator(EXECUTE).click()
    shape = output.locator(".quivera-df-shape-cypress-id")
    expect(shape).to_have_text(re.compile("^2 rows × 4 columns"))
    # The shape changes while the step still runs; the step is over when its
    # dialog has closed, as the user sees it, and Edit opens it again then.
    expect(side).to_have_count(0)

    output.locator(".quivera-edit-button-cypress-id").click()
    value = side.locator(".quivera-filter-value-cypress-id textarea")
    expect(value).to_have_value("1")
    value.fill("3")
    settle(lab)
    side.locator(EXECUTE).click()

    expect(shape).to_have_text(re.compile("^1 rows × 4 columns"))
    assert lab.kernel_value(f"len({KEEPER}.transformations)") == "1"
    replayed = assert_cell_program_replays(lab, index)
    assert replayed[CITY].tolist() == ["Rome"]


def test_a_mixed_column_in_the_filter_offers_the_cast_to_string(shared_lab):
    lab = shared_lab
    index = lab.run_cell(
        "import pandas as pd\nimport quivera as quv\n"
        "df = pd.DataFrame({'m': pd.Series([1, 'a', 2.5], dtype=object), 'k': [1, 2, 3]})\n"
        "ui = quv.show(df)\nui"
    )
    output = lab.output(index)
    grid_cells(output, "a").first.wait_for()
    side = open_dialog(lab, output, "Filter", "Select/delete rows")
    type_and_choose(lab, side.locator(".quivera-filter-column-cypress-id"), "m")
    assert "contains values with multiple types" in side.inner_text()

    side.get_by_role("button", name="Convert To String").click()
    side.get_by_text("Old data type").wait_for()
    side.locator(EXECUTE).click()
    expect(column_header(output, "m").locator(".quivera-grid-header-dtype")).to_have_text("string")
    assert lab.kernel_value(f"{KEEPER}.get_current_df()['m'].tolist()") == "['1', 'a', '2.5']"
