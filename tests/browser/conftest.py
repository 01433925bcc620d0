"""Browser test harness: a JupyterLab (and a Notebook 7) on 127.0.0.1 with a
random token, driven by Debian's Chromium through Playwright.

Write new tests against the shared notebook of their module:

    def test_a_click_reaches_the_kernel(shared_lab):
        index = shared_lab.run_cell("button = Button('Go')\nbutton")
        shared_lab.output(index).locator(".quivera-button").click()
        shared_lab.wait_for_kernel("button.clicks", "1")

    def test_in_both_front_ends(shared_front_end):  # JupyterLab 4 and Notebook 7
        ...

`shared_lab` (JupyterLab 4), `shared_notebook7` (Notebook 7) and
`shared_front_end` (each of the two) are one notebook and one kernel that all
tests of a module share: a test starts with the cells cleared and the
kernel's variables as the tests before it left them, so each test runs the
setup it needs (defining names again is fine). A test that fails leaves a
fresh notebook and kernel to the next one. A test that changes the kernel
for good in a way the next test of its module must not see (a display hook,
a registered plugin that a later test counts) puts those tests in a module of
their own, or uses `lab` / `notebook7`: a page of its own, where
`new_notebook()` opens a notebook with a new kernel. The test command runs
whole modules in parallel workers (`--dist loadfile`), each worker with its
own servers on free ports, so a module never depends on another one.

The page object: `run_cell(code)` runs `code` in a new cell at the end and
waits until the kernel has finished it; `start_cell(code)` runs it without
waiting; `cell(i)` and `output(i)` are Playwright locators of cell i and its
output area, `cell_text(i)` the output's text; `kernel_value(expression)` is
the printed repr of `expression` in the kernel; `wait_for_kernel(expression,
expected)` polls it until it prints `expected`. Never sleep a fixed time:
wait for the page (`locator.wait_for()`, `expect(...)`, `page.wait_for_function`)
or for the kernel (`wait_for_kernel`), and let code in the kernel that must
hold still wait on an event the test sets (`threading.Event`). In JupyterLab,
`new_notebook_beside()` opens one more notebook (with its own kernel) in the
same page, and `switch_to(name)` makes an open notebook the current one: the
page object always works on the current notebook. `page` is the Playwright
page for anything else.
"""

import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest

CHROMIUM = os.environ.get("QUIVERA_CHROMIUM", "/usr/bin/chromium")
CHROMIUM_ARGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--disable-sync",
    "--disable-quic",
    "--disable-dev-shm-usage",
]
ARTIFACTS = Path(__file__).parent / "artifacts"


