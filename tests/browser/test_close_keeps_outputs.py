"""Closing a dialog with its cross leaves every other output of the notebook
drawn: the interface, the analysis views and the user's own widgets."""

from playwright.sync_api import expect

from front_end_parts import open_dialog, settle

FRAME = """
import ipywidgets as widgets
import numpy as np
import pandas as pd
import quivera as quv
rng = np.random.default_rng(1)
cars = pd.DataFrame({
    "Horsepower": rng.integers(60, 300, 200),
    "Weight": rng.normal(3000, 400, 200).round(),
    "Origin": rng.choice(["US", "Europe", "Japan"], 200),
})
"""

# Cell -> what shows that its output is drawn.
OUTPUTS = {
    "quv.show(cars)": ".quivera-grid",
    "quv.plot(cars, 'Horsepower')": "th:has-text('Statistics')",
    "quv.correlations(cars)": ".js-plotly-plot .main-svg",
    "slider = widgets.IntSlider(value=7)\nslider": ".widget-slider",
    "widgets.HTML(\"<p class='user-notice'>saved</p>\")": ".user-notice",
}


def test_closing_a_dialog_leaves_the_other_outputs_drawn(shared_front_end):
    ui = shared_front_end
    ui.run_cell(FRAME)
    outputs = {}
    for cell, drawn in OUTPUTS.items():
        outputs[cell] = ui.output(ui.run_cell(cell))
        outputs[cell].locator(drawn).first.wait_for(timeout=60_000)

    side = open_dialog(ui, outputs["quv.show(cars)"], "Add Python", "Add Python Code")
    side.wait_for()
    side.locator(".quivera-window-header .quivera-close-button-cypress-id").first.click()
    side.wait_for(state="detached")
    settle(ui)

    for cell, drawn in OUTPUTS.items():
        expect(outputs[cell].locator(drawn).first).to_be_visible()
    assert ui.kernel_value("slider.value") == "7"
