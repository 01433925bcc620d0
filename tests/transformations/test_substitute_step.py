"""Replacing exact values: form states to code, and every column of the zoo
replayed from the exported code under warnings as errors."""
import numpy as np
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, usable_columns, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import SubstituteStep
from quivera.transformations.substitute_step import REPLACE_IN_ALL_COLUMNS_STRING


def choose(selector, kind, value=None):
    selector.type_dropdown.value = kind
    if value is not None:
        selector.value_input.value = value


@pytest.fixture
def df():
    return pd.DataFrame({
        "city": ["NY", "<b>", "LA"], "n": [1, 2, 3], "cat": pd.Categorical(["a", "b", "a"]), "x": [0.5, np.nan, 1.5],
    })


@pytest.mark.parametrize(
    "column, find, replace, code, description",
    [
        ("city", ("string value", "NY"), ("string value", "New York"),
         "DF_OLD['city'] = DF_OLD['city'].replace('NY', 'New York')", "<b>Replace</b> NY with New York in 'city'"),
        (None, ("missing value",), ("non-string value", "0"),
         "DF_OLD = DF_OLD.replace(np.nan, 0)", "<b>Replace</b> missing value with 0 in all columns"),
        ("n", ("non-string value", "2"), ("non-string value", "20"),
         "DF_OLD['n'] = DF_OLD['n'].replace(2, 20)", "<b>Replace</b> 2 with 20 in 'n'"),
        ("city", ("string value", "<b>"), ("string value", "it's"),
         "DF_OLD['city'] = DF_OLD['city'].replace('<b>', \"it's\")",
         "<b>Replace</b> &lt;b&gt; with it&#x27;s in 'city'"),
    ],
)
def test_code_and_description(df, column, find, replace, code, description):
    step = dialog(SubstituteStep, df)
    step.test_set_column(column)
    choose(step.find_value, *find)
    choose(step.replace_value, *replace)
    assert step.get_code() == code
    assert step.get_description() == description
    assert step.get_code_suffix() == code[code.rindex(".replace(") :]


def test_new_dialog_replaces_empty_text_in_all_columns_which_no_cell_holds(df):
    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(SubstituteStep, df)
    assert step.column == REPLACE_IN_ALL_COLUMNS_STRING
    assert step.get_code() == "DF_OLD = DF_OLD.replace('', '')"
    # a step that would change nothing is refused, and the form stays as it was
    assert_refused(keeper, step, "No cell of any column holds the value <b></b>, so replacing it would change nothing")
    assert step.result is None and step.find_value.value_input.value == ""


def test_category_column_offers_its_categories_and_a_column_change_resets(df):
    step = dialog(SubstituteStep, df)
    choose(step.find_value, "non-string value", "5")
    step.test_set_column("cat")
    assert [o["value"] for o in step.find_value.type_dropdown.options] == [
        "value", "string value", "non-string value", "missing value"
    ]
    assert step.find_value.value_input.value == "a"
    step.replace_value.value_input.value = "b"
    assert execute(step)["cat"].tolist() == ["b", "b", "b"]


def test_text_reaching_the_value_boxes_after_a_column_change_is_read():
    """The browser's typing may reach the kernel after the column pick it
    followed: it lands in the boxes the new column's fields show."""
    step = dialog(SubstituteStep, pd.DataFrame({"rain": [0.0, 1.5, 0.0], "n": [1, 2, 3]}))
    boxes = step.find_value.value_input, step.replace_value.value_input
    step.test_set_column("rain")
    for box, typed in zip(boxes, ("0", "1")):
        box.value = typed
    assert execute(step)["rain"].tolist() == [1.0, 1.5, 1.0]


def test_text_typed_for_all_columns_is_not_carried_to_a_number_column():
    """The fields for all columns of text and numbers read text: 7 typed
    there is no number 7 for a number column, whose fields start empty."""
    step = dialog(SubstituteStep, pd.DataFrame({"name": ["7", "b"], "price": [7, 8]}))
    boxes = step.find_value.value_input, step.replace_value.value_input
    for box, typed in zip(boxes, ("7", "1")):
        box.value = typed
    step.test_set_column("price")
    assert [step.find_value.value_input.value, step.replace_value.value_input.value] == ["", ""]
    with pytest.raises(QuiveraError, match="No non-string value was typed for the column <b>price</b>"):
        step.execute()
    assert step.result is None


