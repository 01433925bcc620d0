"""How long each kind of analysis chart freezes the browser while it is drawn.

Starts a JupyterLab on 127.0.0.1, opens a notebook in Chromium (Playwright)
and builds each chart of the analysis suite on a frame of 1,000,000 rows (text
columns as pandas' string dtype, one value per row, as read from a file).
Each figure is then drawn twice in the same page:

  FigureWidget  the figure as a plotly FigureWidget (how every chart was drawn before)
  static        the figure as quivera draws it now (a static plotly output)

after one small figure of each kind has loaded plotly.js into the page,
and the browser's long-task entries (tasks over 50 ms, which block input)
are added up from the start of the cell until the figure is drawn and the
page has been quiet for a second. The figures drawn are the same in both
columns, so the ratio is the cost of the widget alone.

    python bench/chart_freeze_bench.py [rows]
"""

import sys
import time
from contextlib import contextmanager
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "browser"))

from conftest import CHROMIUM, CHROMIUM_ARGS, JupyterServer, Lab  # noqa: E402

SETUP = """
import numpy as np
import pandas as pd
import plotly.graph_objs as go
import ipywidgets as widgets
import quivera.lookwise.explore_suite as es
from quivera.lookwise.time_chart import UnivariateTimeChart
import quivera._runtime_flags as runtime_flags
runtime_flags.DEACTIVATE_ASYNC_CALLS = True
rng = np.random.default_rng(0)
ROWS = {rows}
df = pd.DataFrame({{
    "amount": rng.gamma(2.0, 30.0, ROWS).round(2),
    "price": rng.normal(100, 15, ROWS).round(2),
    "kind": pd.Series(rng.choice(["book", "toy", "food", "tool", "game"], ROWS), dtype="str"),
    "region": pd.Series(rng.choice(["north", "south", "east", "west"], ROWS), dtype="str"),
    "ordered_at": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365 * 24 * 3600, ROWS), unit="s"),
}})

def first_static_figure(widget):
    pending = [widget]
    while pending:
        item = pending.pop(0)
        if "quivera-static-figure" in getattr(item, "_dom_classes", ()):
            return item
        pending.extend(getattr(item, "children", ()))
    raise LookupError("no static figure")

def as_figure_widget(static):
    spec = static.outputs[0]["data"]["application/vnd.plotly.v1+json"]
    return go.FigureWidget(data=spec["data"], layout=spec["layout"])
"""

# Chart kind -> the call that builds its view in the kernel.
KINDS = {
    "time chart (counts per day)": "UnivariateTimeChart(df, 'ordered_at')",
    "box plot (numeric per class)": "es.boxplot(df, 'kind', 'amount')",
    "violin plot (numeric per class)": "es.violin_plot(df, 'kind', 'amount')",
    "stacked histogram": "es.stacked_histogram(df, col_a='amount', col_b='kind')",
    "stacked bars (two categories)": "es.stacked_bar_chart_sorted_by_x(df, 'kind', 'region')",
    "scatter (sampled)": "es.scatter(df, numeric1='amount', numeric2='price')",
}

OBSERVE_JS = """
() => {
  window.__quiveraLongTasks = [];
  if (!window.__quiveraObserver) {
    window.__quiveraObserver = new PerformanceObserver(list => {
      for (const entry of list.getEntries()) window.__quiveraLongTasks.push(entry.duration);
    });
    window.__quiveraObserver.observe({ type: 'longtask' });
  }
}
"""


def freeze(lab, code):
    """Milliseconds of long tasks (total, longest) while `code`'s figure is drawn."""
    lab.clear_cells()
    lab.page.evaluate(OBSERVE_JS)
    index = lab.run_cell(code, timeout=300_000)
    lab.output(index).locator(".js-plotly-plot .main-svg").first.wait_for(timeout=120_000)
    lab.page.wait_for_timeout(1000)
    tasks = lab.page.evaluate("() => window.__quiveraLongTasks")
    return sum(tasks), max(tasks, default=0.0)


def freeze_row(what, before, after, width=10):
    """One printed row: the freeze of drawing a figure the earlier way and now."""
    (before_total, before_longest), (after_total, after_longest) = before, after
    ratio = before_total / after_total if after_total else float("inf")
    print(f"{what:34} {before_total:16.0f} {after_total:{width}.0f} {ratio:6.1f}x   "
          f"({before_longest:.0f} / {after_longest:.0f} ms)")


def compare_kinds(lab, kinds, pick, before, after, after_name):
    """For each kind of view: builds it, runs `pick` to name its figure, then
    prints the freeze of drawing that figure with `before` and with `after`."""
    width = max(10, len(after_name) + 4)
    print(f"{'chart kind':34} {'FigureWidget ms':>16} {after_name + ' ms':>{width}} {'ratio':>7}   "
          "(longest task: before / after)")
    for kind, call in kinds.items():
        lab.run_cell(f"view = {call}\n{pick}", timeout=300_000)
        freeze_row(kind, freeze(lab, before), freeze(lab, after), width)


@contextmanager
def notebook_page():
    """A new notebook of a JupyterLab started on 127.0.0.1, in headless
    Chromium; its kernels and the server stop afterwards."""
    from playwright.sync_api import sync_playwright

    server = JupyterServer("lab")
    try:
        with sync_playwright() as playwright:
            browser = playwright.chromium.launch(executable_path=CHROMIUM, headless=True, args=CHROMIUM_ARGS)
            page = browser.new_context(viewport={"width": 1400, "height": 900}).new_page()
            page.set_default_timeout(120_000)
            lab = Lab(server, page)
            lab.new_notebook()
            yield lab
            lab.shut_down_kernels()
            browser.close()
    finally:
        server.stop()


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with notebook_page() as lab:
        started = time.perf_counter()
        lab.run_cell(SETUP.format(rows=rows), timeout=300_000)
        print(f"Frame of {rows:,} rows built in {time.perf_counter() - started:.1f} s; "
              "Chromium headless, JupyterLab 4, light theme.")
        # Each renderer loads plotly.js once per page: draw one small figure with
        # each first, so no row below pays for the loading.
        lab.run_cell("tiny = go.Figure(go.Bar(x=[1, 2], y=[3, 4]))")
        freeze(lab, "go.FigureWidget(tiny)")
        freeze(lab, "tiny")  # a plain Figure: the static plotly renderer
        compare_kinds(lab, KINDS, "static = first_static_figure(view)", "as_figure_widget(static)",
                      "widgets.VBox([static])", "static")


if __name__ == "__main__":
    main()
