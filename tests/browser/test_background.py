"""Work on the timer thread reaches the browser after the cell has finished."""

ASYNC_COMPONENT = """
import threading
import ipywidgets as widgets
from quivera.lookwise.base import AsyncEmbeddable

# The components wait until the test has seen the cell finish and the spinner.
release = threading.Event()

class Slow(AsyncEmbeddable):
    def init_embeddable(self, n, **kwargs):
        release.wait(60)
        on_timer = threading.current_thread() is not threading.main_thread()
        result = widgets.HTML(f"sum {sum(range(n))} computed on timer thread: {on_timer}")
        result.add_class("bg-result")
        self.set_content(result)

class Broken(AsyncEmbeddable):
    def init_embeddable(self, **kwargs):
        release.wait(60)
        raise ValueError("background build failed")

widgets.VBox([Slow(10), Broken()])
"""


def test_content_built_on_the_timer_thread_reaches_the_browser(shared_front_end):
    ui = shared_front_end
    index = ui.run_cell(ASYNC_COMPONENT)
    output = ui.cell(index).locator(".jp-Cell-outputArea")
    output.locator(".quivera-load-spinner").first.wait_for()
    ui.run_cell("release.set()")  # the kernel is idle: the components still wait

    result = output.locator(".bg-result")
    result.wait_for()
    assert result.inner_text() == "sum 45 computed on timer thread: True"

    output.get_by_text("There was an error when providing the component:").wait_for()
    output.get_by_text("ValueError: background build failed").wait_for()
    assert output.locator(".quivera-load-spinner").count() == 0
    # The error widget nests an output area, so read the cell's own one.
    assert "Error displaying widget" not in ui.cell(index).locator(".jp-Cell-outputArea").inner_text()


def test_deferred_work_updates_a_shown_widget(shared_lab):
    lab = shared_lab
    index = lab.run_cell(
        "import ipywidgets as widgets\n"
        "from quivera.helper import execute_async_after_10ms\n"
        "label = widgets.HTML('waiting')\n"
        "label.add_class('bg-label')\n"
        "execute_async_after_10ms(lambda: setattr(label, 'value', 'updated from the timer'))\n"
        "label"
    )
    lab.output(index).locator(".bg-label").get_by_text("updated from the timer").wait_for()