def test_a_missing_replacement_keeps_integers(df):
    step = dialog(SubstituteStep, pd.DataFrame({"n": [2**60 + 1, 2], "b": [True, False]}))
    for column, find in (("n", "2"), ("b", "False")):
        step.test_set_column(column)
        choose(step.find_value, "non-string value", find)
        choose(step.replace_value, "missing value")
        result = execute(step)
        assert str(result[column].dtype) in ("Int64", "boolean")
        assert result[column].tolist()[0] in (2**60 + 1, True)


def test_integers_stay_integers(df):
    step = dialog(SubstituteStep, df)
    step.test_set_column("n")
    choose(step.find_value, "non-string value", "2")
    choose(step.replace_value, "non-string value", "20")
    result = execute(step)
    assert result["n"].dtype == np.int64 and result["n"].tolist() == [1, 20, 3]


@pytest.mark.parametrize("name, frame", list(zoo_frames()))
def test_every_zoo_column_replays(name, frame):
    """Replacing missing values by themselves runs on every kind and keeps the
    frame; a column without missing values says that the step would change nothing."""
    from quivera.helper import QuiveraError

    for column in usable_columns(frame):
        step = dialog(SubstituteStep, frame)
        step.test_set_column(column)
        choose(step.find_value, "missing value")
        choose(step.replace_value, "missing value")
        if frame[column].isna().to_numpy().any():
            execute(step)
        else:
            with pytest.raises(QuiveraError, match="holds no missing value, so replacing missing values would change"):
                step.execute()


@pytest.mark.parametrize("column", ["category", "category_period", "category_interval"])
def test_category_values_of_every_kind_are_code(column):
    """A category that is a period or an interval is written as pandas code;
    the picked values start on the first category, which replaced by itself
    would change nothing."""
    frame = dict(zoo_frames())["kinds"]
    step = dialog(SubstituteStep, frame)
    step.test_set_column(column)
    first, second = frame[column].cat.categories[:2]
    assert step.find_value.value_input.value == first and step.replace_value.value_input.value == first
    with pytest.raises(QuiveraError, match="are the same value, .*, so replacing it would change nothing"):
        step.execute()
    assert step.result is None
    step.replace_value.value_input.value = second
    result = execute(step)[column]
    assert result.tolist() == [second if value == first else value for value in frame[column].tolist()]
    assert first not in result.cat.categories


@pytest.mark.parametrize("column, find, typed", [
    ("n", "2", "2"),
    ("n", "2", "2.0"),  # the same whole number among integers
    ("x", "1.5", "1.50"),
])
def test_a_value_replaced_by_itself_is_refused_and_the_form_stays(df, column, find, typed):
    step = dialog(SubstituteStep, df)
    step.test_set_column(column)
    choose(step.find_value, "non-string value", find)
    choose(step.replace_value, "non-string value", typed)
    with pytest.raises(QuiveraError, match=f"the same value, <b>{typed}</b>, so replacing it would change nothing"):
        step.execute()
    assert step.result is None and step.replace_value.value_input.value == typed


def test_a_typed_value_that_is_no_category_yet_is_written_and_added():
    df = pd.DataFrame({"region": pd.Categorical(["USA", "Asia", "USA"])})
    step = dialog(SubstituteStep, df)
    step.test_set_column("region")
    choose(step.find_value, "value")
    step.find_value.value_input.value = "USA"
    choose(step.replace_value, "string value", "United States")
    result = execute(step)["region"]
    assert result.tolist() == ["United States", "Asia", "United States"]
    assert "United States" in step.result["code"] and "Europe" not in step.result["code"]
    # over all columns too
    step = dialog(SubstituteStep, df.assign(other=["x", "USA", "y"]))
    step.test_set_column(None)
    choose(step.find_value, "string value", "USA")
    choose(step.replace_value, "string value", "United States")
    result = execute(step)
    assert result["region"].tolist() == ["United States", "Asia", "United States"]
    assert result["other"].tolist() == ["x", "United States", "y"]


BIG = 2**60 + 3


