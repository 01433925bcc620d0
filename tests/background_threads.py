"""Waiting for the threads a test started, and only those: a shell's history
thread or another earlier test's service thread in the same worker lives on."""

import threading
import time

# The threads alive when the running test started (set by conftest.py).
present_at_start = set()


def wait_for_threads(timeout=60):
    """Waits until every thread started since the test began has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(
        thread.is_alive() for thread in set(threading.enumerate()) - present_at_start
    ):
        time.sleep(0.02)
