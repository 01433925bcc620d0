import math

import numpy as np
import pytest
import traitlets

from quivera.widgets import VadezudHeader, VadezudRow

FIGURES = ["unique_count", "unique_percent", "missings_count", "missings_percent"]


def figures(row):
    return [getattr(row, name) for name in FIGURES]


@pytest.mark.parametrize(
    "number, text",
    [(0, "0"), (999, "999"), (1000, "1,000"), (10000, "10,000"), (1000000, "1,000,000"),
     (-1234, "-1,234"), (1234.5, "1,234.5"), (np.int64(2500), "2,500")],
)
def test_count_text(number, text):
    row = VadezudRow(unique_count=number, missings_count=number, sample_size=number)
    assert row.unique_count == row.missings_count == row.sample_size == text


@pytest.mark.parametrize(
    "number, text",
    [(0, "0.0%"), (5, "5.0%"), (12.345, "12.3%"), (100 / 3, "33.3%"), (0.25, "0.2%"), (0.75, "0.8%"),
     (0.5, "0.5%"), (99.96, "100.0%"), (100, "100.0%"), (1234.5, "1234.5%"), (math.nan, "nan%"),
     (-math.nan, "nan%"), (math.inf, "inf%"), (np.float64(12.345), "12.3%")],
)
def test_percent_text(number, text):
    row = VadezudRow(unique_percent=number, missings_percent=number)
    assert row.unique_percent == row.missings_percent == text


def test_default_row():
    row = VadezudRow()
    assert (row.name, row.dtype) == ("", "")
    assert figures(row) == ["0", "0.0%", "0", "0.0%"]
    assert (row.loading, row.sample_size) == (False, "0")
    assert row._dom_classes == ("quivera-glimpse-row",)
    assert row.children == ()


def test_row_with_figures_and_positional_name_and_dtype():
    row = VadezudRow("age", "int64", 1000000, 12.345, 1000, 0.25, True, 10000)
    assert (row.name, row.dtype) == ("age", "int64")
    assert figures(row) == ["1,000,000", "12.3%", "1,000", "0.2%"]
    assert (row.loading, row.sample_size) == (True, "10,000")
    with pytest.raises(TypeError):
        VadezudRow("a", "b", 1, 2, 3, 4, False, 5, "ninth")


def test_set_unique_and_missings_positional_keyword_and_defaults():
    row = VadezudRow(unique_count=5, unique_percent=50)
    assert row.set_unique_and_missings(1234, 1.25) is None
    assert figures(row) == ["1,234", "1.2%", "0", "0.0%"]
    row.set_unique_and_missings(missings_percent=7)
    assert figures(row) == ["0", "0.0%", "0", "7.0%"]


def test_trait_changes_reach_the_browser_one_by_one_in_order():
    row = VadezudRow()
    changes = []
    row.observe(lambda change: changes.append(change["name"]), names=FIGURES)
    row.set_unique_and_missings(1, 2, 3, 4)
    assert changes == FIGURES


@pytest.mark.parametrize("bad", ["12", None])
def test_figure_that_cannot_be_formatted_raises_and_keeps_earlier_figures(bad):
    row = VadezudRow(unique_count=1, unique_percent=1)
    with pytest.raises((TypeError, ValueError)):
        row.set_unique_and_missings(unique_count=5, unique_percent=bad)
    assert (row.unique_count, row.unique_percent) == ("5", "1.0%")


@pytest.mark.parametrize("kwargs", [{"sample_size": "many"}, {"missings_count": None}, {"name": None}, {"loading": "yes"}])
def test_constructor_refuses_values_that_cannot_be_formatted_or_validated(kwargs):
    with pytest.raises((TypeError, ValueError, traitlets.TraitError)):
        VadezudRow(**kwargs)


def test_row_passes_layout_to_the_box():
    row = VadezudRow(layout={"width": "50%"})
    assert row.layout.width == "50%"


def test_header():
    header = VadezudHeader(layout={"width": "10px"})
    assert header._dom_classes == ("quivera-glimpse-header",)
    assert header.layout.width == "10px"
    with pytest.raises(TypeError):
        VadezudHeader([])
