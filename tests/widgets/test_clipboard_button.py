import pytest

import quivera.widgets.clipboard_button as clipboard_module
from quivera.widgets import BaseClipboardButton, ClipboardButton

from widget_messages import Recorder, click_from_browser


class FakeTimer:
    """Stands in for threading.Timer: the test decides when a timer fires."""

    started = []

    def __init__(self, interval, function, args=None, kwargs=None):
        self.interval, self.function = interval, function
        self.cancelled = False
        self.daemon = False

    def start(self):
        FakeTimer.started.append(self)

    def cancel(self):
        self.cancelled = True

    def fire(self):
        if not self.cancelled:
            self.function()


@pytest.fixture
def timers(monkeypatch):
    FakeTimer.started = []
    monkeypatch.setattr("threading.Timer", FakeTimer)
    return FakeTimer.started


def test_defaults_and_classes():
    button = ClipboardButton()
    assert (button.description, button.copy_string) == ("Copy code", "")
    assert button._dom_classes == ("quivera-button-secondary", "quivera-clipboard-button")
    assert ClipboardButton("Copy", copy_string="df.head()").copy_string == "df.head()"


def test_keywords_reach_the_button():
    button = ClipboardButton(icon="copy", description="", style="primary", css_classes=["hint"])
    assert button._dom_classes == ("hint", "quivera-icon-button", "quivera-button-primary", "quivera-clipboard-button")
    with pytest.raises(ValueError):
        BaseClipboardButton(style="loud")
    with pytest.raises(TypeError):
        BaseClipboardButton("Copy")


def test_click_shows_copied_then_restores_the_label_without_blocking(timers):
    button = ClipboardButton(description="Copy")
    click_from_browser(button)
    assert button.description == "Copied!"
    [timer] = timers
    assert timer.interval == 1 and timer.daemon
    timer.fire()
    assert button.description == "Copy"


def test_label_changed_after_construction_survives_the_feedback(timers):
    button = ClipboardButton(description="Copy")
    button.description = "Copy call"
    button._on_click()
    timers[0].fire()
    assert button.description == "Copy call"


def test_second_click_during_feedback_extends_it_and_ends_with_the_first_label(timers):
    button = ClipboardButton(description="Copy")
    click_from_browser(button)
    click_from_browser(button)
    first, second = timers
    assert first.cancelled and button.description == "Copied!"
    first.function()  # a timer that fires although it was cancelled changes nothing
    assert button.description == "Copied!"
    second.fire()
    assert button.description == "Copy"


def test_label_set_by_code_during_feedback_is_kept(timers):
    button = ClipboardButton(description="Copy")
    button._on_click()
    button.description = "Copy again"
    timers[0].fire()
    assert button.description == "Copy again"


def test_callback_order_construction_callback_feedback_later_callbacks(timers):
    seen = []
    button = ClipboardButton(description="Copy", on_click=lambda b: seen.append(("first", b.description)))
    button.on_click(lambda b: seen.append(("later", b.description)))
    click_from_browser(button)
    assert seen == [("first", "Copy"), ("later", "Copied!")]
    assert len(timers) == 1


def test_feedback_cannot_be_unregistered_and_base_gives_none(timers):
    button = ClipboardButton()
    [feedback] = button._click_handlers.callbacks
    assert all(value is not feedback for value in vars(button).values())
    base = BaseClipboardButton(description="Copy", copy_string="x")
    ran = Recorder()
    base.on_click(ran)
    click_from_browser(base)
    assert base.description == "Copy" and ran.calls == [base] and timers == []


def test_feedback_runs_on_a_real_timer_thread():
    import threading

    button = ClipboardButton(description="Copy")
    restored = threading.Event()
    button.observe(lambda change: change["new"] == "Copy" and restored.set(), names="description")
    button._on_click()
    assert button.description == "Copied!"
    assert restored.wait(10)
    assert button.description == "Copy"
    assert clipboard_module.ClipboardButton is ClipboardButton
