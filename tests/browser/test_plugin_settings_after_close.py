"""A plugin's dialog shows a dropdown its package keeps at module level.
Closing the dialog with its cross leaves that dropdown open: reopened, the
dialog draws it again with the mode the user chose. (A module of its own:
the plugin stays installed in the kernel.)"""

from playwright.sync_api import expect

from front_end_parts import SIDE, open_dialog, settle

PACKAGE = '''
import ipywidgets as widgets
from quivera.plugins import TransformationPlugin

SETTINGS = widgets.Dropdown(options=["fast", "exact"], description="Mode")


class ModeStep(TransformationPlugin):
    name = "Package mode copy"
    description = "copies the frame in the package's mode"

    def render(self):
        self.set_title("Package mode copy")
        self.set_content(SETTINGS, widgets.HTML("<p class='made-by-dialog'>made by the dialog</p>"))

    def get_code(self):
        return "DF_NEW = DF_OLD.copy()"

    def get_description(self):
        return "Copy"
'''

SETUP = f"""
import pathlib, sys, tempfile
import pandas as pd
import quivera as quv
package_dir = tempfile.mkdtemp()
pathlib.Path(package_dir, "mode_package.py").write_text({PACKAGE!r})
sys.path.insert(0, package_dir)
import mode_package
df = pd.DataFrame({{"city": ["Oslo", "Lima"], "people": [700, 10_000]}})
"""


def open_mode_dialog(lab, output):
    side = open_dialog(lab, output, "Package mode", "Package mode copy")
    side.locator(".made-by-dialog").wait_for()
    return side


def test_a_closed_plugin_dialog_draws_its_packages_dropdown_when_reopened(shared_lab):
    lab = shared_lab
    lab.run_cell(SETUP)
    output = lab.output(lab.run_cell("ui = quv.show(df)\nui"))
    output.locator(".quivera-grid").first.wait_for()

    side = open_mode_dialog(lab, output)
    side.locator(".widget-dropdown select").select_option("exact")
    lab.wait_for_kernel("mode_package.SETTINGS.value", "'exact'")
    side.locator(".quivera-window-header .quivera-close-button-cypress-id").first.click()
    side.wait_for(state="detached")
    settle(lab)

    side = open_mode_dialog(lab, output)
    select = side.locator(".widget-dropdown select")
    expect(select).to_be_visible()
    expect(select).to_have_value("exact")
    assert "Error displaying widget" not in output.inner_text()
    assert lab.kernel_value("mode_package.SETTINGS.comm is not None") == "True"
