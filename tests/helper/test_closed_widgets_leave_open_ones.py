"""A closed widget is shown by no open one. A reloaded page asks the kernel
for the state of every open widget and of every widget those refer to; one
that refers to a closed widget keeps the whole interface "Loading widget..."
for good. So a view that closes what it made (its dialog closed with the
cross, its tab closed) takes it out of every open widget as well: out of the
side window and the error modal that showed it, out of a user's box, a
layout it lent is replaced and a link to it goes. What refuses to let go
(a trait that takes no None, a box that does not shrink) stays as it is,
open and where the user put it, and user data that holds itself is no
reason to fail."""
import time

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
import traitlets
from background_threads import wait_for_threads
from ipywidgets.widgets import widget as widget_registry
from ipywidgets.widgets.widget import widget_serialization
from picker_driving import choose_in_browser
from widget_messages import click_from_browser, type_from_browser

import quivera._runtime_flags as flags
from quivera.helper import SideWindow, Transformation
from quivera.radozava import show


def references_to_closed_widgets():
    """(open widget, trait, closed widget) for every reference the page would
    ask the kernel for in vain."""
    found = []
    for widget in list(widget_registry._instances.values()):
        for name, trait in widget.traits(sync=True).items():
            if trait.metadata.get("to_json") is not widget_registry._widget_to_json:
                continue
            for closed in widgets_in(getattr(widget, name)):
                if closed.comm is None:
                    found.append((type(widget).__name__, name, type(closed).__name__))
    return found


def widgets_in(value):
    """The widgets in lists, tuples and dicts at any depth; each container
    once, as user data may hold itself."""
    found, pending, walked = [], [value], set()
    while pending:
        item = pending.pop()
        if isinstance(item, widgets.Widget):
            found.append(item)
        elif isinstance(item, (list, tuple, dict)) and id(item) not in walked:
            walked.add(id(item))
            pending.extend(item.values() if isinstance(item, dict) else item)
    return found


def click_cross(window):
    """The close button of the window's header."""
    click_from_browser(window._header_row.children[-1])



@pytest.fixture
def sleep_skipped(monkeypatch):
    """The error modal's pause, skipped; waiting for threads still sleeps."""
    real_sleep = time.sleep
    monkeypatch.setattr(time, "sleep", lambda seconds: real_sleep(min(seconds, 0.02)))


def interface(rows=60):
    positions = np.arange(rows)
    df = pd.DataFrame(
        {
            "price": positions * 1.5,
            "units": positions % 9,
            "city": np.array(["Oslo", "Lima", "Pune"])[positions % 3],
            "kind": pd.Categorical(np.array(["a", "b"])[positions % 2]),
            "day": pd.date_range("2024-01-01", periods=rows, freq="h"),
        }
    )
    return show(df, symbols={"df": df}).children[1]


def test_every_entry_of_the_search_box_closed_with_its_cross_leaves_no_reference_to_what_it_closed(
        monkeypatch, sleep_skipped):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    ui = interface()
    radozava = ui.frame_keeper.radozava
    side = radozava.side_window_outlet
    labels = [option["label"] for option in radozava.search_options]
    left = {}
    in_tabs = []
    for label in labels:
        tabs = len(ui.tab_windows)
        choose_in_browser(radozava.search, label)
        wait_for_threads()
        if len(ui.tab_windows) > tabs:
            in_tabs.append(label)
            tab = ui.tab_windows[-1].tab
            tab._handle_message_from_js(tab, {"type": "on_close"}, None)
        else:
            assert side.is_visible(), label
            click_cross(side)
        assert not side.is_visible()
        wait_for_threads()
        if references := references_to_closed_widgets():
            left[label] = references
    assert len(labels) >= 38 and len(in_tabs) == 3
    assert left == {}


