"""What assistive technology, fonts and eyes meet in the browser: every slider
handle of the package has the name screen readers announce, and moving it by
keyboard still reaches the kernel; the CSV loader draws its folders with
icons of the front end (no emoji font needed) and is usable by keyboard,
readable in both themes; every token colour of the pivot table's
highlighted code reaches 4.5:1 in JupyterLab 4 and Notebook 7, light and dark."""

import pytest
from playwright.sync_api import expect

from page_looks import assert_readable, screenshot, set_theme


def in_theme(ui, theme):
    """The theme set and drawn: JupyterLab shows its splash screen while it swaps the theme's styles."""
    set_theme(ui, theme)
    ui.page.locator("#jupyterlab-splash").wait_for(state="detached", timeout=20_000)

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


# A pivot table whose code holds every kind of token the view writes: names,
# attributes, brackets, strings, keywords, numbers, operators and punctuation.
PIVOT = """
import pandas as pd
import quivera._runtime_flags as runtime_flags
import quivera.views.crosstab_view as crosstab
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.views import CrosstabView

runtime_flags.DEACTIVATE_ASYNC_CALLS = True
crosstab.SHOW_CODE = True
df = pd.DataFrame({"region": ["N", "S", "N"], "year": [2020, 2020, 2021], "units": [3, 4, 5]})
keeper = FrameKeeper(df, symbols={"df": df}, df_name="df")
tabs = TabSection(keeper)
view = CrosstabView(frame_keeper=keeper, parent_tabs=tabs)
view.render_in(tabs)
view.test_set_rows(["region"])
view.test_set_columns(["year"])
def add(kind):
    view.config_search.value = kind
    return view.config_items[-1]
add(crosstab.Values).dropdown.value = "units"
add(crosstab.AggFunc_AggregationFunction).dropdown.value = "sum"
add(crosstab.Margins).dropdown.value = True
add(crosstab.FillValue).textfield.value = "0"
add(crosstab.SetPrecision).textfield.value = "2"
view.update_output()
runtime_flags.DEACTIVATE_ASYNC_CALLS = False
tabs
"""


@pytest.mark.parametrize("app", ["lab", "notebook7"])
def test_the_pivot_code_is_readable_token_by_token(request, app):
    ui = request.getfixturevalue(f"shared_{app}")
    output = ui.output(ui.run_cell(PIVOT))
    code = output.locator(".quivera-code-panel pre code")
    expect(code).to_contain_text("margins=True, fill_value=0", timeout=60_000)
    code.evaluate("e => e.setAttribute('data-quivera-test', 'code')")
    for theme in ("light", "dark"):
        in_theme(ui, theme)
        measured = assert_readable(ui, ["[data-quivera-test='code']"])
        kinds = {m["where"] for m in measured}
        assert len(kinds) >= 7, kinds  # plain text and six highlighted kinds, brackets among them
        assert {m["text"] for m in measured} >= {"[", "]", "'sum'", "True", "0", "="}
        faintest = min(measured, key=lambda m: m["ratio"])
        bracket = next(m["ratio"] for m in measured if m["text"] == "[")
        print(f"\npivot code ({app}, {theme}): {len(kinds)} token colours, lowest {faintest['ratio']}:1"
              f" ({faintest['text']!r}), brackets {bracket}:1")
        screenshot(output.locator(".quivera-code-panel"), f"pivot-code-{app}-{theme}")


FOLDERS = """
import pathlib, tempfile
import quivera.views.file_intake as intake

data = pathlib.Path(tempfile.mkdtemp()) / "data"
(data / "sub").mkdir(parents=True)
(data / "sub" / "inner.csv").write_text("a\\n1\\n")
(data / "x.csv").write_text("a\\n1\\n")
intake.START_FOLDER = str(data)
loader = intake.CSVLoader(on_open_csv=lambda **kwargs: None)
chooser = loader.file_chooser
loader
"""


def test_the_csv_loader_draws_folders_with_icons_and_works_by_keyboard(shared_front_end):
    ui = shared_front_end
    output = ui.output(ui.run_cell(FOLDERS))
    entries = output.get_by_role("listbox", name="Folders and CSV files")
    expect(entries.get_by_role("option")).to_have_count(3, timeout=60_000)
    parent = entries.get_by_role("option", name="Parent folder")
    folder = entries.get_by_role("option", name="Folder sub")
    for row, text in ((parent, ".."), (folder, "sub")):
        expect(row).to_have_text(text)  # the icon is drawn, not a character of a font
        expect(row.locator("svg")).to_have_count(1)
    expect(entries.get_by_role("option", name="x.csv").locator("svg")).to_have_count(0)
    entries.evaluate("e => e.setAttribute('data-quivera-test', 'folders')")
    for theme in ("light", "dark"):
        in_theme(ui, theme)
        assert_readable(ui, ["[data-quivera-test='folders']"])
        screenshot(entries, f"csv-folders-{ui.server.app}-{theme}")

    folder.click()
    expect(entries.get_by_role("option", name="inner.csv")).to_be_visible()
    assert ui.kernel_value("chooser._current_folder == str(data / 'sub')") == "True"
    # The arrow keys move the highlight only; Enter opens the parent folder, then picks the file.
    entries.focus()
    ui.page.keyboard.press("Home")
    ui.page.keyboard.press("Enter")
    expect(entries.get_by_role("option", name="Folder sub")).to_be_visible()
    ui.page.keyboard.press("Home")
    ui.page.keyboard.press("ArrowDown")
    ui.page.keyboard.press("ArrowDown")
    expect(entries.locator("[aria-selected='true']")).to_have_count(0)  # nothing opened on the way
    ui.page.keyboard.press("Enter")
    expect(entries.get_by_role("option", name="x.csv")).to_have_attribute("aria-selected", "true")
    picked = "(chooser._current_folder == str(data), chooser._folder_item_selector.value)"
    assert ui.wait_for_kernel(picked, "(True, 'x.csv')") == "(True, 'x.csv')"
    assert_readable(ui, ["[data-quivera-test='folders']"])  # the chosen entry, in the dark theme
    screenshot(output, f"csv-loader-{ui.server.app}-dark")
