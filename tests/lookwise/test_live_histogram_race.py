"""Redraws that overlap: only the newest writes the chart, and the range an
older one applied never comes back as the user's zoom."""
import threading

import numpy as np

from embeddable_support import wait_until
from histogram_support import histogram


def test_a_superseded_redraw_never_writes_state(async_calls):
    h = histogram(np.linspace(0, 100, 50))
    wait_until(lambda: hasattr(h, "_state") and not h._state["rendering"])
    history = [list(entry) for entry in h._state["zoom_history"]]
    figure = h.fig_widget
    original = type(figure).batch_update
    entered, release = threading.Event(), threading.Event()

    def delayed_batch_update(self):
        # The first redraw stops just before it writes, until a newer event
        # has been accepted.
        if not entered.is_set():
            entered.set()
            release.wait(10)
        return original(self)

    type(figure).batch_update = delayed_batch_update
    try:
        h.max_value_input.value = 50.0
        assert entered.wait(10)
        h.max_value_input.value = 70.0
        release.set()
        wait_until(lambda: list(figure.layout.xaxis.range or []) == [0.0, 70.0])
        # The browser may echo the older range after the newer one.
        h._on_xaxis_range(figure.layout.xaxis, [0.0, 50.0])
    finally:
        type(figure).batch_update = original
    assert (h._state["limit_min"], h._state["limit_max"]) == (0.0, 70.0)
    assert h.max_value_input.value == 70.0
    assert [list(entry) for entry in h._state["zoom_history"]] == history + [[0.0, 50.0], [0.0, 70.0]]
    assert list(figure.layout.xaxis.range) == [0.0, 70.0]
    assert (h.histogram_trace.xbins.start, h.histogram_trace.xbins.end) == (0.0, 70.0)
