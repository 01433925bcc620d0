"""The notebook display hook: the published bundle, the toggle row and the
interface built behind it."""
import sys
import threading
import types

import ipywidgets as widgets
import pandas as pd
import pytest

import quivera
import quivera._runtime_flags as runtime_flags
import quivera.config as config
import quivera.helper as helper
import quivera.setup.user_symbols as user_symbols
from quivera.setup import notebook_hook as hook

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"


class Interface(widgets.VBox):
    """Stands in for the tab section the interface module returns."""

    def __init__(self, df, symbols):
        super().__init__()
        self.df, self.symbols, self.shown = df, symbols, 0
        self.thread = threading.current_thread()

    def show_ui(self):
        self.shown += 1


class Record(list):
    """A list that also carries what a fixture set up beside it."""


@pytest.fixture
def published(monkeypatch):
    """Every raw publication of the hook, and its usage logs."""
    bundles, logs = Record(), []

    def display(bundle, raw=False):
        assert raw
        bundles.append(bundle)

    monkeypatch.setattr(hook, "display", display)
    monkeypatch.setattr(hook, "log_jupyter_action", lambda *args: logs.append(args))
    monkeypatch.setattr(hook, "log_action", lambda *args: logs.append(args))
    bundles.logs = logs
    return bundles


@pytest.fixture
def interfaces(monkeypatch):
    """The interface module, replaced by one that records what it builds."""
    built = Record()
    module = types.ModuleType("quivera.radozava")

    def create_ui_for_notebook_hook(df, symbols={}):
        built.append(Interface(df, symbols))
        return built[-1]

    module.create_ui_for_notebook_hook = create_ui_for_notebook_hook
    monkeypatch.setitem(sys.modules, "quivera.radozava", module)
    namespace = {}
    monkeypatch.setattr(user_symbols, "fallback_symbols", namespace)
    built.module, built.namespace = module, namespace
    return built


@pytest.fixture(autouse=True)
def restored_flags(monkeypatch):
    monkeypatch.setattr(config, "SHOW_QUIVERA_UI", False)
    monkeypatch.setattr(config, "SHOW_NEW_VERSION_NOTIFICATION", False)
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    own = pd.DataFrame.__dict__.get("_ipython_display_")
    yield
    if own is None:
        if "_ipython_display_" in pd.DataFrame.__dict__:
            del pd.DataFrame._ipython_display_
    else:
        pd.DataFrame._ipython_display_ = own


@pytest.fixture
def df():
    return pd.DataFrame({"<b>name</b>": ["<script>x</script>", "b"], "n": [1, 2]})


def widget_by_id(model_id):
    return widgets.widget._instances[model_id]


def header(row):
    (child,) = row.children
    return child


def test_display_publishes_text_html_and_the_widget_view_at_once(df, published, interfaces):
    quivera.enable()
    df._ipython_display_()

    (bundle,) = published
    assert list(bundle) == ["text/plain", "text/html", WIDGET_VIEW]
    assert bundle["text/plain"] == repr(df)
    assert bundle["text/html"] == df._repr_html_()
    assert "<script>" not in bundle["text/html"]
    app = widget_by_id(bundle[WIDGET_VIEW]["model_id"])
    assert bundle[WIDGET_VIEW] == {"model_id": app.model_id}
    toggle_row, df_outlet = app.children
    assert isinstance(toggle_row, hook.ToggleRow)
    static_html, ui_outlet = df_outlet.children
    assert static_html is toggle_row.static_html
    (static_output,) = static_html.outputs
    assert static_output["data"] == {"text/plain": bundle["text/plain"], "text/html": bundle["text/html"]}
    assert ui_outlet.children == (interfaces[0],)
    assert published.logs == [("other", "JupyterCell", "quivera display(df) - static")]


def test_disable_publishes_the_table_without_widgets(df, published, interfaces):
    quivera.enable()
    quivera.disable()
    df._ipython_display_("extra", include=None)
    quivera.disable()

    assert [list(bundle) for bundle in published] == [["text/plain", "text/html"]]
    assert published.logs == [("other", "JupyterCell", "pandas display(df)")]
    assert interfaces == []
    quivera.enable()
    df._ipython_display_()
    assert WIDGET_VIEW in published[-1]


