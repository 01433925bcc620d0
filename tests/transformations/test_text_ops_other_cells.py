"""String manipulations of object columns that hold other values beside their
text (ids such as 123 beside 'A12', bytes, lists, arrays, missing values):
the text changes, every other cell stays exactly as it was, and the exported
program replays the same frame. The length of string, whose results would
replace those cells, is refused in words. Columns of text alone keep the
plain code."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import text_storages
from step_replay import assert_refused, execute_and_replay, open_dialog, synchronous  # noqa: F401
from text_ops_forms import pick, replace, split
from quivera.transformations import TextOpsStep
from quivera.transformations import text_ops_step as text_ops

# Each column mixes text with values of other kinds; missing values are
# neither, and stay as they were too (None stays None).
MIXED = {
    "ids": ["A12", 123, "b-7 x", 45, None],
    "numbers": [" A b ", 5, 2.5, np.int64(7), True, np.nan, "c d"],
    "bytes": ["A b", b" B ", "c", pd.NaT],
    "containers": ["A b", ["B"], {"k": 1}, (1,), {"s"}, None, "c"],
    "arrays": ["A b", np.array([1, 2]), np.array(["a b"]), pd.NA, np.str_("Np q")],
    # A category offered from the grid: pandas' string methods empty the rows
    # of its categories that are not text.
    "category": pd.Categorical(["A b", 5, "c", None, 5, "A b"]),
}


# (configure, what pandas does with text alone)
MANIPULATIONS = {
    "split": (split(" "), lambda s: s.str.split(" ", expand=True)),
    "pattern split once": (split("[ -]", True, "1"), lambda s: s.str.split("[ -]", n=1, expand=True, regex=True)),
    "replace": (replace("b", "X"), lambda s: s.str.replace("b", "X", regex=False)),
    "pattern replace": (replace(r"(\w) ", r"\1_", True), lambda s: s.str.replace(r"(\w) ", r"\1_", regex=True)),
    "slice": (pick("extract substring based on position", start_position="1"), lambda s: s.str.slice(1)),
    "strip": (pick("strip/trim whitespace"), lambda s: s.str.strip()),
    "lower": (pick("to lowercase"), lambda s: s.str.lower()),
    "upper": (pick("to uppercase"), lambda s: s.str.upper()),
}


def mixed_frame(cells):
    # Repeated index labels: the kept cells must go back to their own rows.
    index = [i // 2 for i in range(len(cells))]
    dtype = None if isinstance(cells, pd.Categorical) else object
    return pd.DataFrame({"t": pd.Series(cells, dtype=dtype, index=index), "n": range(len(cells))}, index=index)


def is_text(series):
    return np.array([isinstance(cell, str) for cell in series])


def is_missing(cell):
    return cell is None or cell is pd.NA or cell is pd.NaT or (isinstance(cell, float) and np.isnan(cell))


def other_cells(series):
    """How many cells are neither text nor missing."""
    return sum(not isinstance(cell, str) and not is_missing(cell) for cell in series)


def same_cell(kept, original):
    if type(kept) is not type(original):
        return False
    if isinstance(original, np.ndarray):
        return np.array_equal(kept, original)
    return kept is original or kept == original or (kept != kept and original != original)


def assert_kept(kept, original):
    assert len(kept) == len(original)
    for cell, before in zip(kept, original):
        assert same_cell(cell, before), f"{cell!r} was {before!r}"


@pytest.mark.parametrize("manipulation", MANIPULATIONS)
@pytest.mark.parametrize("cells", MIXED)
def test_text_changes_and_every_other_cell_stays(cells, manipulation):
    configure, pandas_way = MANIPULATIONS[manipulation]
    df = mixed_frame(MIXED[cells])
    keeper, step = open_dialog(TextOpsStep, df, column="t")
    configure(step)
    result = execute_and_replay(keeper, step, df.copy())
    text = is_text(df["t"])
    changed = pandas_way(df["t"][text])
    if isinstance(changed, pd.DataFrame):  # the pieces of a split, after the columns it keeps
        assert_kept(result["t"], df["t"])
        pieces = result.iloc[:, 2:]
        pdt.assert_frame_equal(pieces[text], changed.add_prefix("t_"))
        assert_kept(pieces["t_0"][~text], df["t"][~text])
        assert pieces.iloc[:, 1:][~text].isna().all().all()
    else:
        pdt.assert_series_equal(result["t"][text], changed)
        assert_kept(result["t"][~text], df["t"][~text])
    pdt.assert_series_equal(result["n"], df["n"])
    count = other_cells(df["t"])
    assert re.search(f"; {count} cells? that (is|are) not text kept", step.result["description"])


@pytest.mark.parametrize("cells", MIXED)
def test_lengths_are_refused_where_cells_hold_no_text(cells):
    df = mixed_frame(MIXED[cells])
    keeper, step = open_dialog(TextOpsStep, df, column="t", default_manipulation="length of string")
    assert "the length of string refuses them" in step.mixed_values_note.value
    count = other_cells(df["t"])
    assert_refused(keeper, step, f"holds {count} cells? that (is|are) not text .*gives no text.*<b>To String</b>")


TEXT_ALONE = {**text_storages(), "category": "category"}


@pytest.mark.parametrize("storage", TEXT_ALONE)
def test_columns_of_text_alone_keep_the_plain_code(storage):
    df = pd.DataFrame({"t": pd.Series(["A b", None, "c"], dtype=TEXT_ALONE[storage])})
    for label in text_ops.STRING_MANIPULATIONS:
        keeper, step = open_dialog(TextOpsStep, df, column="t", default_manipulation=label)
        if label == text_ops.SPLIT_STRING:
            split(" ")(step)
        code = step.get_code()
        assert ".str." in code and "isinstance" not in code and "fillna" not in code, code
        assert step.mixed_values_note.value == ""
        assert "not text" not in step.get_description()
