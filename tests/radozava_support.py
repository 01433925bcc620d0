"""Fixtures and stand-ins of the Radozava tests: a grid that records what it
is told, stand-in dialog and view classes for the modules that other parts
of quivera deliver, and a small real transformation dialog."""

import sys
import time
import types

import ipywidgets as widgets
import pandas as pd
import pytest

import quivera.helper
import quivera.plugins
import quivera.transformations
from quivera import _runtime_flags, config
from quivera.helper import Transformation
from quivera.radozava import show


class RecordingGrid(widgets.Box):
    """The main grid as the Radozava uses it, recording every call."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.handler = None

    def set_quiv_callback_handler(self, handler):
        self.handler = handler

    def update_df(self, df=None, df_column_indices=None):
        self.calls.append(("update_df", df, list(df_column_indices)))

    def refresh_grid(self):
        self.calls.append(("refresh_grid",))

    def send(self, message, buffers=None):
        self.calls.append(("send", message))

    def named(self, name):
        return [call for call in self.calls if call[0] == name]

    @property
    def exports(self):
        return [call[1] for call in self.named("send") if call[1].get("type") == "quv_live_code_export"]


@pytest.fixture
def grids(monkeypatch):
    """Every grid the Radozava makes, newest last."""
    made = []

    def show_grid():
        made.append(RecordingGrid())
        return made[-1]

    monkeypatch.setitem(sys.modules, "quivera.grid", types.SimpleNamespace(show_grid=show_grid))
    return made


@pytest.fixture
def waits(monkeypatch):
    """The seconds of every time.sleep, which returns at once."""
    seconds = []
    monkeypatch.setattr(time, "sleep", seconds.append)
    return seconds


@pytest.fixture
def logs(monkeypatch):
    """Every usage-log entry, as the tuple of its texts."""
    entries = []

    def log_action(*args, **kwargs):
        entries.append(args + tuple(kwargs.values()))

    monkeypatch.setattr(quivera.helper, "log_action", log_action)
    return entries


@pytest.fixture
def options():
    saved = {key: config.get_option(key) for key in ("global.show_live_code_export", "plugins.hide_search_options",
                                                      "global.undo_levels")}
    yield config
    for key, value in saved.items():
        config.set_option(key, value)


@pytest.fixture
def sync_calls():
    saved = _runtime_flags.DEACTIVATE_ASYNC_CALLS
    _runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    yield
    _runtime_flags.DEACTIVATE_ASYNC_CALLS = saved


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})


@pytest.fixture
def ui(grids, waits, frame):
    """A fresh interface on `frame`: its Radozava, with focus calls counted."""
    box = show(frame, symbols={"df": frame})
    radozava = box.children[1].frame_keeper.radozava
    count_focus(radozava)
    return radozava


def count_focus(radozava):
    radozava.focus_calls = 0

    def focus():
        radozava.focus_calls += 1

    radozava.focus_point.focus = focus


class AddToA(Transformation):
    """A real dialog: adds `amount` to column a."""

    def __init__(self, amount=1, **kwargs):
        super().__init__(**kwargs)
        self.amount = amount

    def render(self):
        self.set_title("Add to a")
        self.set_content(self.rename_df_group)

    def get_code(self):
        return f"DF_NEW = DF_OLD.assign(a=DF_OLD['a'] + {self.amount})"

    def get_description(self):
        return f"Added {self.amount} to a"


def execute_step(radozava, amount=1, new_name=None):
    step = AddToA(amount=amount, frame_keeper=radozava.frame_keeper)
    radozava.display_transformation(step)
    if new_name is not None:
        step.new_df_name_input.value = new_name
    step.execute()
    return step


# ---------------------------------------------------------------- stand-in classes

class StandInView:
    """A dialog or view of another part of quivera: records how it was made and opened."""

    opened = []

    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs

    def render_in(self, outlet):
        StandInView.opened.append((type(self).__name__, "render_in", outlet, self))

    def add_to(self, outlet):
        StandInView.opened.append((type(self).__name__, "add_to", outlet, self))


def stand_in(class_name, **attributes):
    return type(class_name, (StandInView,), attributes)


PRESET_TITLES = {
    "ToIntegerTransformer": "To Integer",
    "ToUnsignedIntegerTransformer": "To Unsigned Integer",
    "ToFloatTransformer": "To Float",
    "ToTextOpsStep": "To String",
    "ToObjectTransformer": "To Object",
    "ToDatetimeTransformer": "To Datetime",
    "ToTimedeltaTransformer": "To Timedelta",
    "ToCategoryTransformer": "To Category",
    "ToBoolTransformer": "To Boolean",
}

DIALOG_NAMES = [
    "KeepFieldsStep", "RowFilterStep", "OrderingStep", "GroupbyWithMultiselect", "NamedAggregateStep", "MergeStep",
    "TypeCastStep", "TidyNamesStep", *PRESET_TITLES, "RenameMultipleColumnsTransformation", "SubstituteStep",
    "AssignValuesStep", "TextOpsStep", "ResampleStep", "DatePartsStep", "ReorderStep", "BucketStep", "Concat",
    "WidenStep", "UnpivotStep", "IndicatorColumnsStep", "CategoryCodesStep", "DropMissingStep",
    "DedupeStepTransformer", "ReplaceMissingValues", "ExpressionStep", "FreeCodeStep",
]

VIEW_MODULES = {
    "FrameChartView": "quivera.views.frame_chart_view",
    "PlotCreator": "quivera.views.plot_creator",
    "CrosstabView": "quivera.views.crosstab_view",
}


@pytest.fixture
def stand_ins(monkeypatch, plugins):
    """Every dialog and view of the search table, as stand-ins in the modules
    where the Radozava looks them up, and no plugins; returns the classes by name."""
    StandInView.opened = []
    plugins()
    classes = {}
    for name in DIALOG_NAMES:
        classes[name] = stand_in(name, modal_title=PRESET_TITLES.get(name, name))
        monkeypatch.setattr(quivera.transformations, name, classes[name], raising=False)
    monkeypatch.setitem(sys.modules, "quivera.views", types.ModuleType("quivera.views"))
    for name, module_name in VIEW_MODULES.items():
        classes[name] = stand_in(name)
        module = types.ModuleType(module_name)
        setattr(module, name, classes[name])
        monkeypatch.setitem(sys.modules, module_name, module)
    return classes


@pytest.fixture
def plugins(monkeypatch):
    """Installs plugin bases whose get_plugins() return the lists given."""

    def install(transformation_plugins=(), view_plugins=()):
        for base_name, found in (("TransformationPlugin", transformation_plugins), ("ViewPlugin", view_plugins)):
            base = type(base_name, (), {"get_plugins": staticmethod(lambda found=found: list(found))})
            monkeypatch.setattr(quivera.plugins, base_name, base, raising=False)

    return install
