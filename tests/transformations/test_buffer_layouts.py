"""Set values and Replace value decide the same for a numpy column however
its buffer is laid out: written big-endian (pandas keeps >i8, >f8 and >f4
columns as they come), strided (a column of a frame over a 2-D array, a
frame of every other row) or native. The values have low bytes of zero
(2**56), which bytes read in the wrong order turn into small numbers that
fit any column. Each exported program replays in a fresh interpreter that
imported only pandas and quivera."""
import pickle
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from picker_driving import type_into
from typed_value_steps import executed, keeper_of, setting_from, sync  # noqa: F401 - sync is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import RowFilterStep, SubstituteStep

LAYOUTS = ["native", "big-endian", "2-D block", "every other row"]


def swapped(number):
    """The float a >f8 cell holds where its bytes, read in this machine's
    order, are `number`'s."""
    return struct.unpack("<d", struct.pack(">d", number))[0]


def laid_out(layout, name, dtype, values, others):
    """A frame whose column `name` holds `values` as `dtype` in `layout`,
    beside the columns `others` (name: values, each of its own dtype)."""
    n = len(values)
    if layout == "big-endian":
        dtype = np.dtype(dtype).newbyteorder(">")
    column = np.array(values, dtype=dtype)
    if layout == "2-D block":
        # rows of a C-ordered block: each column steps over the other's cells
        df = pd.DataFrame(np.stack([column, column], axis=1), columns=[name, "pad"], copy=False)
    elif layout == "every other row":
        df = pd.DataFrame({name: np.repeat(column, 2)}).iloc[::2]
    else:
        df = pd.DataFrame({name: column})
    for other, cells in others.items():
        df[other] = np.array(cells)
    buffer = df[name].to_numpy()
    strided = layout in ("2-D block", "every other row")
    assert buffer.flags.c_contiguous != strided and buffer.dtype.isnative == (layout != "big-endian")
    assert len(df) == n
    return df


FRESH = textwrap.dedent("""
    import pickle, sys, warnings
    runs = pickle.load(open(sys.argv[1], "rb"))
    results = []
    for program, frame, dtypes, name in runs:
        notebook = {}
        exec("import pandas as pd\\nimport quivera as quv\\n", notebook)
        notebook["df"] = frame.astype(dtypes)  # (pickled numbers lose their byte order)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            exec(program, notebook)
        result = notebook[name]
        results.append((result, {column: dtype.str for column, dtype in result.dtypes.items()}))
    pickle.dump(results, open(sys.argv[1], "wb"))
""")


