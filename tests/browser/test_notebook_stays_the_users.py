"""The notebook is the user's: a frame a later cell binds survives a reload
of the page, two interfaces shown by one cell never overwrite each other's
code in it, and an interface shown again in another cell exports into its
own cell only."""

from playwright.sync_api import expect

from front_end_parts import CELL_SOURCE_JS, EXECUTE, KEEP_ROWS_STEP, SHOW_CITIES, SIDE, wait_for_source
from page_looks import set_theme


def execute_step(ui, interface, keeper, condition):
    """Opens the dialog in the interface, as its search does, and clicks Execute."""
    ui.run_cell(f"step({condition!r}, {keeper})")
    side = interface.locator(SIDE)
    side.locator(EXECUTE).click()
    side.wait_for(state="detached", timeout=20_000)


def interface_with_a_step(ui, condition):
    """The cities interface bound to `ui`, with one step executed and exported."""
    index = ui.run_cell(SHOW_CITIES)
    output = ui.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    ui.run_cell(KEEP_ROWS_STEP)
    execute_step(ui, output, "ui.children[1].frame_keeper", condition)
    wait_for_source(ui, index, f"s.includes({condition.replace('DF_OLD', 'df')!r})")
    return index, output


def click_into_cell(ui, index):
    """Clicks into the editor of cell `index`, wherever the notebook has scrolled it."""
    editor = ui.page.evaluate_handle(
        "(i) => window.jupyterapp.shell.currentWidget.content.widgets[i].node.querySelector('.cm-content')", index)
    editor.as_element().click()
    ui.page.wait_for_function(
        "(i) => { const n = window.jupyterapp.shell.currentWidget.content;"
        " return n.mode === 'edit' && n.activeCellIndex === i && n.activeCell.editor.hasFocus(); }", arg=index)


def test_a_reload_keeps_the_frame_a_later_cell_bound(lab):
    name = lab.new_notebook()
    set_theme(lab, "light")
    index = lab.run_cell(SHOW_CITIES)
    lab.output(index).locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    lab.run_cell("df = df.assign(checked=True)")
    lab.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    lab.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")

    lab.page.reload()
    lab.open_notebook(name)
    lab.output(index).locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    lab.kernel_value("None")  # the grid's messages after drawing again were handled
    assert lab.kernel_value("list(df.columns)") == "['city', 'sales', 'checked']"


def test_two_interfaces_in_one_cell_keep_each_others_code(shared_lab):
    ui = shared_lab
    index = ui.run_cell(SHOW_CITIES.replace("ui = quv.show(df)\nui", """sales = df.rename(columns={"city": "town"})
first, second = quv.show(df), quv.show(sales)
display(first, second)"""))
    source = ui.page.evaluate(CELL_SOURCE_JS, index)
    interfaces = ui.output(index).locator(".jp-OutputArea-output")
    first, second = interfaces.nth(0), interfaces.nth(1)
    second.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    first.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    ui.run_cell(KEEP_ROWS_STEP)

    execute_step(ui, second, "second.children[1].frame_keeper", "DF_OLD['sales'] > 2")
    seconds = wait_for_source(ui, index, "s.includes(\"sales[sales['sales'] > 2]\")")
    assert seconds.startswith(source + "\n")

    # The first interface's step leaves the second's code and says why.
    execute_step(ui, first, "first.children[1].frame_keeper", "DF_OLD['sales'] > 3")
    paused = first.locator(".quivera-live-export-paused")
    expect(paused).to_contain_text("another interface")
    ui.kernel_value("None")
    assert ui.page.evaluate(CELL_SOURCE_JS, index) == seconds
    expect(second.locator(".quivera-live-export-paused")).to_have_count(0)

    # Resuming is the user's choice: then the second pauses in its turn.
    paused.locator("button", has_text="Resume live export").click()
    firsts = wait_for_source(ui, index, "s.includes(\"df[df['sales'] > 3]\")")
    assert "sales[sales" not in firsts
    execute_step(ui, second, "second.children[1].frame_keeper", "DF_OLD['sales'] > 1")
    expect(second.locator(".quivera-live-export-paused")).to_contain_text("another interface")
    ui.kernel_value("None")
    assert ui.page.evaluate(CELL_SOURCE_JS, index) == firsts


