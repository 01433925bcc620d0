"""Which view made a widget: the view whose code built it, when it built it
(in its constructor, a render, a callback long after, a closure, a thread
it started, also running a plain function), also when the view is a
plugin's Python subclass; nobody's for a widget the notebook or a module
builds, even while a view's code imports that module, for what a user's
callback on the view's own widget builds, and for the history its frame
keeper draws. A thread a view started keeps no view alive, and what it
builds after the view was released closes, the view gone or not. The
methods quivera stands in front of keep their signatures."""
import concurrent.futures
import gc
import importlib
import inspect
import sys
import threading
import weakref

import ipywidgets as widgets
import pandas as pd
import pytest
import traitlets
from picker_driving import choose_in_browser

from quivera._class_layer import owner_of
from quivera.helper import Viewable
from quivera.radozava import show


def fill(box):
    box.children = [widgets.HTML("by a plain function on a thread")]


class Inner(Viewable):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.own = widgets.HTML("inner")


class Outer(Viewable):
    def __init__(self, **kwargs):
        self.before_base = widgets.HTML("before the base's constructor")
        super().__init__(**kwargs)
        self.inner = Inner()
        self.after_inner = widgets.HTML("after another view was built")
        self.lazy = widgets.VBox()
        self.button = widgets.Button(description="More")
        self.button.on_click(lambda button: setattr(self.lazy, "children", [widgets.HTML("in a closure")]))

    def build_on_a_thread(self):
        worker = threading.Thread(target=self._build)
        worker.start()
        worker.join()

    def _build(self):
        self.threaded = widgets.HTML("on a thread")

    def run_a_function_on_a_thread(self):
        self.filled_by_a_function = widgets.VBox()
        worker = threading.Thread(target=fill, args=(self.filled_by_a_function,))
        worker.start()
        worker.join()

    def import_a_module(self, name):
        return importlib.import_module(name)


