"""A notebook full of analysis views, saved with its widget state as JupyterLab
saves it, reopens with every figure drawn again and no console error from the
widgets or plotly (JupyterLab 4 and Notebook 7): in a reloaded page with the
kernel running, and from disk in a restarted server with a new kernel, where
every view is drawn from the saved widget state alone."""

import json
import time
import urllib.request

import pytest

from test_analysis_looks import FRAME

PLOT_DRAWN = ".js-plotly-plot .main-svg"

CELLS = [
    "quv.vadezud(df)",
    "quv.plot(df, 'amount')",
    "quv.plot(df, 'kind')",
    "quv.plot(df, 'amount', 'price')",
    "quv.plot(df, 'amount', 'kind')",
    "quv.correlations(df)",
    "quv.patterns(df)",
    "quv.over_time(df, 'amount')",
    "from quivera.lookwise import LiveHistogram\n"
    "from quivera.frame_keeper import FrameKeeper\n"
    "LiveHistogram(df, 'price', frame_keeper=FrameKeeper(df, df_name='df'))",
    "ui = quv.show(df)\nui",
    # A column of too many values to chart: its drilldown table and the histogram per chosen value.
    "orders = df.assign(customer=[f'c{i % 400}' for i in range(len(df))])\n"
    "quv.plot(orders, 'amount', 'customer')",
    "import quivera.lookwise.explore_suite as es\nes._relation_numeric_cat300(orders, 'amount', 'customer')",
]

WIDGET_ERRORS = ("Failed to initialize model", "processLuminoMessage", "Could not create", "quivera", "anywidget")


def put_settings(ui, plugin, settings):
    request = urllib.request.Request(
        ui.server.url_of(f"/lab/api/settings/{plugin}"),
        data=json.dumps({"raw": json.dumps(settings)}).encode(),
        method="PUT",
        headers={"Content-Type": "application/json"},
    )
    with urllib.request.urlopen(request, timeout=10):
        pass


def save_widget_state(ui):
    """JupyterLab's own setting: the widget manager writes every model's state into the notebook on save.
    Every cell is rendered (no windowing), so every restored figure is drawn and counted."""
    put_settings(ui, "@jupyter-widgets/jupyterlab-manager:plugin", {"saveState": True})
    put_settings(ui, "@jupyterlab/notebook-extension:tracker", {"windowingMode": "none"})


@pytest.fixture
def widget_state_saved(front_end):
    save_widget_state(front_end)
    yield front_end
    # The server is shared with later tests: back to JupyterLab's defaults.
    put_settings(front_end, "@jupyter-widgets/jupyterlab-manager:plugin", {})
    put_settings(front_end, "@jupyterlab/notebook-extension:tracker", {})


# Per cell of the notebook: plotly graphs drawn, their drawn layers, and
# whether the cell's output shows that the front end failed to show a widget.
DRAWN_PER_CELL_JS = """() => [...document.querySelectorAll('.jp-Notebook .jp-Cell')].map(cell => [
  cell.querySelectorAll('.js-plotly-plot').length,
  cell.querySelectorAll('.js-plotly-plot .main-svg').length,
  (cell.querySelector('.jp-Cell-outputArea')?.textContent || '').includes('Error displaying widget')])"""

# Every cell draws again each graph it drew before saving, or shows that a
# widget failed (then once no widget is still loading).
SETTLED_JS = """(before) => {
  const now = (%s)();
  const drawn = (cell, i) => !before[i] || (cell[0] >= before[i][0] && cell[1] >= before[i][1]);
  if (now.every(drawn)) return true;
  const outputs = [...document.querySelectorAll('.jp-OutputArea-output')].map(o => o.textContent);
  return now.every((cell, i) => cell[2] || drawn(cell, i)) && !outputs.some(text => text.includes('Loading widget'));
}""" % DRAWN_PER_CELL_JS

def thrown_by_the_front_end_itself(error):
    """A page error whose every frame is in the application's own bundles
    (Notebook 7 throws one while it loads its settings), not in an extension."""
    frames = [line for line in error.splitlines() if line.strip().startswith("at ") and "http" in line]
    return bool(frames) and all("/static/notebook/" in line or "/static/lab/" in line for line in frames)


def cell_of(code):
    return CELLS.index(code) + 1  # after the frame's cell


