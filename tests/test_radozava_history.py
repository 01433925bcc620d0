import ipywidgets as widgets
import pytest

from radozava_support import (  # noqa: F401 (fixtures)
    AddToA, StandInView, count_focus, execute_step, frame, grids, logs, options, stand_in, sync_calls, ui, waits,
)

from quivera.radozava import Radozava


def states(radozava):
    """Disabled flags of the undo group and of the redo group."""
    line = radozava.history_line
    undo = {line.undo_button.disabled, line.undo_icon_button.disabled, line.edit_icon_button.disabled}
    redo = {line.redo_button.disabled, line.redo_icon_button.disabled}
    assert len(undo) == len(redo) == 1, "a group's buttons disagree"
    return ("undo off" if undo.pop() else "undo on", "redo off" if redo.pop() else "redo on")


def test_a_fresh_history_line(ui):
    line = ui.history_line
    assert line.children == (line.header, line.names_notice) and line.names_notice.children == ()
    assert list(line.header.children) == [
        line.edit_icon_button, line.undo_icon_button, line.redo_icon_button, line.show_steps_button,
        line.export_button, line.live_code_export_checkbox,
    ]
    assert [b.icon for b in line.header.children[:3]] == ["pencil", "undo", "repeat"]
    assert line.show_steps_button.description == "History"
    assert line.live_code_export_checkbox.value == ui.frame_keeper.show_live_code_export
    assert states(ui) == ("undo off", "redo off")


def test_the_export_entry_opens_the_export_menu(ui):
    button = ui.history_line.export_button
    assert not button.disabled
    button.click()
    (entry,) = ui.side_window_outlet._view_stack
    assert type(entry["view"]).__name__ == "ExportMenuView" and entry["title"] == "Export options"


@pytest.mark.parametrize(
    "depth, script, expected",
    [
        (10, "+", ("undo on", "redo off")),
        (10, "+ u", ("undo off", "redo on")),
        (10, "+ u r", ("undo on", "redo off")),
        (10, "+ + u +", ("undo on", "redo off")),
        (1, "+ + + u", ("undo off", "redo on")),  # the undo depth stops undo with steps left
    ],
)
def test_buttons_follow_the_frame_keeper(ui, sync_calls, options, depth, script, expected):
    options.set_option("global.undo_levels", depth)
    ui.frame_keeper.undo_levels = depth
    for action in script.split():
        if action == "+":
            execute_step(ui)
        elif action == "u":
            ui.history_line.undo_icon_button.click()
        else:
            ui.history_line.redo_icon_button.click()
    assert states(ui) == expected


@pytest.mark.parametrize(
    "button, view, action",
    [
        ("undo_button", "HistoryView", "click undo button"),
        ("undo_icon_button", "Radozava", "click undo button"),
        ("redo_button", "HistoryView", "click redo button"),
        ("redo_icon_button", "Radozava", "click redo button"),
    ],
)
def test_undo_and_redo_act_and_log_their_view(ui, sync_calls, logs, button, view, action):
    execute_step(ui)
    if "redo" in button:
        ui.frame_keeper.undo()
    steps = len(ui.frame_keeper.transformations)
    logs.clear()
    getattr(ui.history_line, button).click()
    assert len(ui.frame_keeper.transformations) == steps + (1 if "redo" in button else -1)
    assert logs == [("general", view, action)]


def test_a_frame_change_refreshes_the_grid_and_focuses_at_once(ui, sync_calls, waits):
    loads = len(ui.grid.named("update_df"))
    step = execute_step(ui, amount=5)

    frames = [call[1] for call in ui.grid.named("update_df")[loads:]]
    # Once from the frame keeper, once through the Radozava's tab.
    assert len(frames) == 2 and all(df is step.result["result_df"] for df in frames)
    assert list(frames[0]["a"]) == [6, 7, 8]
    assert ui.focus_calls == 2
    assert ui.shape_label.value == "3 rows × 2 columns - preview"
    assert waits == [0.2]  # only the tab's first showing waited


def test_selecting_the_tab_only_redraws_and_focuses_after_a_wait(ui, waits):
    loads = len(ui.grid.named("update_df"))
    header = ui.history_line.header
    ui.parent_tabs.show_ui()
    assert ui.grid.calls[-1] == ("refresh_grid",)
    assert len(ui.grid.named("update_df")) == loads
    assert ui.history_line.header is header
    assert waits[-1] == 0.2 and ui.focus_calls == 1


def test_closing_the_side_window_redraws_and_focuses(ui, waits):
    ui.history_line.show_steps_button.click()
    waits.clear()
    ui.side_window_outlet.hide()
    assert ui.grid.calls[-1] == ("refresh_grid",)
    assert waits == [0.2] and ui.focus_calls == 1


def test_the_visualisation_window_takes_the_place_of_the_main_layout(ui, waits):
    ui.visualization_window.show()
    assert "quivera-active-window" not in ui.wrangle_window._dom_classes
    ui.visualization_window.hide()
    assert "quivera-active-window" in ui.wrangle_window._dom_classes
    assert ui.grid.calls[-1] == ("refresh_grid",)
    assert ui.focus_calls == 1