def test_an_interface_shown_again_in_another_cell_keeps_exporting_into_its_own(shared_lab):
    ui = shared_lab
    index, output = interface_with_a_step(ui, "DF_OLD['sales'] > 2")

    again = ui.run_cell("ui")
    ui.output(again).locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    execute_step(ui, output, "ui.children[1].frame_keeper", "DF_OLD['sales'] > 3")
    source = wait_for_source(ui, index, "s.includes(\"df['sales'] > 3\")")
    assert source.startswith(SHOW_CITIES + "\n")
    ui.kernel_value("None")
    assert ui.page.evaluate(CELL_SOURCE_JS, again) == "ui"


def test_a_reloaded_page_shows_the_paused_export_again_and_resumes_it(front_end):
    lab = front_end
    name = lab.new_notebook()
    index, output = interface_with_a_step(lab, "DF_OLD['sales'] > 1")

    # The user writes a line above the interface's code: the next export pauses.
    click_into_cell(lab, index)
    lab.page.keyboard.press("Control+Home")
    lab.page.keyboard.type("# checked by hand\n")
    lab.page.keyboard.press("Escape")
    wait_for_source(lab, index, "s.startsWith('# checked by hand\\nimport pandas')")
    execute_step(lab, output, "ui.children[1].frame_keeper", "DF_OLD['sales'] > 2")
    expect(output.locator(".quivera-live-export-paused")).to_contain_text("changes of your own")
    mine = lab.page.evaluate(CELL_SOURCE_JS, index)
    assert mine.startswith("# checked by hand\n") and "> 2" not in mine

    lab.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    lab.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    lab.page.reload()
    lab.open_notebook(name)
    output = lab.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Quito").first.wait_for()
    paused = output.locator(".quivera-live-export-paused")
    expect(paused).to_contain_text("changes of your own")
    assert lab.page.evaluate(CELL_SOURCE_JS, index) == mine

    paused.get_by_role("button", name="Resume live export").click()
    resumed = wait_for_source(lab, index, "s.includes(\"df['sales'] > 2\")")
    assert resumed.startswith(SHOW_CITIES + "\n") and resumed.endswith("\ndf")
    expect(paused).to_have_count(0)
    # Exporting goes on into the cell.
    execute_step(lab, output, "ui.children[1].frame_keeper", "DF_OLD['sales'] > 3")
    wait_for_source(lab, index, "s.includes(\"df['sales'] > 3\")")
    expect(output.locator(".quivera-live-export-paused")).to_have_count(0)


def test_focus_the_interface_asks_for_never_takes_the_keys_typed_into_a_cell(shared_lab):
    ui = shared_lab
    index = ui.run_cell(SHOW_CITIES)
    ui.output(index).locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    # The interface asks for the focus (as after every step) while the user types in a cell.
    ui.run_cell("""import threading
go, sent = threading.Event(), threading.Event()
def focus_later():
    go.wait()
    ui.children[1].frame_keeper.radozava.focus_point.focus()
    sent.set()
threading.Thread(target=focus_later, daemon=True).start()""")
    click_into_cell(ui, index)
    ui.page.keyboard.press("Control+End")
    ui.page.evaluate("""async () => {
      const kernel = window.jupyterapp.shell.currentWidget.sessionContext.session.kernel;
      await kernel.requestExecute({ code: 'go.set(); sent.wait(10)', silent: true }).done;
    }""")
    ui.page.keyboard.type("\n# typed by hand")
    assert ui.page.evaluate(CELL_SOURCE_JS, index) == SHOW_CITIES + "\n# typed by hand"
