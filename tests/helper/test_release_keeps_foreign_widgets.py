"""A dialog that is dropped for good closes the widgets it made, and only
those: not the notebook's own widgets (a variable, another cell's output held
in `Out` and `_n`), not another cell's interface, not the interface the dialog
belongs to, although the dialog's form keeps the notebook's namespace (the
names offered for completion, the frames offered to join)."""
import time

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
from frame_keeper_doubles import run_step
from picker_driving import choose_in_browser
from view_doubles import widget_tree

import quivera._runtime_flags as flags
from quivera._class_layer import owner_of
from quivera.helper import Viewable
from quivera.helper.window_slots import _close_widget_trees, _replace_children
from quivera.radozava import show

UNDO_LEVELS = 1
SEARCH_VIEWS = ["Explore and visualize dataframe", "Plot dataframe", "Create pivot table"]


@pytest.fixture
def quick(monkeypatch, undo_levels):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    undo_levels(UNDO_LEVELS)


class Notebook:
    """A notebook with a frame, the user's slider, a notice another cell
    showed (held in `Out` and `_3`) and another cell's interface."""

    def __init__(self):
        self.df = pd.DataFrame(
            {"price": np.arange(6.0), "key": np.arange(6) % 3, "name": [f"item {i}" for i in range(6)]}
        )
        self.lookup = pd.DataFrame({"key": range(3), "label": ["a", "b", "c"]})
        self.slider = widgets.IntSlider(value=3)
        self.notice = widgets.HTML("saved")
        self.namespace = {"df": self.df, "lookup": self.lookup, "slider": self.slider}
        self.other_cell = show(self.lookup, symbols=self.namespace)
        self.namespace.update(Out={2: self.other_cell, 3: self.notice}, _2=self.other_cell, _3=self.notice)
        self.interface = show(self.df, symbols=self.namespace).children[1]
        self.radozava = self.interface.frame_keeper.radozava
        self.keeper = self.radozava.frame_keeper

    def open(self, label):
        """The dialog or view that the search box entry `label` opens."""
        choose_in_browser(self.radozava.search, label)
        if label in SEARCH_VIEWS:
            return self.interface.tab_windows[-1].tab_viewable
        return self.radozava.side_window_outlet._last_viewable

    def closed_widgets_not_made_by_dialogs(self):
        """The widgets of the notebook, of the other cell and of the interface itself that are closed."""
        radozava = self.radozava
        kept = [self.slider, self.notice, self.interface, radozava.search, radozava.side_window_outlet]
        kept += widget_tree(self.other_cell)
        return [widget for widget in kept if widget.comm is None]


ENTRIES = [option["label"] for option in Notebook().radozava.search.options]
DIALOGS = [label for label in ENTRIES if label not in SEARCH_VIEWS]


def close_with_the_cross(notebook, view):
    if view.outlet in notebook.interface.tab_windows:
        tab = view.outlet.tab
        tab._handle_message_from_js(tab, {"type": "on_close"}, None)
        assert view.outlet not in notebook.interface.tab_windows
        return
    window = notebook.radozava.side_window_outlet
    window._header_row.children[-1].click()
    assert not window.is_visible()


def replace_after_undo(notebook, dialog):
    """The dialog as an undone step, which a new step replaces for good."""
    notebook.keeper.redo_transformations.append(dialog)
    run_step(notebook.keeper, "df2 = DF_OLD.copy()")
    assert dialog not in notebook.keeper.redo_transformations


@pytest.mark.parametrize(
    "label, drop",
    [(label, close_with_the_cross) for label in ENTRIES] + [(label, replace_after_undo) for label in DIALOGS],
)
def test_a_dropped_dialog_leaves_the_notebooks_widgets_open(quick, label, drop):
    notebook = Notebook()
    view = notebook.open(label)
    made = [value for value in vars(view).values() if isinstance(value, widgets.Widget) and value is not view.outlet]
    drop(notebook, view)
    assert notebook.closed_widgets_not_made_by_dialogs() == []
    if label in DIALOGS:  # it still lets go of what it made
        assert all(widget.comm is None for widget in made)


