"""quivera's basic widgets in the browser: drawn as the kernel describes them,
their events reach the kernel."""

from front_end_parts import drawn_output

SETUP = """
from quivera.widgets import (BackButton, Button, ClickableWidget, ClipboardButton, CloseButton, FocusPoint,
                             Tab, UiThreadRelay, VadezudHeader, VadezudRow)
import ipywidgets as widgets
events = []
def record(name):
    return lambda widget: events.append(name)
"""


def fresh_notebook(ui):
    """SETUP run in the module's notebook: the imports and an empty `events`."""
    ui.run_cell(SETUP)


def show(ui, code, selector):
    return drawn_output(ui, code, selector).locator(selector)


def test_tab_header_click_and_close_reach_the_kernel(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    tab = show(lab, "tab = Tab('<b>Data</b>')\ntab.on_click(record('click'))\ntab.on_close(record('close'))\ntab", ".quivera-tab")
    title = tab.locator(".quivera-tab-title")
    assert title.inner_text() == "<b>Data</b>"  # drawn as text
    title.click()
    assert lab.wait_for_kernel("events", "['click']") == "['click']"
    tab.locator(".quivera-tab-close").click()
    assert lab.wait_for_kernel("events", "['click', 'close']") == "['click', 'close']"

    lab.run_cell("tab.closable = False\ntab.title = 'Summary'")
    tab.locator(".quivera-tab-close").wait_for(state="hidden")
    assert title.inner_text() == "Summary"


def test_button_draws_icon_and_label_and_its_click_reaches_the_kernel(shared_front_end):
    ui = shared_front_end
    fresh_notebook(ui)
    button = show(ui, "button = Button('Go <i>now</i>', icon='refresh', style='primary', on_click=record('go'))\nbutton",
                  ".quivera-button-primary")
    assert button.inner_text().strip() == "Go <i>now</i>"
    assert button.locator("svg.quivera-icon").count() == 1
    button.click()
    assert ui.wait_for_kernel("events", "['go']") == "['go']"


def test_glyph_buttons_draw_their_path_and_report_clicks(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    buttons = show(lab, "widgets.HBox([CloseButton(on_click=record('close')), BackButton(on_click=record('back'))])",
                   ".quivera-glyph-button")
    close, back = buttons.nth(0), buttons.nth(1)
    assert "quivera-close-button-cypress-id" in close.get_attribute("class")
    assert close.locator("svg").get_attribute("viewBox") == "-255 340 100 100"
    assert close.locator("svg").get_attribute("width") == "12"
    assert back.locator("svg").get_attribute("width") == "20"
    close.click()
    back.click()
    assert lab.wait_for_kernel("events", "['close', 'back']") == "['close', 'back']"


def test_clipboard_button_copies_and_shows_feedback(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    button = show(lab, "copy = ClipboardButton('Copy', copy_string='df.head()\\n# é')\ncopy", ".quivera-clipboard-button")
    button.click()
    button.filter(has_text="Copied!").wait_for()
    button.filter(has_text="Copy").filter(has_not_text="Copied!").wait_for()
    assert lab.page.evaluate("() => navigator.clipboard.readText()") == "df.head()\n# é"


def test_relay_shown_twice_runs_its_callback_once_per_trigger(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    lab.run_cell(
        "relay = UiThreadRelay()\nrelay.on_trigger(record('relay'))\n"
        "barrier = UiThreadRelay()\nbarrier.on_trigger(record('barrier'))\n"
        "widgets.VBox([relay, relay, barrier])"
    )
    lab.page.locator(".jp-OutputArea .widget-box").first.wait_for(state="attached")
    lab.run_cell("import threading\nthreading.Timer(0.01, relay.trigger).start()")
    assert lab.wait_for_kernel("events", "['relay']") == "['relay']"
    # Answers come back in order: once the barrier's answer is in, any second
    # answer to the first trigger would have been handled too.
    lab.run_cell("barrier.trigger()")
    assert lab.wait_for_kernel("events", "['relay', 'barrier']") == "['relay', 'barrier']"


def test_glimpse_row_and_clickable_box_report_clicks(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    show(
        lab,
        "row = VadezudRow(name='<b>age</b>', dtype='int64', unique_count=1000, unique_percent=12.345,"
        " loading=True, sample_size=10000)\nrow.on_click(record('row'))\n"
        "box = ClickableWidget([widgets.Label('inside'), Button('Own click')])\nbox.on_click(record('box'))\n"
        "widgets.VBox([VadezudHeader(), row, box])",
        ".quivera-glimpse-row",
    )
    row = lab.page.locator(".quivera-glimpse-row")
    assert row.locator(".quivera-glimpse-name").inner_text() == "<b>age</b>"
    assert "1,000" in row.inner_text() and "12.3%" in row.inner_text() and "10,000" in row.inner_text()
    assert "Unique values" in lab.page.locator(".quivera-glimpse-header").inner_text()
    row.click()
    box = lab.page.locator(".quivera-clickable")
    box.get_by_text("inside").click()
    box.get_by_role("button", name="Own click").click()  # the button's own click, not the box's
    assert lab.wait_for_kernel("events", "['row', 'box']") == "['row', 'box']"
    lab.run_cell("row.loading = False")
    row.and_(lab.page.locator(":not(.quivera-glimpse-row-loading)")).wait_for()


def test_focus_point_takes_the_keyboard_focus(shared_lab):
    lab = shared_lab
    fresh_notebook(lab)
    lab.run_cell("point = FocusPoint()\npoint")
    lab.page.locator(".quivera-focus-point").wait_for(state="attached")
    lab.run_cell("point.focus()")
    lab.page.wait_for_function("() => document.activeElement?.classList.contains('quivera-focus-point')")
