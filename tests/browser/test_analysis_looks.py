"""The analysis views in JupyterLab's light and dark themes: every text drawn
(tables, tabs, notices and the texts of every plotly figure) reaches 4.5:1
over what is painted behind it, hints are info notices, and a screenshot of
each view lands in build/screenshots (JupyterLab 4 light and dark, Notebook 7 dark)."""

import pytest
from playwright.sync_api import expect

from page_looks import assert_readable, screenshot, set_theme

FRAME = """
import numpy as np
import pandas as pd
import quivera as quv
rng = np.random.default_rng(0)
ROWS = 3000
df = pd.DataFrame({
    "amount": rng.gamma(2.0, 30.0, ROWS).round(2),
    "price": rng.normal(100, 15, ROWS).round(2),
    "kind": pd.Series(rng.choice(["book", "toy", "food"], ROWS), dtype="str"),
    "region": pd.Series(rng.choice(["north", "south", "east", "west"], ROWS), dtype="str"),
    "ordered_at": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 90 * 24 * 3600, ROWS), unit="s"),
})
df.loc[::7, "amount"] = np.nan
"""

# The kernel prints a message it could not pack as JSON under the output as a
# warning, once per place in the code unless told to show it every time.
EVERY_PACKING_WARNING = """
import warnings
warnings.filterwarnings("always", message="Message serialization failed")
"""

PLOT_DRAWN = ".js-plotly-plot .main-svg"

# View name -> (cell, what shows it is drawn, a button to press first or None).
VIEWS = {
    "glimpse": ("quv.vadezud(df)", ".quivera-glimpse-row", None),
    "numeric-summary": ("quv.plot(df, 'amount')", "th:has-text('Statistics')", None),
    "category-summary": ("quv.plot(df, 'kind')", "th:has-text('Pandas dtype')", None),
    "time-summary": ("quv.plot(df, 'ordered_at')", PLOT_DRAWN, None),
    "numeric-pair": ("quv.plot(df, 'amount', 'price')", PLOT_DRAWN, None),
    "numeric-by-category": ("quv.plot(df, 'amount', 'kind')", PLOT_DRAWN, None),
    "category-pair": ("quv.plot(df, 'kind', 'region')", PLOT_DRAWN, None),
    "correlations": ("quv.correlations(df)", PLOT_DRAWN, None),
    "patterns": ("quv.patterns(df)", PLOT_DRAWN, "Execute"),
    "predictors": ("quv.predictors(df, 'price')", "text=using", None),
    "over-time": ("quv.over_time(df, 'amount')", PLOT_DRAWN, None),
}


def draw(ui, view):
    code, ready, button = VIEWS[view]
    ui.run_cell(EVERY_PACKING_WARNING + FRAME)
    output = ui.output(ui.run_cell(code))
    if button:
        output.get_by_role("button", name=button).click()
    output.locator(ready).first.wait_for(timeout=60_000)
    # Figures and rows fill in after the first paint; wait until the kernel is idle and plotly has drawn.
    ui.kernel_value("None")
    ui.page.wait_for_function(
        "() => ![...document.querySelectorAll('.quivera-glimpse-row-loading, .quivera-load-spinner')]"
        ".some(e => e.getClientRects().length)",
        timeout=60_000)
    ui.page.wait_for_timeout(300)
    assert "Error displaying widget" not in output.inner_text()
    assert "There was an error" not in output.inner_text()
    assert "Message serialization failed" not in output.inner_text()
    output.locator(".jp-OutputArea-output").first.evaluate("e => e.setAttribute('data-quivera-test', 'view')")
    return output


@pytest.mark.parametrize("app, theme", [("lab", "light"), ("lab", "dark"), ("notebook7", "dark")])
@pytest.mark.parametrize("view", list(VIEWS))
def test_every_analysis_view_is_readable(request, app, theme, view):
    ui = request.getfixturevalue(f"shared_{app}")
    set_theme(ui, theme)
    console_errors = []
    keep = lambda message: message.type == "error" and console_errors.append(message.text)  # noqa: E731
    ui.page.on("console", keep)
    try:
        output = draw(ui, view)
    finally:
        ui.page.remove_listener("console", keep)
    assert not console_errors, console_errors
    screenshot(output, f"analysis-{view}-{app}-{theme}")
    measured = assert_readable(ui, ["[data-quivera-test='view']"])
    faintest = min(measured, key=lambda m: m["ratio"])
    print(f"\n{view} ({app}, {theme}): {len(measured)} texts, lowest {faintest['ratio']}:1 ({faintest['text']!r})")
    if output.locator(PLOT_DRAWN).count():
        # The figures' own texts (ticks, titles, legends) were measured too.
        assert any(m["where"].startswith("svg") for m in measured), measured


def test_patterns_execute_and_click_log_no_widget_errors(shared_lab):
    ui = shared_lab
    logged = []

    def keep(message):
        if message.type == "error":
            logged.append(message.text)

    ui.page.on("console", keep)
    try:
        output = draw(ui, "patterns")
        # A hint is an info notice, not a red error box.
        output.locator(".quivera-notification-info", has_text="Click on a heatmap cell").wait_for()
        drag = output.locator(".js-plotly-plot .nsewdrag").first
        box = drag.bounding_box()
        drag.click(position={"x": box["width"] / 2, "y": box["height"] / 6})
        output.get_by_text("A predicts B").first.wait_for(timeout=60_000)
        ui.kernel_value("None")
    finally:
        ui.page.remove_listener("console", keep)
    widget_errors = [text for text in logged
                     if "processLuminoMessage" in text or "Failed to initialize model" in text or "quivera" in text]
    assert not widget_errors, widget_errors


def test_a_tab_closes_from_the_keyboard(shared_lab):
    ui = shared_lab
    set_theme(ui, "light")
    ui.run_cell(FRAME)
    output = ui.output(ui.run_cell("ui = quv.show(df)\nui"))
    output.locator("button", has_text="Create plot").first.click()
    tab = output.locator(".quivera-tab", has_text="Plot creator")
    close = tab.locator(".quivera-tab-close")
    expect(close).to_have_attribute("tabindex", "0")
    expect(close).to_have_attribute("aria-label", "Close tab")
    close.focus()
    ui.page.keyboard.press("Enter")
    expect(tab).to_have_count(0)


def test_checkbox_labels_in_a_dialog_are_whole(shared_lab):
    from front_end_parts import open_dialog

    ui = shared_lab
    set_theme(ui, "light")
    ui.run_cell(FRAME)
    output = ui.output(ui.run_cell("ui = quv.show(df)\nui"))
    output.locator(".quivera-grid .ag-cell").first.wait_for()
    side = open_dialog(ui, output, "OneHot", "OneHotEncoder")
    label = side.get_by_text("Remove the first dummy (k-1 instead of k dummies)")
    label.wait_for()
    # Wrapped where it must, never cut with an ellipsis.
    assert label.evaluate("e => e.scrollWidth <= e.clientWidth + 1 && getComputedStyle(e).textOverflow !== 'ellipsis'")
    screenshot(side, "one-hot-dialog-light")
