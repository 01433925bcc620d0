"""A plugin's dialog closes with it everything its code made: the widgets of
a view it built as a part of its form, those a plain function built on a
thread the dialog started (also after the dialog closed), those a handler of
its own widget class builds, and all of it while other libraries hold the
widget module's construction hook, whose hooks keep being called until the
library takes its own out. Widgets the plugin keeps across dialogs (cached
lazily at module level, made inside `shared`) stay open, and a reopened
dialog shows them again; one cached without `shared` is refused in the error
modal in a sentence that names it. An observer the dialog put on a user's
widget goes with the dialog, one equal to the user's own stays (put on before
or after the dialog's) and runs as the user's, and a thread pool the dialog
started serves the user's tasks as the user's."""
import collections
import concurrent.futures
import importlib
import sys
import threading
import time

import ipywidgets as widgets
import pandas as pd
import pytest
import traitlets
from ipywidgets.widgets import widget as widget_registry
from picker_driving import choose_in_browser
from view_doubles import widget_tree

import quivera._runtime_flags as flags
from quivera._class_layer import owner_of
from quivera.helper import QuiveraError
from quivera.radozava import show

MODULE = "plugin_with_parts"

PACKAGE_SOURCE = '''
import concurrent.futures
import functools
import threading

import ipywidgets as widgets
import traitlets
from quivera.plugins import TransformationPlugin, ViewPlugin, shared
from quivera.transformations import RowFilterStep

GO = threading.Event()
POOL = concurrent.futures.ThreadPoolExecutor(max_workers=1)
WATCHED = []  # the user's widgets a dialog follows
NOTED = []
LABELS = []  # what the handler builds


def note(change_or_button):
    """A handler the plugin offers to its users and uses itself."""
    NOTED.append(getattr(change_or_button, "new", change_or_button))
    LABELS.append(widgets.Label("noted"))


@functools.cache
@shared
def mode_picker():
    return widgets.Dropdown(options=["fast", "exact"], description="Mode")


@functools.lru_cache(maxsize=None)
@shared
def unit_picker():
    return widgets.Dropdown(options=["m", "km"], description="Unit")


_PICKERS = {}


def scale_picker():
    if "scale" not in _PICKERS:
        with shared():
            _PICKERS["scale"] = widgets.FloatSlider(description="Scale")
    return _PICKERS["scale"]


def fill_preview(box, rows):
    GO.wait(10)
    box.children = [widgets.HBox([widgets.Label(str(row)), widgets.IntText(row)]) for row in rows]


class Copy(TransformationPlugin):
    def get_code(self):
        return "DF_NEW = DF_OLD.copy()"

    def get_description(self):
        return "Copy"


class CachedSettings(Copy):
    name = "Cached settings"

    def render(self):
        self.set_title(self.name)
        self.set_content(mode_picker(), unit_picker(), scale_picker(), widgets.HTML("made by the dialog"))


class FilterInside(Copy):
    name = "Filter inside"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.inner = RowFilterStep(frame_keeper=self.frame_keeper)

    def render(self):
        self.set_title(self.name)
        self.set_content(self.inner.condition_section, self.rename_df_group)


_UNSHARED = {}


def unshared_picker():
    if "unit" not in _UNSHARED:
        _UNSHARED["unit"] = widgets.Dropdown(options=["m", "km"], description="Unit")
    return _UNSHARED["unit"]


class UnsharedCache(Copy):
    name = "Unshared cache"

    def render(self):
        self.set_title(self.name)
        self.set_content(unshared_picker())


class UnsharedTab(ViewPlugin):
    name = "Unshared tab"
    description = "shows the unit picker as the whole tab"

    def render(self):
        self.outlet.set_content(unshared_picker())


class Picker(widgets.VBox):
    """A widget class of the plugin that draws its choice itself."""

    choice = traitlets.Unicode("").tag(sync=True)

    @traitlets.observe("choice")
    def _draw(self, change):
        self.children = [widgets.Label(change.new), widgets.Button(description="Undo")]


class Following(Copy):
    name = "Following"

    def render(self):
        self.picker = Picker()
        self.echo = widgets.VBox()
        for watched in WATCHED:
            watched.observe(self._echo, names="value")
        POOL.submit(self._warm).result()
        self.set_title(self.name)
        self.set_content(self.picker, self.echo, self.warmed)

    def _warm(self):
        self.warmed = widgets.HTML("built by the dialog's task")

    def _echo(self, change):
        self.echo.children = [widgets.Label(str(change.new))]


class NotingToo(Copy):
    name = "Noting too"

    def render(self):
        for watched in WATCHED:
            watched.observe(note, names=["value", "description"])
            if isinstance(watched, widgets.Button):
                watched.on_click(note)
        self.set_title(self.name)
        self.set_content(widgets.HTML("notes what the user's widgets do"))


class PreviewOnAThread(Copy):
    name = "Preview on a thread"

    def render(self):
        self.preview = widgets.VBox()
        self.worker = threading.Thread(target=fill_preview, args=(self.preview, range(4)))
        self.worker.start()
        self.set_title(self.name)
        self.set_content(self.preview)
'''


