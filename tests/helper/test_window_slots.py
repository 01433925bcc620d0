import ipywidgets as widgets
import pytest

import quivera.helper.utils as utils
from quivera.helper import (
    ErrorModal,
    FullParentModal,
    QuiveraError,
    SideWindow,
    Window,
    WindowToBeOverriden,
    WindowWithLoaderAndErrorModal,
    show_loader_and_maybe_error_modal,
)
from quivera.widgets import BackButton, CloseButton

from view_doubles import wait_until


@pytest.fixture
def logged(monkeypatch):
    entries = []
    monkeypatch.setattr(utils, "log_view", lambda category, view, action: entries.append((category, view, action)))
    monkeypatch.setattr(utils, "log_error", lambda category, view, action, error=None: entries.append((action, error)))
    return entries


def header_parts(window):
    left, title, close = window.children[0].children
    return left, title, close


def test_new_window_is_empty_hidden_and_displays_nothing():
    for window in (Window(), WindowToBeOverriden()):
        assert window.children == () and window._dom_classes == ("quivera-window",)
        assert window.is_visible() is False and window.does_display(object()) is False


def test_view_stack_header_back_and_close(logged):
    hidden = []
    window = Window(on_hide=lambda: hidden.append(True))
    first, second = object(), object()
    first_content, second_content = widgets.VBox(), widgets.VBox()
    window.show_view(first)
    window.set_title("First")
    window.set_content(first_content)
    window.show()
    left, title, _ = header_parts(window)
    assert not isinstance(left, BackButton) and title.value == "<h4>First</h4>"

    window.push_view(second)
    window.set_title("Second")
    window.set_content(second_content)
    left, title, _ = header_parts(window)
    assert isinstance(left, BackButton) and window.children[1] is second_content
    assert window.does_display(second) and not window.does_display(first)

    left.click()
    assert logged[-1] == ("views", second, "click back button")
    assert window.children[1] is first_content and header_parts(window)[1].value == "<h4>First</h4>"
    assert window._last_viewable is first and window.does_display(first)

    header_parts(window)[2].click()
    assert logged[-1] == ("views", first, "click close button")
    assert hidden == [True] and window.is_visible() is False and window._view_stack == []
    assert "quivera-active-window" not in window._dom_classes
    assert window.children[1] is first_content  # the last drawing stays


def test_title_is_escaped_and_constructor_title_is_the_fallback_heading():
    window = Window(title="Fallback")
    window.set_content(widgets.VBox())
    assert header_parts(window)[1].value == "<h4>Fallback</h4>"
    window.set_title("<img src=x onerror=alert(1)>")
    assert header_parts(window)[1].value == "<h4>&lt;img src=x onerror=alert(1)&gt;</h4>"


def test_redraw_closes_the_previous_header_widgets():
    window = Window()
    window.set_content(widgets.VBox())
    old_header = window.children[0]
    old_parts = list(old_header.children)
    window.set_title("again")
    assert old_header.comm is None and all(part.comm is None for part in old_parts)
    assert window.children[0].comm is not None


def test_without_header_and_modals_join_at_the_next_redraw():
    window = Window(show_header=False, css_classes=["quivera-window-without-border"])
    content, modal = widgets.VBox(), widgets.VBox()
    window.set_content(content)
    window.register_modal(modal)
    assert window.children == (content,)
    window.set_title("t")
    assert window.children == (content, modal)
    assert window._dom_classes == ("quivera-window-without-border",)


def test_window_with_modals_places_them_after_the_content():
    window = WindowWithLoaderAndErrorModal()
    loader, error_modal = window.__loader_modal__, window.__error_modal__
    assert window._registered_modals == [loader, error_modal] and window.children == ()
    content = widgets.VBox()
    window.set_content(content)
    assert window.children[1:] == (content, loader, error_modal)
    assert loader.children[0].value == "Loading ..."
    assert set(error_modal._dom_classes) >= {"quivera-window", "quivera-full-modal"}

    window.show_loader()
    window.show_loader()
    assert loader._dom_classes == ("quivera-loader-modal", "quivera-active-modal", "quivera-active-window")
    window.hide_loader()
    assert loader._dom_classes == ("quivera-loader-modal",)


def test_error_modal_shows_its_title_and_closing_it_restores_the_window(no_pause, logged):
    window = WindowWithLoaderAndErrorModal()
    body = widgets.HTML("broken")
    window.show_loader()
    window.show_error_modal(body)
    error_modal = window.__error_modal__
    assert "quivera-min-height-for-error-modal" in window._dom_classes
    assert error_modal.is_visible() and error_modal.children[1] is body
    assert "There is a tiny error" in error_modal.children[0].children[1].value
    assert "quivera-active-modal" not in window.__loader_modal__._dom_classes

    error_modal.children[0].children[2].click()
    assert logged[-1] == ("views", None, "click close button")
    assert not error_modal.is_visible() and "quivera-active-modal" not in error_modal._dom_classes
    assert "quivera-min-height-for-error-modal" not in window._dom_classes


