"""A user's callback on a dialog's own widget (an observer on its name field
or its column picker, a click handler on its "add column" button) is the
user's code, though the dialog's widget fires it: what it builds is the
user's, a whole second interface included, and stays open when the dialog
is closed with its cross or replaced by another dialog. The dialog still
closes what it made itself."""
import time

import ipywidgets as widgets
import pandas as pd
import pytest
from picker_driving import choose_in_browser
from view_doubles import widget_tree

import quivera._runtime_flags as flags
from quivera._class_layer import owner_of
from quivera.radozava import show


@pytest.fixture
def quick(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    monkeypatch.setattr(time, "sleep", lambda seconds: None)


def from_browser(widget, data):
    """A message of the widget's browser view, as the kernel receives it."""
    widget._handle_msg({"content": {"data": data}, "buffers": []})


def type_text(text_box, value):
    from_browser(text_box, {"method": "update", "state": {"value": value}, "buffer_paths": []})


class User:
    """What the user's callback builds each time it runs: a slider, a box
    around it and, the first time, another interface on another frame."""

    def __init__(self):
        self.other = pd.DataFrame({"size": [1, 2, 3]})
        self.second_interface = None
        self.made = []

    def callback(self, *args):
        slider = widgets.IntSlider(value=len(self.made))
        self.made += [slider, widgets.HBox([slider, widgets.Label("mine")])]
        if self.second_interface is None:
            self.second_interface = show(self.other, symbols={"other": self.other})
            self.made.append(self.second_interface)

    def closed(self):
        return [widget for made in self.made for widget in widget_tree(made) if widget.comm is None]


def observe_the_name_field(dialog, user):
    dialog.new_df_name_input._input.observe(user.callback, names="value")
    type_text(dialog.new_df_name_input._input, "sorted_df")


def observe_the_column_picker(dialog, user):
    picker = dialog.sort_section.get_selectors()[0].column_dropdown
    picker.observe(user.callback)  # every trait, also those the dialog's own handlers change
    from_browser(picker, {"method": "custom", "content": {"type": "on_change", "itemsPickList": ["name"]}})


def click_handler_on_add_column(dialog, user):
    dialog.sort_section.add_selector_button.on_click(user.callback)
    from_browser(dialog.sort_section.add_selector_button, {"method": "custom", "content": {"event": "click"}})


def close_with_the_cross(radozava):
    radozava.side_window_outlet._header_row.children[-1].click()


def replace_by_another_dialog(radozava):
    choose_in_browser(radozava.search, "Filter")


@pytest.mark.parametrize("drop", [close_with_the_cross, replace_by_another_dialog])
@pytest.mark.parametrize("wire", [observe_the_name_field, observe_the_column_picker, click_handler_on_add_column])
def test_what_a_users_callback_builds_outlives_the_dialog(quick, wire, drop):
    df = pd.DataFrame({"price": [2.0, 1.0], "name": ["b", "a"]})
    radozava = show(df, symbols={"df": df}).children[1].frame_keeper.radozava
    choose_in_browser(radozava.search, "Sort")
    dialog = radozava.side_window_outlet._last_viewable
    user = User()

    wire(dialog, user)
    assert user.made, "the callback ran"
    made_by_dialog = [row for row in dialog.sort_section.get_selectors()] + [dialog.execute_button]
    drop(radozava)

    assert user.closed() == []
    assert [owner_of(widget) for widget in user.made] == [None] * len(user.made)
    assert all(widget.comm is None for widget in made_by_dialog)
    second = user.second_interface.children[1].frame_keeper.radozava
    choose_in_browser(second.search, "Filter")  # it still works
    assert second.side_window_outlet.is_visible()
