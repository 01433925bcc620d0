"""Helpers shared by the tests of the analysis components."""

import threading
import time

import ipywidgets as widgets


def wait_until(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached")
        time.sleep(0.005)


class Recorder:
    """A callable that records its calls and the threads they ran on."""

    def __init__(self, result=None, error=None):
        self.calls = []
        self.threads = []
        self.done = threading.Event()
        self.result = result
        self.error = error

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        self.threads.append(threading.get_ident())
        self.done.set()
        if self.error is not None:
            raise self.error
        return self.result


def error_text(widget):
    """The heading of an error widget, or None."""
    if isinstance(widget, widgets.VBox) and len(widget.children) == 2:
        return getattr(widget.children[0], "value", None)
    return None


def is_loading(widget):
    return isinstance(widget, widgets.HTML) and "quivera-load-spinner" in widget.value
