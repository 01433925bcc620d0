import time

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeout
from playwright.sync_api import expect

FRAME = (
    "import numpy as np, pandas as pd\n"
    "from quivera.grid import show_grid\n"
    "df = pd.DataFrame({'n': np.arange(300), 'word': [f'w{i}' for i in range(300)],"
    " 'x': np.linspace(0, 1, 300), 'when': pd.date_range('2024-01-01', periods=300, tz='Europe/Berlin')})\n"
)

MAIN_GRID = (
    "messages = []\n"
    "grid = show_grid()\n"
    "grid.set_quiv_callback_handler(messages.append)\n"
    "grid.update_df(df=df, df_column_indices=['word', 'n', 'when'])\n"
    "grid"
)

CELL_SOURCE_JS = "(i) => window.jupyterapp.shell.currentWidget.content.widgets[i].model.sharedModel.getSource()"


def cell_in_column(output, column_id, text):
    return output.locator(f".ag-cell[col-id='{column_id}']:visible", has_text=text).first


def kernel_value_becomes(lab, expression, expected, tries=40):
    """Waits until `expression` reads `expected` in the kernel (messages from the browser arrive on their own time)."""
    for _ in range(tries):
        value = lab.kernel_value(expression)
        if value == expected:
            return
    assert value == expected


def test_grid_draws_a_frame_with_names_types_and_pinned_index(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell(MAIN_GRID))
    cell_in_column(output, 1, "w5").wait_for()
    headers = output.locator(".quivera-grid-header")
    assert headers.locator(".quivera-grid-header-name:visible").all_inner_texts() == ["word", "n", "when"]
    assert "datetime64[us, Europe/Berlin]" in headers.locator(".quivera-grid-header-dtype").all_inner_texts()
    assert output.locator(".ag-grid-pinned-left-cells .ag-cell[col-id='0']", has_text="7").count() >= 1
    assert cell_in_column(output, 3, "2024-01-02 00:00:00+01:00").is_visible()
    # A frame shorter than the grid's window of rows has no row slider.
    assert output.locator(".quivera-grid-window").is_hidden()


def test_clicking_a_column_name_and_a_type_reports_the_column(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell(MAIN_GRID))
    cell_in_column(output, 1, "w1").wait_for()
    output.locator(".quivera-grid-header-name:visible").get_by_text("word", exact=True).click()
    output.locator(".quivera-grid-header-dtype:visible", has_text="int64").nth(1).click()
    clicks = "[(m['type'], m['field'], m['column_index']) for m in messages if m['type'] in ('quv_relabel_step', 'quv_change_dtype')]"
    kernel_value_becomes(lab, clicks, "[('quv_relabel_step', 'word', 2), ('quv_change_dtype', 'n', 1)]")


def test_selecting_text_in_a_cell_reports_it(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell(MAIN_GRID))
    cell = cell_in_column(output, 1, "w12")
    cell.wait_for()
    cell.get_by_text("w12", exact=True).dblclick()
    selections = "[(m['column_index'], m['selected_text']) for m in messages if m['type'] == 'quv_cell_text_selection']"
    kernel_value_becomes(lab, selections, "[(2, 'w12')]")