def test_frames_of_subclasses_and_repeated_displays_get_their_own_interfaces(published, interfaces):
    class Frame(pd.DataFrame):
        pass

    frame = Frame({"a": [1]})
    quivera.enable()
    frame._ipython_display_()
    frame._ipython_display_()
    assert len(interfaces) == 2 and interfaces[0] is not interfaces[1]
    assert [bundle[WIDGET_VIEW] for bundle in published][0] != published[1][WIDGET_VIEW]


@pytest.mark.parametrize(
    "show_quivera_ui, log, first_header",
    [(False, "quivera display(df) - static", "Show quivera UI"), (True, "quivera display(df) - UI", "Show static HTML")],
)
def test_each_display_reads_the_flag(df, published, interfaces, show_quivera_ui, log, first_header):
    config.SHOW_QUIVERA_UI = show_quivera_ui
    hook.quivera_display_df(df)
    app = widget_by_id(published[0][WIDGET_VIEW]["model_id"])
    assert header(app.children[0]).description == first_header
    assert published.logs == [("other", "JupyterCell", log)]


# --- the toggle row -----------------------------------------------------------


def new_row(show_quivera_ui=False, **kwargs):
    static_html, df_outlet = widgets.Output(), widgets.VBox()
    row = hook.ToggleRow(pd.DataFrame({"a": [1]}), df_outlet, static_html, show_quivera_ui=show_quivera_ui, **kwargs)
    return row, df_outlet


def visible(row):
    static = "quivera-hidden" not in row.static_html._dom_classes
    ui = "quivera-hidden" not in row.quivera_ui_outlet._dom_classes
    assert static != ui
    return "static" if static else "ui"


def test_a_new_row_loads_under_the_static_table():
    row, df_outlet = new_row()
    assert header(row).value == "quivera is loading ..."
    assert df_outlet.children == (row.static_html, row.quivera_ui_outlet)
    assert row.quivera_ui_outlet.children[0].value == "quivera is loading ..."
    assert visible(row) == "static" and row.loading


def test_a_new_row_that_shows_the_interface_offers_the_static_table():
    placeholder = widgets.HTML("soon")
    row, _ = new_row(True, quivera_ui=placeholder)
    button = header(row)
    assert button.description == "Show static HTML"
    assert {"quivera-button-secondary-outline", "quivera-button-secondary"} <= set(button._dom_classes)
    assert visible(row) == "ui" and row.quivera_ui_outlet.children == (placeholder,) and row.loading


def test_register_ui_offers_the_interface_and_notifies_it():
    row, _ = new_row()
    interface = Interface(None, None)
    row.register_ui(interface)
    button = header(row)
    assert button.description == "Show quivera UI"
    assert {"quivera-show-ui-button", "quivera-button-primary"} <= set(button._dom_classes)
    assert row.quivera_ui_outlet.children == (interface,)
    assert interface.shown == 1 and visible(row) == "static"
    row.register_ui(widgets.HTML("no show_ui here"))  # nothing raised


def test_buttons_switch_the_view_and_remember_the_choice(published):
    row, _ = new_row()
    interface = Interface(None, None)
    row.register_ui(interface)

    header(row).click()
    assert visible(row) == "ui" and config.SHOW_QUIVERA_UI is True
    assert config.SHOW_NEW_VERSION_NOTIFICATION is False and interface.shown == 2

    header(row).click()
    assert visible(row) == "static" and config.SHOW_QUIVERA_UI is False
    assert header(row).description == "Show quivera UI"
    assert published.logs == [
        ("general", "JupyterCell", "click 'Show quivera UI' button"),
        ("general", "JupyterCell", "click 'Show static HTML' button"),
    ]


def test_static_html_chosen_while_loading_keeps_the_loading_text():
    row, _ = new_row(True)
    header(row).click()
    assert header(row).value == "quivera is loading ..." and config.SHOW_QUIVERA_UI is False
    row.register_ui(Interface(None, None))
    assert header(row).description == "Show quivera UI"


# --- building the interface -------------------------------------------------------


@pytest.fixture
def deferred(monkeypatch):
    """execute_async_after_10ms as the hook finds it, with its calls counted."""
    calls = []
    original = helper.execute_async_after_10ms

    def spy(target):
        calls.append(target)
        return original(target)

    monkeypatch.setattr(helper, "execute_async_after_10ms", spy)
    return calls


