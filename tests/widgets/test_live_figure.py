"""The live figure: plain JSON for the page, and the page's events to Python callbacks."""
import base64
import json
import warnings

import numpy as np
import pandas as pd
import plotly.graph_objs as go
import pytest
from jupyter_client.session import json_packer

from quivera.widgets import LiveFigure


def sent(live):
    """The figure as the kernel packs it for the page: strict JSON, read back."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the kernel's fallback for NaN warns instead of failing
        packed = json_packer(live.figure_json)
    return json.loads(packed)


def decoded(value):
    """A column as the page reads it: plotly's typed arrays decoded (a NaN there is a gap, None)."""
    if isinstance(value, dict) and "bdata" in value:
        numbers = np.frombuffer(base64.b64decode(value["bdata"]), dtype=value["dtype"]).tolist()
        return [None if number != number else number for number in numbers]
    return value


BIG = 2**53 + 1

# A column, the trace property it goes to and what the page reads.
COLUMNS = [
    ("float NaN and infinities", [[1.0, np.nan], [np.inf, -np.inf]], "z", [[1.0, None], [None, None]]),
    ("numpy float with NaN", np.array([1.5, np.nan, 3.0]), "x", [1.5, None, 3.0]),
    ("float16", np.array([0.5, np.nan], dtype="float16"), "x", [0.5, None]),
    ("int64 beyond 2**53", np.array([BIG, -BIG], dtype="int64"), "x", [BIG, -BIG]),
    ("nullable integers", pd.array([1, None, 3], dtype="Int64"), "x", [1, None, 3]),
    (
        "datetime64[us] with NaT",
        pd.Series(pd.to_datetime(["2024-01-02 03:04:05.000006", None])).astype("datetime64[us]"),
        "x",
        ["2024-01-02T03:04:05.000006", "NaT"],  # plotly.js reads "NaT" as a gap
    ),
]


@pytest.mark.parametrize("name, column, key, expected", COLUMNS, ids=[c[0] for c in COLUMNS])
def test_the_page_gets_strict_json_with_the_values_the_figure_holds(name, column, key, expected):
    trace = go.Heatmap(z=column) if key == "z" else go.Histogram(x=column)
    assert decoded(sent(LiveFigure(go.Figure(trace)))["data"][0][key]) == expected


def test_show_replaces_the_figure_and_keeps_the_look_settings():
    live = LiveFigure(go.Figure(go.Bar(x=["a"], y=[1]), layout={"paper_bgcolor": "#ffffff"}))
    plot = live.figure
    plot.layout.xaxis.range = [0, 5]
    plot.data[0].y = [7]
    live.show(plot)
    drawn = sent(live)
    assert drawn["layout"]["xaxis"]["range"] == [0, 5] and decoded(drawn["data"][0]["y"]) == [7]
    assert drawn["layout"]["paper_bgcolor"] == "#ffffff" and drawn["config"] == {"displaylogo": False}
    live.show({"data": [{"type": "scatter", "x": [1], "y": [2]}]})
    assert live.figure.data[0].type == "scatter" and sent(live)["data"][0]["type"] == "scatter"


# A message from the page, the callback it runs and what that callback gets.
MESSAGES = [
    (
        {"type": "click", "points": [{"curve_number": 0, "point_number": [1, 2], "x": "2", "y": "1"}]},
        "click",
        [{"curve_number": 0, "point_number": [1, 2], "x": "2", "y": "1"}],
    ),
    (
        {"type": "relayout", "changes": {"xaxis.range[0]": 1.5, "xaxis.range[1]": 4}, "x_range": [1.5, 4]},
        "relayout",
        {"xaxis.range[0]": 1.5, "xaxis.range[1]": 4, "xaxis.range": [1.5, 4]},
    ),
    # An autoscale names no numbers; the page adds the range it drew.
    ({"type": "relayout", "changes": {"xaxis.autorange": True}, "x_range": [0, 9]}, "relayout",
     {"xaxis.autorange": True, "xaxis.range": [0, 9]}),
    ({"type": "relayout", "changes": {"dragmode": "pan"}, "x_range": None}, "relayout", {"dragmode": "pan"}),
]


@pytest.mark.parametrize("message, event, expected", MESSAGES)
def test_page_events_reach_their_callbacks_only(message, event, expected):
    live = LiveFigure(go.Figure(go.Heatmap(z=[[1, 2, 3], [4, 5, 6]])))
    calls = {"click": [], "relayout": []}
    live.on_click(lambda widget, points: calls["click"].append((widget, points)))
    live.on_relayout(lambda widget, changes: calls["relayout"].append((widget, changes)))
    live._handle_message_from_js(live, message)
    live._handle_message_from_js(live, {"type": "something else"})
    assert calls[event] == [(live, expected)]
    assert all(not got for name, got in calls.items() if name != event)


def test_a_removed_callback_is_not_called():
    live = LiveFigure()
    calls = []
    record = lambda widget, points: calls.append(points)  # noqa: E731
    live.on_click(record)
    live.on_click(record, remove=True)
    live._handle_message_from_js(live, {"type": "click", "points": []})
    assert calls == [] and live.figure_json["data"] == []
