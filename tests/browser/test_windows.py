"""Windows, the loading overlay, the error modal and the tab bar in JupyterLab,
driven through a dialog that a plugin author could have written."""

from front_end_parts import drawn_output

DIALOG = '''
import threading
import pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, SideWindow, Transformation

df = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]})

class DropA(Transformation):
    def render(self):
        self.set_title("Drop column a")
        self.set_content(self.rename_df_group, self.code_preview_group)

    def get_code(self):
        return "DF_NEW = DF_OLD.drop(columns=['a'])"

    def get_description(self):
        return "<b>Drop column</b> a"

    def get_result_df(self):
        release.wait(60)  # the overlay shows until the test has seen it
        return super().get_result_df()

class NotReady(DropA):
    def is_valid_transformation(self):
        raise QuiveraError("Please pick a <b>column</b> first")

keeper = FrameKeeper(df)
window = SideWindow()
release = threading.Event()
'''


def open_dialog(lab, dialog_class):
    lab.run_cell(DIALOG)
    index = lab.run_cell(f"dialog = {dialog_class}(frame_keeper=keeper)\ndialog.render_in(window)\nwindow")
    side = lab.output(index).locator(".quivera-side-window.quivera-active-side-window")
    side.wait_for()
    return index, side


def test_a_python_dialog_opens_in_the_side_window_and_executes_behind_the_overlay(shared_lab):
    lab = shared_lab
    index, side = open_dialog(lab, "DropA")
    assert "Drop column a" in side.locator(".quivera-window-title").inner_text()
    assert "df = df.drop(columns=['a'])" in side.locator(".quivera-code-preview").inner_text()
    assert "Error displaying widget" not in lab.cell_text(index)

    side.locator(".quivera-new-df-name-cypress-id input, input.quivera-new-df-name-cypress-id").first.fill("df2")
    side.locator(".quivera-execute-transformation-button-cypress-id").click()
    overlay = lab.output(index).locator(".quivera-loader-modal.quivera-active-modal")
    overlay.wait_for(state="visible")
    assert overlay.inner_text().strip() == "Loading ..."
    lab.run_cell("release.set()")
    overlay.wait_for(state="detached", timeout=20_000)
    lab.output(index).locator(".quivera-side-window.quivera-active-side-window").wait_for(state="detached")
    assert lab.kernel_value("[t.result['new_df_name'] for t in keeper.transformations]") == "['df2']"


def test_a_failing_step_shows_the_error_modal_with_its_message(shared_lab):
    lab = shared_lab
    index, side = open_dialog(lab, "NotReady")
    side.locator(".quivera-execute-transformation-button-cypress-id").click()
    modal = lab.output(index).locator(".quivera-error-modal.quivera-active-modal")
    modal.wait_for(state="visible", timeout=20_000)
    assert "There is a tiny error" in modal.inner_text()
    assert "Please pick a column first" in modal.inner_text()
    assert modal.locator("b", has_text="column").count() == 1
    lab.output(index).locator(".quivera-loader-modal.quivera-active-modal").wait_for(state="detached")

    modal.locator(".quivera-close-button-cypress-id").click()
    modal.wait_for(state="detached")
    assert side.is_visible()
    assert lab.kernel_value("len(keeper.transformations)") == "0"


TABS = '''
import ipywidgets as widgets
import pandas as pd
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection, TabViewable, escape_html

class Sheet(TabViewable):
    def __init__(self, name, **kwargs):
        super().__init__(**kwargs)
        self.name = name

    def render(self):
        self.set_title(self.name)
        self.set_content(widgets.HTML(f"<p class='sheet-body'>Body of {escape_html(self.name)}</p>"))

section = TabSection(FrameKeeper(pd.DataFrame({"a": [1]})))
section.add_tab(Sheet("First"), closable=False)
section.add_tab(Sheet("Second"))
section.add_tab(Sheet("<i>Third</i>"))
section
'''


def test_tab_headers_open_switch_and_close(shared_lab):
    lab = shared_lab
    output = drawn_output(lab, TABS, ".quivera-tab-header .quivera-tab")
    headers = output.locator(".quivera-tab-header .quivera-tab")
    headers.nth(2).wait_for()
    assert [headers.nth(i).locator(".quivera-tab-title").inner_text() for i in range(3)] == [
        "First", "Second", "<i>Third</i>"]
    visible_body = output.locator(".sheet-body:visible")
    assert visible_body.inner_text() == "Body of <i>Third</i>"

    headers.nth(1).click()
    output.locator(".quivera-tab.quivera-tab-active", has_text="Second").wait_for()
    assert output.locator(".sheet-body:visible").inner_text() == "Body of Second"

    assert not headers.nth(0).locator(".quivera-tab-close").is_visible()
    headers.nth(1).locator(".quivera-tab-close").click()
    output.locator(".quivera-tab", has_text="Second").wait_for(state="detached")
    output.locator(".quivera-tab.quivera-tab-active", has_text="Third").wait_for()
    assert output.locator(".sheet-body:visible").inner_text() == "Body of <i>Third</i>"
    assert lab.kernel_value("[w.tab.title for w in section.tab_windows]") == "['First', '<i>Third</i>']"