def pytest_collection_modifyitems(items):
    for item in items:
        if "tests/browser/" in str(item.fspath).replace(os.sep, "/"):
            item.add_marker(pytest.mark.browser)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class JupyterServer:
    def __init__(self, app="lab"):
        self.root = Path(tempfile.mkdtemp(prefix="quivera-notebooks-"))
        self.token = secrets.token_hex(16)
        self.app = app
        env = dict(os.environ)
        env["QUIVERA_NO_VERSION_CHECK"] = "1"
        env.setdefault("QUIVERA_CONFIG_DIR", tempfile.mkdtemp(prefix="quivera-config-"))
        env["JUPYTER_CONFIG_DIR"] = tempfile.mkdtemp(prefix="quivera-jupyter-config-")
        env["JUPYTER_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="quivera-jupyter-runtime-")  # kernels' connection files
        app_class = "LabApp" if app == "lab" else "JupyterNotebookApp"
        # A port found free may be taken before the server binds it (parallel
        # test workers start their servers at once): then try another.
        for attempt in range(5):
            self.port = _free_port()
            command = [
                sys.executable, "-m", "jupyter", app,
                "--no-browser",
                "--allow-root",
                "--ServerApp.ip=127.0.0.1",
                f"--ServerApp.port={self.port}",
                "--ServerApp.port_retries=0",
                f"--IdentityProvider.token={self.token}",
                f"--ServerApp.root_dir={self.root}",
                f"--{app_class}.expose_app_in_browser=True",
                "--LabApp.news_url=",
                "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
            ]
            self.log = open(self.root / "server.log", "w")
            self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
            if self._wait_until_up():
                return
            self.log.close()
        raise RuntimeError("Jupyter found no free port:\n" + (self.root / "server.log").read_text())

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def url_of(self, path):
        return f"{self.base_url}{path}?token={self.token}"

    def _wait_until_up(self, timeout=120):
        """True once the server answers; False if it exited because its port was taken."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                log = (self.root / "server.log").read_text()
                if f"port {self.port} is not available" in log or "already in use" in log:
                    return False
                raise RuntimeError("Jupyter exited:\n" + log)
            try:
                with urllib.request.urlopen(f"{self.base_url}/api/status?token={self.token}", timeout=2):
                    return True
            except OSError:
                time.sleep(0.3)
        raise RuntimeError("Jupyter did not start:\n" + (self.root / "server.log").read_text())

    def write_notebook(self, name, cells=()):
        notebook = {
            "cells": [
                {"cell_type": "code", "execution_count": None, "metadata": {}, "outputs": [], "source": source}
                for source in (cells or [""])
            ],
            "metadata": {
                "kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},
                "language_info": {"name": "python"},
            },
            "nbformat": 4,
            "nbformat_minor": 5,
        }
        (self.root / name).write_text(json.dumps(notebook))
        return name

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


# JavaScript run in the page; `window.jupyterapp` exists because the server
# was started with expose_app_in_browser.
_RUN_CELL_JS = """
async ([code, wait]) => {
  const app = window.jupyterapp;
  const panel = app.shell.currentWidget;
  await panel.sessionContext.ready;
  const notebook = panel.content;
  const last = notebook.widgets[notebook.widgets.length - 1];
  if (last.model.sharedModel.getSource() !== '' || last.model.executionCount !== null) {
    notebook.activeCellIndex = notebook.widgets.length - 1;
    await app.commands.execute('notebook:insert-cell-below');
  }
  const index = notebook.widgets.length - 1;
  notebook.activeCellIndex = index;
  notebook.activeCell.model.sharedModel.setSource(code);
  const run = app.commands.execute('notebook:run-cell');
  if (wait) await run;  // settles when the cell has finished
  return index;
}
"""

_CELL_STARTED_JS = """
(index) => {
  const panel = window.jupyterapp.shell.currentWidget;
  const cell = panel.content.widgets[index];
  const status = panel.sessionContext.session?.kernel?.status;
  return status === 'busy' || (cell.model.executionCount !== null && status === 'idle');
}
"""

# One empty cell in place of all cells: the kernel and its variables stay.
_CLEAR_CELLS_JS = """
() => {
  const notebook = window.jupyterapp.shell.currentWidget.content;
  const shared = notebook.model.sharedModel;
  const count = shared.cells.length;
  shared.transact(() => {
    shared.insertCell(0, { cell_type: 'code', source: '' });
    shared.deleteCellRange(1, count + 1);
  });
  return shared.cells.length;
}
"""

_CELLS_CLEARED_JS = """
() => {
  const notebook = window.jupyterapp.shell.currentWidget.content;
  if (notebook.widgets.length !== 1) return false;
  notebook.activeCellIndex = 0;
  return true;
}
"""

_KERNEL_IDLE_JS = """
() => window.jupyterapp.shell.currentWidget?.sessionContext.session?.kernel?.status === 'idle'
"""

_ACTIVATE_JS = """
(name) => {
  const shell = window.jupyterapp.shell;
  const panel = Array.from(shell.widgets('main')).find(widget => widget.context?.path === name);
  shell.activateById(panel.id);
}
"""

_CELL_DONE_JS = """
(index) => {
  const panel = window.jupyterapp.shell.currentWidget;
  const cell = panel.content.widgets[index];
  const status = panel.sessionContext.session?.kernel?.status;
  return cell.model.executionCount !== null && status === 'idle';
}
"""


class Lab:
    def __init__(self, server, page):
        self.server = server
        self.page = page
        self.notebooks = []

    def url(self, path):
        return f"{self.server.base_url}{path}?token={self.server.token}"

    def open_notebook(self, name):
        # "reset" starts from an empty workspace, so the notebooks of earlier
        # tests are not restored beside this one.
        ui = "lab/tree" if self.server.app == "lab" else "notebooks"
        self.page.goto(self.url(f"/{ui}/{name}") + ("&reset" if self.server.app == "lab" else ""))
        self.wait_for_notebook(name)

    def wait_for_notebook(self, name, idle=True):
        """Waits until `name` is the current notebook, with its kernel idle."""
        condition = _KERNEL_IDLE_JS if idle else "() => true"
        self.page.wait_for_function(
            f"(name) => window.jupyterapp?.shell.currentWidget?.context?.path === name && ({condition})()",
            arg=name,
            timeout=90_000,
        )

    def new_notebook(self, cells=()):
        name = f"test-{secrets.token_hex(4)}.ipynb"
        self.server.write_notebook(name, cells)
        self.open_notebook(name)
        self.notebooks.append(name)
        return name

    def new_notebook_beside(self, cells=()):
        """JupyterLab: opens a notebook with a new kernel in this page, beside
        the notebooks open, as the current one."""
        name = f"test-{secrets.token_hex(4)}.ipynb"
        self.server.write_notebook(name, cells)
        self.page.evaluate("(path) => { window.jupyterapp.commands.execute('docmanager:open', { path }); }", name)
        self.notebooks.append(name)
        self.wait_for_notebook(name)
        return name

    def switch_to(self, name):
        """JupyterLab: makes the open notebook `name` the current one (its
        kernel may be busy)."""
        self.page.evaluate(_ACTIVATE_JS, name)
        self.wait_for_notebook(name, idle=False)

    def clear_cells(self, timeout=60_000):
        """Leaves one empty cell once the kernel is idle; the kernel stays."""
        self.page.wait_for_function(_KERNEL_IDLE_JS, timeout=timeout)
        assert self.page.evaluate(_CLEAR_CELLS_JS) == 1
        self.page.wait_for_function(_CELLS_CLEARED_JS)

    def start_cell(self, code):
        """Runs `code` in a new cell at the end; returns once the kernel has
        started it, without waiting for it to finish."""
        index = self.page.evaluate(_RUN_CELL_JS, [code, False])
        self.page.wait_for_function(_CELL_STARTED_JS, arg=index)
        return index

    def run_cell(self, code, timeout=60_000):
        index = self.page.evaluate(_RUN_CELL_JS, [code, True])
        self.page.wait_for_function(_CELL_DONE_JS, arg=index, timeout=timeout)
        return index

    def cell(self, index):
        panel = self.page.evaluate("() => window.jupyterapp.shell.currentWidget.id")
        return self.page.locator(f"[id='{panel}'] .jp-Notebook .jp-Cell").nth(index)

    def output(self, index):
        return self.cell(index).locator(".jp-Cell-outputArea")

    def cell_text(self, index):
        return self.output(index).inner_text()

    def kernel_value(self, expression):
        """The printed value of `expression`, evaluated in the kernel."""
        index = self.run_cell(f"print(repr({expression}))")
        self.output(index).locator(".jp-OutputArea-output").first.wait_for()
        return self.cell_text(index).strip()

    def wait_for_kernel(self, expression, expected, timeout=30):
        """Polls `expression` in the kernel until it prints `expected`;
        returns the last value printed (so `assert ... == expected` shows it)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.kernel_value(expression)
            if value == expected or time.monotonic() > deadline:
                return value

    def shut_down_kernels(self):
        """Ends the kernels of the notebooks this page opened."""
        request = urllib.request.Request(self.server.url_of("/api/sessions"))
        with urllib.request.urlopen(request, timeout=10) as answer:
            sessions = json.load(answer)
        for session in sessions:
            if session.get("path") in self.notebooks:
                delete = urllib.request.Request(self.server.url_of(f"/api/sessions/{session['id']}"), method="DELETE")
                with urllib.request.urlopen(delete, timeout=10):
                    pass
        self.notebooks.clear()


@pytest.fixture(scope="session")
def jupyter_server():
    server = JupyterServer("lab")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def browser():
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=CHROMIUM, headless=True, args=CHROMIUM_ARGS)
        yield browser
        browser.close()


