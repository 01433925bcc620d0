"""Helpers for the tests of the analysis suite's views."""
import ipywidgets as widgets


def walk(widget):
    """The widget and every widget inside it, depth first."""
    found = [widget]
    for child in getattr(widget, "children", ()):
        found.extend(walk(child))
    return found


def texts(widget):
    """The HTML values and button descriptions inside a widget, joined."""
    parts = []
    for item in walk(widget):
        if isinstance(item, widgets.HTML):
            parts.append(item.value)
        elif isinstance(item, widgets.Button):
            parts.append(item.description)
    return "\n".join(parts)


def of_type(widget, name):
    return [item for item in walk(widget) if type(item).__name__ == name]


def errors(widget):
    """The tracebacks of the error widgets inside a widget."""
    return [str(item.outputs) for item in of_type(widget, "TracebackOutput")]


def tab_titles(tab):
    return list(tab.titles)



PLOTLY = "application/vnd.plotly.v1+json"


def decoded_plotly(value):
    """Plotly's JSON with its typed arrays ({"dtype", "bdata", "shape"}) as numpy arrays."""
    import base64

    import numpy as np

    if isinstance(value, dict):
        if "bdata" in value and "dtype" in value:
            array = np.frombuffer(base64.b64decode(value["bdata"]), dtype=value["dtype"])
            shape = value.get("shape")
            if shape:
                array = array.reshape([int(n) for n in str(shape).split(",")])
            return array
        return {key: decoded_plotly(item) for key, item in value.items()}
    if isinstance(value, list):
        return [decoded_plotly(item) for item in value]
    return value


def static_figures(widget):
    """The figures drawn once (static plotly outputs) inside a widget, read back as plotly Figures."""
    import plotly.graph_objs as go

    found = []
    for item in walk(widget):
        if "quivera-static-figure" in getattr(item, "_dom_classes", ()):
            spec = decoded_plotly(item.outputs[0]["data"][PLOTLY])
            found.append(go.Figure(data=spec["data"], layout=spec["layout"]))
    return found


def live_figures(widget):
    """The plotly figures of the live figure widgets inside a widget."""
    return [live.figure for live in of_type(widget, "LiveFigure")]


def figures(widget):
    """Every plotly figure inside a widget: the live ones, then the static ones."""
    return live_figures(widget) + static_figures(widget)
