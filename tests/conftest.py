import atexit
import logging
import os
import shutil
import tempfile
import threading
import time

import background_threads
import pytest

# Never touch the real home or the network from tests; set before quivera
# loads. Each pytest process, every parallel worker too, keeps its options
# and error log in a folder of its own, which the interpreters and Jupyter
# servers its tests start inherit.
os.environ["QUIVERA_CONFIG_DIR"] = tempfile.mkdtemp(prefix="quivera-config-")
atexit.register(shutil.rmtree, os.environ["QUIVERA_CONFIG_DIR"], ignore_errors=True)
os.environ["QUIVERA_NO_VERSION_CHECK"] = "1"


@pytest.fixture(autouse=True)
def quivera_log_records_reach_caplog(caplog):
    """The package's logger keeps its records from the root logger; tests see them through caplog."""
    logger = logging.getLogger("quivera.log_reader")
    logger.addHandler(caplog.handler)
    yield
    logger.removeHandler(caplog.handler)


@pytest.fixture(autouse=True)
def widgets_close_with_their_test():
    """Every widget a test opened is closed after it, once its background work
    has ended: ipywidgets keeps an open widget, and the frames and interfaces
    it reaches, for as long as the process runs, and a worker that kept them
    all grew by gigabytes over a suite. What the views' shared placeholder
    outlet (made on first use, kept for good) shows stays open: a later view
    that renders without an outlet sends it again."""
    from ipywidgets.widgets import widget as widget_registry

    from quivera.helper import Viewable

    before = set(widget_registry._instances)
    yield
    shown = _widgets_in(Viewable.outlet)
    for model_id in set(widget_registry._instances) - before - shown:
        opened = widget_registry._instances.get(model_id)
        if opened is not None:
            opened.close()


def _widgets_in(widget, found=None):
    """The model ids of `widget` and of every open widget its state refers to."""
    from ipywidgets import Widget

    found = set() if found is None else found
    if widget.comm is None or widget.model_id in found:
        return found
    found.add(widget.model_id)
    for key in widget.keys:
        value = getattr(widget, key, None)
        for item in value if isinstance(value, (list, tuple)) else (value,):
            if isinstance(item, Widget):
                _widgets_in(item, found)
    return found


@pytest.fixture(autouse=True)
def background_work_ends_with_its_test(widgets_close_with_their_test):
    """Work a test left on timer threads (a view's figures, a deferred build)
    ends before the next test starts, so it never runs inside another test's
    measurement of memory or time, nor writes to its widgets."""
    before = set(threading.enumerate())
    background_threads.present_at_start = before
    yield
    deadline = time.monotonic() + 60
    for thread in set(threading.enumerate()) - before:
        # Timers end after their delay and call, daemons or not; other daemon
        # threads may serve for good.
        if isinstance(thread, threading.Timer) or not thread.daemon:
            thread.join(max(0.0, deadline - time.monotonic()))


@pytest.fixture
def config_option():
    """Sets a quivera option for one test: config_option(key, value); every
    option set is back at its earlier value after the test."""
    from quivera import config

    saved = {}

    def set_option(key, value):
        saved.setdefault(key, config.get_option(key))
        config.set_option(key, value)

    yield set_option
    for key, value in saved.items():
        config.set_option(key, value)


@pytest.fixture
def undo_levels(config_option):
    """Sets the undo depth for one test: undo_levels(levels)."""
    return lambda levels: config_option("global.undo_levels", levels)


@pytest.fixture
def synchronous(monkeypatch):
    """Work deferred to a timer thread runs at once, on the test's thread."""
    import quivera._runtime_flags as runtime_flags

    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


@pytest.fixture(autouse=True)
def lone_surrogate_labels_keep_python_text(request):
    """Cases with labels Arrow cannot hold run with pandas' Python-backed `str`
    (see `fixture_zoo.text_storage_for`)."""
    from fixture_zoo import text_storage_for

    callspec = getattr(request.node, "callspec", None)
    params = list(callspec.params.values()) if callspec else []
    if request.node.get_closest_marker("lone_surrogate_labels"):
        params.append("hostile_names")  # marked cases build that frame's labels
    with text_storage_for(*params):
        yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Figures a test records (`record_property`) travel from a parallel
    worker to the main process only as plain Python values: numpy scalars
    become their Python number, anything else unknown its text."""
    outcome = yield
    report = outcome.get_result()
    report.user_properties = [(name, _plain(value)) for name, value in report.user_properties]


def _plain(value):
    if hasattr(value, "item") and getattr(value, "shape", None) == ():
        return value.item()  # numpy.float64 is a float, but not one the workers can send
    if value is None or type(value) in (bool, int, float, str, bytes):
        return value
    return str(value)