@pytest.fixture(scope="session")
def notebook7_server():
    server = JupyterServer("notebook")
    yield server
    server.stop()


def _new_page(server, browser):
    context = browser.new_context(viewport={"width": 1400, "height": 900})
    context.grant_permissions(["clipboard-read", "clipboard-write"], origin=server.base_url)
    page = context.new_page()
    page.set_default_timeout(30_000)
    return Lab(server, page)


def _keep_screenshot_if_failed(request, ui):
    report = getattr(request.node, "rep_call", None)
    failed = report is not None and report.failed
    if failed:
        ARTIFACTS.mkdir(exist_ok=True)
        ui.page.screenshot(path=str(ARTIFACTS / f"{request.node.name}.png"), full_page=True)
    return failed


def _close(ui):
    try:
        ui.shut_down_kernels()
    finally:
        ui.page.context.close()


def _session(request, server, browser):
    ui = _new_page(server, browser)
    yield ui
    _keep_screenshot_if_failed(request, ui)
    _close(ui)


class _SharedNotebook:
    """One page, notebook and kernel per test module, opened on first use."""

    def __init__(self, server, browser):
        self.server = server
        self.browser = browser
        self.ui = None
        self.fresh_kernel_needed = True

    def for_test(self, request):
        if self.ui is None:
            self.ui = _new_page(self.server, self.browser)
        if self.fresh_kernel_needed:
            self.ui.shut_down_kernels()
            self.ui.new_notebook()
            self.fresh_kernel_needed = False
        else:
            self.ui.clear_cells()
        yield self.ui
        # A failed test may leave the kernel busy or half set up.
        self.fresh_kernel_needed = _keep_screenshot_if_failed(request, self.ui)

    def close(self):
        if self.ui is not None:
            _close(self.ui)