@pytest.mark.parametrize(
    "cls, own_class, active_class",
    [(FullParentModal, "quivera-full-modal", "quivera-active-modal"),
     (SideWindow, "quivera-side-window", "quivera-active-side-window")],
)
def test_full_parent_modal_and_side_window_classes(cls, own_class, active_class):
    seen = []
    window = cls(on_hide=lambda: seen.append(window._dom_classes), css_classes=["mine"])
    window.show()
    assert set(window._dom_classes) == {"mine", own_class, active_class, "quivera-active-window"}
    window.hide()
    assert window._dom_classes == ("mine", own_class) and seen == [("mine", own_class)]


class View:
    """A view as the decorator sees it: an outlet, an exception hook, maybe code."""

    message = None

    def __init__(self, outlet):
        self.outlet = outlet
        self.bodies = []
        outlet.show_error_modal = self._record(outlet.show_error_modal)

    def _record(self, show):
        def recorded(body):
            show(body)
            self.bodies.append(body)
        return recorded

    def get_exception_message(self, exception):
        return self.message

    @show_loader_and_maybe_error_modal
    def act(self, outcome):
        """Does the work."""
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome


class ViewWithCode(View):
    def get_final_code(self):
        return "df2 = df.dropna()"


def stderr_text(output):
    return "".join(item["text"] for item in output.outputs)


def test_decorated_method_keeps_its_name_and_returns_none_at_once():
    assert (View.act.__name__, View.act.__doc__) == ("act", "Does the work.")
    view = View(SideWindow())
    assert view.act(True) is None


@pytest.mark.parametrize("result, closes", [(True, True), ([1], True), (None, False), (False, False)])
def test_a_true_result_closes_the_outlet(result, closes):
    outlet = SideWindow()
    outlet.show()
    View(outlet).act(result)
    wait_until(lambda: outlet.is_visible() is not closes)
    wait_until(lambda: "quivera-active-modal" not in outlet.__loader_modal__._dom_classes)


@pytest.mark.parametrize(
    "outlet, message",
    [(WindowToBeOverriden(), "does not support showing loaders and error_modals"),
     (Window(), "does not support showing loaders and error_modals")],
)
def test_outlets_without_modals_are_refused(outlet, message):
    view = View.__new__(View)
    view.outlet = outlet
    with pytest.raises(Exception, match=message):
        view.act(True)


def test_a_view_without_outlet_is_refused():
    class Bare:
        act = View.act

        def __str__(self):
            return "bare view"

    with pytest.raises(Exception, match="^bare view does not have an outlet$"):
        Bare().act(True)


@pytest.mark.parametrize(
    "error, raw, message, body",
    [
        (QuiveraError("<b>fix</b> it"), False, None, "notification"),
        (QuiveraError("<b>fix</b> it"), True, None, "stacktrace"),
        (ValueError("bad"), False, None, "stacktrace"),
        (ValueError("bad"), False, "own", "own"),
        (ValueError("bad"), True, "own", "stacktrace"),
    ],
)
def test_error_body_choice(no_pause, flags, logged, error, raw, message, body):
    flags.SHOW_RAW_EXCEPTIONS = raw
    view = View(WindowWithLoaderAndErrorModal())
    own = widgets.HTML("own message")
    view.message = own if message else None
    view.act(error)
    wait_until(lambda: view.bodies)
    shown = view.bodies[0]
    if body == "own":
        assert shown is own
    elif body == "notification":
        assert "<b>fix</b> it" in shown.value and "error" in shown.value
    else:
        assert isinstance(shown, widgets.Output) and "output-wrap-text" in shown._dom_classes
        assert stderr_text(shown).startswith(f"{type(error).__name__}: {error}\n\n\n\nFull stack trace:\n")
    assert ("show error modal", error) in logged


def test_stacktrace_body_holds_the_code_that_failed(no_pause, flags):
    view = ViewWithCode(WindowWithLoaderAndErrorModal())
    view.act(KeyError(""))
    wait_until(lambda: view.bodies)
    text = stderr_text(view.bodies[0])
    rule = "-" * 29 + "\n"
    assert text.startswith("KeyError: ''\n\n\n\nCode that produced the error:\n" + rule + "df2 = df.dropna()\n\n\n\n")
    assert "Full stack trace:\n" + rule + "Traceback" in text


def test_overlay_never_stays_up_when_the_error_path_fails(no_pause, flags):
    class BrokenHook(View):
        def get_exception_message(self, exception):
            raise RuntimeError("hook broke")

    view = BrokenHook(WindowWithLoaderAndErrorModal())
    view.act(ValueError("bad"))
    wait_until(lambda: view.bodies)
    assert "ValueError: bad" in stderr_text(view.bodies[0])

    outlet = WindowWithLoaderAndErrorModal()
    failing = View(outlet)

    def show_error_modal(body):
        raise RuntimeError("cannot draw")

    hidden = []
    outlet.show_error_modal = show_error_modal
    outlet.hide_loader = lambda: (outlet.__loader_modal__.hide(), hidden.append(True))
    failing.act(ValueError("bad"))
    wait_until(lambda: hidden)  # noted once the overlay went down
    assert "quivera-active-modal" not in outlet.__loader_modal__._dom_classes


def test_utils_hands_on_the_header_buttons():
    assert utils.CloseButton is CloseButton and utils.BackButton is BackButton
    with pytest.raises(AttributeError):
        utils.NoSuchThing
    assert isinstance(ErrorModal(), Window)