def test_main_grid_reports_the_cells_code_and_that_it_drew(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    index = lab.run_cell(MAIN_GRID)
    cell_in_column(lab.output(index), 1, "w1").wait_for()
    kernel_value_becomes(lab, "[m['type'] for m in messages]", "['quv_initial_user_code', 'quv_grid_rendered']")
    assert lab.kernel_value("messages[0]['initial_user_code']") == repr(MAIN_GRID)


@pytest.mark.parametrize("front_end", ["lab", "notebook7"])
def test_live_code_export_writes_the_program_after_the_cells_code(request, front_end):
    ui = request.getfixturevalue(front_end)
    ui.new_notebook()
    ui.run_cell(FRAME)
    code = (
        "initial = {}\n"
        "def handler(message):\n"
        "    if message['type'] == 'quv_initial_user_code':\n"
        "        initial['code'] = message['initial_user_code']\n"
        "    if message['type'] == 'quv_grid_rendered':\n"
        "        grid.send({'type': 'quv_live_code_export', 'code_export': \"df = df.head(3)\\ndf\","
        " 'initial_user_code': initial['code']})\n"
        "grid = show_grid()\n"
        "grid.set_quiv_callback_handler(handler)\n"
        "grid.update_df(df=df)\n"
        "grid"
    )
    index = ui.run_cell(code)
    ui.page.wait_for_function(f"() => ({CELL_SOURCE_JS})({index}).endsWith('df')", timeout=20_000)
    assert ui.page.evaluate(CELL_SOURCE_JS, index) == code + "\ndf = df.head(3)\ndf"

    # Switching the export off gives the cell back its own code.
    ui.run_cell("grid.send({'type': 'quv_live_code_export', 'code_export': '', 'initial_user_code': initial['code']})")
    ui.page.wait_for_function(f"() => ({CELL_SOURCE_JS})({index}) === {code!r}", timeout=20_000)


def test_a_million_rows_scroll_to_the_end_and_the_first_row_is_timed(lab, record_property):
    lab.new_notebook()
    lab.run_cell(
        "import numpy as np, pandas as pd\nfrom quivera.grid import show_grid\n"
        "n = 1_000_000\n"
        "big = pd.DataFrame({'i': np.arange(n), 'x': np.random.default_rng(0).random(n),"
        " 's': pd.Categorical(np.arange(n) % 7), 't': pd.date_range('2000-01-01', periods=n, freq='min')})"
    )
    started = time.perf_counter()
    index = lab.run_cell("grid = show_grid()\ngrid.update_df(df=big)\ngrid")
    output = lab.output(index)
    cell_in_column(output, 1, "0").wait_for()
    first_row_seconds = time.perf_counter() - started
    record_property("first_row_seconds", round(first_row_seconds, 3))
    print(f"\n1M rows: cell execution to first drawn row {first_row_seconds * 1000:.0f} ms")

    # The keyboard reaches both ends of the frame, not of the window: Ctrl+End
    # then Ctrl+Home from a cell of the first window.
    def press_to_reach(key, text):
        # A key pressed while the grid redraws its window can find no focused
        # cell, so a cell is focused again once.
        for attempt in (1, 2):
            if attempt == 2:
                output.locator(".ag-cell[col-id='1']:visible").nth(2).click()
            lab.page.keyboard.press(key)
            try:
                cell_in_column(output, 1, text).wait_for(timeout=15_000)
                return
            except PlaywrightTimeout:
                if attempt == 2:
                    raise

    output.locator(".ag-cell[col-id='1']:visible").nth(2).click()
    output.locator(".ag-cell-focus").first.wait_for()
    press_to_reach("Control+End", "999999")
    press_to_reach("Control+Home", "0")
    focused = output.locator(".ag-row[row-index='0'] .ag-cell-focus")
    expect(focused).to_have_text("0")

    # The body holds a window of rows no taller than browsers paint exactly
    # (2^24 px); the row slider moves it to the end of the frame.
    viewport = output.locator(".ag-grid-viewport")
    assert viewport.evaluate("v => v.scrollHeight") < 2**24
    output.locator(".quivera-grid-window").evaluate("s => { s.value = s.max; s.dispatchEvent(new Event('change')); }")
    # A scroll made before the new window's rows arrive lands in the old
    # window (on a busy machine the grid then shows rows near 750,000): the
    # body is scrolled to its end again until the last row shows.
    for attempt in range(4):
        viewport.evaluate("v => { v.scrollTop = v.scrollHeight; }")
        try:
            cell_in_column(output, 1, "999999").wait_for(timeout=10_000)
            break
        except PlaywrightTimeout:
            if attempt == 3:
                raise
    viewport.evaluate("v => { v.scrollTop = 0; }")  # near the window's start: the window follows
    output.locator(".ag-cell[col-id='0']", has_text="5000").first.wait_for(timeout=20_000)


def test_thousands_of_columns_fill_as_they_scroll_into_view(lab):
    lab.new_notebook()
    lab.run_cell(
        "import numpy as np, pandas as pd\nfrom quivera.grid import show_grid\n"
        "wide = pd.DataFrame(np.arange(200 * 3000).reshape(200, 3000))\n"
        "grid = show_grid()\ngrid.update_df(df=wide)\n"
        "asked = []\n"
        "send = grid.send\n"
        "grid.send = lambda content, buffers=None: (asked.append(len(content.get('columns') or [])), send(content, buffers))"
    )
    output = lab.output(lab.run_cell("grid"))
    cell_in_column(output, 1, "0").wait_for()
    for viewport in (".ag-grid-viewport", ".ag-body-horizontal-scroll-viewport"):
        output.locator(viewport).evaluate("v => { v.scrollLeft = v.scrollWidth; }")
    cell_in_column(output, 3000, "2999").wait_for(timeout=20_000)
    assert int(lab.kernel_value("max(asked)")) < 200


def test_row_selection_in_a_table_fires_selection_changed_in_sorted_order(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell(
        "events = []\n"
        "table = show_grid(df.head(20), show_toolbar=False, grid_options={'forceFitColumns': False,"
        " 'editable': True, 'enableColumnReorder': True, 'minVisibleRows': 12, 'maxVisibleRows': 12})\n"
        "table.on('selection_changed', lambda event, grid: events.append(event['new']))\n"
        "table"
    ))
    cell_in_column(output, 2, "w3").wait_for()
    header = output.locator(".quivera-grid-header-name:visible").get_by_text("n", exact=True)
    header.click()  # ascending
    header.click()  # descending
    cell_in_column(output, 1, "19").wait_for()
    cell_in_column(output, 2, "w17").click()
    kernel_value_becomes(lab, "events[-1] if events else None", "[2]")
    assert lab.kernel_value("table.get_changed_df().iloc[events[-1]]['word'].tolist()") == "['w17']"


def test_an_edited_cell_reaches_the_changed_frame(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell(
        "table = show_grid(df.head(30), show_toolbar=False, grid_options={'editable': True})\ntable"
    ))
    cell_in_column(output, 1, "4").dblclick()
    lab.page.keyboard.press("Control+A")
    lab.page.keyboard.type("400")
    lab.page.keyboard.press("Enter")
    cell_in_column(output, 1, "400").wait_for()
    assert lab.kernel_value("(table.get_changed_df()['n'].tolist()[:6], df['n'].tolist()[:6])") == (
        "([0, 1, 2, 3, 400, 5], [0, 1, 2, 3, 4, 5])"
    )


def test_formula_input_completes_a_column_name_and_submits_on_enter(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(
        "from quivera.grid import QuvAutocompleteTextV1\n"
        "submitted = []\n"
        "formula = QuvAutocompleteTextV1(column_names=['price', 'quantity', 'Product name'])\n"
        "formula.on_submit(lambda widget: submitted.append(widget.value))\n"
        "formula"
    ))
    box = output.locator("textarea.quivera-autocomplete-input")
    box.click()
    lab.page.keyboard.type("qua")
    output.locator(".quivera-autocomplete-item", has_text="quantity").wait_for()
    lab.page.keyboard.press("Tab")
    lab.page.keyboard.type(" * 2")
    lab.page.keyboard.press("Enter")
    kernel_value_becomes(lab, "submitted", "['quantity * 2']")


def test_a_filter_typed_under_a_header_narrows_the_rows_and_the_changed_frame(lab):
    lab.new_notebook()
    lab.run_cell(FRAME)
    output = lab.output(lab.run_cell("table = show_grid(df, show_toolbar=False)\ntable"))
    cell_in_column(output, 2, "w3").wait_for()
    output.locator(".ag-floating-filter[aria-colindex='3'] input:visible").fill("w29")
    cell_in_column(output, 2, "w299").wait_for()
    kernel_value_becomes(lab, "table.get_changed_df()['word'].tolist()", str(["w29"] + [f"w{i}" for i in range(290, 300)]))


def test_a_mixed_column_sorts_by_its_text_and_a_failing_request_shows_its_error_and_leaves_the_grid_usable(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(
        "import pandas as pd\nfrom quivera.grid import show_grid\n"
        "mixed = pd.DataFrame({'m': pd.Series([1, 'a', None, 2.5], dtype=object), 'n': [10, 11, 12, 13]})\n"
        "table = show_grid(mixed, show_toolbar=False)\ntable"
    ))
    cell_in_column(output, 1, "a").wait_for()
    output.locator(".quivera-grid-header-name:visible").get_by_text("m", exact=True).click()
    def row(i):
        return output.locator(f".ag-row[row-index='{i}'] .ag-cell[col-id='1']")

    row(3).filter(has_text="None").wait_for()
    assert [row(i).inner_text() for i in range(4)] == ["1", "2.5", "a", "None"]

    lab.run_cell("table._source.format = lambda *args: 1 / 0\ntable.refresh_grid()")
    message = output.locator(".quivera-grid-message")
    message.get_by_text("ZeroDivisionError").wait_for()
    lab.run_cell("del table._source.format\ntable.refresh_grid()")
    message.wait_for(state="hidden")
    cell_in_column(output, 1, "2.5").wait_for()
