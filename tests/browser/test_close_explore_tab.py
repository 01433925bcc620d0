"""The exploration tab closed with its cross and opened again from the search
box draws its overview again, and each close leaves the kernel with the
widgets it had before the tab opened: the tab's are closed, the interface's
stay."""

from front_end_parts import MENU_ROWS, SEARCH_BOX, settle

SETUP = """
import numpy as np
import pandas as pd
import quivera as quv
from ipywidgets.widgets import widget as widget_registry
rng = np.random.default_rng(0)
df = pd.DataFrame({"price": rng.gamma(2.0, 30.0, 2_000), "city": rng.choice(["Oslo", "Lima", "Pune"], 2_000)})
ui = quv.show(df)
ui
"""

OPEN_WIDGETS = "len(widget_registry._instances)"


def open_exploration(lab, output):
    search = output.locator(SEARCH_BOX)
    search.click()
    search.press_sequentially("Explore")
    lab.page.locator(MENU_ROWS, has_text="Explore and visualize dataframe").click()
    output.locator("h4:visible", has_text="2,000 rows and 2 columns").wait_for(timeout=60_000)
    return output.locator(".quivera-tab-header .quivera-tab", has_text="Exploration")


def test_a_closed_exploration_tab_opens_again_and_leaves_no_widget_open(shared_lab):
    lab = shared_lab
    output = lab.output(lab.run_cell(SETUP))
    output.locator(".quivera-grid").first.wait_for()
    settle(lab)
    open_before = lab.kernel_value(OPEN_WIDGETS)

    for _ in range(2):
        tab = open_exploration(lab, output)
        tab.locator(".quivera-tab-close").click()
        tab.wait_for(state="detached")
        output.locator(".quivera-grid:visible").first.wait_for()
        assert lab.wait_for_kernel(OPEN_WIDGETS, open_before) == open_before

    assert "Error displaying widget" not in output.inner_text()