def big_integers():
    return pd.DataFrame({
        "big": pd.Series([BIG, 1, 9007199254740993], dtype="int64"),
        "small": pd.Series([1, 2, 3], dtype="int64"),
        "nullable": pd.array([1, None, 2], dtype="Int64"),
        "flags": pd.array([True, None, False], dtype="boolean"),
    })


@pytest.mark.parametrize(
    "column, find, replace, expected",
    [
        # a missing value over all columns: integer columns become nullable, untouched cells exact
        (None, ("non-string value", "1"), ("missing value",),
         {"big": [BIG, None, 9007199254740993], "small": [None, 2, 3]}),
        ("big", ("non-string value", "1"), ("missing value",), {"big": [BIG, None, 9007199254740993]}),
        # a fraction where the integers fit a float column exactly
        ("small", ("non-string value", "2"), ("non-string value", "0.5"), {"small": [1, 0.5, 3]}),
        ("nullable", ("non-string value", "2"), ("non-string value", "1.5"), {"nullable": [1, None, 1.5]}),
        (None, ("non-string value", "2"), ("non-string value", "2.5"), {"small": [1, 2.5, 3], "nullable": [1, None, 2.5]}),
        # 0 and 1 in a true/false column are False and True
        ("flags", ("non-string value", "True"), ("non-string value", "0"), {"flags": [False, None, False]}),
    ],
)
def test_replacing_keeps_untouched_cells_exact(column, find, replace, expected):
    step = dialog(SubstituteStep, big_integers())
    step.test_set_column(column)
    choose(step.find_value, *find)
    choose(step.replace_value, *replace)
    result = execute(step)
    for name, values in expected.items():
        assert [None if pd.isna(v) else v for v in result[name].tolist()] == values, name
    assert result["big"].tolist()[0] == BIG


@pytest.mark.parametrize(
    "column, find, replace, message",
    [
        ("big", ("non-string value", "1"), ("non-string value", "0.5"),
         "holds whole numbers beyond 2<sup>53</sup>, for example <b>1152921504606846979</b>"),
        (None, ("non-string value", "1"), ("non-string value", "0.5"), "beyond 2<sup>53</sup>"),
        ("flags", ("non-string value", "True"), ("non-string value", "2"),
         "The value <b>2</b> does not fit the column <b>flags</b>.*<summary>Details</summary>"),
        (None, ("non-string value", "True"), ("non-string value", "0"),
         "The column <b>flags</b> holds <b>boolean</b> values, where <b>0</b> would be read as <code>False</code>"),
        # as typed, not as the float Python reads (9007199254740992.0)
        (None, ("non-string value", "1"), ("non-string value", "9007199254740993.0"),
         "holds <b>int64</b> values, where <b>9007199254740993.0</b> would be read as <code>9007199254740993</code>"),
    ],
)
def test_a_value_that_does_not_fit_is_refused_and_nothing_recorded(column, find, replace, message):
    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(SubstituteStep, big_integers())
    step.test_set_column(column)
    choose(step.find_value, *find)
    choose(step.replace_value, *replace)
    assert_refused(keeper, step, message)


@pytest.mark.parametrize(
    "frame, column, find, replace, message",
    [
        # pandas warned of an overflow while it looked for or wrote the value
        (pd.DataFrame({"half": np.array([0.5, 1.0], dtype="float16")}), "half",
         ("non-string value", "2**60 + 3"), ("non-string value", "1"),
         "<b>half</b> holds <b>float16</b> values, which reach no further than <b>65504.0</b>, so no cell holds"),
        (pd.DataFrame({"half": np.array([0.5, 1.0], dtype="float16"), "t": ["a", "b"]}), None,
         ("non-string value", "70000"), ("string value", "x"), "so no cell holds the value <b>70000</b>"),
        (pd.DataFrame({"half": np.array([0.5, 1.0], dtype="float16")}), "half",
         ("non-string value", "0.5"), ("non-string value", "1e6"), r"the value <b>1000000.0</b> cannot go into it"),
        # a missing value in a nullable column was not seen, and pandas raised its own TypeError
        (pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "t": ["a", None]}), None,
         ("missing value",), ("string value", "USA"),
         "The value <b>USA</b> is text, but the column <b>n</b> holds numbers \\(<b>Int64</b>\\) and holds the value to "
         "find.*Please replace in one column at a time, or use <b>Replace missing values</b>"),
        # the check of an integer against periods warned that integers will become ordinals
        (pd.DataFrame({"p": pd.period_range("2020-01", periods=2, freq="M")}), "p",
         ("non-string value", "1"), ("non-string value", "1"), "No cell of the column <b>p</b> holds the value <b>1</b>"),
        # numpy warned that the imaginary part would be dropped, and the check let it pass
        (pd.DataFrame({"s": pd.arrays.SparseArray([0.5, 0.0])}), "s",
         ("non-string value", "0.5"), ("non-string value", "1+2j"), "The value <b>\\(1\\+2j\\)</b> does not fit the column <b>s</b>"),
    ],
)
def test_values_a_column_cannot_hold_are_refused_without_a_warning(frame, column, find, replace, message):
    import warnings

    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(SubstituteStep, frame)
    step.test_set_column(column)
    choose(step.find_value, *find)
    choose(step.replace_value, *replace)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert_refused(keeper, step, message)


