"""The plot creator and the suggestions for selected text."""
import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
import quivera.config as config
import quivera.transformations as transformations
from quivera.frame_keeper import FrameKeeper
from quivera.helper import SideWindow, TabSection
from quivera.views import PlotCreator, SuggestStringManipulation

PLOTLY = "application/vnd.plotly.v1+json"


@pytest.fixture
def keeper(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
    df = pd.DataFrame({"x": [1, 2, 3, 4], "<b>y</b>": [2.0, 4.0, 8.0, 16.0], "name": ["ab c", "d", "abx", None]})
    return FrameKeeper(df, symbols={"df": df})


@pytest.fixture
def plot_creator(keeper):
    tabs = TabSection(keeper)
    view = PlotCreator(frame_keeper=keeper, parent_tabs=tabs)
    view.render_in(tabs)
    return view


# Counting charts are counted in the kernel and drawn as bars.
@pytest.mark.parametrize("kind, trace", [("line", "scatter"), ("scatter", "scatter"), ("bar", "bar"), ("histogram", "bar")])
def test_plot_creator_draws_each_kind(plot_creator, kind, trace):
    assert plot_creator.x_input.value == "x" and plot_creator.y_input.value == "<b>y</b>"
    plot_creator.test_set_plot(kind, "x", "<b>y</b>")
    plot_creator.draw()
    ((output,),) = [plot_creator.plot_output.outputs]
    (drawn,) = output["data"][PLOTLY]["data"]
    assert drawn["type"] == trace


def test_plot_creator_draws_at_most_the_row_limit(plot_creator, monkeypatch):
    monkeypatch.setitem(config._OPTIONS, "plotly.row_limit", 2)
    plot_creator.test_set_plot("scatter", "x", "<b>y</b>")
    plot_creator.draw()
    (drawn,) = plot_creator.plot_output.outputs[0]["data"][PLOTLY]["data"]
    assert len(drawn["x"]) == 2


def test_plot_creator_shows_a_failure_in_place(plot_creator):
    plot_creator.test_set_plot("line", "x", "<b>y</b>")
    plot_creator.frame_keeper.get_current_df = lambda: pd.DataFrame({"other": [1]})
    plot_creator.draw()
    html = plot_creator.plot_output.outputs[0]["data"]["text/html"]
    assert html.startswith("<pre>The plot could not be drawn:") and "<b>y</b>" not in html


@pytest.fixture
def suggestions(keeper):
    side_window = SideWindow()
    view = SuggestStringManipulation(side_window, "name", "<ab>", frame_keeper=keeper)
    view.add_to(side_window)
    return view


def buttons(view):
    (box,) = view.outlet._view_stack[-1]["content"].children
    return {button.description: button for button in box.children[1:]}


def test_suggestions_name_the_selection_escaped_and_offer_existing_dialogs(suggestions):
    (box,) = suggestions.outlet._view_stack[-1]["content"].children
    assert box.children[0].value == "You selected <code>&lt;ab&gt;</code> in the column <b>name</b>."
    offered = {description: not button.disabled for description, button in buttons(suggestions).items()}
    assert offered == {
        "Keep rows that contain the text": hasattr(transformations, "RowFilterStep"),
        "Split the column by the text": hasattr(transformations, "TextOpsStep"),
        "Replace the text": hasattr(transformations, "TextOpsStep"),
    }


def test_filter_suggestion_opens_the_row_filter_on_the_text(suggestions):
    buttons(suggestions)["Keep rows that contain the text"].click()
    dialog = suggestions.outlet._view_stack[-1]["view"]
    assert type(dialog).__name__ == "RowFilterStep"
    assert "['name'].str.contains('<ab>'" in dialog.get_code()
