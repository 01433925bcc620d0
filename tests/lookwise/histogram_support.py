"""A frame keeper stand-in and builders for live histogram tests."""

import pandas as pd

from quivera.lookwise.live_histogram import LiveHistogram


class NameKeeper:
    """Answers the two questions the histogram's code export asks."""

    def __init__(self, name="df", symbols=None):
        self.name = name
        self.symbols = {} if symbols is None else symbols

    def get_current_df_name(self):
        return self.name

    def user_imported(self, symbol):
        return any(value is symbol for value in self.symbols.values())


def histogram(values, column="x", keeper=None):
    """A built LiveHistogram over one column (asynchronous calls off)."""
    df = values if isinstance(values, pd.DataFrame) else pd.DataFrame({column: values})
    return LiveHistogram(df, column, frame_keeper=keeper or NameKeeper())


def derived(h):
    s = h._state
    return (s["limit_min"], s["limit_max"], s["bin_width_min"], s["bin_width_max"], s["bin_width_step"],
            s["bin_width_value"], s["number_of_bins"])