def save_notebook_of_views(ui):
    """Runs every view with its clicks done, saves the notebook with its widget
    state and returns its name and the drawn graphs per cell."""
    name = ui.new_notebook()
    ui.run_cell(FRAME)
    for code in CELLS:
        output = ui.output(ui.run_cell(code, timeout=90_000))
        output.locator(".jp-OutputArea-output").first.wait_for(timeout=60_000)
    patterns = ui.output(cell_of("quv.patterns(df)"))
    patterns.get_by_role("button", name="Execute").click()
    patterns.get_by_text("Click on a heatmap cell").wait_for(timeout=60_000)
    plot_creator = ui.output(cell_of("ui = quv.show(df)\nui"))
    plot_creator.locator(".quivera-grid .ag-cell").first.wait_for()
    plot_creator.locator("button", has_text="Create plot").first.click()
    plot_creator.locator(".quivera-min-height-for-tab-viewables", has_text="not used by histograms").locator(
        "button", has_text="Create plot").click()
    plot_creator.locator(".js-plotly-plot").wait_for(timeout=60_000)
    # A click on the correlation of amount and price opens their pair view below the heatmap.
    correlations = ui.output(cell_of("quv.correlations(df)"))
    heatmap = correlations.locator(".js-plotly-plot .nsewdrag").first
    heatmap.wait_for(timeout=60_000)
    box = heatmap.bounding_box()
    before = correlations.locator(".js-plotly-plot").count()
    heatmap.click(position={"x": box["width"] * 3 / 4, "y": box["height"] / 4})
    correlations.locator(".js-plotly-plot").nth(before).wait_for(timeout=60_000)
    # A row of the drilldown table shows the summary of its subset.
    drilldown = ui.output(cell_of(CELLS[-2]))
    drilldown.get_by_text("358", exact=True).first.click()
    drilldown.get_by_text("Selected subset:").wait_for(timeout=60_000)
    ui.kernel_value("None")
    shown = ui.page.evaluate(DRAWN_PER_CELL_JS)
    assert sum(graphs for graphs, _, _ in shown) >= 10 and not any(failed for _, _, failed in shown)
    ui.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    ui.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    saved = json.loads((ui.server.root / name).read_text())
    assert "application/vnd.jupyter.widget-state+json" in saved["metadata"].get("widgets", {})
    return name, shown


def wait_until_settled(ui, shown, timeout=120_000):
    """Waits until every graph drawn before saving is drawn again (or a widget
    failed); returns the seconds it took and the drawn graphs per cell."""
    started = time.monotonic()
    ui.page.wait_for_function(SETTLED_JS, arg=shown, timeout=timeout)
    return time.monotonic() - started, ui.page.evaluate(DRAWN_PER_CELL_JS)


def test_a_saved_notebook_of_analysis_views_reopens_cleanly(widget_state_saved):
    ui = widget_state_saved
    logged = []
    ui.page.on("console", lambda message: logged.append((message.type, message.text)))
    name, shown = save_notebook_of_views(ui)

    logged.clear()
    ui.page.reload()
    ui.open_notebook(name)
    # Every figure drawn before is drawn again from the restored widgets.
    _, drawn = wait_until_settled(ui, shown)
    assert not any(failed for _, _, failed in drawn), drawn
    ui.kernel_value("None")
    errors = [text for kind, text in logged if kind == "error" and any(word in text for word in WIDGET_ERRORS)]
    assert not errors, errors


def test_a_saved_notebook_of_analysis_views_reopens_from_disk_with_a_new_kernel(widget_state_saved, restarted):
    ui = widget_state_saved
    name, shown = save_notebook_of_views(ui)
    notebook = (ui.server.root / name).read_text()
    ui.shut_down_kernels()
    ui.page.goto("about:blank")
    # A restarted server: no kernel, no session and no page of before; the
    # views have nothing but the widget state saved in the notebook.
    reopened = restarted(ui)
    (reopened.server.root / name).write_text(notebook)
    save_widget_state(reopened)
    logged = []
    reopened.page.on("console", lambda message: logged.append((message.type, message.text)))
    reopened.page.on("pageerror", lambda error: logged.append(("error", f"{error}\n{error.stack}")))
    opened = time.monotonic()
    reopened.open_notebook(name)
    reopened.notebooks.append(name)
    seconds, drawn = wait_until_settled(reopened, shown)
    print(f"{ui.server.app}: {sum(cell[0] for cell in drawn)} of {sum(cell[0] for cell in shown)} graphs,"
          f" {sum(cell[1] for cell in drawn)} of {sum(cell[1] for cell in shown)} layers drawn"
          f" {time.monotonic() - opened:.1f} s after opening, {seconds:.1f} s after the new kernel was idle")
    reopened.kernel_value("None")
    errors = [text for kind, text in logged if kind == "error" and not thrown_by_the_front_end_itself(text)]
    undrawn = [i for i, (now, before) in enumerate(zip(drawn, shown)) if now[0] < before[0] or now[1] < before[1]]
    failed = [i for i, (_, _, failed) in enumerate(drawn) if failed]
    assert not undrawn and not failed and not errors, (undrawn, failed, errors)
