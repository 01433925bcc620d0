"""Test doubles and helpers of the view-base tests."""

import threading
import time


class StandInFrameKeeper:
    """The little of FrameKeeper the view bases use. Delete when the real
    quivera.frame_keeper lands."""

    def __init__(self, df, symbols=None, df_name="df"):
        self.df = df
        self.df_name = df_name
        self.symbols = {df_name: df} if symbols is None else symbols
        self.transformations = []
        self.tab_section = None
        self.updates = 0

    def register_tab_section(self, tab_section):
        self.tab_section = tab_section

    def get_current_df(self):
        return self.transformations[-1].result["result_df"] if self.transformations else self.df

    def penultimate_df(self):
        return self.transformations[-2].result["result_df"] if len(self.transformations) > 1 else self.df

    def get_current_df_name(self):
        return self.transformations[-1].result["new_df_name"] if self.transformations else self.df_name

    def get_penultimate_df_name(self):
        return self.transformations[-2].result["new_df_name"] if len(self.transformations) > 1 else self.df_name

    def get_preview_columns_selection(self):
        return {"type": "column_names", "value": ["a"]}

    def update_transformation(self, transformation):
        self.updates += 1
        if not self.transformations or self.transformations[-1] is not transformation:
            self.transformations.append(transformation)


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached")
        threading.Event().wait(0.01)
