"""What knowing which view made a widget costs: building widgets in a cell,
in a view's code and deep in the stack (300 frames), with quivera loaded,
as ratios of the same construction in plain ipywidgets (measured before
quivera is imported). Registering a click handler is measured the same way.

Run: python bench/widget_ownership_bench.py [widgets per batch]
"""

import gc
import statistics
import sys
import time

import ipywidgets as widgets

DEPTH = 300
REPEATS = 7


def per_widget_seconds(build, count):
    """The median time per widget over REPEATS batches of `count`; each
    batch's widgets are closed before the next batch. The garbage collector
    waits between batches, as in timeit: the libraries quivera loads make
    its passes longer, which is no cost of the widgets."""
    times = []
    for _ in range(REPEATS):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            made = build(count)
            times.append((time.perf_counter() - start) / count)
        finally:
            gc.enable()
        for widget in made:
            widget.close()
    return statistics.median(times)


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


CASES = {"Button()": buttons, "HTML()": htmls, "Button() + on_click": clickable_buttons}


def measure(count, wrap=lambda build: build):
    return {
        (name, where): per_widget_seconds(wrap(place(build)), count)
        for name, build in CASES.items()
        for where, place in [("cell", lambda build: build), ("300 frames deep", deep)]
    }


def main(count):
    plain = measure(count)
    import quivera  # noqa: F401  (puts quivera's hooks in place)
    from quivera.helper import Viewable

    class Form(Viewable):
        def build(self, build, count):
            return build(count)

    form = Form()
    loaded = measure(count)
    in_view = measure(count, wrap=lambda build: lambda n: form.build(build, n))
    print(f"{count} widgets per batch; microseconds per widget and ratio to plain ipywidgets")
    print(f"{'':26}{'where':18}{'plain':>9}{'quivera':>10}{'ratio':>7}{'in a view':>11}{'ratio':>7}")
    for (name, where), seconds in plain.items():
        ours, viewed = loaded[(name, where)], in_view[(name, where)]
        print(
            f"{name:26}{where:18}{seconds * 1e6:9.1f}{ours * 1e6:10.1f}{ours / seconds:7.2f}"
            f"{viewed * 1e6:11.1f}{viewed / seconds:7.2f}"
        )


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 500)
