"""The plot of a numeric pair in the browser: the density heatmap with its
marginal bars draws on first render inside its tab, and moving a bin slider
redraws it from a recount that runs off the message thread."""

PAIR = """
import numpy as np
import pandas as pd
import quivera as quv

rng = np.random.default_rng(0)
df = pd.DataFrame({"age": rng.uniform(1, 80, 200_000), "fare": rng.exponential(30, 200_000)})
df.loc[::7, "fare"] = np.nan
quv.plot(df, "age", "fare")
"""

# The traces as plotly drew them (_fullData holds the decoded arrays; a static
# figure's data keeps numbers as typed-array specs).
HEATMAP_TRACES = """(cell) => {
  const plots = cell.querySelectorAll('.js-plotly-plot');
  if (plots.length !== 1 || !plots[0]._fullData) return null;
  return plots[0]._fullData.map((trace) => [trace.type, trace.x ? trace.x.length : 0]);
}"""


def test_density_heatmap_draws_in_its_tab_and_the_bin_slider_redraws_it(lab):
    lab.new_notebook()
    index = lab.run_cell(PAIR)
    output = lab.output(index)
    output.locator(".js-plotly-plot .heatmaplayer").first.wait_for()
    cell = output.element_handle()
    traces = lab.page.wait_for_function(HEATMAP_TRACES, arg=cell).json_value()
    assert traces == [["heatmap", 10], ["bar", 10], ["bar", 10]]

    handle = output.locator(".widget-hslider .noUi-handle").first
    handle.focus()
    handle.press("ArrowLeft")
    handle.press("ArrowLeft")
    lab.page.wait_for_function(
        "(cell) => { const gd = cell.querySelector('.js-plotly-plot');"
        " return gd && gd._fullData && gd._fullData[0].x.length === 8 && gd._fullData[1].x.length === 8; }",
        arg=cell,
        timeout=30_000,
    )
    # the right-hand bars keep their bins; the notice is gone once drawn
    assert lab.page.evaluate("(cell) => cell.querySelector('.js-plotly-plot')._fullData[2].y.length", cell) == 10
    assert output.locator("text=Counting ...").is_hidden()