@pytest.fixture(scope="module")
def _shared_lab_notebook(jupyter_server, browser):
    shared = _SharedNotebook(jupyter_server, browser)
    yield shared
    shared.close()


@pytest.fixture(scope="module")
def _shared_notebook7_notebook(notebook7_server, browser):
    shared = _SharedNotebook(notebook7_server, browser)
    yield shared
    shared.close()


@pytest.fixture
def shared_lab(request, _shared_lab_notebook):
    """JupyterLab 4 with this module's notebook: cells cleared, kernel kept."""
    yield from _shared_lab_notebook.for_test(request)


@pytest.fixture
def shared_notebook7(request, _shared_notebook7_notebook):
    """Notebook 7 with this module's notebook: cells cleared, kernel kept."""
    yield from _shared_notebook7_notebook.for_test(request)


@pytest.fixture(params=["lab", "notebook7"])
def shared_front_end(request):
    """`shared_lab`, then `shared_notebook7`."""
    return request.getfixturevalue(f"shared_{request.param}")


@pytest.fixture(params=["lab", "notebook7"])
def front_end(request):
    """A page of its own in `lab`, then in `notebook7`."""
    return request.getfixturevalue(request.param)


@pytest.fixture
def lab(request, jupyter_server, browser):
    """A page of JupyterLab 4."""
    yield from _session(request, jupyter_server, browser)


@pytest.fixture
def notebook7(request, notebook7_server, browser):
    """A page of Notebook 7 (same API as `lab`)."""
    yield from _session(request, notebook7_server, browser)


@pytest.fixture
def restarted(request, browser):
    """`restarted(ui)`: a page of a newly started server of `ui`'s front end,
    with nothing of `ui`'s server, kernels or page; ended after the test."""
    started = []

    def restart(ui):
        server = JupyterServer(ui.server.app)
        page = _new_page(server, browser)
        started.append((server, page))
        return page

    yield restart
    for server, page in started:
        _keep_screenshot_if_failed(request, page)
        _close(page)
        server.stop()


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
