"""Kernel time of displaying a frame with the notebook display hook enabled.

For 10k, 1M and 10M rows of 50 columns, prints the time of the plain pandas
display (the frame's text and HTML representations) against the time the
hook's display takes before it returns (its representations, the toggle row
and the widgets, and handing the build of the interface to a timer thread),
and their ratio. The build itself runs later on the timer thread and is
replaced here by a stand-in, so that it does not compete with the timing.

Run: python bench/notebook_hook_bench.py [rows ...]
"""

import os
import sys
import time

os.environ.setdefault("QUIVERA_NO_VERSION_CHECK", "1")

import ipywidgets as widgets  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from frames import median_seconds, wide_frame  # noqa: E402

import quivera.radozava as radozava  # noqa: E402
from quivera.setup import notebook_hook, user_symbols  # noqa: E402

def plain_display(df):
    repr(df)
    df._repr_html_()


def main(row_counts):
    notebook_hook.display = lambda bundle, raw=False: None  # publishing costs both the same
    radozava.create_ui_for_notebook_hook = lambda df, symbols={}: widgets.HTML("interface")
    print(f"{'rows':>10} {'pandas display':>15} {'hook display':>13} {'ratio':>6}")
    for rows in row_counts:
        df = wide_frame(rows)
        user_symbols.fallback_symbols["df"] = df
        plain = median_seconds(lambda: plain_display(df))
        hooked = median_seconds(lambda: notebook_hook.quivera_display_df(df))
        print(f"{rows:>10} {plain * 1000:>12.1f} ms {hooked * 1000:>10.1f} ms {hooked / plain:>6.2f}")


if __name__ == "__main__":
    main([int(arg) for arg in sys.argv[1:]] or [10_000, 1_000_000, 10_000_000])
