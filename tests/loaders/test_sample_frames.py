"""The sample-data loader: its code imports what it uses and runs in any
namespace, the shipped data sets load with their kinds, and no choice is a
clear error."""
import textwrap
import warnings

import pandas as pd
import pytest

import quivera as quv
import quivera._runtime_flags as runtime_flags
from quivera.helper import DF_NEW, QuiveraError
from quivera.loaders import SampleFrames
from quivera.loaders.db_demo_intake import SampleFrames as SameSampleFrames
from quivera.plugins import LoaderPlugin


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def test_both_module_names_give_one_loader_plugin():
    assert SameSampleFrames is SampleFrames
    assert SampleFrames in LoaderPlugin.get_plugins()
    with pytest.raises(TypeError):
        SampleFrames({})


@pytest.mark.parametrize(
    "label, path, columns, integer_columns",
    [
        ("Titanic dataset", quv.titanic_csv, ["PassengerId", "Survived", "Pclass", "Name", "Sex", "Age", "SibSp",
                                              "Parch", "Fare", "Embarked"], ["PassengerId", "Survived", "Pclass"]),
        ("Sales dataset", quv.sales_csv, ["Date", "Product", "Region", "Units", "Revenue"], ["Units"]),
    ],
)
def test_each_data_set_loads_into_a_new_interface(label, path, columns, integer_columns):
    symbols = {}
    loader = SampleFrames(symbols=symbols)
    loader.render()
    (value,) = [option["value"] for option in loader.dataset.options if option["label"] == label] \
        if isinstance(loader.dataset.options[0], dict) else [None]
    if value is not None:
        loader.dataset.value = value
    loader.new_df_name_input.value = "  sales  "
    code = loader.get_final_code()
    assert code.startswith("import pandas as pd\nimport quivera as quv\nsales = pd.read_csv(quv.")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loader.execute()
    df = symbols["sales"]
    assert list(df.columns) == columns and len(df) > 500
    for column in integer_columns:
        assert df[column].dtype == "int64"
    pd.testing.assert_frame_equal(df, pd.read_csv(path))
    pd.testing.assert_frame_equal(loader.frame_keeper.get_current_df(), df)


def test_code_before_the_base_dedents_it():
    loader = SampleFrames()
    assert DF_NEW in loader.get_code()
    assert textwrap.dedent(loader.get_code()) == loader.get_code()


def test_no_choice_is_refused_with_a_clear_error():
    loader = SampleFrames()
    loader.dataset.value = None
    with pytest.raises(QuiveraError, match="Please choose a data set to load."):
        loader.get_code()


def test_the_data_is_made_by_the_script_in_the_repository(tmp_path, monkeypatch):
    import importlib.util
    import pathlib

    script = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "make_sample_data.py"
    spec = importlib.util.spec_from_file_location("make_sample_data", script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.setattr(module, "DATA", tmp_path)
    module.main()
    for shipped in (quv.titanic_csv, quv.sales_csv):
        name = pathlib.Path(shipped).name
        assert (tmp_path / name).read_bytes() == pathlib.Path(shipped).read_bytes()


def test_the_csv_file_loader_opens_the_chosen_file(tmp_path):
    from quivera.loaders import CsvFileLoader

    path = tmp_path / "it's here.csv"
    pd.DataFrame({"n": [1, 2], "t": ["a", "b"]}).to_csv(path, index=False)
    symbols = {}
    loader = CsvFileLoader(symbols=symbols)
    loader.render()
    with pytest.raises(QuiveraError, match="Please choose a CSV file"):
        loader.get_code()
    chooser = loader.csv_loader.file_chooser
    chooser._update_components(str(tmp_path), path.name)
    form = loader.csv_loader.options_section.children[0]
    form.df_name.value = "mine"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        form.open_csv.click()
    assert symbols["mine"]["n"].tolist() == [1, 2]
    assert loader.get_final_code() == f"import pandas as pd\nmine = pd.read_csv({str(path)!r}, sep=',', decimal='.')\n"
