"""Helpers of the view-base tests."""

import threading
import time


def wait_until(predicate, timeout=60.0):
    """Polls until `predicate` holds; the timeout only ends a test gone wrong,
    so it is generous for a machine under load."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached")
        threading.Event().wait(0.01)


def widget_tree(widget):
    """`widget` and every widget below it, children first found first."""
    found = [widget]
    for child in getattr(widget, "children", ()):
        found += widget_tree(child)
    return found
