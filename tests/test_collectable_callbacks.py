"""Dialogs and plots whose widget callbacks lead back to them are freed once
their widgets are closed and the last reference is dropped: the callbacks
hold what they need where the garbage collector sees it, so the frames a
dialog holds go too."""
import gc
import weakref

import ipywidgets as widgets
import pandas as pd
import pytest
from ipywidgets.widgets import widget as widget_registry

import quivera._runtime_flags as flags
import quivera.lookwise.explore_suite as es
from explore_support import walk
from quivera.transformations import AssignValuesStep, BucketStep, DatePartsStep, FreeCodeStep


def frame():
    return pd.DataFrame(
        {
            "age": [3.0, 18, 40, 95, 7, 61],
            "fare": [1.0, 2, 5, 3, 9, 4],
            "flag": ["a", "b", "a", "b", "a", "b"],
            "when": pd.to_datetime(["2020-01-01", None, "2021-06-30", "2022-02-28", "2023-12-31", "2024-02-29"]),
        }
    )


def dialog(cls):
    df = frame()
    return cls(df=df, symbols={"df": df})


BUILDERS = {
    "bucket dialog": lambda: dialog(BucketStep),
    "date parts dialog": lambda: dialog(DatePartsStep),
    "assign values dialog": lambda: dialog(AssignValuesStep),
    "free code dialog": lambda: dialog(FreeCodeStep),
    "density heatmap": lambda: es.hexbin(frame(), "age", "fare"),
    "frequency heatmap": lambda: es.numeric_to_numeric_kxplot(frame(), "age", "fare"),
    "class shares": lambda: es.numeric_to_cat2_kxplot(frame(), "age", "flag"),
    "class histograms": lambda: es.cat2_to_numeric_kxplot(frame(), "flag", "age"),
    "share heatmap": lambda: es.numeric_to_cat10_kxplot(frame(), "age", "flag"),
    "live histogram": lambda: es.column_numeric_distribution(frame(), "age"),
    "correlation heatmap": lambda: es.correlations(frame()),
}


def move_sliders(parts):
    """Every bin slider moved once: its callback redraws the figure."""
    for slider in (part for part in parts if isinstance(part, widgets.IntSlider)):
        slider.value += 1


@pytest.mark.parametrize("name", BUILDERS)
def test_closed_and_dropped_views_are_freed(name, monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    before = set(widget_registry._instances)
    view = BUILDERS[name]()
    parts = walk(view)
    move_sliders(parts)
    watched = [weakref.ref(part) for part in parts]
    if hasattr(view, "get_df"):
        watched.append(weakref.ref(view.get_df()))
    for key in set(widget_registry._instances) - before:
        widget_registry._instances.pop(key).close()
    del view, parts
    gc.collect()
    assert [ref() for ref in watched if ref() is not None] == []