def test_display_transformation_opens_the_dialog_in_the_side_window(ui):
    step = AddToA(frame_keeper=ui.frame_keeper)
    ui.display_transformation(step)
    assert ui.side_window_outlet.does_display(step)
    assert ui.side_window_outlet.is_visible()


def test_history_view_lists_steps_under_its_buttons(ui, sync_calls):
    line = ui.history_line
    line.show_steps_button.click()
    view = line.history_view
    assert ui.side_window_outlet.does_display(view)
    steps, buttons = _history_content(ui)
    assert steps.value == "Currently, there is nothing to show. Please add some transformations"
    assert list(buttons.children) == [line.undo_button, line.redo_button]

    execute_step(ui)
    line.show_steps_button.click()
    line.undo_button.click()  # in the open view: it re-renders at once
    steps, buttons = _history_content(ui)
    assert steps.value == "Currently, there is nothing to show. Please add some transformations"
    assert (line.undo_button.disabled, line.redo_button.disabled) == (True, False)
    assert list(buttons.children) == [line.undo_button, line.redo_button]


def _history_content(radozava):
    """The step list and the button row of the history view in the side window."""
    boxes = [w for w in _walk(radozava.side_window_outlet) if isinstance(w, widgets.HBox)
             and radozava.history_line.undo_button in w.children]
    row = boxes[-1]
    parent = next(w for w in _walk(radozava.side_window_outlet) if row in getattr(w, "children", ()))
    return parent.children[0], row


def _walk(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from _walk(child)


def test_edit_pushes_the_last_step_above_the_history_view(ui, sync_calls, logs):
    step = execute_step(ui)
    line = ui.history_line
    line.show_steps_button.click()
    line.edit_icon_button.click()

    assert ui.side_window_outlet.does_display(step)
    assert len(ui.side_window_outlet._view_stack) == 2
    assert logs[-1] == ("general", "Radozava", "click edit button")


def test_edit_without_steps_does_nothing(ui):
    assert ui.history_line._open_edit_last_transformation("ignored", key=1) is None
    assert not ui.side_window_outlet.is_visible()


def test_the_live_code_export_checkbox(ui, sync_calls, options, logs):
    keeper = ui.frame_keeper
    execute_step(ui, new_name="df_plus")
    checkbox = ui.history_line.live_code_export_checkbox
    assert checkbox.value is True

    checkbox.value = False
    assert ui.grid.exports[-1]["code_export"] == ""
    assert keeper.show_live_code_export is False
    assert options.get_option("global.show_live_code_export") is False
    assert logs[-1] == ("general", "Radozava", "disable live code export")

    assert "df_plus" not in keeper.symbols  # the cell no longer makes it
    sent = len(ui.grid.exports)
    checkbox.value = False  # the same value: nothing happens
    assert len(ui.grid.exports) == sent

    checkbox.value = True
    assert ui.grid.exports[-1]["code_export"].endswith("df_plus")
    assert keeper.symbols["df_plus"] is keeper.get_current_df()
    assert logs[-1] == ("general", "Radozava", "enable live code export")


def test_toggling_export_leaves_other_interfaces_alone(grids, waits, frame, options):
    from quivera.radozava import show

    first, second = (show(frame, symbols={"df": frame}).children[1].frame_keeper.radozava for _ in range(2))
    first.history_line.live_code_export_checkbox.value = False
    assert second.frame_keeper.show_live_code_export is True
    assert second.history_line.live_code_export_checkbox.value is True


def test_buttons_of_make_button_open_a_new_view_per_click(ui):
    StandInView.opened = []
    Sheet = stand_in("Sheet")
    tabs = ui.make_button("Sheets", Sheet, outlet=ui.parent_tabs, style="primary")
    in_side_window = ui.make_button("Side", Sheet)
    old_side_window = ui.side_window_outlet
    ui.side_window_outlet = object()

    tabs.click()
    tabs.click()
    in_side_window.click()

    outlets = [where for _, _, where, _ in StandInView.opened]
    assert outlets == [ui.parent_tabs, ui.parent_tabs, old_side_window]
    assert StandInView.opened[0][3] is not StandInView.opened[1][3]
    assert "quivera-button-primary" in tabs._dom_classes


def test_a_second_radozava_on_the_frame_keeper_takes_its_calls(ui, sync_calls):
    later = Radozava(frame_keeper=ui.frame_keeper, parent_tabs=ui.parent_tabs)
    assert ui.frame_keeper.radozava is later


def test_radozava_takes_keyword_arguments_only(ui):
    with pytest.raises(TypeError):
        Radozava(ui.frame_keeper)


def test_a_dialog_displayed_by_itself_opens_beside_a_new_data_tab(grids, waits, frame, monkeypatch):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", shown.append)
    step = AddToA(df=frame, symbols={"df": frame})
    step._ipython_display_()

    [tab_section] = shown
    radozava = tab_section.frame_keeper.radozava
    assert isinstance(radozava, Radozava)
    assert radozava.side_window_outlet.does_display(step)
    assert radozava.side_window_outlet.is_visible()
