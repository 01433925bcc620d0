"""The live figures (figures whose clicks and zooms reach Python) in JupyterLab 4
and Notebook 7: each one draws, its events reach the kernel, and the kernel's
answer is drawn in place; in the dark theme they keep their white card."""

import pytest

from page_looks import screenshot, set_theme
from test_reopen_analysis_views import widget_state_saved  # noqa: F401 (the fixture)

pytestmark = pytest.mark.browser

FRAME = """
import numpy as np
import pandas as pd
import quivera as quv
import quivera.lookwise.explore_suite as es
from quivera.lookwise import LiveHistogram
rng = np.random.default_rng(0)
x = rng.normal(size=300)
df = pd.DataFrame({"x": x, "y": x * 2 + rng.normal(size=300) / 10, "noise": rng.normal(size=300),
                   "kind": rng.choice(["book", "toy"], 300)})

def live_figure_in(widget):
    pending = [widget]
    while pending:
        item = pending.pop(0)
        if type(item).__name__ == "LiveFigure":
            return item
        pending.extend(getattr(item, "children", ()))
"""

# The x range plotly draws in the output's first figure.
DRAWN_X_RANGE = """(output) => {
  const graph = output.querySelector('.js-plotly-plot');
  return graph && graph._fullLayout ? graph._fullLayout.xaxis.range.map(Number) : null;
}"""

BARS = ".js-plotly-plot .bars .point"


def drag_across(ui, drag, start, end):
    """A drag-zoom over the plot area from `start` to `end` (shares of its width)."""
    box = drag.bounding_box()
    y = box["y"] + box["height"] / 2
    ui.page.mouse.move(box["x"] + box["width"] * start, y)
    ui.page.mouse.down()
    ui.page.mouse.move(box["x"] + box["width"] * (start + end) / 2, y, steps=8)
    ui.page.mouse.move(box["x"] + box["width"] * end, y, steps=8)
    ui.page.mouse.up()


def test_a_correlation_cell_click_opens_the_pair(shared_front_end):
    ui = shared_front_end
    ui.run_cell(FRAME)
    output = ui.output(ui.run_cell("numbers = df[['x', 'y', 'noise']]\nquv.correlations(numbers)"))
    drag = output.locator(".js-plotly-plot .nsewdrag").first
    drag.wait_for(timeout=60_000)
    box = drag.bounding_box()
    # First row (x, reversed y axis), third column: the pair noise, x.
    drag.click(position={"x": box["width"] * 5 / 6, "y": box["height"] / 6})
    output.get_by_text("quv.plot(numbers, 'noise', 'x')").first.wait_for(timeout=60_000)


def test_the_live_histogram_redraws_for_a_typed_bin_width_and_hears_a_zoom(shared_front_end):
    ui = shared_front_end
    ui.run_cell(FRAME)
    output = ui.output(ui.run_cell("histogram = LiveHistogram(df, 'x')\nhistogram"))
    output.locator(BARS).first.wait_for(timeout=60_000)
    before = output.locator(BARS).count()
    width = output.locator(".quivera-float-text input").nth(2)
    width.fill(str(float(ui.kernel_value("histogram._state['bin_width_value']")) * 4))
    width.press("Enter")
    ui.page.wait_for_function(f"() => document.querySelectorAll('{BARS}').length < {before}", timeout=20_000)

    drag_across(ui, output.locator(".js-plotly-plot .nsewdrag").first, 0.3, 0.6)
    ui.wait_for_kernel("len(histogram._state['zoom_history'])", "2")
    low, high = eval(ui.kernel_value("(histogram._state['limit_min'], histogram._state['limit_max'])"))
    # The kernel's rounded limits are what the page draws next.
    ui.page.wait_for_function(
        f"(output) => {{ const r = ({DRAWN_X_RANGE})(output); return r && r[0] === {low} && r[1] === {high}; }}",
        arg=output.element_handle(), timeout=20_000)


def test_a_zoom_on_the_category_histogram_redraws_the_values_in_view(shared_front_end):
    ui = shared_front_end
    ui.run_cell(FRAME)
    output = ui.output(ui.run_cell("view = es._dropdown_comparison_cat300_to_numeric(df, 'kind', 'x')\nview"))
    output.locator(BARS).first.wait_for(timeout=60_000)
    plot = "live_figure_in(view).figure"
    all_values = int(ui.kernel_value(f"len({plot}.data[0].x)"))
    drag_across(ui, output.locator(".js-plotly-plot .nsewdrag").first, 0.4, 0.6)
    ui.wait_for_kernel(f"len({plot}.data[0].x) < {all_values}", "True")
    low, high = eval(ui.kernel_value(f"tuple({plot}.layout.xaxis.range)"))
    # The zoom stays on the redrawn values.
    ui.page.wait_for_function(
        f"(output) => {{ const r = ({DRAWN_X_RANGE})(output); return r && r[0] === {low} && r[1] === {high}; }}",
        arg=output.element_handle(), timeout=20_000)


@pytest.mark.parametrize("app", ["lab", "notebook7"])
def test_live_figures_keep_their_white_card_in_the_dark_theme(request, app):
    ui = request.getfixturevalue(f"shared_{app}")
    ui.run_cell(FRAME)
    set_theme(ui, "dark")
    try:
        output = ui.output(ui.run_cell("histogram = LiveHistogram(df, 'x')\nhistogram"))
        output.locator(BARS).first.wait_for(timeout=60_000)
        paper = output.locator(".js-plotly-plot .main-svg").first.evaluate("(svg) => getComputedStyle(svg).background")
        assert "rgb(255, 255, 255)" in paper
        screenshot(output, f"live-histogram-{app}-dark")
    finally:
        set_theme(ui, "light")


def test_live_figures_draw_from_the_saved_widget_state_alone(widget_state_saved):
    ui = widget_state_saved
    name = ui.new_notebook()
    ui.run_cell(FRAME)
    histogram_cell = ui.run_cell("histogram = LiveHistogram(df, 'x')\nhistogram")
    ui.output(histogram_cell).locator(BARS).first.wait_for(timeout=60_000)
    bars = ui.output(histogram_cell).locator(BARS).count()
    heatmap_cell = ui.run_cell("numbers = df[['x', 'y']]\nquv.correlations(numbers)")
    ui.output(heatmap_cell).locator(".js-plotly-plot .heatmaplayer").first.wait_for(timeout=60_000)
    ui.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    ui.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    # The kernel that made the figures is gone; the new one knows none of them.
    ui.shut_down_kernels()
    ui.page.reload()
    ui.open_notebook(name)
    ui.notebooks.append(name)
    ui.page.wait_for_function(
        "() => document.querySelectorAll('.quivera-live-figure .main-svg').length >= 2", timeout=60_000)
    assert ui.output(histogram_cell).locator(BARS).count() == bars
    assert ui.output(heatmap_cell).locator(".js-plotly-plot .heatmaplayer").count() == 1
