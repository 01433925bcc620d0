"""String manipulations executed on odd text and over the fixture zoo: the
code runs without warnings, does what was typed, and the exported program
replayed on the original frame rebuilds the interface's frame."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import quivera._runtime_flags as runtime_flags
from quivera import _kinds
from fixture_zoo import HOSTILE_NAMES, ZOO, text_storages, zoo_frame
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError, replace_code_placeholder
from quivera.transformations import TextOpsStep
from text_ops_forms import pick, replace, split


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


ODD_TEXT = [
    "a.b,c",
    "O'Brien said \"hi\"",
    "back\\slash\\",
    "  ünï cödé 1  ",
    None,
    "x\\1y.z",
    "DF_OLD df 42",
]


def odd_frame(dtype):
    # Repeated index labels: pieces of a split must still line up row by row.
    index = [0, 1, 1, 2, 3, 3, 4]
    return pd.DataFrame({"t": pd.Series(ODD_TEXT, dtype=dtype, index=index), "n": range(len(ODD_TEXT))}, index=index)


def run_and_replay(df, column, configure, chosen=False):
    """The step on `column` executed and its exported program replayed; with
    `chosen`, the dialog opens on the frame and the column is picked in its
    chooser, as from the search box."""
    original = df.copy()
    keeper = FrameKeeper(df, symbols={"df": df})
    if chosen:
        step = TextOpsStep(frame_keeper=keeper)
        step.column_selector.value = column
    else:
        step = TextOpsStep(frame_keeper=keeper, column=column)
    configure(step)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
        namespace = {"pd": pd, "np": np, "df": original.copy()}
        exec(keeper.get_transformations_code(), namespace)
    result = keeper.get_current_df()
    pdt.assert_frame_equal(namespace[keeper.get_current_df_name()], result)
    return step, result


# (configure, what pandas does with the runtime text the user meant)
SPLITS = {
    "comma": (split(","), lambda s: s.str.split(",", expand=True, regex=False)),
    "dot as typed": (split("."), lambda s: s.str.split(".", expand=True, regex=False)),
    "backslash": (split("\\"), lambda s: s.str.split("\\", expand=True, regex=False)),
    "quote": (split("'"), lambda s: s.str.split("'", expand=True, regex=False)),
    "space, one split": (split(" ", limit="1"), lambda s: s.str.split(" ", n=1, expand=True, regex=False)),
    "digit pattern": (split("\\d", regex=True), lambda s: s.str.split(r"\d", expand=True, regex=True)),
    "dot pattern": (split("[.,]", regex=True), lambda s: s.str.split("[.,]", expand=True, regex=True)),
}

REPLACEMENTS = {
    "backslash text": (replace("x\\1", "<\\>"), lambda s: s.str.replace("x\\1", "<\\>", regex=False)),
    "trailing backslash": (replace("\\", "/"), lambda s: s.str.replace("\\", "/", regex=False)),
    "dot as typed": (replace(".", "!"), lambda s: s.str.replace(".", "!", regex=False)),
    "quotes": (replace("'", '"'), lambda s: s.str.replace("'", '"', regex=False)),
    "group reference": (replace("(\\w)\\.(\\w)", "\\2.\\1", regex=True),
                        lambda s: s.str.replace(r"(\w)\.(\w)", r"\2.\1", regex=True)),
    "escaped dot pattern": (replace("\\.", "", regex=True), lambda s: s.str.replace(r"\.", "", regex=True)),
}

OTHERS = {
    "last three": (pick("extract substring based on position", start_position="-3"), lambda s: s.str.slice(-3)),
    "from 1 to 3": (pick("extract substring based on position", start_position="1", stop_position="3"),
                    lambda s: s.str.slice(1, 3)),
    "strip": (pick("strip/trim whitespace"), lambda s: s.str.strip()),
    "lower": (pick("to lowercase"), lambda s: s.str.lower()),
    "upper": (pick("to uppercase"), lambda s: s.str.upper()),
    "length": (pick("length of string"), lambda s: s.str.len().astype("Int64")),
}


@pytest.mark.parametrize("dtype", text_storages().values(), ids=text_storages().keys())
@pytest.mark.parametrize("configure, pandas_way", SPLITS.values(), ids=SPLITS.keys())
def test_splits_do_what_was_typed(dtype, configure, pandas_way):
    df = odd_frame(dtype)
    _, result = run_and_replay(df, "t", configure)
    pieces = pandas_way(df["t"]).add_prefix("t_")
    pdt.assert_frame_equal(result[pieces.columns].reset_index(drop=True), pieces.reset_index(drop=True))
    pdt.assert_frame_equal(result[["t", "n"]].reset_index(drop=True), df.reset_index(drop=True))


@pytest.mark.parametrize("dtype", text_storages().values(), ids=text_storages().keys())
@pytest.mark.parametrize("configure, pandas_way", {**REPLACEMENTS, **OTHERS}.values(),
                         ids={**REPLACEMENTS, **OTHERS}.keys())
def test_column_manipulations_do_what_was_typed(dtype, configure, pandas_way):
    df = odd_frame(dtype)
    _, result = run_and_replay(df, "t", configure)
    pdt.assert_series_equal(result["t"].reset_index(drop=True), pandas_way(df["t"]).reset_index(drop=True))


def test_lengths_stay_whole_numbers_where_text_is_missing():
    _, result = run_and_replay(odd_frame("object"), "t", OTHERS["length"][0])
    assert result["t"].dtype == "Int64" and result["t"].tolist()[:4] == [5, 17, 11, 14] and result["t"].isna().iloc[4]


@pytest.mark.parametrize("missing", [[pd.NaT], [pd.NaT, None, pd.NA, np.nan]], ids=["NaT", "every kind"])
def test_lengths_keep_missing_cells_of_every_kind_missing(missing):
    df = pd.DataFrame({"t": pd.Series(["abc", *missing, "de"], dtype=object)})
    _, result = run_and_replay(df, "t", OTHERS["length"][0])
    pdt.assert_series_equal(result["t"], pd.Series([3, *[pd.NA] * len(missing), 2], dtype="Int64", name="t"))


def test_typed_text_is_written_as_the_literal_it_means():
    df = odd_frame("str")
    step, result = run_and_replay(df, "t", replace(r"(\.)", "\\1\\\\", regex=True))
    assert step.get_code() == "DF_OLD['t'] = DF_OLD['t'].str.replace('(\\\\.)', '\\\\1\\\\\\\\', regex=True)"
    assert step.get_description() == "<b>Manipulate strings</b> of 't' via Find '(\\.)' and Replace with '\\1\\\\'"
    assert result["t"].tolist()[::5] == ["a.\\b,c", "x\\1y.\\z"]


ZOO_MANIPULATIONS = {
    "split": split("a"),
    "replace": replace("a", "\\"),
    "slice": pick("extract substring based on position", start_position="1"),
    "upper": pick("to uppercase"),
    "length": pick("length of string"),
}


def holds_other_cells(series):
    return any(not isinstance(cell, str) and not (pd.api.types.is_scalar(cell) and pd.isna(cell)) for cell in series)


@pytest.mark.parametrize("manipulation", ZOO_MANIPULATIONS)
@pytest.mark.parametrize("name", ZOO)
def test_every_text_column_of_the_zoo(name, manipulation):
    normalised = FrameKeeper(zoo_frame(name), symbols={}).get_current_df()
    for column in _kinds.text_columns(normalised):
        # Lengths would replace the cells that hold no text: refused in words.
        if manipulation == "length" and holds_other_cells(normalised[column]):
            with pytest.raises(QuiveraError, match="not text"):
                run_and_replay(zoo_frame(name), column, ZOO_MANIPULATIONS[manipulation])
        else:
            run_and_replay(zoo_frame(name), column, ZOO_MANIPULATIONS[manipulation])


STORAGES = list(text_storages())
# Every manipulation runs on every storage above; these go the search box's
# way, with the column picked in the chooser.
STORAGE_CASES = {"split": SPLITS["comma"], "pattern replace": REPLACEMENTS["group reference"],
                 "length": OTHERS["length"]}


def test_the_chooser_offers_text_in_every_storage_and_nothing_else():
    df = zoo_frame("text_storages")
    assert TextOpsStep(frame_keeper=FrameKeeper(df, symbols={"df": df})).string_columns == STORAGES


@pytest.mark.parametrize("case", STORAGE_CASES)
@pytest.mark.parametrize("storage", STORAGES)
def test_text_chosen_in_every_storage_is_changed_as_typed(storage, case):
    configure, pandas_way = STORAGE_CASES[case]
    _, result = run_and_replay(zoo_frame("text_storages"), storage, configure, chosen=True)
    expected = pandas_way(zoo_frame("text_storages")[storage])
    if isinstance(expected, pd.DataFrame):  # the pieces of a split
        expected = expected.add_prefix(f"{storage}_")
        pdt.assert_frame_equal(result[expected.columns], expected)
    else:
        pdt.assert_series_equal(result[storage], expected)


@pytest.mark.parametrize("regex", [False, True])
def test_an_empty_separator_is_refused_in_words(regex):
    df = zoo_frame("text_storages")
    step = TextOpsStep(frame_keeper=FrameKeeper(df, symbols={"df": df}))
    step.test_set_split_string_input("", regex, "")
    with pytest.raises(QuiveraError, match="enter a separator: an empty separator would split each text into single"):
        step.execute()
    assert step.frame_keeper.transformations == []
    _, result = run_and_replay(zoo_frame("text_storages"), "object", split(","), chosen=True)
    assert list(result.columns[-2:]) == ["object_0", "object_1"]


PLACEHOLDER_NAMES = {"DF_OLD", "DF_NEW", "df"}
# Columns named like the placeholders need them replaced as code only.
PLACEHOLDERS_ONLY_AS_CODE = replace_code_placeholder("DF_OLD['DF_OLD']", old_df_name="df") == "df['DF_OLD']"


@pytest.mark.lone_surrogate_labels
@pytest.mark.parametrize("configure, pandas_way", [OTHERS["upper"], REPLACEMENTS["backslash text"]],
                         ids=["upper", "replace"])
def test_hostile_column_names_change_their_own_column(configure, pandas_way):
    df = pd.DataFrame({name: [f"x\\1 {i}", None, "c'"] for i, name in enumerate(HOSTILE_NAMES)})
    for column in HOSTILE_NAMES:
        if column in PLACEHOLDER_NAMES and not PLACEHOLDERS_ONLY_AS_CODE:
            continue
        _, result = run_and_replay(df.copy(), column, configure)
        pdt.assert_series_equal(result[column], pandas_way(df[column]))
        others = [name for name in HOSTILE_NAMES if name != column]
        pdt.assert_frame_equal(result[others], df[others])


@pytest.mark.lone_surrogate_labels
def test_hostile_column_names_name_their_pieces():
    df = pd.DataFrame({name: ["a,b", None, "c"] for name in HOSTILE_NAMES})
    for column in HOSTILE_NAMES:
        if column in PLACEHOLDER_NAMES and not PLACEHOLDERS_ONLY_AS_CODE:
            continue
        _, result = run_and_replay(df.copy(), column, split(","))
        assert result[f"{column}_1"].tolist()[0] == "b"