def test_with_async_calls_off_the_interface_is_registered_before_return(df, interfaces, deferred):
    interfaces.namespace["df"] = df
    row, _ = new_row()
    hook.lazy_load_quivera_ui(df, row)
    assert len(deferred) == 1
    (interface,) = interfaces
    assert interface.df is df and interface.symbols is interfaces.namespace
    assert interface.thread is threading.main_thread()
    assert row.quivera_ui is interface and not row.loading


def loaded(row):
    """The loading has ended and the header drawn after it is in place: the
    timer thread ends the loading first, then draws the row."""
    return not row.loading and getattr(header(row), "value", "") != "quivera is loading ..."


def wait_for(condition, timeout=60):
    done = threading.Event()
    for _ in range(int(timeout / 0.01)):
        if condition():
            return
        done.wait(0.01)
    raise AssertionError("condition not reached")


def test_with_async_calls_on_the_interface_is_built_on_a_timer_thread(df, interfaces, deferred):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = False
    gate = threading.Event()
    create = interfaces.module.create_ui_for_notebook_hook
    interfaces.module.create_ui_for_notebook_hook = lambda df, symbols: gate.wait(10) and create(df, symbols)

    row, _ = new_row()
    hook.lazy_load_quivera_ui(df, row)
    assert row.loading and len(deferred) == 1
    gate.set()
    wait_for(lambda: loaded(row))
    assert interfaces[0].thread is not threading.main_thread()
    assert header(row).description == "Show quivera UI"


@pytest.mark.parametrize("async_calls", [False, True])
def test_a_failed_build_replaces_the_loading_text_with_an_error(df, interfaces, async_calls):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = not async_calls

    def broken(df, symbols):
        raise ValueError("<img src=x> broke")

    interfaces.module.create_ui_for_notebook_hook = broken
    for show_quivera_ui in (False, True):
        row, _ = new_row(show_quivera_ui)
        hook.lazy_load_quivera_ui(df, row)
        wait_for(lambda: loaded(row))
        (error,) = row.quivera_ui_outlet.children
        shown = header(row) if not show_quivera_ui else error
        assert "quivera is loading" not in shown.value
        assert "quivera-notification-error" in shown.value
        assert "ValueError: &lt;img src=x&gt; broke" in shown.value and "<img" not in shown.value


def test_a_missing_interface_module_is_reported_in_the_row(df, interfaces):
    del interfaces.module.create_ui_for_notebook_hook
    row, _ = new_row()
    hook.lazy_load_quivera_ui(df, row)
    assert "AttributeError" in header(row).value and not row.loading


def test_many_displays_build_a_bounded_number_at_a_time(interfaces):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = False
    gate, lock = threading.Event(), threading.Lock()
    running = {"now": 0, "most": 0}
    create = interfaces.module.create_ui_for_notebook_hook

    def slow(df, symbols):
        with lock:
            running["now"] += 1
            running["most"] = max(running["most"], running["now"])
        gate.wait(10)
        with lock:
            running["now"] -= 1
        return create(df, symbols)

    interfaces.module.create_ui_for_notebook_hook = slow
    rows = [new_row()[0] for _ in range(8)]
    for number, row in enumerate(rows):
        hook.lazy_load_quivera_ui(pd.DataFrame({"n": [number]}), row)
    wait_for(lambda: running["now"] == hook.MAX_PARALLEL_BUILDS)
    assert hook._build_queue.running == hook.MAX_PARALLEL_BUILDS
    gate.set()
    wait_for(lambda: not any(row.loading for row in rows))
    assert running["most"] == hook.MAX_PARALLEL_BUILDS
    assert [row.quivera_ui.df["n"][0] for row in rows] == list(range(8))
    wait_for(lambda: hook._build_queue.running == 0)


def test_a_build_that_fails_after_the_interface_does_not_stop_later_ones(interfaces):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = False

    class Failing(Interface):
        def show_ui(self):
            raise RuntimeError("show_ui failed")

    create = interfaces.module.create_ui_for_notebook_hook
    interfaces.module.create_ui_for_notebook_hook = (
        lambda df, symbols: Failing(df, symbols) if df.empty else create(df, symbols)
    )
    rows = [new_row()[0] for _ in range(5)]
    for number, row in enumerate(rows):
        hook.lazy_load_quivera_ui(pd.DataFrame() if number < 2 else pd.DataFrame({"n": [number]}), row)
    wait_for(lambda: not any(row.loading for row in rows) and hook._build_queue.running == 0)
    assert [type(row.quivera_ui).__name__ for row in rows] == ["Failing"] * 2 + ["Interface"] * 3
