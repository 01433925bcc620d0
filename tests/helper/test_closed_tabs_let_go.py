"""A tab closed with its cross closes exactly what its view made, also what
the view's timer threads build after the close, and holds on to nothing: the
view goes, and so does the frame it showed once the frame keeper released
it. The pool keeps the tab's body, emptied, for the next tab."""
import gc
import weakref

import numpy as np
import pandas as pd
import pytest
from background_threads import wait_for_threads
from frame_keeper_doubles import run_step
from ipywidgets.widgets import widget as widget_registry
from picker_driving import choose_in_browser

import quivera._runtime_flags as flags
from quivera.radozava import show

TAB_VIEWS = ["Explore and visualize dataframe", "Plot dataframe", "Create pivot table"]


def frame(rows=400):
    positions = np.arange(rows)
    return pd.DataFrame(
        {
            "price": positions * 1.5,
            "units": positions % 9,
            "city": np.array(["Oslo", "Lima", "Pune"])[positions % 3],
            "day": pd.date_range("2024-01-01", periods=rows, freq="h"),
        }
    )



def close_tab(tab_window):
    tab_window.tab._handle_message_from_js(tab_window.tab, {"type": "on_close"}, None)


@pytest.mark.parametrize("label", TAB_VIEWS)
@pytest.mark.parametrize("threads", [False, True], ids=["synchronous", "on timer threads"])
def test_a_closed_tab_closes_what_its_view_made_and_holds_no_frame(monkeypatch, undo_levels, label, threads):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", not threads)
    undo_levels(1)
    df = frame()
    interface = show(df, symbols={"df": df}).children[1]
    keeper = interface.frame_keeper
    run_step(keeper, "df2 = DF_OLD.assign(twice=DF_OLD['price'] * 2)")
    shown_frame = weakref.ref(keeper.get_current_df())
    wait_for_threads()
    gc.collect()
    before = set(widget_registry._instances)

    choose_in_browser(keeper.radozava.search, label)
    tab_window = interface.tab_windows[-1]
    view, body = weakref.ref(tab_window.tab_viewable), tab_window.outlet
    if not threads or label != TAB_VIEWS[0]:
        wait_for_threads()  # the exploration tab is closed while its overview is still being built
    close_tab(tab_window)
    del tab_window
    wait_for_threads()
    gc.collect()
    assert set(widget_registry._instances) - before == set()
    assert body.comm is not None and body.children == () and body in interface.main_outlet.outlets
    assert view() is None

    for _ in range(2):  # the steps after it push the shown frame beyond the undo depth, under its name
        run_step(keeper, "df2 = DF_OLD.copy()")
    wait_for_threads()
    gc.collect()
    assert shown_frame() is None
