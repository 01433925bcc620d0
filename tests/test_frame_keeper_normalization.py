import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frame_keeper_doubles import run_step
from quivera.frame_keeper import FrameKeeper
from quivera.helper import replace_code_placeholder

FLAGS = ["_converted_to_frame", "_flattened_columns", "_did_reset_index",
         "_turned_column_names_into_strings", "_renamed_duplicate_columns"]
SERIES, FLATTEN, RESET, STRINGS, RENAME = FLAGS

NOTE = " and, afterwards, normalized dataframe"


def frame(columns, index=None):
    return pd.DataFrame([list(range(len(columns)))] * (1 if index is None else len(index)),
                        columns=pd.Index(columns, dtype=object) if columns else None, index=index)


def all_five():
    # A series named by a tuple becomes a frame with two column levels; its
    # row levels 12 and "12" come back as two labels that turn equal as text.
    index = pd.MultiIndex.from_tuples([(1, "x"), (2, "y")], names=[12, "12"])
    return pd.Series([5, 6], index=index, name=(1, 2))


# (start object, applied rules, expected columns, expected first values of the former index or None)
START_CASES = {
    "normal form": (pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}), [], ["a", "b"]),
    "filtered rows keep their index": (pd.DataFrame({"a": [1, 2, 3]}).query("a != 2"), [], ["a"]),
    "sorted rows keep their index": (pd.DataFrame({"a": [3, 1, 2]}).sort_values("a"), [], ["a"]),
    "named range index": (pd.DataFrame({"a": [1]}).rename_axis("i"), [RESET], ["i", "a"]),
    "datetime index": (pd.DataFrame({"a": [1, 2]}, index=pd.date_range("2024-01-01", periods=2)), [RESET],
                       ["index", "a"]),
    "datetime index with time zone": (
        pd.DataFrame({"a": [1]}, index=pd.date_range("2024-01-01", periods=1, tz="Europe/Berlin")), [RESET],
        ["index", "a"]),
    "row multi-index": (pd.DataFrame({"v": [1, 2], "k": ["a", "b"], "j": [1, 2]}).set_index(["k", "j"]), [RESET],
                        ["k", "j", "v"]),
    "string index": (pd.DataFrame({"a": [1, 2]}, index=["r1", "r2"]), [RESET], ["index", "a"]),
    "unsigned index": (pd.DataFrame({"a": [1]}, index=pd.Index([7], dtype="uint64")), [RESET], ["index", "a"]),
    "no columns, object index": (pd.DataFrame(index=pd.Index([], dtype=object)), [RESET], ["index"]),
    "integer labels": (pd.DataFrame([[1, 2, 3]]), [STRINGS], ["0", "1", "2"]),
    "labels 1 and '1'": (frame([1, "1"]), [STRINGS, RENAME], ["1", "1_2"]),
    "labels 1 and 1.0": (frame([1, 1.0]), [STRINGS], ["1", "1.0"]),
    "a a a": (frame(["a", "a", "a"]), [RENAME], ["a", "a_2", "a_3"]),
    "a a a_2": (frame(["a", "a", "a_2"]), [RENAME], ["a", "a_2", "a_2_2"]),
    "a_2 a a": (frame(["a_2", "a", "a"]), [RENAME], ["a_2", "a", "a_3"]),
    "column multi-index": (
        pd.DataFrame([[1, 2, 3, 4]], columns=pd.MultiIndex.from_tuples([("x", "mean"), ("x", "max"), ("y", 2020),
                                                                         ("x", "")])),
        [FLATTEN], ["x_mean", "x_max", "y_2020", "x_"]),
    "named series": (pd.Series([1, 2], name="total"), [SERIES], ["total"]),
    "unnamed series": (pd.Series([1, 2]), [SERIES, STRINGS], ["0"]),
    "named series with named index": (pd.Series([1], name="v", index=pd.Index([4], name="k")), [SERIES, RESET],
                                      ["k", "v"]),
    "index named like a column": (pd.DataFrame({"a": [1, 2], "b": [3, 4]}).set_index("a", drop=False),
                                  [RESET, RENAME], ["a", "a_2", "b"]),
    "all five rules": (all_five(), FLAGS, ["12", "12_2", "1_2"]),
}


def run_code(code, namespace):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, namespace)
    return namespace