@pytest.fixture
def plugin(tmp_path, monkeypatch):
    """The plugin's package, imported by the notebook; afterwards it is gone
    again with its widgets, so that later tests see no plugin."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    (tmp_path / f"{MODULE}.py").write_text(PACKAGE_SOURCE)
    monkeypatch.syspath_prepend(str(tmp_path))
    before = set(widget_registry._instances)
    yield importlib.import_module(MODULE)
    module = sys.modules.pop(MODULE)
    module.GO.set()
    module.POOL.shutdown()
    for model_id in set(widget_registry._instances) - before:
        widget_registry._instances[model_id].close()


@pytest.fixture
def interface(plugin):
    df = pd.DataFrame({"price": [1.0, 2.0, 3.0], "name": ["a", "b", "c"]})
    return show(df, symbols={"df": df}).children[1].frame_keeper.radozava


def open_dialog(radozava, label):
    before = set(widget_registry._instances)
    choose_in_browser(radozava.search, label)
    return radozava.side_window_outlet._last_viewable, before


def close_with_the_cross(radozava):
    radozava.side_window_outlet._header_row.children[-1].click()


def from_browser(widget, state):
    """A change the user makes in the widget's browser view."""
    widget._handle_msg({"content": {"data": {"method": "update", "state": state, "buffer_paths": []}}, "buffers": []})


def left_open(radozava, before):
    """The widgets made since `before` that are still open, but the header the
    hidden side window keeps until it is drawn again (the window's own)."""
    header = set()
    for widget in widget_tree(radozava.side_window_outlet._header_row):
        header |= {widget, widget.layout, getattr(widget, "style", None)}
    return [widget for model_id, widget in list(widget_registry._instances.items())
            if model_id not in before and widget not in header]


def test_widgets_a_plugin_caches_across_dialogs_stay_open_and_show_again(plugin, interface):
    shared = [plugin.mode_picker(), plugin.unit_picker(), plugin.scale_picker()]
    for _ in range(2):
        dialog, _ = open_dialog(interface, "Cached settings")
        note = dialog._content_boxes[-1].children[3]
        assert all(widget in widget_tree(dialog.outlet) for widget in shared)
        close_with_the_cross(interface)
        assert note.comm is None
        assert [widget for widget in shared if widget.comm is None] == []
    assert [plugin.mode_picker(), plugin.unit_picker(), plugin.scale_picker()] == shared


def test_a_cached_widget_first_made_inside_the_dialog_is_still_shared(plugin, interface):
    plugin.mode_picker.cache_clear()
    plugin._PICKERS.clear()
    dialog, _ = open_dialog(interface, "Cached settings")
    made_in_dialog = [plugin.mode_picker(), plugin.scale_picker()]
    close_with_the_cross(interface)
    assert [widget for widget in made_in_dialog if widget.comm is None] == []
    reopened, _ = open_dialog(interface, "Cached settings")
    assert [widget for widget in widget_tree(reopened.outlet) if widget.comm is None] == []


def test_a_view_built_as_a_part_of_the_dialog_closes_with_it(plugin, interface):
    dialog, before = open_dialog(interface, "Filter inside")
    row = dialog.inner.condition_section.get_selectors()[0]
    choose_in_browser(row.column_dropdown, "name")
    inner_widgets = widget_tree(dialog.inner.condition_section)
    close_with_the_cross(interface)
    assert [widget for widget in inner_widgets if widget.comm is not None] == []
    assert left_open(interface, before) == []


