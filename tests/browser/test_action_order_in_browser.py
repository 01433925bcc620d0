"""Clicks made while the kernel is busy take effect in the order made: a Filter
executed and then, before the kernel got to it, Undo, the pencil or History
clicked, acts on the Filter's step (JupyterLab 4 and Notebook 7). The kernel
is held by a cell, and the step's timer thread on a file, so that the click
after Execute always reaches the kernel before the step has run."""

import re

import pytest
from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, MENU_ROWS, hold_kernel, open_dialog, open_filter, settle, wait_for_source

SETUP = """
import numpy as np
import pandas as pd
import quivera as quv
to = pd.DataFrame({"v": np.arange(100)})
ui = quv.show(to)
ui
"""

# The next step of the interface waits on its timer thread, before its
# loading overlay, until the file `path` exists.
HOLD_STEP = """
import os, time
outlet = {keeper}.radozava.side_window_outlet
def held(path={path!r}):
    while not os.path.exists(path):
        time.sleep(0.02)
    del outlet.show_loader
    outlet.show_loader()
outlet.show_loader = held
"""

VALUE = ".quivera-filter-value-cypress-id textarea"
SHAPE = ".quivera-df-shape-cypress-id"


def pick(ui, field, text):
    field.click()
    field.press_sequentially(text)
    ui.page.locator(MENU_ROWS, has_text=re.compile(f"^{re.escape(text)}$")).click()
    settle(ui)


def sorted_descending(ui, output):
    side = open_dialog(ui, output, "Sort", "Sort")
    side.locator(EXECUTE).wait_for()
    fields = side.locator(".quivera-pick-list-input")
    pick(ui, fields.nth(0), "v")
    pick(ui, fields.nth(1), "descending (Z-A)")
    side.locator(EXECUTE).click()
    expect(side).to_have_count(0)
    assert ui.wait_for_kernel(f"{KEEPER}.get_current_df()['v'].tolist()[:2]", "[99, 98]") == "[99, 98]"


def filter_executed_while_busy(ui, output, tmp_path, then):
    """Filter `v > 95` executed while the kernel is held, then the click `then`."""
    side = open_filter(ui, output, "v", ">")
    step_file, kernel_file = tmp_path / "step", tmp_path / "kernel"
    ui.run_cell(HOLD_STEP.format(keeper=KEEPER, path=str(step_file)))
    hold_kernel(ui, kernel_file)
    value = side.locator(VALUE)
    value.click()
    value.press_sequentially("95")
    side.locator(EXECUTE).click()
    then.click()
    waiting = output.locator(".quivera-loader-modal.quivera-click-waits")
    expect(waiting).not_to_have_count(0)  # the clicks wait for the typed value to go out
    kernel_file.touch()
    expect(waiting).to_have_count(0)
    settle(ui)  # both clicks have reached the kernel; the step waits for its file
    step_file.touch()
    return side


def test_undo_clicked_after_execute_undoes_the_step(shared_front_end, tmp_path):
    ui = shared_front_end
    index = ui.run_cell(SETUP)
    output = ui.output(index)
    output.locator(SHAPE).wait_for()
    sorted_descending(ui, output)
    filter_executed_while_busy(ui, output, tmp_path, output.locator(".quivera-undo-button-cypress-id"))
    assert ui.wait_for_kernel(f"len({KEEPER}.redo_transformations)", "1") == "1"
    expect(output.locator(SHAPE)).to_contain_text("100 rows")
    assert ui.kernel_value(f"len({KEEPER}.transformations)") == "1"
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['v'].tolist()[:2]") == "[99, 98]"
    source = wait_for_source(ui, index, "s.includes('sort_values') && !s.includes('95')")
    assert "quv.show" in source
    # the filter comes back with Redo
    output.locator("button[title='Recover last step']").click()
    expect(output.locator(SHAPE)).to_contain_text("4 rows")


def test_the_pencil_clicked_after_execute_edits_the_step(shared_front_end, tmp_path):
    ui = shared_front_end
    output = ui.output(ui.run_cell(SETUP))
    output.locator(SHAPE).wait_for()
    sorted_descending(ui, output)
    side = filter_executed_while_busy(ui, output, tmp_path, output.locator(".quivera-edit-button-cypress-id"))
    assert ui.wait_for_kernel(f"len({KEEPER}.transformations)", "2") == "2"
    expect(output.locator(SHAPE)).to_contain_text("4 rows")
    expect(side.locator(VALUE)).to_have_value("95")
    shown = f"{KEEPER}.radozava.side_window_outlet._view_stack[-1]['view']"
    assert ui.kernel_value(f"{shown} is {KEEPER}.transformations[-1]") == "True"


def test_history_clicked_after_execute_lists_the_step_and_undoes_it(shared_front_end, tmp_path):
    ui = shared_front_end
    output = ui.output(ui.run_cell(SETUP))
    output.locator(SHAPE).wait_for()
    sorted_descending(ui, output)
    history = output.locator("button", has_text=re.compile("^History$"))
    side = filter_executed_while_busy(ui, output, tmp_path, history)
    assert ui.wait_for_kernel(f"len({KEEPER}.transformations)", "2") == "2"
    expect(side).to_contain_text("Transformations history")
    expect(output.locator(SHAPE)).to_contain_text("4 rows")
    side.locator("button", has_text="Undo last step").click()
    expect(output.locator(SHAPE)).to_contain_text("100 rows")
    assert ui.wait_for_kernel(f"len({KEEPER}.transformations)", "1") == "1"
    assert ui.kernel_value(f"{KEEPER}.get_current_df()['v'].tolist()[:2]") == "[99, 98]"
