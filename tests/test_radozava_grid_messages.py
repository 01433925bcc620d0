import sys
import types

import pandas as pd
import pytest

from radozava_support import (  # noqa: F401 (fixtures)
    StandInView, frame, grids, logs, options, plugins, stand_in, stand_ins, ui, waits,
)


@pytest.fixture
def summaries(monkeypatch):
    StandInView.opened = []
    module = types.ModuleType("quivera.viz")
    module.ColumnSummary = stand_in("ColumnSummary")
    monkeypatch.setitem(sys.modules, "quivera.viz", module)
    return module.ColumnSummary


@pytest.fixture
def suggestions(monkeypatch):
    StandInView.opened = []
    name = "quivera.views.suggest_string_manipulation"
    module = types.ModuleType(name)
    module.SuggestStringManipulation = stand_in("SuggestStringManipulation")
    monkeypatch.setitem(sys.modules, "quivera.views", types.ModuleType("quivera.views"))
    monkeypatch.setitem(sys.modules, name, module)
    return module.SuggestStringManipulation


def send(radozava, **message):
    radozava.grid.handler(message)


def test_a_message_of_another_type_does_nothing(ui, logs):
    calls = list(ui.grid.calls)
    send(ui, type="quv_something_else", field="a")
    assert ui.grid.calls == calls
    assert logs == []


def test_a_message_without_type_fails_before_any_effect(ui):
    with pytest.raises(KeyError):
        ui.grid.handler({"field": "a"})


def test_grid_rendered_sends_the_live_code_export(ui, options):
    ui.frame_keeper.show_live_code_export = False
    send(ui, type="quv_grid_rendered")
    assert ui.grid.exports[-1] == {"type": "quv_live_code_export", "code_export": "", "initial_user_code": ""}


def test_the_initial_user_code_is_stored_and_carried_by_the_next_export(ui):
    sent = len(ui.grid.exports)
    send(ui, type="quv_initial_user_code", initial_user_code="df = load()\nquv.show(df)")
    assert len(ui.grid.exports) == sent
    send(ui, type="quv_grid_rendered")
    assert ui.grid.exports[-1]["initial_user_code"] == "df = load()\nquv.show(df)"


@pytest.mark.parametrize(
    "again, kept",
    [
        # A reloaded page reads the cell with the exported program after the code.
        ("df = load()\nquv.show(df)\ndf = df.head(3)\ndf", "df = load()\nquv.show(df)"),
        ("df = load()\nquv.show(df)", "df = load()\nquv.show(df)"),
        # The interface shown again in another cell.
        ("ui", "df = load()\nquv.show(df)"),
    ],
)
def test_a_view_drawn_again_keeps_the_initial_code_before_the_export(ui, again, kept):
    send(ui, type="quv_initial_user_code", initial_user_code="df = load()\nquv.show(df)\n")
    send(ui, type="quv_initial_user_code", initial_user_code=again)
    send(ui, type="quv_grid_rendered")
    assert ui.grid.exports[-1]["initial_user_code"].rstrip() == kept


def test_every_click_on_a_column_name_opens_a_summary_tab(ui, logs, summaries):
    send(ui, type="quv_relabel_step", field="b")
    send(ui, type="quv_relabel_step", field="b")

    assert logs == [("general", "DfGrid", "click column name")] * 2
    assert [(how, where) for _, how, where, _ in StandInView.opened] == [("render_in", ui.parent_tabs)] * 2
    view = StandInView.opened[0][3]
    assert view.kwargs == {"column": "b", "frame_keeper": ui.frame_keeper, "parent_tabs": ui.parent_tabs}


def test_clicks_on_a_dtype_stack_type_dialogs_on_the_side_window(ui, logs, stand_ins):
    send(ui, type="quv_change_dtype", field="a")
    send(ui, type="quv_change_dtype", field="b")

    assert logs == [("general", "DfGrid", "click column dtype")] * 2
    assert [(name, how, where) for name, how, where, _ in StandInView.opened] == [
        ("TypeCastStep", "add_to", ui.side_window_outlet)] * 2
    assert StandInView.opened[1][3].kwargs == {"frame_keeper": ui.frame_keeper, "column": "b"}


def test_a_click_needs_its_field(ui, logs, stand_ins):
    with pytest.raises(KeyError):
        send(ui, type="quv_change_dtype")
    assert logs == [("general", "DfGrid", "click column dtype")]
    assert StandInView.opened == []


@pytest.fixture
def mixed(grids, waits):
    from quivera.radozava import show

    df = pd.DataFrame({"number": [1, 2], "text": ["ab", "cd"], "flag": [True, False],
                       "when": pd.to_datetime(["2024-01-01", "2024-01-02"]), "more": ["x", "y"]},
                      ).astype({"text": object, "more": object})
    return show(df, symbols={"df": df}).children[1].frame_keeper.radozava


@pytest.mark.parametrize(
    "column_index, selected, opened",
    [
        (2, "b", ("text", "b")),
        ("5", "y", ("more", "y")),  # a position that converts to an integer
        (2, "", ("text", "")),  # an empty selection still opens
        (1, "1", None),  # integers
        (3, "True", None),  # booleans
        (4, "2024", None),  # datetimes
        (0, "7", None),  # the index column names no frame column
        (6, "x", None),  # beyond the last column
        (-3, "x", None),
    ],
)
def test_text_selected_in_an_object_column_opens_a_suggestion(mixed, logs, suggestions, column_index, selected,
                                                              opened):
    send(mixed, type="quv_cell_text_selection", column_index=column_index, selected_text=selected)

    if opened is None:
        assert StandInView.opened == []
    else:
        [(_, how, where, view)] = StandInView.opened
        assert (how, where) == ("add_to", mixed.side_window_outlet)
        assert view.args == (mixed.side_window_outlet, *opened)
        assert view.kwargs == {"frame_keeper": mixed.frame_keeper}
    assert logs == []


def test_a_selection_position_must_be_an_integer(mixed, suggestions):
    with pytest.raises(ValueError):
        send(mixed, type="quv_cell_text_selection", column_index="two", selected_text="b")