@pytest.mark.parametrize("thread_ends", ["before the dialog closes", "after the dialog closed"])
def test_what_a_thread_of_the_dialog_builds_closes_with_it(plugin, interface, thread_ends):
    dialog, before = open_dialog(interface, "Preview on a thread")
    if thread_ends == "before the dialog closes":
        plugin.GO.set()
        dialog.worker.join()
        assert len(dialog.preview.children) == 4
    close_with_the_cross(interface)
    plugin.GO.set()
    dialog.worker.join()
    assert left_open(interface, before) == []


class AnotherLibrary:
    """A library that takes the widget module's construction hook for itself
    after quivera loaded, without calling the one it found."""

    def __init__(self):
        self.seen = []
        self.listening = True

    def hook(self, widget):
        if self.listening:
            self.seen.append(widget)


@pytest.fixture
def another_library():
    library = AnotherLibrary()
    saved = widgets.Widget._widget_construction_callback
    widgets.Widget.on_widget_constructed(library.hook)
    yield library
    widgets.Widget._widget_construction_callback = saved
    library.listening = False
    library.seen.clear()


def test_a_dialog_closes_what_it_made_while_another_library_holds_the_hook(interface, another_library):
    dialog, before = open_dialog(interface, "Filter")
    made = {id(widget) for model_id, widget in widget_registry._instances.items() if model_id not in before}
    assert made and made <= {id(widget) for widget in another_library.seen}  # its hook still runs
    close_with_the_cross(interface)
    assert left_open(interface, before) == []


def close_the_last_tab(radozava):
    tab_window = radozava.parent_tabs.tab_windows[-1]
    tab_window.tab._handle_message_from_js(tab_window.tab, {"type": "on_close"}, None)


@pytest.mark.parametrize(
    "label, window",
    [
        ("Unshared cache", lambda radozava: radozava.side_window_outlet),
        ("Unshared tab", lambda radozava: radozava.parent_tabs.tab_windows[-1]),
    ],
    ids=["dialog", "tab"],
)
def test_a_widget_cached_without_shared_is_refused_in_the_error_modal_in_a_sentence_that_names_shared(
    plugin, interface, label, window
):
    choose_in_browser(interface.search, label)
    (close_the_last_tab if label.endswith("tab") else close_with_the_cross)(interface)
    choose_in_browser(interface.search, label)  # nothing reaches the widgets' log of failed callbacks
    error_modal = window(interface).__error_modal__
    assert error_modal.is_visible() and error_modal in window_of(error_modal).children
    sentence = error_modal.children[1].value
    assert "The Dropdown 'Unit' was closed with the dialog or view that made it" in sentence
    assert "quivera.plugins.shared" in sentence


def window_of(error_modal):
    """What shows the error modal: the side window, or a tab's body."""
    return next(widget for widget in widget_registry._instances.values()
                if error_modal in getattr(widget, "children", ()) and widget is not error_modal)


def test_what_the_dialogs_handlers_build_closes_with_it_and_its_observer_on_a_users_widget_goes(plugin, interface):
    users_slider = widgets.IntSlider()
    users_own_changes = []
    users_slider.observe(users_own_changes.append, names="value")
    plugin.WATCHED.append(users_slider)
    open_widgets = []
    for cycle in range(3):
        dialog, before = open_dialog(interface, "Following")
        from_browser(users_slider, {"value": cycle + 1})
        from_browser(dialog.picker, {"choice": f"choice {cycle}"})
        echo = dialog.echo
        drawn = dialog.picker.children + echo.children
        assert [owner_of(widget) for widget in drawn] == [dialog] * 3
        close_with_the_cross(interface)
        assert left_open(interface, before) == []
        from_browser(users_slider, {"value": 50 + cycle})  # the closed dialog follows it no more
        assert echo.children[0].value == str(cycle + 1)
        open_widgets.append(len(widget_registry._instances))
    assert len(set(open_widgets)) == 1
    assert [change.new for change in users_own_changes] == [1, 50, 2, 51, 3, 52]


def test_a_pool_the_dialog_started_runs_the_users_tasks_as_the_users(plugin, interface):
    dialog, _ = open_dialog(interface, "Following")  # its render starts the pool's worker
    warmed = dialog.warmed
    users_slider = plugin.POOL.submit(widgets.IntSlider, value=3).result()
    close_with_the_cross(interface)
    assert warmed.comm is None  # the dialog's own task built it
    assert widget_registry._instances.get(users_slider.model_id) is users_slider
    assert owner_of(users_slider) is None


