"""The CSV file loader and the notebook: after every load, the name the
frame was loaded under holds what the program exported into the cell binds,
also when a load read as one column needed its row index reset."""
import pandas.testing as pdt
import pytest

import quivera._runtime_flags as runtime_flags
from quivera.loaders import CsvFileLoader
from radozava_support import grids  # noqa: F401 (fixture)


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def test_the_loaded_name_holds_what_the_cells_program_binds_after_a_wrong_and_a_right_load(tmp_path, grids):
    # Read with a comma, each row's first value goes to the row index: one column.
    (tmp_path / "invest.csv").write_text("invest;value;capital\n1;2,5;3\n4;5,5;6\n")
    symbols = {}
    loader = CsvFileLoader(symbols=symbols)
    loader.render()
    loader.csv_loader.file_chooser._update_components(str(tmp_path), "invest.csv")
    for separator, decimal, columns in ((",", ".", ["index", "invest;value;capital"]),
                                        (";", ",", ["invest", "value", "capital"])):
        form = loader.csv_loader.options_section.children[0]
        form.df_name.value = "w1"
        form.column_separator.value = separator
        form.decimal_separator.value = decimal
        form._open_csv_file(form.open_csv)
        grid = loader.frame_keeper.radozava.grid
        grid.handler({"type": "quv_grid_rendered"})  # the new interface drawn in the cell
        program = grid.exports[-1]["code_export"]
        cell = {}
        exec(program, cell)
        assert program.endswith("\nw1") and list(cell["w1"].columns) == columns
        pdt.assert_frame_equal(symbols["w1"], cell["w1"])
        # The notebook's frame is an object of its own: changing it leaves the interface's start frame.
        assert symbols["w1"] is not loader.frame_keeper.df
