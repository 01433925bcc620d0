"""A notebook full of analysis views, saved with its widget state as JupyterLab
saves it, reopens in a reloaded page with every figure drawn again and no
console error from the widgets (JupyterLab 4 and Notebook 7)."""

import json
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


def drawn_figures(ui):
    return ui.page.locator(PLOT_DRAWN).count()


@pytest.fixture
def widget_state_saved(front_end):
    save_widget_state(front_end)
    yield front_end
    # The server is shared with later tests: back to JupyterLab's defaults.
    put_settings(front_end, "@jupyter-widgets/jupyterlab-manager:plugin", {})
    put_settings(front_end, "@jupyterlab/notebook-extension:tracker", {})


def test_a_saved_notebook_of_analysis_views_reopens_cleanly(widget_state_saved):
    ui = widget_state_saved
    name = ui.new_notebook()
    logged = []
    ui.page.on("console", lambda message: logged.append((message.type, message.text)))
    ui.run_cell(FRAME)
    for code in CELLS:
        output = ui.output(ui.run_cell(code, timeout=90_000))
        output.locator(".jp-OutputArea-output").first.wait_for(timeout=60_000)
    patterns = ui.output(CELLS.index("quv.patterns(df)") + 1)
    patterns.get_by_role("button", name="Execute").click()
    patterns.get_by_text("Click on a heatmap cell").wait_for(timeout=60_000)
    plot_creator = ui.output(CELLS.index("ui = quv.show(df)\nui") + 1)
    plot_creator.locator(".quivera-grid .ag-cell").first.wait_for()
    plot_creator.locator("button", has_text="Create plot").first.click()
    plot_creator.locator(".quivera-min-height-for-tab-viewables", has_text="not used by histograms").locator(
        "button", has_text="Create plot").click()
    plot_creator.locator(".js-plotly-plot").wait_for(timeout=60_000)
    ui.kernel_value("None")
    shown = drawn_figures(ui)
    assert shown >= 6
    ui.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    ui.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    saved = json.loads((ui.server.root / name).read_text())
    assert "application/vnd.jupyter.widget-state+json" in saved["metadata"].get("widgets", {})

    logged.clear()
    ui.page.reload()
    ui.open_notebook(name)
    # Every figure drawn before is drawn again from the restored widgets.
    ui.page.wait_for_function(f"() => document.querySelectorAll('{PLOT_DRAWN}').length >= {shown}",
                              timeout=90_000)
    ui.kernel_value("None")
    errors = [text for kind, text in logged if kind == "error" and any(word in text for word in WIDGET_ERRORS)]
    assert not errors, errors
