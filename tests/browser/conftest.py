"""Browser test harness: a JupyterLab on 127.0.0.1 with a random token,
driven by Debian's Chromium through Playwright.

Tests use the `lab` fixture: `lab.new_notebook()`, `lab.run_cell(code)` (runs
`code` in a new cell at the end of the notebook and waits for the kernel to
finish it), `lab.cell(i)` (a Playwright locator of cell i) and
`lab.cell_text(i)` (the text of its output). `lab.page` is the Playwright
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
            # A page that missed a timing window gets one more try; a real
            # fault fails twice.
            item.add_marker(pytest.mark.flaky(reruns=1))


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class JupyterServer:
    def __init__(self, app="lab"):
        self.root = Path(tempfile.mkdtemp(prefix="quivera-notebooks-"))
        self.port = _free_port()
        self.token = secrets.token_hex(16)
        self.app = app
        env = dict(os.environ)
        env["QUIVERA_NO_VERSION_CHECK"] = "1"
        env.setdefault("QUIVERA_CONFIG_DIR", tempfile.mkdtemp(prefix="quivera-config-"))
        env["JUPYTER_CONFIG_DIR"] = tempfile.mkdtemp(prefix="quivera-jupyter-config-")
        app_class = "LabApp" if app == "lab" else "JupyterNotebookApp"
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
        self._wait_until_up()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def _wait_until_up(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("Jupyter exited:\n" + (self.root / "server.log").read_text())
            try:
                with urllib.request.urlopen(f"{self.base_url}/api/status?token={self.token}", timeout=2):
                    return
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
async (code) => {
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
  await app.commands.execute('notebook:run-cell');
  return index;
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

    def url(self, path):
        return f"{self.server.base_url}{path}?token={self.server.token}"

    def open_notebook(self, name):
        # "reset" starts from an empty workspace, so the notebooks of earlier
        # tests are not restored beside this one.
        ui = "lab/tree" if self.server.app == "lab" else "notebooks"
        self.page.goto(self.url(f"/{ui}/{name}") + ("&reset" if self.server.app == "lab" else ""))
        self.page.wait_for_function(
            "(name) => { const w = window.jupyterapp?.shell.currentWidget;"
            " return w?.context?.path === name && w.sessionContext.session?.kernel?.status === 'idle'; }",
            arg=name,
            timeout=90_000,
        )

    def new_notebook(self, cells=()):
        name = f"test-{secrets.token_hex(4)}.ipynb"
        self.server.write_notebook(name, cells)
        self.open_notebook(name)
        return name

    def run_cell(self, code, timeout=60_000):
        index = self.page.evaluate(_RUN_CELL_JS, code)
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


def _session(request, server, browser):
    context = browser.new_context(viewport={"width": 1400, "height": 900})
    context.grant_permissions(["clipboard-read", "clipboard-write"], origin=server.base_url)
    page = context.new_page()
    page.set_default_timeout(30_000)
    yield Lab(server, page)
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        ARTIFACTS.mkdir(exist_ok=True)
        page.screenshot(path=str(ARTIFACTS / f"{request.node.name}.png"), full_page=True)
    context.close()


@pytest.fixture
def lab(request, jupyter_server, browser):
    """A page of JupyterLab 4."""
    yield from _session(request, jupyter_server, browser)


@pytest.fixture
def notebook7(request, notebook7_server, browser):
    """A page of Notebook 7 (same API as `lab`)."""
    yield from _session(request, notebook7_server, browser)


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
