import sys

import pytest

from radozava_support import (  # noqa: F401 (fixtures)
    StandInView, frame, grids, options, plugins, stand_in, stand_ins, ui, waits,
)

EXPECTED_LABELS = [
    "Select or drop columns", "Filter", "Sort", "Group by and aggregate (default)",
    "Group by and aggregate (with renaming)", "Join / Merge dataframes", "Change data type", "Clean column names",
    "To Integer", "To Unsigned Integer", "To Float", "To String", "To Object", "To Datetime", "To Timedelta",
    "To Category", "To Boolean", "Rename columns", "Replace value", "Set or update values", "String manipulations",
    "Change datetime frequency", "Extract datetime attributes", "Move columns / Change column order", "Bin column",
    "Concatenate", "Pivot/Spread", "Unpivot/Melt", "OneHotEncoder", "CategoryCodesStep", "Drop missing values",
    "Drop/Remove duplicates", "Replace missing values", "New column formula", "Add Python Code",
    "Explore and visualize dataframe", "Plot dataframe", "Create pivot table",
]


def labels(options_):
    return [option["label"] for option in options_]


def test_the_table_lists_every_dialog_then_the_views(stand_ins, ui):
    table = ui.get_search_options()

    assert labels(table) == EXPECTED_LABELS
    assert table[1]["value"] is stand_ins["RowFilterStep"]
    assert table[8]["description"] == "Convert a column to integer"
    assert all("outlet" not in option for option in table[:35])
    assert all(option["outlet"] is ui.parent_tabs for option in table[35:])


def test_the_search_box_offers_the_table_without_outlets(stand_ins, grids, waits, frame):
    from quivera.radozava import show

    radozava = show(frame, symbols={"df": frame}).children[1].frame_keeper.radozava
    records = radozava.search.options
    assert [record["label"] for record in records] == EXPECTED_LABELS
    assert all(set(record) == {"label", "value", "description"} for record in records)
    assert radozava.search.placeholder == "Search transformations"
    assert radozava.search.value == []


def test_rows_of_classes_that_do_not_exist_yet_are_left_out(monkeypatch, ui):
    for module in ("quivera.views", "quivera.views.crosstab_view"):
        monkeypatch.setitem(sys.modules, module, None)  # an import of it fails
    import quivera.transformations

    monkeypatch.setattr(quivera.transformations, "OrderingStep", stand_in("OrderingStep"), raising=False)
    assert "Sort" in labels(ui.get_search_options())
    assert "Create pivot table" not in labels(ui.get_search_options())


@pytest.mark.parametrize(
    "hidden, missing",
    [
        ([], []),
        (["RowFilterStep"], ["Filter"]),
        (["Filter"], []),  # hiding goes by class name, not by label
        (["ToIntegerTransformer"], ["To Integer"]),
        (["CrosstabView"], ["Create pivot table"]),
        (["MyPlugin"], ["Sort", "Mine"]),  # a plugin that shares a built-in's name hides with it
    ],
)
def test_hidden_class_names_remove_their_entries(stand_ins, ui, options, plugins, hidden, missing):
    plugins(transformation_plugins=[stand_in("MyPlugin", name="Mine", description="mine")])
    stand_ins["OrderingStep"].__name__ = "MyPlugin"
    options.set_option("plugins.hide_search_options", hidden)

    shown = labels(ui.get_search_options())
    assert [label for label in EXPECTED_LABELS[:35] + ["Mine"] + EXPECTED_LABELS[35:] if label not in shown] == missing


def test_plugin_entries_come_between_the_dialogs_and_the_views(stand_ins, ui, plugins):
    transform = stand_in("UpperCase", name="Upper case", description="Upper-cases a column")
    view = stand_in("Dashboard", name="Dashboard", description="A dashboard")
    plugins(transformation_plugins=[transform], view_plugins=[view])

    table = ui.get_search_options()

    assert labels(table)[35:] == ["Upper case", "Dashboard"] + EXPECTED_LABELS[35:]
    assert table[35] == {"label": "Upper case", "description": "Upper-cases a column", "value": transform}
    assert table[36]["outlet"] is ui.parent_tabs
    assert ui.get_plugins() == table[35:37]


def test_a_changed_modal_title_shows_from_the_next_render(stand_ins, ui):
    stand_ins["ToFloatTransformer"].modal_title = "To Decimal"
    assert "To Decimal" in labels(ui.get_search_options())


@pytest.mark.parametrize(
    "label, class_name, outlet",
    [("Sort", "OrderingStep", "side_window_outlet"), ("Create pivot table", "CrosstabView", "parent_tabs")],
)
def test_choosing_an_entry_opens_it_and_empties_the_box(stand_ins, grids, waits, frame, label, class_name, outlet):
    from quivera.radozava import show

    radozava = show(frame, symbols={"df": frame}).children[1].frame_keeper.radozava
    radozava.search.handle_message_from_js(radozava.search, {"type": "on_change", "itemsPickList": [label]})

    [(name, how, where, view)] = StandInView.opened
    assert (name, how, where) == (class_name, "render_in", getattr(radozava, outlet))
    assert view.kwargs == {"frame_keeper": radozava.frame_keeper, "parent_tabs": radozava.parent_tabs}
    assert radozava.search.value == []


def test_only_the_first_of_several_chosen_classes_opens(stand_ins, ui):
    ui.search.value = [stand_ins["OrderingStep"], stand_ins["RowFilterStep"]]

    assert [entry[0] for entry in StandInView.opened] == ["OrderingStep"]
    assert ui.search.value == []


def test_a_class_listed_twice_opens_in_the_outlet_of_its_first_entry(stand_ins, ui):
    view = stand_ins["CrosstabView"]
    ui.search_options = [{"label": "a", "description": "", "value": view}, *ui.search_options]
    ui.search.value = [view]
    assert StandInView.opened[0][2] is ui.side_window_outlet


def test_an_empty_choice_opens_nothing(stand_ins, ui):
    ui.search.value = []
    assert StandInView.opened == []
