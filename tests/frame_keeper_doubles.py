"""Stand-ins for what a FrameKeeper talks to: executed dialogs, the Radozava
with its grid, and the tab section."""

import warnings

import numpy as np
import pandas as pd

from quivera.helper import replace_code_placeholder


class FakeStep:
    """An executed transformation dialog: runs its code the way the execute
    pipeline does and hands its result record to the keeper."""

    def __init__(self, keeper, code, new_df_name, description="step", reset_preview=False):
        self.keeper = keeper
        self.code = code
        self.new_df_name = new_df_name
        self.description = description
        self.reset_preview = reset_preview
        self.result = None
        self.outlets = []

    def execute(self):
        editing = self.result is not None
        old_name = self.keeper.get_penultimate_df_name() if editing else self.keeper.get_current_df_name()
        input_df = self.keeper.penultimate_df() if editing else self.keeper.get_current_df()
        namespace = dict(self.keeper.symbols, pd=pd, np=np)
        namespace[old_name] = input_df.copy()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            exec(replace_code_placeholder(self.code, old_df_name=old_name, new_df_name=self.new_df_name), namespace)
        self.result = {
            "result_df": namespace[self.new_df_name],
            "description": self.description,
            "code": self.code,
            "type": "fake",
            "old_df_name": old_name,
            "new_df_name": self.new_df_name,
            "preview_columns_selection": None if self.reset_preview else self.keeper.get_preview_columns_selection(),
        }
        self.keeper.update_transformation(self)
        return self

    def add_to(self, outlet):
        self.outlets.append(outlet)


def run_step(keeper, code, new_df_name="df2", **kwargs):
    return FakeStep(keeper, code, new_df_name, **kwargs).execute()


class RecordingGrid:
    def __init__(self, events):
        self.events = events
        self.messages = []

    def send(self, content):
        self.messages.append(content)
        self.events.append("grid.send")


class FakeRadozava:
    def __init__(self, keeper, events=None):
        self.events = [] if events is None else events
        self.grid = RecordingGrid(self.events)
        self.side_window_outlet = object()
        keeper.register_radozava(self)

    def df_did_change(self):
        self.events.append("radozava.df_did_change")

    @property
    def last_export(self):
        return self.grid.messages[-1]


class FakeTabSection:
    def __init__(self, keeper, events):
        self.events = events
        keeper.register_tab_section(self)

    def df_did_change(self):
        self.events.append("tab_section.df_did_change")


def replay_export(keeper, original, name="df"):
    """The keeper's exported program run on the user's frame `original` (bound
    as `name`) under warnings-as-errors: the frame it ends with."""
    namespace = {name: original}  # the program imports every module it uses
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(keeper.get_transformations_code(), namespace)
    return namespace[keeper.get_current_df_name()]
