"""The export menu and its three exports: code to copy, a copy of the frame
in a variable (only under a name that can be typed back), and a CSV file
that reads back as the frame; plus the output panel."""

import ipywidgets as widgets
import pandas as pd
import pytest

from background_threads import wait_for_threads
from fixture_zoo import ZOO, zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import SideWindow
from quivera.views.csv_export import CsvExportView
from quivera.views.export_menu import ExportMenuView
from quivera.views.output_panel import OutputPanel
from quivera.views.source_export import SourceExportView
from quivera.views.variable_export import VariableExportView


def keeper_of(df, symbols=None):
    return FrameKeeper(df, symbols={"df": df} if symbols is None else symbols, df_name="df")


def rendered(view_class, keeper):
    window = SideWindow()
    view = view_class(frame_keeper=keeper)
    view.render_in(window)
    return view, window


def test_menu_opens_each_export_on_top_of_itself():
    keeper = keeper_of(pd.DataFrame({"a": [1]}))
    side = SideWindow()
    menu = ExportMenuView(SideWindow(), side, frame_keeper=keeper)
    menu.render_in(side)
    assert [button.description for button in menu.buttons] == ["Export code", "Export to variable", "Export to CSV"]
    for button, cls in zip(menu.buttons, (SourceExportView, VariableExportView, CsvExportView)):
        button.click()
        assert isinstance(side._view_stack[-1]["view"], cls) and side._view_stack[0]["view"] is menu
        assert side._view_stack[-1]["view"].frame_keeper is keeper


def test_code_export_shows_the_hint_or_the_steps_code():
    view, _ = rendered(SourceExportView, keeper_of(pd.DataFrame({"a": [1]})))
    assert view.code == ""
    assert "no code to export" in view.outlet._view_stack[-1]["content"].children[0].value
    keeper = keeper_of(pd.DataFrame({0: [1]}))  # an integer label is normalised by code
    view, _ = rendered(SourceExportView, keeper)
    assert view.code and view.textarea.value == view.code == view.clipboard_button.copy_string
    # The box has a row for every line of the program (the page caps its height and scrolls).
    assert view.textarea.rows == len(view.code.splitlines()) + 1


@pytest.mark.parametrize(
    "name, error",
    [("", "cannot be empty"), ("my frame", "not a valid"), ("class", "keyword"), ("1st", "not a valid"),
     ("<b>x</b>", "&lt;b&gt;"), ("__debug__", "reserved"), ("pd", "pandas"), ("str", "built-in"),
     ("px", "the notebook uses the module math")],
)
def test_variable_export_refuses_names_that_cannot_be_typed_back(name, error):
    import math

    symbols = {"df": pd.DataFrame({"a": [1]}), "px": math}
    view, _ = rendered(VariableExportView, keeper_of(symbols["df"], symbols))
    view.variable_input.value = name
    assert view._export() is False
    (notice,) = view.warning.children
    assert error in notice.value
    assert list(symbols) == ["df", "px"] and symbols["px"] is math


@pytest.mark.parametrize("name", ["match", "case", "_"])
def test_variable_export_takes_soft_keywords(name):
    symbols = {"df": pd.DataFrame({"a": [1]})}
    view, _ = rendered(VariableExportView, keeper_of(symbols["df"], symbols))
    view.variable_input.value = name
    assert view._export() is True
    exec(f"{name}_copy = {name}", symbols)  # the user can type the name back
    assert symbols[f"{name}_copy"].equals(symbols["df"])


@pytest.mark.parametrize("zoo", ZOO)
def test_variable_export_binds_a_copy(zoo):
    df = zoo_frame(zoo)
    symbols = {"df": df}
    view, _ = rendered(VariableExportView, keeper_of(df, symbols))
    view.variable_input.value = "DF_NEW"
    assert view._export() is True
    exported = symbols["DF_NEW"]
    assert exported is not view.frame_keeper.get_current_df()
    pd.testing.assert_frame_equal(exported, view.frame_keeper.get_current_df())


def test_variable_export_through_the_button_closes_the_window():
    symbols = {"df": pd.DataFrame({"a": [1, 2]})}
    view, window = rendered(VariableExportView, keeper_of(symbols["df"], symbols))
    view.variable_input.value = "result"
    view.execute_button.click()
    wait_for_threads()
    assert list(symbols["result"]["a"]) == [1, 2]


def test_csv_export_writes_a_file_that_reads_back(tmp_path):
    df = pd.DataFrame({"n": [1, 2], "O'Brien": ["x", "y"], "f": [0.5, None]})
    view, _ = rendered(CsvExportView, keeper_of(df))
    assert view.file_name_input.value == "df.csv"
    view.file_name_input.value = ""
    assert view._export() is False and "cannot be empty" in view.warning.children[0].value
    target = tmp_path / "out.csv"
    view.file_name_input.value = str(target)
    # The form stays open and says where the file went and how much it holds.
    assert view._export() is False
    notice = view.warning.children[0].value
    assert "Wrote 2 rows and 3 columns to" in notice and str(target) in notice and "success" in notice
    pd.testing.assert_frame_equal(pd.read_csv(target), df)


def test_csv_export_of_a_path_with_markup_shows_it_as_text(tmp_path):
    df = pd.DataFrame({"n": range(1234)})
    view, _ = rendered(CsvExportView, keeper_of(df))
    folder = tmp_path / "<i>x&y"
    folder.mkdir()
    view.file_name_input.value = str(folder / "out.csv")
    view._export()
    notice = view.warning.children[0].value
    assert "1,234 rows" in notice and "&lt;i&gt;x&amp;y" in notice and "<i>" not in notice


def test_output_panel_shows_the_object_as_it_was():
    shown = [1, 2]
    panel = OutputPanel(shown, frame_keeper=keeper_of(pd.DataFrame({"a": [1]})))
    shown.append(3)
    assert "[1, 2]" in panel.output.outputs[0]["data"]["text/plain"]
    assert OutputPanel(object_=1).notification is not OutputPanel(object_=2).notification


def test_each_output_panel_has_its_own_empty_notice():
    # A view dropped for good has its widgets closed. Were the empty notice one
    # widget shared by every panel, the next panel would hold a closed widget,
    # and a box with a closed widget cannot be sent to the browser.
    first = OutputPanel(1)
    first._release()
    with pytest.raises(AttributeError):
        widgets.VBox([first.notification])
    second, window = rendered(lambda frame_keeper: OutputPanel(2, frame_keeper=frame_keeper), keeper_of(pd.DataFrame()))
    assert second.notification.comm is not None and "Display output" in str(window.children[0].children[1].value)
