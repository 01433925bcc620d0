"""What knowing which view made a widget costs: building widgets in a cell,
in a view's code and deep in the stack (300 frames), with quivera's hooks in
place, as ratios of the same construction in plain ipywidgets (quivera's
hooks taken out). Registering a click handler is measured the same way.
The three are measured in turn, batch after batch, so that a busy machine
slows all of them alike.

Run: python bench/widget_ownership_bench.py [widgets per batch] [batches]
"""

import concurrent.futures
import contextlib
import gc
import statistics
import sys
import threading
import time

import ipywidgets as widgets

import quivera  # noqa: F401  (puts quivera's hooks in place)
from quivera._class_layer import _originals
from quivera.helper import Viewable

DEPTH = 300


@contextlib.contextmanager
def plain_ipywidgets():
    """ipywidgets as it is without quivera: the original construction call,
    notify_change, observe, register_callback, Thread.start and
    ThreadPoolExecutor.submit."""
    owners = {
        "Widget": widgets.Widget,
        "CallbackDispatcher": widgets.CallbackDispatcher,
        "Thread": threading.Thread,
        "ThreadPoolExecutor": concurrent.futures.ThreadPoolExecutor,
    }
    saved = []
    for qualified, original in _originals.items():
        owner, name = qualified.split(".")
        saved.append((owners[owner], name, owners[owner].__dict__[name]))
        setattr(owners[owner], name, original)
    try:
        yield
    finally:
        for owner, name, ours in saved:
            setattr(owner, name, ours)


def batch_seconds(build, count):
    """Seconds per widget for one batch of `count`, closed afterwards. The
    garbage collector waits during the batch, as in timeit."""
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        made = build(count)
        seconds = (time.perf_counter() - start) / count
    finally:
        gc.enable()
    for widget in made:
        widget.close()
    return seconds


def buttons(count):
    return [widgets.Button(description="Go") for _ in range(count)]


def htmls(count):
    return [widgets.HTML("<b>text</b>") for _ in range(count)]


def clickable_buttons(count):
    made = buttons(count)
    for button in made:
        button.on_click(print)
    return made


def deep(build, depth=DEPTH):
    def descend(count, level=depth):
        return build(count) if level == 0 else descend(count, level - 1)

    return descend


class Form(Viewable):
    def build(self, build, count):
        return build(count)


CASES = {"Button()": buttons, "HTML()": htmls, "Button() + on_click": clickable_buttons}
PLACES = {"cell": lambda build: build, "300 frames deep": deep}


def main(count, batches):
    form = Form()
    print(f"{count} widgets per batch, median of {batches} batches; microseconds per widget and ratio to plain")
    print(f"{'':22}{'where':17}{'plain':>8}{'in a cell':>11}{'ratio':>7}{'in a view':>11}{'ratio':>7}")
    for name, build in CASES.items():
        for where, place in PLACES.items():
            placed = place(build)
            plain, cell, view = [], [], []
            for _ in range(batches):
                with plain_ipywidgets():
                    plain.append(batch_seconds(placed, count))
                cell.append(batch_seconds(placed, count))
                view.append(batch_seconds(lambda n: form.build(placed, n), count))
            plain, cell, view = (statistics.median(times) for times in (plain, cell, view))
            print(
                f"{name:22}{where:17}{plain * 1e6:8.1f}{cell * 1e6:11.1f}{cell / plain:7.2f}"
                f"{view * 1e6:11.1f}{view / plain:7.2f}"
            )


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 300, int(sys.argv[2]) if len(sys.argv) > 2 else 9)