@pytest.fixture
def libraries():
    """One library whose hook quivera finds in its place, and one that takes
    the hook after quivera put its own back."""
    saved = widgets.Widget._widget_construction_callback
    found, later = AnotherLibrary(), AnotherLibrary()
    widgets.Widget._widget_construction_callback = found.hook
    yield found, later
    widgets.Widget._widget_construction_callback = saved
    for library in (found, later):
        library.listening = False
        library.seen.clear()


@pytest.mark.parametrize("later_calls_the_hook_it_found", [False, True])
def test_the_construction_hooks_in_the_widget_modules_place_are_called_once_for_every_widget(
    interface, libraries, later_calls_the_hook_it_found
):
    found, later = libraries
    open_dialog(interface, "Filter")
    in_place = widgets.Widget._widget_construction_callback
    assert in_place == found.hook  # quivera leaves the place to the libraries
    if later_calls_the_hook_it_found:
        widgets.Widget.on_widget_constructed(lambda widget: (later.hook(widget), in_place(widget)))
    else:
        widgets.Widget.on_widget_constructed(later.hook)
    dialog, before = open_dialog(interface, "Sort")
    in_a_cell = widgets.IntSlider()
    made = [id(widget) for model_id, widget in widget_registry._instances.items() if model_id not in before]
    assert id(in_a_cell) in made and len(made) > 10
    for library, times in [(later, 1), (found, 1 if later_calls_the_hook_it_found else 0)]:
        seen = collections.Counter(map(id, library.seen))
        assert {made_id: seen[made_id] for made_id in made} == {made_id: times for made_id in made}
    close_with_the_cross(interface)
    users = [in_a_cell, in_a_cell.layout, in_a_cell.style]
    assert [widget for widget in left_open(interface, before) if widget not in users] == []


def test_a_users_observer_and_callback_equal_to_the_dialogs_stay_after_its_release(plugin, interface):
    slider, button = widgets.IntSlider(), widgets.Button()
    slider.observe(plugin.note, names="value")
    button.on_click(plugin.note)
    plugin.WATCHED.extend([slider, button])
    open_dialog(interface, "Noting too")
    close_with_the_cross(interface)
    plugin.NOTED.clear()
    from_browser(slider, {"value": 7})
    from_browser(slider, {"description": "only the dialog noted this"})
    button.click()
    assert plugin.NOTED == [7, button]


@pytest.mark.parametrize(
    "make, put_on, take_off, use, noted",
    [
        (
            widgets.IntSlider,
            lambda slider, handler: slider.observe(handler, names="value"),
            lambda slider, handler: slider.unobserve(handler, names="value"),
            lambda slider: from_browser(slider, {"value": 7}),
            lambda slider: 7,
        ),
        (
            widgets.Button,
            lambda button, handler: button.on_click(handler),
            lambda button, handler: button.on_click(handler, remove=True),
            lambda button: button.click(),
            lambda button: button,
        ),
    ],
    ids=["observer", "click callback"],
)
def test_a_users_handler_equal_to_one_the_dialog_put_first_stays_after_its_release_as_the_users(
    plugin, interface, make, put_on, take_off, use, noted
):
    watched = make()
    plugin.WATCHED.append(watched)
    open_dialog(interface, "Noting too")
    put_on(watched, plugin.note)  # in a cell while the dialog is open
    close_with_the_cross(interface)
    plugin.NOTED.clear()
    plugin.LABELS.clear()
    use(watched)
    assert plugin.NOTED == [noted(watched)]
    assert [label.comm is not None for label in plugin.LABELS] == [True]  # built as the user's
    take_off(watched, plugin.note)
    use(watched)
    assert plugin.NOTED == [noted(watched)]


def test_a_construction_hook_its_library_took_out_is_called_no_more(interface, another_library):
    open_dialog(interface, "Filter")
    close_with_the_cross(interface)
    assert another_library.seen
    widgets.Widget.on_widget_constructed(None)  # the library takes its hook out
    seen = len(another_library.seen)
    open_dialog(interface, "Filter")
    close_with_the_cross(interface)
    widgets.IntSlider()
    assert len(another_library.seen) == seen