def execute_free_code(notebook):
    dialog = notebook.open("Add Python Code")
    dialog.input_.value = "df = df.assign(twice=df['price'] * 2)"
    dialog.execute()


def execute_formula(notebook):
    dialog = notebook.open("New column formula")
    dialog.new_column_input.value = "twice"
    dialog.formula_input.value = "price * 2"
    dialog.execute()


def execute_join(notebook):
    dialog = notebook.open("Join / Merge dataframes")
    choose_in_browser(dialog.table_selector.right_df_dropdown, "lookup")
    key_pair = dialog.key_selector.get_selectors()[0]
    choose_in_browser(key_pair.dropdowns["left"], "key")
    choose_in_browser(key_pair.dropdowns["right"], "key")
    dialog.execute()


def edit_and_execute_again(notebook, dialog):
    notebook.radozava.history_line.edit_icon_button.click()
    assert notebook.radozava.side_window_outlet.does_display(dialog)
    dialog.execute()


@pytest.mark.parametrize("edit", [None, edit_and_execute_again])
@pytest.mark.parametrize("execute", [execute_free_code, execute_formula, execute_join])
def test_an_executed_dialog_beyond_the_undo_depth_leaves_the_notebooks_widgets_open(quick, execute, edit):
    notebook = Notebook()
    run_step(notebook.keeper, "df2 = DF_OLD.copy()")
    execute(notebook)
    dialog = notebook.keeper.transformations[-1]
    if edit:
        edit(notebook, dialog)
    assert dialog.result is not None and len(notebook.keeper.transformations) == 2
    for _ in range(UNDO_LEVELS + 1):
        run_step(notebook.keeper, "df2 = DF_OLD.copy()")
    # Its form is gone: it can never be edited again.
    assert [name for name, value in vars(dialog).items() if isinstance(value, widgets.Widget)] == ["outlet"]
    assert notebook.closed_widgets_not_made_by_dialogs() == []


class Form(Viewable):
    """A view whose form shows a widget its caller passed and one of the notebook's."""

    def __init__(self, given, **kwargs):
        super().__init__(**kwargs)
        self.made = widgets.VBox([widgets.Label("made"), NOTEBOOK["notice"]])
        self.box = widgets.VBox([given, self.made])


NOTEBOOK = {}


@pytest.mark.parametrize(
    "release",
    [lambda box: _replace_children(box, [widgets.HTML("new")]), lambda box: _close_widget_trees(box)],
    ids=["replaced form part", "closed widget tree"],
)
def test_a_released_form_part_leaves_the_notebooks_widgets_open(monkeypatch, release):
    slider, notice = widgets.IntSlider(), widgets.HTML("saved")
    monkeypatch.setitem(NOTEBOOK, "notice", notice)
    form = Form(slider)
    release(form.box)
    assert slider.comm is not None and notice.comm is not None
    assert form.made.comm is None and form.made.children[0].comm is None


def test_a_dialog_displayed_by_itself_leaves_the_interface_built_around_it_open(quick, monkeypatch):
    import IPython.display

    from quivera.transformations import TypeCastStep

    shown = []
    monkeypatch.setattr(IPython.display, "display", shown.append)
    df = pd.DataFrame({"price": [1.0, 2.0]})
    dialog = TypeCastStep(df=df, column="price")
    dialog._ipython_display_()
    interface = shown[0]
    made = [value for value in vars(dialog).values() if isinstance(value, widgets.Widget) and value is not dialog.outlet]
    interface.frame_keeper.radozava.side_window_outlet._header_row.children[-1].click()
    closed = [widget for widget in widget_tree(interface) if widget.comm is None]
    assert [widget for widget in closed if owner_of(widget) is not dialog] == []
    assert interface.header.comm is not None and all(widget.comm is None for widget in made)