def test_a_half_float_column_still_replaces_what_it_can_hold():
    frame = pd.DataFrame({"half": np.array([0.5, 1.0], dtype="float16")})
    step = dialog(SubstituteStep, frame)
    step.test_set_column("half")
    choose(step.find_value, "non-string value", "0.5")
    choose(step.replace_value, "non-string value", "-2")
    result = execute(step)["half"]
    assert result.dtype == np.float16 and result.tolist() == [-2.0, 1.0]


def test_a_value_no_nullable_cell_takes_is_refused_over_all_columns():
    # pd.array((True,), dtype="Int64") is [1], but no Int64 cell takes True:
    # the replace raised pandas' TypeError.
    from step_replay import assert_refused, open_dialog

    frame = pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "x": [0.5, np.nan]})
    keeper, step = open_dialog(SubstituteStep, frame)
    step.test_set_column(None)
    choose(step.find_value, "missing value")
    choose(step.replace_value, "non-string value", "True")
    assert_refused(keeper, step, "The value <b>True</b> is true/false, but the column <b>n</b> holds numbers")


@pytest.mark.parametrize(
    "column, kind, typed, category",
    [
        ("category_period", "non-string value", "0.5", None),
        ("category_period", "string value", "abc", None),
        ("category_period", "string value", "2021-03", pd.Period("2021-03", freq="M")),
        ("category_interval", "non-string value", "0.5", None),
    ],
)
def test_period_and_interval_categories_take_only_their_own_kind(column, kind, typed, category):
    """Beside a value of another kind, the categories could not be ordered,
    and pandas warns as the replaced one leaves them."""
    frame = dict(zoo_frames())["kinds"]
    step = dialog(SubstituteStep, frame)
    step.test_set_column(column)
    choose(step.replace_value, kind, typed)
    if category is None:
        with pytest.raises(QuiveraError, match=f"<b>{typed}</b> does not fit the column <b>{column}</b>"):
            step.execute()
        assert step.result is None
        return
    result = execute(step)[column]
    assert category in result.cat.categories and result.cat.categories.dtype == frame[column].cat.categories.dtype


@pytest.mark.parametrize("dtype, cells, find, found", [
    ("int64", [2**62, -(2**63)], str(-(2**63)), True),
    ("int64", [1, 3], "2", False),
    ("int64", [1, 3], str(2**70), False),
    ("float64", [-0.0, 1.5], "0.0", True),
    ("float64", [0.5, np.nan], "0.25", False),
    ("float64", [2.0**53, 1.0], str(2**53 + 1), True),  # read as the float 2**53, as pandas' == reads it
    ("float64", [3.0, 1.0], "3", True),
])
def test_a_value_to_find_is_looked_for_as_pandas_compares_it(dtype, cells, find, found):
    df = pd.DataFrame({"v": np.array(cells, dtype=dtype)})
    step = dialog(SubstituteStep, df)
    step.test_set_column("v")
    choose(step.find_value, "non-string value", find)
    choose(step.replace_value, "non-string value", "7")
    if found:
        assert (execute(step)["v"] == 7).any()
    else:
        with pytest.raises(QuiveraError, match="holds the value"):
            step.is_valid_transformation()
