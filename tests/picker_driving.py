"""Drive the pickers as their dialogs and browser views do."""

import numpy as np
import pandas as pd

from quivera.helper import replace_code_placeholder


class StandInDialog:
    """What a transformation dialog offers its pickers: its input frame, the
    evaluation of code on it, and execute (counted)."""

    def __init__(self, df, name="df"):
        self.df = df
        self.old_df_name = name
        self.executed = 0

    def get_df(self):
        return self.df

    def eval_code(self, code):
        return eval(replace_code_placeholder(code, self.old_df_name, None), self.namespace())

    def namespace(self):
        return {"pd": pd, "np": np, self.old_df_name: self.get_df()}

    def execute(self):
        self.executed += 1


def run_on(df, code):
    """Evaluates generated code with DF_OLD standing for `df`."""
    return eval(replace_code_placeholder(code, "df", None), {"pd": pd, "np": np, "df": df})


def choose_in_browser(dropdown, *labels):
    """The dropdown's view reports the user's selection like this."""
    dropdown.handle_message_from_js(dropdown, {"type": "on_change", "itemsPickList": list(labels)}, None)


def press_enter(text):
    """The text box's view reports Enter like this."""
    text._input._handle_message_from_js(text._input, {"type": "on_press_enter"}, None)


def type_into(selector, typed, value_type=None):
    """Types `typed` into a value selector as it shows itself, after choosing
    the value type when one is given."""
    from quivera.widgets import Singleselect

    if value_type is not None:
        choose_in_browser(selector.type_dropdown, value_type)
    if isinstance(selector.value_input, Singleselect):
        choose_in_browser(selector.value_input, typed)
    else:
        selector.value_input.value = typed
