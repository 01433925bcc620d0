import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np
import pandas as pd
import plotly.graph_objs
import pytest
import seaborn

from fixture_zoo import HOSTILE_NAMES, ZOO, zoo_frame
from histogram_support import NameKeeper, histogram


@pytest.fixture(autouse=True)
def _sync(sync_calls):
    pass


def seaborn_histogram(values, column="x", keeper=None):
    """A histogram of `values` with the seaborn backend (long column)."""
    long = np.resize(np.asarray(values, dtype="float64"), 100_000)
    return histogram(pd.DataFrame({column: long}), column, keeper)


@pytest.mark.parametrize(
    "limits, expected",
    [
        (None, 'import seaborn as sns\nsns.histplot(df["x"],\n             bins=[0.0 + i*0.5 for i in range(21)])'),
        ((0.0, 5.0),
         'import seaborn as sns\nsns.histplot(df.loc[(df["x"] >= 0.0) & (df["x"] <= 5.0)]["x"],\n'
         '             bins=[0.0 + i*0.3 for i in range(18)])'),
        ((-1.0, 12.0),
         'import seaborn as sns\nsns.histplot(df.loc[(df["x"] >= -1.0) & (df["x"] <= 12.0)]["x"],\n'
         '             bins=[-1.0 + i*0.75 for i in range(19)])'),
    ],
)
def test_seaborn_code_filters_rows_only_when_a_limit_left_the_column_extremes(limits, expected):
    h = seaborn_histogram([0.0, 10.0])
    if limits:
        h.min_value_input.value = limits[0]
        h.max_value_input.value = limits[1]
    assert h._state["code_export"] == expected.replace('"x"', "'x'")


def test_plotly_code_text():
    h = histogram(pd.DataFrame({"n": [3, 5, 17]}), "n", NameKeeper("sales"))
    assert h._state["code_export"] == (
        "import plotly.graph_objs as go\n"
        "go.Figure(\n"
        "    data=[go.Histogram(x=sales['n'], xbins={\"start\": 3, \"end\": 17, \"size\": 0.75})],\n"
        "    layout=go.Layout(title='Histogram of n', yaxis={\"title\": \"Count\"}, bargap=0.05),\n"
        "    )"
    )


def test_all_equal_values_start_with_a_filter_and_integer_limits_without_point():
    h = seaborn_histogram([5, 5])
    assert "df.loc[(df['x'] >= 5.0) & (df['x'] <= 6.0)]['x']" in h._state["code_export"]
    assert "range(21)" in h._state["code_export"]


@pytest.mark.parametrize(
    "symbols, backend, has_import",
    [
        ({"sns": seaborn}, "seaborn", False),
        ({"sbn": seaborn}, "seaborn", True),
        ({"sns": "not the module"}, "seaborn", True),
        ({"go": plotly.graph_objs}, "plotly", False),
        ({"gobj": plotly.graph_objs}, "plotly", True),
        ({"px": __import__("plotly.express").express}, "plotly", True),
    ],
)
def test_import_line_left_out_exactly_when_the_name_the_code_uses_holds_the_very_module(symbols, backend, has_import):
    keeper = NameKeeper(symbols=symbols)
    h = seaborn_histogram([0.0, 1.0], keeper=keeper) if backend == "seaborn" else histogram([0.0, 1.0], keeper=keeper)
    assert h._state["code_export"].startswith("import") == has_import


@pytest.mark.parametrize("backend, name", [("seaborn", "sns"), ("plotly", "go")])
def test_a_name_the_notebook_holds_something_else_under_is_never_rebound(backend, name):
    df = pd.DataFrame({"x": np.linspace(0.0, 1.0, 100_000 if backend == "seaborn" else 3)})
    keeper = NameKeeper(symbols={name: 3, "df": df})
    h = seaborn_histogram([0.0, 1.0], keeper=keeper) if backend == "seaborn" else histogram(df, "x", keeper=keeper)
    namespace = {"df": df, name: 3}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(h._state["code_export"], namespace)
    matplotlib.pyplot.close("all")
    assert namespace[name] == 3 and f"{name}_2." in h._state["code_export"]


@pytest.mark.parametrize("backend, name", [("seaborn", "sns"), ("plotly", "go"), ("seaborn", "go"), ("plotly", "sns")])
def test_copy_code_runs_on_a_frame_named_like_a_plotting_module(backend, name):
    df = pd.DataFrame({"x": np.linspace(0.0, 1.0, 100_000 if backend == "seaborn" else 3)})
    keeper = NameKeeper(name, symbols={name: df})
    h = histogram(df, "x", keeper=keeper)
    h.max_value_input.value = 0.5  # a filter in the seaborn text reads the frame twice more
    namespace = {name: df}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(h._state["code_export"], namespace)
    matplotlib.pyplot.close("all")
    assert namespace[name] is df


@pytest.mark.parametrize("label", HOSTILE_NAMES + [0, ("a", 1), 2.5])
@pytest.mark.parametrize("backend", ["plotly", "seaborn"])
def test_exported_code_runs_on_the_users_frame_for_any_label(label, backend):
    rows = 3 if backend == "plotly" else 100_000
    df = pd.DataFrame({label: np.linspace(-2.0, 7.0, rows), "other": 1})
    h = histogram(df, label)
    h.min_value_input.value = -1.0  # a filter in the seaborn text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        namespace = {"df": df}
        exec(h._state["code_export"], namespace)
    matplotlib.pyplot.close("all")


@pytest.mark.parametrize("name", ZOO)
def test_every_numeric_zoo_column_builds_or_shows_its_error(name):
    from embeddable_support import error_text

    df = zoo_frame(name)
    for position, label in enumerate(df.columns):
        column = df.iloc[:, position]
        if not pd.api.types.is_numeric_dtype(column) or df.columns.tolist().count(label) > 1:
            continue
        h = histogram(df, label)
        if column.notna().any():
            assert error_text(h.children[0]) is None, (name, label)
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                exec(h._state["code_export"], {"df": df})
        else:
            assert error_text(h.children[0]) is not None
