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
    original = type(figure).show
    entered, release = threading.Event(), threading.Event()

    def delayed_show(self, plot):
        # The first redraw stops just before it writes, until a newer event
        # has been accepted.
        if not entered.is_set():
            entered.set()
            release.wait(10)
        return original(self, plot)

    type(figure).show = delayed_show
    try:
        h.max_value_input.value = 50.0
        assert entered.wait(10)
        h.max_value_input.value = 70.0
        release.set()
        wait_until(lambda: list(figure.figure_json["layout"].get("xaxis", {}).get("range", [])) == [0.0, 70.0])
        # The browser may echo the older range after the newer one.
        h._on_xaxis_range(None, [0.0, 50.0])
    finally:
        type(figure).show = original
    assert (h._state["limit_min"], h._state["limit_max"]) == (0.0, 70.0)
    assert h.max_value_input.value == 70.0
    assert [list(entry) for entry in h._state["zoom_history"]] == history + [[0.0, 50.0], [0.0, 70.0]]
    assert list(figure.figure_json["layout"]["xaxis"]["range"]) == [0.0, 70.0]
    xbins = figure.figure_json["data"][0]["xbins"]
    assert (xbins["start"], xbins["end"]) == (0.0, 70.0)
