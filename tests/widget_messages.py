"""Drive widgets the way their browser views do."""


def message_from_browser(widget, content, buffers=()):
    """Delivers a custom message as ipywidgets does when the view sends one."""
    widget._handle_msg({"content": {"data": {"method": "custom", "content": content}}, "buffers": list(buffers)})


def click_from_browser(button):
    """The standard ipywidgets button view reports a click like this."""
    message_from_browser(button, {"event": "click"})


def type_from_browser(widget, value):
    """A text box's view reports what the user typed as a new value."""
    widget._handle_msg({"content": {"data": {"method": "update", "state": {"value": value}, "buffer_paths": []}},
                        "buffers": []})


class Recorder:
    """A callback that remembers the widgets it was called with."""

    def __init__(self):
        self.calls = []

    def __call__(self, widget):
        self.calls.append(widget)
