"""Platform layers in the browser: a plugin defined in a notebook, the plot
creator's chart."""

PLUGIN = """
import pandas as pd
import quivera as quv
from quivera.plugins import TransformationPlugin

class Shout(TransformationPlugin):
    name = "Shout city names"
    description = "Upper-cases the city column"

    def render(self):
        self.set_title("Shout")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return "DF_NEW = DF_OLD.assign(city=DF_OLD['city'].str.upper())"

    def get_description(self):
        return "Shouted"

df = pd.DataFrame({"city": ["Lisbon", "Oslo"], "sales": [1.5, 2.5]})
ui = quv.show(df)
ui
"""


def test_a_plugin_defined_in_the_notebook_is_found_and_opens(shared_lab):
    lab = shared_lab
    index = lab.run_cell(PLUGIN)
    output = lab.output(index)
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    assert lab.kernel_value("[plugin.name for plugin in TransformationPlugin.get_plugins()]") == "['Shout city names']"

    search = output.locator(".quivera-main-panel-search-transformations-cypress-id .quivera-pick-list-input")
    search.click()
    search.press_sequentially("Shout")
    lab.page.wait_for_function(
        "() => document.querySelectorAll('.quivera-pick-list-menu .quivera-pick-list-option').length === 1")
    search.press("Enter")
    side_window = output.locator(".quivera-side-window.quivera-active-side-window")
    side_window.locator(".quivera-execute-transformation-button-cypress-id").click()
    output.locator(".quivera-grid .ag-cell", has_text="LISBON").first.wait_for()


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
