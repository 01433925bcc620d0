"""What a live figure (a figure whose clicks or zooms Python hears) costs the page.

Two measurements, each of the same figures drawn two ways:

  FigureWidget  plotly's own widget, which carries plotly's widget code in its
                model (how the live figures were drawn before)
  LiveFigure    quivera's live figure: the figure's JSON drawn by the page's
                plotly renderer

1. Widget state (kernel only): the 10 analysis views of the notebook that
   tests/browser/test_reopen_analysis_views.py saves (3,000-row frame, the
   patterns executed), and the size of every live figure's model in it.
2. Page freeze (JupyterLab 4 in headless Chromium, light theme): the
   browser's long-task entries while the live histogram of a 99,999-row
   column (the longest it draws with plotly) and the correlation heatmap of a
   1,000,000-row frame are drawn, after one small figure of each kind has
   loaded plotly.js into the page; then while the drawn histogram takes a new
   bin width from the kernel (plotly's widget gets the change alone, the live
   figure the whole figure again).

    python bench/live_figure_bench.py
"""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "browser"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from chart_freeze_bench import OBSERVE_JS, compare_kinds, freeze, freeze_row, notebook_page  # noqa: E402
# The frame the browser tests of the analysis views draw.
from test_analysis_looks import FRAME as NOTEBOOK_FRAME  # noqa: E402


def widget_state_sizes():
    import ipywidgets as widgets
    import plotly.graph_objs as go

    import quivera as quv
    import quivera._runtime_flags as runtime_flags
    from explore_support import walk
    from quivera.frame_keeper import FrameKeeper
    from quivera.lookwise import LiveHistogram
    from quivera.widgets import LiveFigure

    runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    space = {}
    exec(NOTEBOOK_FRAME, space)
    df = space["df"]
    views = [quv.vadezud(df), quv.plot(df, "amount"), quv.plot(df, "kind"), quv.plot(df, "amount", "price"),
             quv.plot(df, "amount", "kind"), quv.correlations(df), quv.patterns(df), quv.over_time(df, "amount"),
             LiveHistogram(df, "price", frame_keeper=FrameKeeper(df, df_name="df")), quv.show(df)]
    for view in views:
        view._repr_mimebundle_()
    for item in walk(views[6]):
        if isinstance(item, widgets.Button) and item.description == "Execute":
            item.click()

    def kb(state):
        return len(json.dumps(state, default=str)) / 1024

    state = widgets.Widget.get_manager_state(drop_defaults=False)["state"]
    live = [w for w in list(widgets.widget._instances.values()) if isinstance(w, LiveFigure)]
    as_plotly = [go.FigureWidget(w.figure) for w in live]
    plotly_state = widgets.Widget.get_manager_state(drop_defaults=False, widgets=as_plotly)["state"]
    before = [kb(plotly_state[f.model_id]) for f in as_plotly]
    after = [kb(state[w.model_id]) for w in live]
    print(f"Widget state of the 10-view notebook (3,000 rows): {len(state):,} models, {kb(state):,.0f} kB")
    print(f"  {len(live)} live figure models: FigureWidget {sum(before):,.0f} kB, LiveFigure {sum(after):,.0f} kB "
          f"({sum(before) / sum(after):.0f}x less); each: "
          + ", ".join(f"{b:,.0f} / {a:,.1f}" for b, a in zip(before, after)))
    for figure in as_plotly:
        figure.close()


PAGE_SETUP = """
import numpy as np
import pandas as pd
import plotly.graph_objs as go
import ipywidgets as widgets
import quivera as quv
from quivera.lookwise import LiveHistogram
from quivera.widgets import LiveFigure
import quivera._runtime_flags as runtime_flags
runtime_flags.DEACTIVATE_ASYNC_CALLS = True
rng = np.random.default_rng(0)
ROWS = 1_000_000
df = pd.DataFrame({
    "amount": rng.gamma(2.0, 30.0, ROWS).round(2),
    "price": rng.normal(100, 15, ROWS).round(2),
    "kind": pd.Series(rng.choice(["book", "toy", "food", "tool", "game"], ROWS), dtype="str"),
})

def first_live_figure(widget):
    pending = [widget]
    while pending:
        item = pending.pop(0)
        if isinstance(item, LiveFigure):
            return item
        pending.extend(getattr(item, "children", ()))
    raise LookupError("no live figure")
"""

KINDS = {
    "live histogram (99,999 values)": "LiveHistogram(df.head(99_999), 'price')",
    "correlation heatmap (1M rows)": "quv.correlations(df)",
}


def redraw_freeze(lab, show, change):
    """Milliseconds of long tasks (total, longest) while the figure `show` drew takes `change`."""
    lab.clear_cells()
    index = lab.run_cell(show, timeout=300_000)
    lab.output(index).locator(".js-plotly-plot .bars .point").first.wait_for(timeout=120_000)
    lab.page.wait_for_timeout(1000)
    lab.page.evaluate(OBSERVE_JS)
    count = lab.output(index).locator(".js-plotly-plot .bars .point").count()
    lab.run_cell(change)
    lab.page.wait_for_function(
        "([index, count]) => document.querySelectorAll('.js-plotly-plot .bars .point').length !== count",
        arg=[index, count], timeout=120_000)
    lab.page.wait_for_timeout(1000)
    tasks = lab.page.evaluate("() => window.__quiveraLongTasks")
    return sum(tasks), max(tasks, default=0.0)


REDRAW_SETUP = """
histogram = LiveHistogram(df.head(99_999), 'price')
live = first_live_figure(histogram)
wider = live.figure.data[0].xbins.size * 4
"""
NEW_WIDTH_FOR_FIGURE_WIDGET = """
with plotly_widget.batch_update():
    plotly_widget.data[0].xbins.size = wider
"""


def page_freeze():
    with notebook_page() as lab:
        lab.run_cell(PAGE_SETUP, timeout=300_000)
        lab.run_cell("tiny = go.Figure(go.Bar(x=[1, 2], y=[3, 4]))")
        freeze(lab, "go.FigureWidget(tiny)")
        freeze(lab, "LiveFigure(tiny)")
        print("Page freeze, JupyterLab 4, Chromium headless, light theme:")
        compare_kinds(lab, KINDS, "live = first_live_figure(view)", "go.FigureWidget(live.figure)",
                      "LiveFigure(live.figure)", "LiveFigure")
        lab.run_cell(REDRAW_SETUP, timeout=300_000)
        before = redraw_freeze(lab, "plotly_widget = go.FigureWidget(live.figure)\nplotly_widget",
                               NEW_WIDTH_FOR_FIGURE_WIDGET)
        after = redraw_freeze(lab, "histogram", "histogram.bin_width_input.value = wider")
        freeze_row("new bin width (99,999 values)", before, after, len("LiveFigure") + 4)


if __name__ == "__main__":
    started = time.perf_counter()
    widget_state_sizes()
    page_freeze()
    print(f"({time.perf_counter() - started:.0f} s)")