@pytest.mark.parametrize("error_closed_first", [True, False], ids=["error modal closed", "error modal left open"])
def test_a_refused_execute_closed_with_the_crosses_leaves_no_reference_to_what_it_closed(
        sleep_skipped, error_closed_first):
    radozava = interface().frame_keeper.radozava
    side = radozava.side_window_outlet
    choose_in_browser(radozava.search, "Sort")
    dialog = side._last_viewable
    type_from_browser(dialog.new_df_name_input._input, "1 sorted")
    click_from_browser(dialog.execute_button)
    wait_for_threads()
    error_modal = side.__error_modal__
    assert error_modal.is_visible() and "1 sorted" in error_modal.children[1].value
    if error_closed_first:
        click_cross(error_modal)
        assert not error_modal.is_visible()
    click_cross(side)
    assert references_to_closed_widgets() == []
    assert radozava.frame_keeper.transformations == []


PLUGIN_DIALOG = """
class Scaled(Transformation):
    def render(self):
        self.factor = widgets.FloatSlider(value=2.0, description="Factor")
        self.lent_layout = widgets.Layout(width="50%")
        self.set_title("Scale")
        self.set_content(self.factor, self.rename_df_group)

    def get_code(self):
        return f"DF_NEW = DF_OLD * {self.factor.value}"

    def get_description(self):
        return "Scaled"
"""


class Holder(widgets.Widget):
    """A user's widget with widget-valued traits: a list the page does not
    see, and one part that takes no None."""

    parts = traitlets.List().tag(**widget_serialization)
    part = traitlets.Instance(widgets.Widget).tag(sync=True, **widget_serialization)


class RowsThatStay(widgets.VBox):
    """A user's box that refuses to lose a row."""

    @traitlets.validate("children")
    def _never_fewer(self, proposal):
        if len(proposal.value) < len(self.children):
            raise traitlets.TraitError("a row stays")
        return proposal.value


def scaled_dialog(keeper):
    namespace = {"Transformation": Transformation, "widgets": widgets}
    exec(PLUGIN_DIALOG, namespace)
    window = SideWindow()
    dialog = namespace["Scaled"](frame_keeper=keeper)
    dialog.render_in(window)
    return dialog, window


def holding_itself(*items):
    """A list that holds itself, and a dict that holds the list."""
    loop = list(items)
    loop.append(loop)
    loop.append({"again": loop})
    return loop


def test_a_users_box_link_and_borrowed_layout_let_go_of_a_closed_dialogs_widgets(frame, keeper):
    dialog, window = scaled_dialog(keeper)
    factor, lent_layout = dialog.factor, dialog.lent_layout
    # The notebook's own widgets, built around the dialog's.
    mine = widgets.FloatText(value=1.0, layout=lent_layout)
    kept_together = widgets.VBox([factor, mine])
    link = widgets.jslink((factor, "value"), (mine, "value"))

    click_cross(window)

    assert factor.comm is None and lent_layout.comm is None
    assert kept_together.children == (mine,) and kept_together.comm is not None
    assert mine.comm is not None and mine.layout.comm is not None and mine.layout is not lent_layout
    assert link.comm is None
    assert references_to_closed_widgets() == []


def test_user_data_holding_itself_lets_go_of_a_closed_dialogs_widget_and_else_stays_as_it_is(frame, keeper):
    dialog, window = scaled_dialog(keeper)
    factor = dialog.factor
    mine = widgets.FloatText()
    untouched = holding_itself(mine)
    apart, around = Holder(part=mine, parts=untouched), Holder(part=mine, parts=holding_itself(mine, factor))

    click_cross(window)

    assert apart.parts is untouched and widgets_in(apart.parts) == [mine]
    kept = around.parts
    assert kept[0] is mine and kept[1] is kept and kept[2]["again"] is kept
    assert factor not in widgets_in(kept) and around.comm is not None
    assert references_to_closed_widgets() == []


def test_a_users_widget_that_refuses_to_let_go_stays_open_where_the_user_put_it(frame, keeper):
    dialog, window = scaled_dialog(keeper)
    factor = dialog.factor
    mine = widgets.FloatText()
    rows, single = RowsThatStay([factor, mine]), Holder(part=factor)
    outer = widgets.VBox([rows, single])

    click_cross(window)

    assert factor.comm is None
    assert [widget.comm is not None for widget in (rows, single, outer, mine)] == [True] * 4
    assert outer.children == (rows, single)
    assert rows.children == (factor, mine) and single.part is factor
