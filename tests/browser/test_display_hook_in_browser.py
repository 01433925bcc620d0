"""The notebook display hook in the browser: the static table at once, the
interface behind the toggle button, build failures in the row."""

from front_end_parts import drawn_output


HOOK = """
import threading
import pandas as pd
import quivera as quv
import quivera.radozava as radozava

if "build" not in globals():  # the module's kernel may have run this before
    build = radozava.create_ui_for_notebook_hook

# The interface arrives only after the test has seen the cell's static table.
release = threading.Event()

def slow_build(df, symbols=None):
    release.wait(60)
    return build(df, symbols=symbols)

radozava.create_ui_for_notebook_hook = slow_build
quv.enable()
df = pd.DataFrame({"city": ["Lisbon", "<b>Oslo</b>"], "sales": [1.5, 2.5]})
df
"""

BROKEN = """
def broken_build(df, symbols=None):
    raise RuntimeError("no interface <i>today</i>")

radozava.create_ui_for_notebook_hook = broken_build
df
"""

def test_the_static_table_shows_at_once_and_the_interface_behind_the_button(shared_front_end):
    front_end = shared_front_end
    output = drawn_output(front_end, HOOK, "table.dataframe")
    table = output.locator("table.dataframe")
    assert table.locator("td", has_text="<b>Oslo</b>").count() == 1  # data text drawn as text
    assert output.get_by_text("quivera is loading ...").first.is_visible()
    front_end.run_cell("release.set()")

    show = output.locator(".quivera-show-ui-button")
    show.wait_for()
    show.click()
    output.locator(".quivera-grid .ag-cell", has_text="Lisbon").first.wait_for()
    assert not table.is_visible()
    assert front_end.kernel_value("quv.config.SHOW_QUIVERA_UI") == "True"

    output.locator("button", has_text="Show static HTML").click()
    table.wait_for(state="visible")
    assert front_end.kernel_value("quv.config.SHOW_QUIVERA_UI") == "False"


def test_a_failed_build_shows_an_error_in_place_of_the_loading_text(shared_lab):
    lab = shared_lab
    lab.run_cell(HOOK)
    lab.run_cell("release.set()")
    index = lab.run_cell(BROKEN)
    output = lab.output(index)
    output.locator("table.dataframe").wait_for()
    error = output.locator(".quivera-notification-error >> visible=true")
    error.wait_for()
    assert "RuntimeError: no interface <i>today</i>" in error.inner_text()
    assert output.get_by_text("quivera is loading ...").count() == 0