@pytest.mark.parametrize("original, applied, columns", START_CASES.values(), ids=START_CASES.keys())
def test_start_frame_normalisation_and_its_code(original, applied, columns):
    untouched = original.copy()
    keeper = FrameKeeper(original, {"df": original})

    assert [flag for flag in FLAGS if getattr(keeper, flag)] == applied
    assert keeper._df_needs_normalization(original) == bool(applied)
    assert bool(keeper._df_was_normalized()) == bool(applied)
    assert list(keeper.df.columns) == columns
    assert all(isinstance(label, str) for label in keeper.df.columns)
    assert keeper._is_valid_df_index(keeper.df)
    assert keeper._original_df is original
    # The user's object is never changed, and never is the start frame: later changes to it stay out.
    (pdt.assert_series_equal if isinstance(original, pd.Series) else pdt.assert_frame_equal)(original, untouched)
    assert keeper.df is not original
    assert hasattr(keeper, "_renamed_column_names") == (RENAME in applied)

    code = keeper._maybe_add_initial_normalization_code("")
    assert len(code.splitlines()) == len(applied) and (code == "" or code.endswith("\n"))
    namespace = run_code(replace_code_placeholder(code, old_df_name="df"), {"pd": pd, "df": untouched.copy()})
    pdt.assert_frame_equal(namespace["df"], keeper.df)


def test_start_frame_code_lines_read_as_written():
    keeper = FrameKeeper(frame(["a", "a", "b"]), {"x": 1})
    assert keeper._maybe_add_initial_normalization_code("") == "DF_OLD = DF_OLD.set_axis(['a', 'a_2', 'b'], axis='columns')\n"
    assert keeper._maybe_add_initial_normalization_code("head\n") == "head\nDF_OLD = DF_OLD.set_axis(['a', 'a_2', 'b'], axis='columns')\n"
    keeper = FrameKeeper(all_five(), {"x": 1})
    assert keeper._maybe_add_initial_normalization_code("").splitlines() == [
        "DF_OLD = DF_OLD.to_frame()",
        "DF_OLD = DF_OLD.set_axis([\"_\".join([str(index) for index in multi_index]) for multi_index in DF_OLD.columns.ravel()], axis='columns')",
        "DF_OLD = DF_OLD.reset_index()",
        "DF_OLD = DF_OLD.set_axis([str(column) for column in DF_OLD.columns], axis='columns')",
        "DF_OLD = DF_OLD.set_axis(['12', '12_2', '1_2'], axis='columns')",
    ]


@pytest.mark.parametrize(
    "labels, expected",
    [
        (["a", "b"], ["a", "b"]),
        (["a", "a", "a"], ["a", "a_2", "a_3"]),
        (["a", "a", "a_2"], ["a", "a_2", "a_2_2"]),
        (["a_2", "a", "a"], ["a_2", "a", "a_3"]),
        ([1, 1.0, True, "1"], [1, "1.0_2", "True_2", "1"]),
        (["O'Brien", "O'Brien"], ["O'Brien", "O'Brien_2"]),
        ([], []),
    ],
)
def test_unique_column_names(labels, expected):
    result = FrameKeeper(pd.DataFrame({"a": [1]}), {"x": 1}).create_unique_column_names(labels)
    assert result == expected
    assert [type(label) for label in result] == [type(label) for label in expected]


@pytest.mark.parametrize(
    "entries, duplicated",
    [(["a", "b"], False), (["a", "a"], True), ([1, 1.0], True), ([1, True], True), (["1", 1], False), ([], False)],
)
def test_duplicate_entries_count_by_equality(entries, duplicated):
    assert FrameKeeper(pd.DataFrame({"a": [1]}), {"x": 1}).has_duplicate_list_entries(entries) is duplicated


