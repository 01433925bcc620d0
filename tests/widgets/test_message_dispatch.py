import pytest

from quivera.widgets import ClickableWidget, Tab, UiThreadRelay, VadezudRow

from widget_messages import Recorder, message_from_browser

# Each widget that reports events by custom message, its events, and the
# message type that fires each one.
EVENT_WIDGETS = [
    (Tab, {"on_click": "on_click", "on_close": "on_close"}),
    (VadezudRow, {"on_click": "on_click"}),
    (ClickableWidget, {"on_click": "on_click"}),
]

IGNORED = [{}, {"type": ""}, {"type": "on_click "}, {"type": "click"}, {"type": "ON_CLICK"}, {"type": None}, {"type": 5}]


def with_recorders(cls, events):
    widget = cls()
    recorders = {event: Recorder() for event in events}
    for event, recorder in recorders.items():
        getattr(widget, event)(recorder)
    return widget, recorders


@pytest.mark.parametrize("cls, events", EVENT_WIDGETS, ids=lambda v: getattr(v, "__name__", ""))
def test_each_message_type_fires_only_its_own_event(cls, events):
    for event, message_type in events.items():
        widget, recorders = with_recorders(cls, events)
        message_from_browser(widget, {"type": message_type, "extra": 1})
        assert {name: r.calls for name, r in recorders.items()} == {
            name: [widget] if name == event else [] for name in events
        }


@pytest.mark.parametrize("content", IGNORED, ids=repr)
@pytest.mark.parametrize("cls, events", EVENT_WIDGETS, ids=lambda v: getattr(v, "__name__", ""))
def test_unknown_or_missing_type_runs_nothing(cls, events, content, messages_to_browser):
    widget, recorders = with_recorders(cls, events)
    sent = messages_to_browser(widget)
    message_from_browser(widget, content)
    assert all(recorder.calls == [] for recorder in recorders.values())
    assert sent == []


@pytest.mark.parametrize("cls, events", EVENT_WIDGETS, ids=lambda v: getattr(v, "__name__", ""))
def test_removed_callback_runs_no_more_and_two_callbacks_both_run(cls, events):
    for event, message_type in events.items():
        widget = cls()
        gone, first, second = Recorder(), Recorder(), Recorder()
        register = getattr(widget, event)
        assert register(gone) is None
        register(first)
        register(callback=second)
        assert register(gone, remove=True) is None
        message_from_browser(widget, {"type": message_type})
        message_from_browser(widget, {"type": message_type})
        assert gone.calls == []
        assert first.calls == second.calls == [widget, widget]


def test_handler_can_be_called_directly_and_ignores_widget_and_buffers():
    tab, recorders = with_recorders(Tab, ["on_click", "on_close"])
    assert tab._handle_message_from_js(None, {"type": "on_close"}) is None
    tab._handle_message_from_js("not a widget", {"type": "on_click"}, [b"ignored"])
    assert recorders["on_close"].calls == recorders["on_click"].calls == [tab]


def test_close_message_runs_close_callbacks_even_when_not_closable():
    tab, recorders = with_recorders(Tab, ["on_close"])
    tab.closable = False
    message_from_browser(tab, {"type": "on_close"})
    assert recorders["on_close"].calls == [tab]


def test_callback_error_is_handled_by_the_dispatcher():
    def broken(widget):
        raise RuntimeError("callback failed")

    after = Recorder()
    box = ClickableWidget()
    box.on_click(broken)
    box.on_click(after)
    message_from_browser(box, {"type": "on_click"})
    assert after.calls == [box]


def test_relay_trigger_sends_one_empty_message_and_runs_nothing(messages_to_browser):
    relay = UiThreadRelay()
    ran = Recorder()
    relay.on_trigger(ran)
    sent = messages_to_browser(relay)
    assert relay.trigger() is None
    assert sent == [({}, None)]
    assert ran.calls == []
    with pytest.raises(TypeError):
        relay.trigger("now")


@pytest.mark.parametrize("answer", [{}, {"type": "on_click"}, {"anything": [1, 2]}], ids=repr)
def test_every_answer_from_the_view_runs_the_trigger_callbacks_once(answer):
    relay = UiThreadRelay()
    first, second = Recorder(), Recorder()
    relay.on_trigger(first)
    relay.on_trigger(second)
    message_from_browser(relay, answer)
    assert first.calls == second.calls == [relay]


def test_answers_are_not_merged_and_removed_trigger_callback_stays_silent():
    relay = UiThreadRelay()
    kept, gone = Recorder(), Recorder()
    relay.on_trigger(kept)
    relay.on_trigger(gone)
    relay.on_trigger(gone, True)
    for _ in range(2):
        relay.trigger()
        message_from_browser(relay, {})
    assert kept.calls == [relay, relay] and gone.calls == []


def test_relay_carries_no_css_class():
    assert UiThreadRelay()._dom_classes == ()
