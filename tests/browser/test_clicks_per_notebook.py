"""A click waits for the typing and the clicks of its own notebook only: a
notebook whose kernel is busy holds back no click of another notebook in the
page, while the outputs of one notebook share its queue; a click that waited
when its kernel restarted or its page was reloaded says in words that it was
not sent, and a reload keeps what was typed before it."""

import re

from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, SIDE, drawn_output, hold_kernel, open_filter

HUNDRED = "import pandas as pd\nimport quivera as quv\ndf = pd.DataFrame({'v': range(100)})\nui = quv.show(df)\nui"
VALUE = ".quivera-filter-value-cypress-id textarea"
CLICK_WAITS = ".quivera-loader-modal.quivera-click-waits"
NOT_SENT = ".quivera-click-not-sent"


def show_frame(ui):
    output = ui.output(ui.run_cell(HUNDRED))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    return output


def filter_clicked_behind_a_held_kernel(ui, release):
    """Filter `v > 95`, its Execute clicked while the kernel is held: the
    click waits for the typing the page holds back."""
    output = show_frame(ui)
    side = open_filter(ui, output, "v", ">")
    hold_kernel(ui, release)
    side.locator(VALUE).press_sequentially("95")
    side.locator(EXECUTE).click()
    expect(side.locator(CLICK_WAITS)).to_be_visible()
    return output, side


def test_a_busy_notebook_holds_back_no_click_of_another_notebook_in_the_page(lab, tmp_path):
    busy = lab.new_notebook()
    release = tmp_path / "release"
    busy_output, busy_side = filter_clicked_behind_a_held_kernel(lab, release)

    lab.new_notebook_beside()
    output = show_frame(lab)
    side = open_filter(lab, output, "v", "<")
    side.locator(VALUE).press_sequentially("3")
    side.locator(EXECUTE).click()
    expect(output.locator(SIDE)).to_have_count(0)
    assert lab.kernel_value(f"len({KEEPER}.get_current_df())") == "3"
    expect(output.locator(CLICK_WAITS)).to_have_count(0)

    # the busy notebook's Execute still waits for its own kernel, then runs
    lab.switch_to(busy)
    expect(busy_side.locator(CLICK_WAITS)).to_be_visible()
    release.touch()
    expect(busy_output.locator(SIDE)).to_have_count(0)
    assert lab.kernel_value(f"len({KEEPER}.get_current_df())") == "4"


def test_a_click_waits_for_typing_held_in_another_output_of_its_notebook(shared_front_end, tmp_path):
    lab = shared_front_end
    typed = drawn_output(lab, "from quivera.widgets import Button, Text\nseen = []\ntyped = Text()\ntyped",
                         ".quivera-text-input")
    clicked = drawn_output(lab, "Button('Go', on_click=lambda button: seen.append(typed.value))", ".quivera-button")
    release = tmp_path / "release"
    hold_kernel(lab, release)
    lab.page.evaluate("() => { window.quiveraHeldStateLooks = 0; }")
    typed.locator(".quivera-text-input").press_sequentially("abc")
    clicked.locator(".quivera-button").click()
    lab.page.wait_for_function("() => (window.quiveraHeldStateLooks ?? 0) > 0")
    release.touch()
    assert lab.wait_for_kernel("seen", "['abc']") == "['abc']"


def test_execute_waiting_when_the_kernel_restarts_says_it_was_not_sent(front_end, tmp_path):
    ui = front_end
    ui.new_notebook()
    output, side = filter_clicked_behind_a_held_kernel(ui, tmp_path / "release")
    ui.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.restartKernel()")
    note = side.locator(NOT_SENT)
    expect(note).to_have_text(re.compile("^This was not sent: the kernel restarted"))
    expect(note).to_be_visible()
    expect(side.locator(CLICK_WAITS)).to_have_count(0)
    assert ui.kernel_value("'ui' in dir()") == "False"


def test_a_reload_while_execute_waits_keeps_the_typing_and_says_execute_was_not_sent(front_end, tmp_path):
    ui = front_end
    name = ui.new_notebook()
    release = tmp_path / "release"
    filter_clicked_behind_a_held_kernel(ui, release)
    ui.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    ui.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    ui.page.reload()
    release.touch()
    ui.wait_for_notebook(name)
    side = ui.output(0).locator(SIDE)  # the page draws the interface of the first cell again
    expect(side.locator(VALUE)).to_have_value("95", timeout=60_000)
    expect(side.locator(NOT_SENT)).to_have_text(re.compile("^Your last action here was not sent: the page was reloaded"))
    assert ui.kernel_value(f"len({KEEPER}.get_current_df())") == "100"
