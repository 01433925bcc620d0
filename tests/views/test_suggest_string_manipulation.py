"""Text selected in a grid cell: the suggestions open their dialogs preset
with the selection, and executing them does what the selection says."""
import warnings

import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
from radozava_support import frame, grids, ui, waits  # noqa: F401 (fixtures)
from quivera.transformations import text_ops_step as text_ops
from quivera.views import SuggestStringManipulation


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


@pytest.fixture
def frame():  # noqa: F811 (the interface's frame for these tests)
    return pd.DataFrame({
        "n": [1, 2, 3, 4],
        "who": pd.Series(["Ana|Lisbon", "Bo|Oslo", "a\\b|c'd", None], dtype="str"),
        "<b>raw</b>": pd.Series(["x.y", "x", None, "z.z"], dtype=object),
    })


def select(radozava, column_position, text):
    radozava.grid.handler({"type": "quv_cell_text_selection", "column_index": column_position + 1,
                           "selected_text": text})
    return radozava.side_window_outlet._view_stack[-1]["view"]


def buttons(view):
    (box,) = view.outlet._view_stack[-1]["content"].children
    return {button.description: button for button in box.children[1:]}


def execute(view, kind):
    buttons(view)[{"filter": "Keep rows that contain the text", "split": "Split the column by the text",
                   "replace": "Replace the text"}[kind]].click()
    dialog = view.outlet._view_stack[-1]["view"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dialog.execute()
    return dialog, dialog.frame_keeper.get_current_df()


def test_a_cell_selection_opens_the_suggestions_in_the_side_window(ui):
    view = select(ui, 1, "|")
    assert isinstance(view, SuggestStringManipulation)
    assert (view.column, view.selected_text) == ("who", "|")
    assert all(not button.disabled for button in buttons(view).values())
    assert buttons(view)["Keep rows that contain the text"].tooltip == "Found in 3 of 4 rows."


def test_split_by_the_selection(ui):
    view = select(ui, 1, "|")
    dialog, result = execute(view, "split")
    assert dialog.manipulation_dropdown.value == text_ops.SPLIT_STRING
    assert result["who_0"].tolist()[:3] == ["Ana", "Bo", "a\\b"]
    assert result["who_1"].tolist()[:3] == ["Lisbon", "Oslo", "c'd"]
    assert text_ops.STRING_MANIPULATIONS[text_ops.SPLIT_STRING]["embeddable_kwargs"] == {"pattern": ""}


@pytest.mark.parametrize("column_position, text, expected", [
    (1, "a\\b", ["Ana|Lisbon", "Bo|Oslo", "|c'd"]),
    (1, "c'd", ["Ana|Lisbon", "Bo|Oslo", "a\\b|"]),
    (2, ".", ["xy", "x", None]),
])
def test_replace_removes_the_selection_as_typed(ui, column_position, text, expected):
    view = select(ui, column_position, text)
    dialog, result = execute(view, "replace")
    assert dialog.manipulator.find_input.value == text and dialog.manipulator.replace_input.value == ""
    assert result[view.column].tolist()[:3] == expected


def test_filter_keeps_rows_that_contain_the_selection(ui):
    view = select(ui, 2, ".")
    _, result = execute(view, "filter")
    assert result["n"].tolist() == [1, 4]


def test_the_selection_and_column_are_escaped(ui):
    view = select(ui, 2, "<i>")
    (box,) = view.outlet._view_stack[-1]["content"].children
    assert box.children[0].value == "You selected <code>&lt;i&gt;</code> in the column <b>&lt;b&gt;raw&lt;/b&gt;</b>."


def test_an_empty_selection_offers_nothing_to_click(ui):
    view = select(ui, 1, "")
    (box,) = view.outlet._view_stack[-1]["content"].children
    assert "Select some text" in box.children[0].value
    assert all(button.disabled for button in buttons(view).values())


def test_numbers_open_no_suggestion(ui):
    before = len(ui.side_window_outlet._view_stack)
    ui.grid.handler({"type": "quv_cell_text_selection", "column_index": 1, "selected_text": "1"})
    assert len(ui.side_window_outlet._view_stack) == before


@pytest.mark.parametrize("cells", [[b"Ab|c", b"\xff"], [["a|b"], ["c"]]], ids=["bytes", "lists"])
def test_a_column_without_text_offers_no_string_manipulation(cells):
    from quivera.frame_keeper import FrameKeeper
    from quivera.helper import SideWindow

    df = pd.DataFrame({"c": cells})
    side_window = SideWindow()
    view = SuggestStringManipulation(side_window, "c", "|", frame_keeper=FrameKeeper(df, {"df": df}))
    view.add_to(side_window)
    offered = buttons(view)
    for suggestion in ["Split the column by the text", "Replace the text"]:
        assert offered[suggestion].disabled and offered[suggestion].tooltip == "The column holds no text"