# (step code on df, applied code lines after the step's own code)
STEP_CASES = {
    "normal form": ("DF_NEW = DF_OLD.assign(b=DF_OLD['a'] * 2)", []),
    "filtered rows": ("DF_NEW = DF_OLD[DF_OLD['a'] > 1]", []),
    "named series": ("DF_NEW = DF_OLD['a'].rename('total')", ["DF_NEW = DF_NEW.to_frame()"]),
    "unnamed series": ("DF_NEW = DF_OLD['a'].rename(None)",
                       ["DF_NEW = DF_NEW.to_frame()", "DF_NEW.columns = [str(column) for column in DF_NEW.columns]"]),
    "group-by with two column levels": (
        "DF_NEW = DF_OLD.groupby('g').agg({'a': ['mean', 'max']})",
        ["DF_NEW.columns = ['_'.join([str(index) for index in multi_index]) for multi_index in DF_NEW.columns.ravel()]",
         "DF_NEW = DF_NEW.reset_index()"]),
    "labels 1 and '1'": ("DF_NEW = DF_OLD[['a', 'a']].set_axis([1, '1'], axis=1)",
                         ["DF_NEW.columns = [str(column) for column in DF_NEW.columns]",
                          "DF_NEW.columns = ['1', '1_2']"]),
    "index named like a column": ("DF_NEW = DF_OLD.set_index('a', drop=False)",
                                  ["DF_NEW = DF_NEW.reset_index(allow_duplicates=True)",
                                   "DF_NEW.columns = ['a', 'a_2', 'g']"]),
}


@pytest.fixture
def start():
    df = pd.DataFrame({"a": [1, 2, 3], "g": ["x", "y", "x"]})
    return df, FrameKeeper(df, {"df": df})


@pytest.mark.parametrize("code, lines", STEP_CASES.values(), ids=STEP_CASES.keys())
def test_step_result_normalisation_and_its_code(start, code, lines):
    df, keeper = start
    namespace = {"pd": pd, "df": df.copy()}
    run_code(replace_code_placeholder(code, old_df_name="df", new_df_name="df2"), namespace)
    produced = namespace["df2"]
    produced_labels = list(produced.columns) if isinstance(produced, pd.DataFrame) else None

    step = run_step(keeper, code)
    record = step.result
    assert record["code"] == "\n".join([code] + lines)
    assert record["description"] == ("step" + NOTE if lines else "step")
    normalised = record["result_df"]
    assert list(normalised.columns) == list(dict.fromkeys(normalised.columns))  # unique
    assert all(isinstance(label, str) for label in normalised.columns)
    assert keeper._is_valid_df_index(normalised)
    if produced_labels is not None:
        # A frame the dialog produced is never relabelled in place.
        assert list(produced.columns) == produced_labels

    # Each code line, run after the step's own code, reproduces the normalised frame.
    namespace = run_code(replace_code_placeholder(record["code"], old_df_name="df", new_df_name="df2"),
                         {"pd": pd, "df": df.copy()})
    pdt.assert_frame_equal(namespace["df2"], normalised)


def test_a_result_in_normal_form_is_kept_as_the_dialogs_own_object(start):
    df, keeper = start
    step = run_step(keeper, "DF_NEW = DF_OLD[DF_OLD['a'] > 1]")
    record = dict(step.result)
    produced = record["result_df"]
    keeper._maybe_normalize_transformation(step.result)
    assert step.result["result_df"] is produced
    assert step.result == record


def test_executing_the_last_step_again_normalises_its_new_record_once(start):
    _, keeper = start
    step = run_step(keeper, "DF_NEW = DF_OLD['a']")
    first = dict(step.result)
    step.execute()
    assert step.result["code"] == first["code"]
    assert step.result["description"] == "step" + NOTE
    assert keeper.transformations == [step]


def test_a_failing_rule_propagates_and_leaves_the_description_alone(start):
    _, keeper = start
    record = {"result_df": 5, "description": "d", "code": "c"}
    with pytest.raises(AttributeError):
        keeper._maybe_normalize_transformation(record)
    assert record["description"] == "d"


@pytest.mark.parametrize(
    "original",
    [pd.DataFrame(np.ones((4, 2)), columns=[0, 1]), frame(["a", "a"]),
     pd.DataFrame(np.ones((2, 2)), columns=pd.MultiIndex.from_tuples([("x", 1), ("x", 2)]))],
    ids=["relabelled", "renamed", "flattened"],
)
def test_relabelling_shares_the_users_data_instead_of_copying_it(original):
    keeper = FrameKeeper(original, {"df": original})
    assert np.shares_memory(keeper.df.iloc[:, 0].to_numpy(), original.iloc[:, 0].to_numpy())
    record = {"result_df": original, "description": "", "code": ""}
    keeper._maybe_normalize_transformation(record)
    assert np.shares_memory(record["result_df"].iloc[:, 0].to_numpy(), original.iloc[:, 0].to_numpy())
