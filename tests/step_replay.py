"""Execute a dialog on a frame keeper and replay the exported program.

    from step_replay import execute_and_replay, open_dialog, synchronous

    keeper, dialog = open_dialog(KeepFieldsStep, df)
    ...set the form...
    result = execute_and_replay(keeper, dialog, df)
"""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import ZOO
from frame_keeper_doubles import FakeRadozava
import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper

def zoo_names():
    """The zoo's frame names as test parameters."""
    return list(ZOO)


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    """Import it into a test module: dialogs execute in the caller."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def open_dialog(cls, df, **kwargs):
    """The dialog on a keeper of `df` (bound to the name df), as the Radozava builds it."""
    keeper = FrameKeeper(df, {"df": df})
    FakeRadozava(keeper)
    return keeper, cls(frame_keeper=keeper, parent_tabs=None, **kwargs)


def execute_and_replay(keeper, dialog, original):
    """Executes the dialog with warnings as errors, then runs the exported
    program on a copy of the original frame in a fresh namespace and checks
    that it rebuilds the interface's frame; returns that frame."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dialog.execute()
    assert dialog.result is not None, "the step was not recorded"
    program = keeper.radozava.last_export["code_export"]
    *body, last = program.split("\n")
    namespace = {"pd": pd, "np": np, "df": original.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec("\n".join(body), namespace)
    current = keeper.get_current_df()
    pdt.assert_frame_equal(namespace[last], current)
    return current


class RecordingOutlet:
    """Where a dialog renders: keeps the title and the content."""

    def set_title(self, title):
        self.title = title

    def set_content(self, content):
        self.content = content


def rendered(dialog):
    """The dialog's title and the widgets of its form, depth first."""
    outlet = RecordingOutlet()
    dialog.outlet = outlet
    dialog.render()
    widgets = []

    def walk(widget):
        widgets.append(widget)
        for child in getattr(widget, "children", ()):
            walk(child)

    walk(outlet.content)
    return outlet.title, widgets


def html_texts(widgets):
    return [w.value for w in widgets if type(w).__name__ == "HTML" and w.value]