def replayed_fresh(tmp_path, runs):
    """The frames that (keeper, input frame) pairs' exported programs end
    with, run one after another in one fresh interpreter."""
    exchange = tmp_path / "runs.pickle"
    exchange.write_bytes(pickle.dumps([(keeper.get_transformations_code(), frame,
                                        {name: dtype.str for name, dtype in frame.dtypes.items()},
                                        keeper.get_current_df_name()) for keeper, frame in runs]))
    done = subprocess.run([sys.executable, "-c", FRESH, str(exchange)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return [frame.astype(dtypes) for frame, dtypes in pickle.loads(exchange.read_bytes())]


def outcome(step, df):
    """The message of a refusal, or the frame the step writes (replayed)."""
    try:
        return executed(step, df)
    except QuiveraError as refusal:
        assert step.frame_keeper.transformations == []
        return str(refusal)


def check_every_layout(tmp_path, make_step, laid, dtype, values, others, expected):
    """Each layout of the column `laid` gets the native column's outcome:
    `expected` is a phrase of the refusal, or the cells the step leaves in
    the column t."""
    runs = []
    for layout in LAYOUTS:
        df = laid_out(layout, laid, dtype, values, others)
        step = make_step(df)
        got = outcome(step, df)
        if isinstance(expected, str):
            assert isinstance(got, str) and expected in got and "Nothing was changed" in got, (layout, got)
            continue
        assert not isinstance(got, str), (layout, got)
        assert got["t"].tolist() == expected and got["t"].dtype == df["t"].dtype, layout
        runs.append((step.frame_keeper, df))
    if runs:
        for (keeper, _), fresh in zip(runs, replayed_fresh(tmp_path, runs)):
            pd.testing.assert_frame_equal(fresh, keeper.get_current_df())


ROUNDS = "cannot hold exactly, for example"

# (target column t, its cells; source dtype, its cells; a phrase of the
# refusal, or what t holds after): k > 1 leaves the first row.
SET_FROM_COLUMN = {
    "2**56 into int8": ("int8", [1, 2, 3], "int64", [0, 2**56, 2**57],
                        "holds whole numbers beyond the range of the column <b>t</b> (<b>int8</b>), "
                        "for example <b>72057594037927936</b>"),
    "-2**56 into uint64": ("uint64", [1, 2, 3], "int64", [0, 5, -2**56],
                           "for example <b>-72057594037927936</b>"),
    "int64 within int8": ("int8", [1, 2, 3], "int64", [2**56, -128, 127], [1, -128, 127]),
    "2**62 + 256 into float64": ("float64", [1.0, 2.0, 3.0], "int64", [0, 256, 2**62 + 256],
                                 "beyond 2<sup>53</sup>, for example <b>4611686018427388160</b>"),
    "a subnormal into float32": ("float32", [1.0, 2.0, 3.0], "float64", [0.5, swapped(1.0), swapped(2.0)],
                                 f"{ROUNDS} <b>{swapped(1.0)!r}</b>, which would become <b>0.0</b>"),
    "a fraction into int8": ("int8", [1, 2, 3], "float64", [1.0, swapped(1.0), swapped(2.0)], ROUNDS),
    "float64 exact in float32": ("float32", [1.0, 2.0, 3.0], "float64", [swapped(1.0), 2.5, -0.0], [1.0, 2.5, -0.0]),
    "65505 into float16": ("float16", [1, 2, 3], "float32", [0, 65505, 2], f"{ROUNDS} <b>65505.0</b>"),
    "float32 whole in int8": ("int8", [1, 2, 3], "float32", [0.5, 2, -3], [1, 2, -3]),
}


@pytest.mark.parametrize("case", SET_FROM_COLUMN)
def test_set_values_from_a_column_decides_alike_for_every_layout(tmp_path, case):
    target, cells, dtype, values, expected = SET_FROM_COLUMN[case]
    others = {"t": np.array(cells, dtype=target), "k": [1, 2, 3]}
    check_every_layout(tmp_path, lambda df: setting_from(df, "t", "s"), "s", dtype, values, others, expected)


# (the column's dtype and cells, the value to find and the replacement as
# typed; a phrase of the refusal, or the cells after)
REPLACE = {
    "2**56 found": ("int64", [1, 2**56, 3], "72057594037927936", "7", [1, 7, 3]),
    "1 among 2**56": ("int64", [2**56, 5, 3], "1", "7", "No cell of the column <b>t</b> holds the value <b>1</b>"),
    "1.0 among a subnormal": ("float64", [swapped(1.0), 2.5, 3.0], "1", "7.5",
                              "No cell of the column <b>t</b> holds the value <b>1</b>"),
    "2.5 found": ("float64", [swapped(1.0), 2.5, 3.0], "2.5", "7.5", [swapped(1.0), 7.5, 3.0]),
    "float32 found": ("float32", [0.5, 2.5, 3.0], "2.5", "7.5", [0.5, 7.5, 3.0]),
}


@pytest.mark.parametrize("case", REPLACE)
def test_replace_value_decides_alike_for_every_layout(tmp_path, case):
    dtype, values, find, replacement, expected = REPLACE[case]

    def replacing(df):
        step = SubstituteStep(frame_keeper=keeper_of(df))
        step.test_set_column("t")
        type_into(step.find_value, find, "non-string value")
        type_into(step.replace_value, replacement, "non-string value")
        return step

    check_every_layout(tmp_path, replacing, "t", dtype, values, {"k": [1, 2, 3]}, expected)


def test_filter_keeps_the_rows_of_every_layout_or_says_why_pandas_cannot():
    # pandas selects no rows of a frame holding a 1-D block written big-endian
    # (its row selection reads native buffers only): refused in words
    values, others = [0, 2**56, 2**57, 3], {"k": [1, 2, 3, 4]}
    for layout in LAYOUTS:
        df = laid_out(layout, "s", "int64", values, others)
        step = RowFilterStep(frame_keeper=keeper_of(df))
        step.test_select_column("s")
        step.test_filter(greater_than="2")
        try:
            df.iloc[[0]]
        except ValueError:
            with pytest.raises(QuiveraError, match="the column <b>s</b> \\(<b>&gt;i8</b>\\)") as refusal:
                step.execute()
            assert "convert the column <b>s</b> to <b>Integer</b> (with <b>Change data type</b>) first" in str(refusal.value)
            continue
        assert executed(step, df)["s"].tolist() == [2**56, 2**57, 3], layout
