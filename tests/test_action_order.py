"""An interface's actions take effect in the order the user made them: Execute
starts its step on a timer thread, and an action clicked right after it (undo,
redo, edit, another dialog, closing the dialog's window) waits for the step
instead of acting before it. The timer thread is held on an event, so the
action always comes while the step is still to be done."""

import threading

import pytest

from background_threads import wait_for_threads
from radozava_support import AddToA, execute_step, frame, grids, ui, waits  # noqa: F401 (fixtures)

from quivera import _runtime_flags
from quivera.radozava import show


@pytest.fixture
def timers(monkeypatch):
    monkeypatch.setattr(_runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)


class HeldStep:
    """The next step of `radozava` starts on its timer thread and stops there,
    before it shows its loading overlay, until `go_on()`."""

    def __init__(self, radozava):
        self.started, self.released = threading.Event(), threading.Event()
        outlet = radozava.side_window_outlet
        show_loader = outlet.show_loader

        def held():
            if not self.started.is_set():
                self.started.set()
                assert self.released.wait(60), "the step was never let go"
            show_loader()

        outlet.show_loader = held

    def go_on(self):
        self.released.set()
        wait_for_threads()


def held_step(radozava, amount=10):
    """A step executed in `radozava` and held on its timer thread."""
    step = AddToA(amount=amount, frame_keeper=radozava.frame_keeper)
    radozava.display_transformation(step)
    held = HeldStep(radozava)
    step.execute_button.click()
    assert held.started.wait(60)
    return step, held


def executed(radozava, amount):
    step = execute_step(radozava, amount=amount)
    wait_for_threads()
    return step


def column_a(radozava):
    return radozava.frame_keeper.get_current_df()["a"].tolist()


def top_view(window):
    return window._view_stack[-1]["view"] if window.is_visible() and window._view_stack else None


def choose_in_search(radozava, label):
    radozava.search.handle_message_from_js(radozava.search, {"type": "on_change", "itemsPickList": [label]})


def opened_on(dialog):
    return None if dialog is None else (type(dialog).__name__, dialog.get_df()["a"].tolist())


def click(button):
    button.click()


# (name, undo the first step before, action, check(ui, first, second))
CASES = [
    ("undo", False, lambda ui: click(ui.history_line.undo_icon_button),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first]
                                and ui.frame_keeper.redo_transformations == [second] and column_a(ui) == [2, 3, 4])),
    ("undo in History", False, lambda ui: click(ui.history_line.undo_button),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first]
                                and ui.frame_keeper.redo_transformations == [second])),
    ("redo", True, lambda ui: click(ui.history_line.redo_icon_button),
     lambda ui, first, second: (ui.frame_keeper.transformations == [second]
                                and ui.frame_keeper.redo_transformations == [] and column_a(ui) == [11, 12, 13])),
    ("edit", False, lambda ui: click(ui.history_line.edit_icon_button),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first, second]
                                and top_view(ui.side_window_outlet) is second)),
    ("edit last step in History", False, lambda ui: ui.frame_keeper._open_edit_last_transformation(None),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first, second]
                                and top_view(ui.side_window_outlet) is second)),
    ("another dialog from the search box", False, lambda ui: choose_in_search(ui, "Sort"),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first, second]
                                and opened_on(top_view(ui.side_window_outlet)) == ("OrderingStep", [12, 13, 14]))),
    ("closing the dialog's window", False, lambda ui: click(ui.side_window_outlet._header_row.children[2]),
     lambda ui, first, second: (ui.frame_keeper.transformations == [first, second]
                                and not ui.side_window_outlet.is_visible() and column_a(ui) == [12, 13, 14])),
]


@pytest.mark.parametrize("undone, action, check", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_an_action_clicked_after_execute_comes_after_the_step(timers, ui, undone, action, check):
    first = executed(ui, 1)
    if undone:
        ui.history_line.undo_icon_button.click()
    second, held = held_step(ui)
    action(ui)  # returns at once: the kernel's thread never waits for the step
    held.go_on()
    assert check(ui, first, second)


def test_actions_queued_behind_a_step_keep_their_order(timers, ui):
    first = executed(ui, 1)
    second, held = held_step(ui)
    ui.history_line.undo_icon_button.click()
    ui.history_line.undo_icon_button.click()
    ui.history_line.redo_icon_button.click()
    held.go_on()
    assert ui.frame_keeper.transformations == [first]
    assert ui.frame_keeper.redo_transformations == [second]
    assert column_a(ui) == [2, 3, 4]


def test_interfaces_on_one_namespace_take_turns(timers, grids, waits, frame):
    """Their steps bind the same names of the notebook: an undo in one waits
    for a step executed just before in the other."""
    symbols = {"df": frame}
    one = show(frame, symbols=symbols).children[1].frame_keeper.radozava
    other = show(frame, symbols=symbols).children[1].frame_keeper.radozava
    executed(other, 5)
    done = []
    for radozava, method in ((one, "update_transformation"), (other, "undo")):
        original = getattr(radozava.frame_keeper, method)

        def noted(*args, original=original, method=method):
            done.append(method)
            return original(*args)

        setattr(radozava.frame_keeper, method, noted)
    step, held = held_step(one)
    other.history_line.undo_icon_button.click()
    held.go_on()
    assert done == ["update_transformation", "undo"]
    assert one.frame_keeper.transformations == [step] and other.frame_keeper.transformations == []


def test_an_action_that_fails_in_its_turn_is_reported_and_the_next_ones_run(timers, ui, capsys):
    executed(ui, 1)
    second, held = held_step(ui)

    def failing():
        raise ValueError("undo broke")

    ui.frame_keeper.undo = failing
    ui.history_line.undo_icon_button.click()
    ui.history_line.edit_icon_button.click()
    held.go_on()
    assert "ValueError: undo broke" in capsys.readouterr().err
    assert top_view(ui.side_window_outlet) is second
