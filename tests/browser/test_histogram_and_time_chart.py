"""The live histogram and the time chart in JupyterLab: drag-zoom and undo,
and a change of the time chart's unit."""

import time

import pytest

pytestmark = pytest.mark.browser

MENU_ROWS = ".quivera-pick-list-menu .quivera-pick-list-option"

HISTOGRAM = """
import numpy as np, pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.lookwise import LiveHistogram

df = pd.DataFrame({"price": np.linspace(0, 100, 500)})
histogram = LiveHistogram(df, "price", frame_keeper=FrameKeeper(df, df_name="df"))
histogram
"""

TIME_CHART = """
import pandas as pd
from quivera.lookwise import UnivariateTimeChart

df = pd.DataFrame({"when": pd.date_range("2021-01-01", periods=60, freq="D")})
chart = UnivariateTimeChart(df, "when")
chart
"""


def eventually(lab, expression, expected, tries=40):
    for _ in range(tries):
        value = lab.kernel_value(expression)
        if value == expected:
            return
        time.sleep(0.25)
    assert value == expected


def test_drag_zoom_on_the_live_histogram_and_undo_it(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(HISTOGRAM))
    drag = output.locator(".js-plotly-plot .nsewdrag").first
    drag.wait_for()
    box = drag.bounding_box()
    y = box["y"] + box["height"] / 2
    lab.page.mouse.move(box["x"] + box["width"] * 0.3, y)
    lab.page.mouse.down()
    lab.page.mouse.move(box["x"] + box["width"] * 0.45, y, steps=8)
    lab.page.mouse.move(box["x"] + box["width"] * 0.6, y, steps=8)
    lab.page.mouse.up()

    eventually(lab, "len(histogram._state['zoom_history'])", "2")
    low, high = eval(lab.kernel_value("(histogram._state['limit_min'], histogram._state['limit_max'])"))
    assert 10 < low < high < 90
    undo = output.locator("button", has_text="Undo zoom")
    assert undo.is_enabled()
    eventually(lab, "histogram.min_value_input.value == histogram._state['limit_min']", "True")

    undo.click()
    eventually(lab, "histogram._state['zoom_history']", "[[0.0, 100.0]]")
    assert lab.kernel_value("(histogram._state['limit_min'], histogram._state['limit_max'])") == "(0.0, 100.0)"
    lab.page.wait_for_function(
        "() => [...document.querySelectorAll('button')].some(b => b.textContent.includes('Undo zoom') && b.disabled)")


def test_changing_the_time_charts_unit_redraws_it(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(TIME_CHART))
    output.locator(".js-plotly-plot").wait_for()
    assert lab.kernel_value("chart.frequency_type.value") == "'D'"
    assert lab.kernel_value("len(chart.temp_df)") == "60"

    unit = output.locator(".quivera-pick-list-input").first
    unit.click()
    unit.press_sequentially("Week(s)")
    lab.page.locator(MENU_ROWS, has_text="Week(s)").first.wait_for()
    unit.press("Enter")

    eventually(lab, "chart.frequency_type.value", "'W'")
    eventually(lab, "len(chart.temp_df)", "10")
    output.locator(".gtitle", has_text="Count per Week(s) of when").wait_for()


LONG_HISTOGRAM = """
import numpy as np, pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.lookwise import LiveHistogram

df = pd.DataFrame({"price": np.linspace(0, 100, 150_000)})
histogram = LiveHistogram(df, "price", frame_keeper=FrameKeeper(df, df_name="df"))
histogram
"""


def test_a_long_column_is_a_picture_that_follows_a_typed_limit(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(LONG_HISTOGRAM))
    output.locator(".jp-RenderedSVG").first.wait_for()
    first = lab.kernel_value("id(histogram.fig_widget.outputs[0])")
    minimum = output.locator(".quivera-float-text input").first
    minimum.fill("40")
    minimum.press("Enter")
    eventually(lab, "histogram._state['limit_min']", "40.0")
    eventually(lab, "id(histogram.fig_widget.outputs[0]) != " + first, "True")
    assert "df.loc[(df['price'] >= 40.0)" in lab.kernel_value("histogram.copy_code_button.copy_string")