def test_each_widget_belongs_to_the_view_whose_code_built_it(tmp_path, monkeypatch):
    (tmp_path / "module_with_a_widget.py").write_text("import ipywidgets\nSHARED = ipywidgets.IntSlider()\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "module_with_a_widget", raising=False)
    notebook_widget = widgets.IntSlider()
    outer = Outer()
    outer.button.click()
    outer.build_on_a_thread()
    outer.run_a_function_on_a_thread()
    users = []
    outer.button.on_click(lambda button: users.append(widgets.HTML("the user's")))
    outer.button.click()
    shared = outer.import_a_module("module_with_a_widget").SHARED
    with_keeper = Inner(df=pd.DataFrame({"a": [1]}))

    makers = {
        "notebook": owner_of(notebook_widget),
        "module loaded by a view": owner_of(shared),
        "before the base": owner_of(outer.before_base),
        "after another view": owner_of(outer.after_inner),
        "the other view's": owner_of(outer.inner.own),
        "closure callback": owner_of(outer.lazy.children[0]),
        "thread": owner_of(outer.threaded),
        "plain function on a thread": owner_of(outer.filled_by_a_function.children[0]),
        "user's callback on the view's button": owner_of(users[0]),
        "layout": owner_of(outer.button.layout),
        "the keeper a view built for itself": owner_of(with_keeper.frame_keeper.render_steps()),
    }
    assert makers == {
        "notebook": None,
        "module loaded by a view": None,
        "before the base": outer,
        "after another view": outer,
        "the other view's": outer.inner,
        "closure callback": outer,
        "thread": outer,
        "plain function on a thread": outer,
        "user's callback on the view's button": None,
        "layout": outer,
        "the keeper a view built for itself": None,  # it serves the interface, not the view alone
    }


@pytest.fixture
def filter_dialog(monkeypatch):
    df = pd.DataFrame({"price": [1.0, 2.0], "name": ["a", "b"]})
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    choose_in_browser(radozava.search, "Filter")
    return radozava, radozava.side_window_outlet._last_viewable


def test_a_form_part_a_callback_builds_is_the_dialogs_and_the_interface_is_nobodys(filter_dialog):
    radozava, dialog = filter_dialog
    row = dialog.condition_section.get_selectors()[0]
    choose_in_browser(row.column_dropdown, "name")
    condition = row.condition
    assert owner_of(condition) is dialog and owner_of(row) is dialog
    assert owner_of(radozava.side_window_outlet) is radozava
    assert owner_of(radozava.parent_tabs) is None


@pytest.mark.parametrize(
    "method, original, parameters",
    [
        (widgets.Widget.observe, traitlets.HasTraits.observe, ["self", "handler", "names", "type"]),
        (widgets.CallbackDispatcher.register_callback, None, ["self", "callback", "remove"]),
        (threading.Thread.start, None, ["self"]),
        (concurrent.futures.ThreadPoolExecutor.submit, None, ["self", "fn", "args", "kwargs"]),
    ],
    ids=["observe", "register_callback", "Thread.start", "submit"],
)
def test_the_methods_quivera_stands_in_front_of_keep_their_signature(method, original, parameters):
    wrapped = method.__wrapped__
    assert inspect.isfunction(wrapped) and wrapped.__qualname__ == method.__qualname__
    assert original is None or wrapped is original
    assert list(inspect.signature(method).parameters) == parameters
    assert inspect.signature(method) == inspect.signature(wrapped)
    assert method.__doc__ == wrapped.__doc__
    bound = {
        "observe": lambda: widgets.IntSlider().observe,
        "register_callback": lambda: widgets.CallbackDispatcher().register_callback,
        "start": lambda: threading.Thread(target=int).start,
        "submit": lambda: concurrent.futures.ThreadPoolExecutor().submit,
    }[method.__name__]()
    assert list(inspect.signature(bound).parameters) == parameters[1:]


def build_when(go, box, done):
    go.wait(10)
    box.children = [widgets.HTML("built after the view was released")]
    done.set()


class Poller(Viewable):
    def start_polling(self, go, done):
        self.box = widgets.VBox()
        self.worker = threading.Thread(target=build_when, args=(go, self.box, done))
        self.worker.start()
        return self.box, self.worker


def test_a_thread_a_view_started_holds_no_view_and_what_it_builds_late_closes():
    go, done = threading.Event(), threading.Event()
    view = Poller()
    box, worker = view.start_polling(go, done)
    view._release()
    gone = weakref.ref(view)
    del view
    gc.collect()
    assert gone() is None and worker.is_alive()
    go.set()
    worker.join()
    assert done.is_set() and box.comm is None
    assert box.children[0].comm is None


class HeldOpen(widgets.HTML):
    """Stops between its construction being recorded and its comm opening."""

    def __init__(self, constructed, go, **kwargs):
        self._constructed, self._go = constructed, go
        super().__init__(**kwargs)

    def open(self):
        if self.comm is None:
            self._constructed.set()
            self._go.wait(10)
        super().open()


class SlowBuilder(Viewable):
    def start_building(self, constructed, go):
        self.built = []
        self.worker = threading.Thread(target=lambda: self.built.append(HeldOpen(constructed, go, value="late")))
        self.worker.start()
        return self.built, self.worker


def test_a_widget_a_thread_opens_while_its_view_is_released_closes():
    constructed, go = threading.Event(), threading.Event()
    view = SlowBuilder()
    built, worker = view.start_building(constructed, go)
    assert constructed.wait(10)
    view._release()  # the widget is recorded as the view's but has no comm yet
    go.set()
    worker.join()
    assert built[0].comm is None


class Warmer(Viewable):
    def warm(self, pool):
        return pool.submit(widgets.HTML, "the view's task").result()


def test_a_pool_task_runs_in_the_scope_it_was_submitted_in():
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        view = Warmer()
        views_widget = view.warm(pool)  # starts the pool's only worker
        users_widget = pool.submit(widgets.HTML, "the user's task").result()
        assert owner_of(views_widget) is view and owner_of(users_widget) is None
        gone = weakref.ref(view)
        del view
        gc.collect()
        assert gone() is None  # nor does the worker hold the view
