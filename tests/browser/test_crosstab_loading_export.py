"""In the browser: a pivot table built row by row, the sample data loaded
through its loader, and the exports of code and frame."""

SHOW = """
import pandas as pd
import quivera as quv

df = pd.DataFrame({"region": ["N", "S", "N"], "year": [2020, 2020, 2021], "units": [3, 4, 5]})
ui = quv.show(df)
ui
"""
MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"


def pick(lab, scope, text, index=-1):
    fields = scope.locator(".quivera-pick-list-input")
    field = fields.nth(index) if index >= 0 else fields.last
    field.click()
    field.press_sequentially(text)
    lab.page.locator(MENU_ROWS, has_text=text).first.wait_for()
    field.press("Enter")


def shown_ui(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(SHOW))
    output.locator(".quivera-grid .ag-cell", has_text="2021").first.wait_for()
    return output


def test_a_pivot_table_built_row_by_row(lab):
    output = shown_ui(lab)
    pick(lab, output.locator(".quivera-main-panel-search-transformations-cypress-id"), "Create pivot table")
    tab = output.locator(".quivera-min-height-for-tab-viewables", has_text="Add property")
    tab.locator(".quivera-pivot-html", has_text="Please add the property").wait_for()
    pick(lab, tab, "Rows")
    tab.locator(".quivera-pick-list-input").nth(1).wait_for()  # the kernel has drawn the row
    pick(lab, tab, "region", index=0)  # the row's column list stands above "Add property"
    table = tab.locator(".quivera-pivot-html table")
    table.wait_for()
    assert "units" in table.inner_text() and "4.0" in table.inner_text()
    tab.locator(".quivera-clipboard-button", has_text="Copy code").click()
    tab.locator(".quivera-clipboard-button", has_text="Copied!").wait_for()
    code = lab.page.evaluate("() => navigator.clipboard.readText()")
    assert code == "pd.pivot_table(df, index=['region']).style.format(na_rep='')"
    assert lab.kernel_value("sorted(k for k in dir() if not k.startswith('_') and k in ('df', 'ui', 'pd', 'quv'))") \
        == "['df', 'pd', 'quv', 'ui']"


def test_the_sample_data_loads_through_its_loader(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell("from quivera.loaders import SampleFrames\nSampleFrames()"))
    output.locator("text=Load a dummy data set for testing quivera").wait_for()
    output.locator(".quivera-execute-transformation-button-cypress-id").click()
    output.locator(".quivera-grid .ag-cell", has_text="male").first.wait_for(timeout=60_000)
    assert lab.kernel_value("df.shape") == "(891, 10)"


def test_code_to_the_clipboard_and_the_frame_to_a_variable(lab):
    output = shown_ui(lab)
    side = output.locator(".quivera-side-window.quivera-active-side-window")

    output.locator("button", has_text="Export").first.click()
    side.locator("button", has_text="Export code").click()
    side.locator("text=Currently, there is no code to export").wait_for()

    output.locator("button", has_text="Export").first.click()
    side.locator("button", has_text="Export to variable").click()
    field = side.locator("input").last
    field.fill("exported")
    side.locator("button", has_text="Execute").click()
    side.wait_for(state="hidden")
    assert lab.kernel_value("exported.equals(df)") == "True"
