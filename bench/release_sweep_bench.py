"""What releasing a closed dialog costs as the process holds more open widgets.

An interface on a small frame executes a step, undoes it, and then executes
a new step, which releases the undone step's dialog for good (its widgets
are closed and taken out of the open widgets that show them). The new step
is timed with the notebook holding a few hundred open widgets, and again
with thousands more of the user's own (boxes of sliders, none of them
related to the dialog). The release alone is timed as well: a dialog
rendered into a side window of its own, released.

Run: python bench/release_sweep_bench.py [repeats]
"""

import pathlib
import statistics
import sys
import time

import ipywidgets as widgets
import pandas as pd
from ipywidgets.widgets import widget as widget_registry

import quivera._runtime_flags as flags
from quivera._class_layer import release
from quivera.helper import SideWindow
from quivera.radozava import show

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from radozava_support import AddToA, execute_step  # noqa: E402  (the tests' real dialog)


def new_step_after_undo_ms(radozava, repeats):
    times = []
    for repeat in range(repeats):
        execute_step(radozava, 1)
        radozava.frame_keeper.undo()
        start = time.perf_counter()
        execute_step(radozava, 2)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def release_ms(radozava, repeats):
    times = []
    for repeat in range(repeats):
        dialog = AddToA(frame_keeper=radozava.frame_keeper)
        dialog.render_in(SideWindow())
        start = time.perf_counter()
        release(dialog)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def users_widgets(count):
    """Boxes of four sliders, each with its layout and style: six widgets a box."""
    return [widgets.HBox([widgets.IntSlider() for _ in range(4)]) for _ in range(count // 14)]


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    flags.DEACTIVATE_ASYNC_CALLS = True
    df = pd.DataFrame({"a": range(5), "b": list("vwxyz")})
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    execute_step(radozava, 0)  # warm up
    for extra in (0, 8300):
        kept = users_widgets(extra)
        step, alone = new_step_after_undo_ms(radozava, repeats), release_ms(radozava, repeats)
        print(f"{len(widget_registry._instances):6,} open widgets: new step after Undo {step:6.1f} ms, "
              f"release of a dialog {alone:6.2f} ms (medians of {repeats})")
        del kept


if __name__ == "__main__":
    main()
