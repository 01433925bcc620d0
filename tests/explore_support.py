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

