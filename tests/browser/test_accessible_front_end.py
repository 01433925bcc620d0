"""What assistive technology and fonts meet in the browser: every slider
handle of the package has the name screen readers announce, and moving it by
keyboard still reaches the kernel."""

from playwright.sync_api import expect

HISTOGRAM = """
import numpy as np, pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.lookwise import LiveHistogram

df = pd.DataFrame({"price": np.linspace(0, 100, 500)})
histogram = LiveHistogram(df, "price", frame_keeper=FrameKeeper(df, df_name="df"))
histogram
"""

# The explore suite's bin slider (pair plots, class histograms) and the plain
# sliders of the widget module, with and without a description.
SLIDERS = """
import ipywidgets
from quivera.lookwise.explore_suite import create_bin_slider
from quivera.widgets import FloatSlider, IntSlider

bins = create_bin_slider(10, 2, 100, 1, "Bins", True, "d", "vertical")
unnamed = IntSlider(value=3, tooltip="Rows per page")
later = FloatSlider(value=0.5, max=1.0, description="Share:")
ipywidgets.VBox([bins, unnamed, later])
"""


def test_the_bin_width_slider_is_named_and_moves_by_keyboard(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(HISTOGRAM))
    handle = output.get_by_role("slider", name="Bin width", exact=True)
    expect(handle).to_be_visible(timeout=60_000)
    before = float(ui.kernel_value("histogram.bin_width_slider.value"))
    handle.focus()
    ui.page.keyboard.press("ArrowLeft")
    expect(handle).not_to_have_attribute("aria-valuenow", f"{before:.1f}")
    # The kernel redraws with the narrower bins and says so in the width box.
    moved = ui.page.evaluate("(e) => Number(e.getAttribute('aria-valuenow'))", handle.element_handle())
    assert moved < before
    reached = f"abs(histogram.bin_width_input.value - {moved!r}) < 1e-9"
    assert ui.wait_for_kernel(reached, "True") == "True"


def test_every_slider_of_the_package_names_its_handle(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(SLIDERS))
    expect(output.get_by_role("slider")).to_have_count(3, timeout=60_000)
    # A vertical slider, one named only by its tooltip, one by its description.
    expect(output.get_by_role("slider", name="Bins", exact=True)).to_have_attribute("aria-orientation", "vertical")
    expect(output.get_by_role("slider", name="Rows per page", exact=True)).to_be_visible()
    expect(output.get_by_role("slider", name="Share", exact=True)).to_be_visible()
    # A new description or orientation (new handles) keeps the name up to date.
    ui.run_cell("later.description = 'Part of the rows'\nbins.orientation = 'horizontal'")
    expect(output.get_by_role("slider", name="Part of the rows", exact=True)).to_be_visible()
    expect(output.get_by_role("slider", name="Bins", exact=True)).to_have_attribute("aria-orientation", "horizontal")
