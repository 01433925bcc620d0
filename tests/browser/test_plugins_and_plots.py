"""Platform layers in the browser: the plot creator's chart (a plugin defined
in a notebook is tested with quv.show in test_show.py)."""

PLOT = """
import pandas as pd
import quivera as quv

df = pd.DataFrame({"x": [1, 2, 3], "y": [2.0, 4.0, 8.0]})
ui = quv.show(df)
ui
"""


def test_the_plot_creator_draws_in_its_tab(shared_lab):
    lab = shared_lab
    index = lab.run_cell(PLOT)
    output = lab.output(index)
    output.locator(".quivera-grid .ag-cell").first.wait_for()
    output.locator("button", has_text="Create plot").first.click()
    plot_creator = output.locator(".quivera-min-height-for-tab-viewables", has_text="not used by histograms")
    plot_creator.locator("button", has_text="Create plot").click()
    output.locator(".js-plotly-plot").wait_for()
