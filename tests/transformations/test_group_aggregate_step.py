"""The group-by dialog with several aggregations: code per form state, the
result frames (integers stay integers, rows with a missing key stay), refused
forms, the message for aggregations that do not fit a data type, and every
program replayed over the fixture zoo."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import zoo_frame
from quivera.helper import QuiveraError
from quivera.transformations import GroupbyWithMultiselect
from quivera.transformations import group_aggregate_step as ga
from quivera.transformations import named_aggregate_step as na
from step_replay import (  # noqa: F401
    assert_refused, city_sales_frame, execute_and_replay, fill_group_form, html_texts, open_dialog, rendered, synchronous,
    zoo_names)


@pytest.fixture
def df():
    return city_sales_frame("price", "b c")


def fill_row(dialog, row):
    columns, functions = row
    dialog.test_select_aggregation_functions(functions)
    dialog.test_keep_fields_step_to_aggregate(columns)


def fill(dialog, keys, rows, new_columns=False):
    fill_group_form(dialog, keys, rows, new_columns, fill_row)


FLAT = "DF_NEW.columns = ['_'.join(multi_index) for multi_index in DF_NEW.columns]\nDF_NEW = DF_NEW.reset_index()"
TMP_FLAT = ("tmp_groupby_df.columns = ['_'.join(multi_index) for multi_index in tmp_groupby_df.columns]\n"
            "tmp_groupby_df = tmp_groupby_df.reset_index()")

CASES = {
    "one simple row": (
        [(["sales"], ["sum"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg(sales_sum=('sales', 'sum')).reset_index()",
        {"city": ["a", "b"], "sales_sum": [2, 4]}),
    "two functions": (
        [(["sales"], ["sum", "mean"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg({'sales': ['sum', 'mean']})\n" + FLAT,
        {"city": ["a", "b"], "sales_sum": [2, 4], "sales_mean": [2.0, 2.0]}),
    "two columns": (
        [(["sales", "price"], ["max"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg({col: ['max'] for col in ['sales', 'price']})\n" + FLAT,
        {"city": ["a", "b"], "sales_max": [2, 3], "price_max": [np.nan, 2.0]}),
    "two simple rows on one column": (
        [(["sales"], ["sum"]), (["sales"], ["count"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg(sales_sum=('sales', 'sum'), sales_count=('sales', 'count')).reset_index()",
        {"city": ["a", "b"], "sales_sum": [2, 4], "sales_count": [1, 2]}),
    "the same row twice": (
        [(["sales"], ["sum"]), (["sales"], ["sum"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg(sales_sum=('sales', 'sum')).reset_index()",
        {"city": ["a", "b"], "sales_sum": [2, 4]}),
    "a name that cannot be a keyword": (
        [(["sales"], ["sum"]), (["b c"], ["min"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg(**{'sales_sum': ('sales', 'sum'), 'b c_min': ('b c', 'min')})"
        ".reset_index()",
        {"city": ["a", "b"], "sales_sum": [2, 4], "b c_min": [1, 1]}),
    "rows sharing a column": (
        [(["sales"], ["sum", "mean"]), (["sales", "price"], ["max", "sum"])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg({'sales': ['sum', 'mean', 'max'], 'price': ['max', 'sum']})\n" + FLAT,
        {"city": ["a", "b"], "sales_sum": [2, 4], "sales_mean": [2.0, 2.0], "sales_max": [2, 3],
         "price_max": [np.nan, 2.0], "price_sum": [0.0, 3.5]}),
    "a complete row and an empty one": (
        [(["sales"], ["sum"]), ([], [])], False,
        "DF_NEW = DF_OLD.groupby(['city']).agg({**{'sales': ['sum']}})\n" + FLAT,
        {"city": ["a", "b"], "sales_sum": [2, 4]}),
    "new columns keep every row": (
        [(["sales"], ["sum", "size"])], True,
        "tmp_groupby_df = DF_OLD.groupby(['city']).agg({'sales': ['sum', 'size']})\n" + TMP_FLAT +
        "\nDF_NEW = DF_OLD.merge(tmp_groupby_df, on=['city'], how='left')",
        None),
}


@pytest.mark.parametrize("case", CASES)
def test_code_and_result(df, case):
    rows, new_columns, code, expected = CASES[case]
    keeper, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, ["city"], rows, new_columns)
    assert dialog.get_code() == code
    result = execute_and_replay(keeper, dialog, df)
    if expected is not None:
        pdt.assert_frame_equal(result, pd.DataFrame(expected).astype(result.dtypes.to_dict()), check_dtype=False)
        assert result[list(expected)[1]].dtype == "int64"
    else:
        assert len(result) == len(df) and result["sales_sum"].tolist()[:3] == [4, 2, 4]
        assert np.isnan(result["sales_sum"].tolist()[3])
    assert dialog.get_description() == ("<b>Add new column(s)</b> based on " if new_columns else "") + \
        "<b>Group by and aggregate</b>"
    assert dialog.reset_preview_columns_selection() is (not new_columns)


def test_categorical_keys_pass_observed(df):
    df["city"] = pd.Categorical(df["city"], categories=["a", "b", "unused"])
    keeper, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, ["city"], [(["sales"], ["sum"])])
    assert "groupby(['city'], observed=True)" in dialog.get_code()
    assert execute_and_replay(keeper, dialog, df)["city"].tolist() == ["a", "b"]


def test_special_entries_write_their_expression(df):
    keeper, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, ["city"], [(["[Numeric columns]"], ["max"])])
    assert "{col: ['max'] for col in DF_OLD.select_dtypes(" in dialog.get_code()
    assert execute_and_replay(keeper, dialog, df).columns.tolist() == ["city", "sales_max", "price_max", "b c_max"]


@pytest.mark.parametrize(
    "keys, rows, message",
    [
        ([], [(["sales"], ["sum"])], "You did not select any columns to group by"),
        (["city"], [(["sales"], [])], "at least one column and one aggregation function"),
        (["city"], [([], []), ([], [])], "at least one column and one aggregation function"),
    ],
)
def test_incomplete_forms_are_refused(df, keys, rows, message):
    keeper, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, keys, rows)
    assert_refused(keeper, dialog, message)


def test_offered_functions_leave_out_mad_and_ngroup():
    for options in (ga.AGGREGATION_OPTIONS, na.AGGREGATION_OPTIONS):
        names = [name for _, name in options]
        assert len(names) == 19 and names[0] == "size" and names[-1] == "prod"
        assert "mad" not in names and "ngroup" not in names


def test_test_hooks_take_lists(df):
    _, dialog = open_dialog(GroupbyWithMultiselect, df)
    for hook in ("test_select_groupby_columns", "test_select_aggregation_functions", "test_keep_fields_step_to_aggregate"):
        with pytest.raises(TypeError, match="has to be a list"):
            getattr(dialog, hook)("sales")


def test_usage_properties(df):
    _, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, ["city", "b c"], [(["sales"], ["sum"]), (["price"], ["mean", "max"])], True)
    assert list(dialog.get_metainfos().items()) == [
        ("groupby_type", "New Columns"), ("groupby_columns_count", 2), ("aggregation_section_count", 2),
        ("aggregation_type_sum", True), ("aggregation_type_mean", True), ("aggregation_type_max", True),
        ("multiple_aggregations_per_column", True)]
    first, second = dialog.aggregation_section.get_selectors()
    assert first.is_simple_calculation() and (first.get_column(), first.get_aggregation()) == ("sales", "sum")
    assert second.get_complex_calculation_dict_code() == "{'price': ['mean', 'max']}"
    with pytest.raises(Exception, match="not a simple calculation"):
        second.get_column()


# What pandas says when an aggregation does not fit a column's data type.
MISMATCHES = [
    (pd.Series(["a", "b"], dtype="str"), "mean"),
    (pd.Series(["a", "b"], dtype="string"), "std"),
    (pd.Series([1, "a"], dtype="object"), "median"),
    (pd.Series([1, "a"], dtype="object"), "std"),
    (pd.Series(pd.to_datetime(["2020-01-01", "2021-01-01"])), "sum"),
    (pd.Series(pd.period_range("2020-01", periods=2, freq="M")), "sum"),
    (pd.Series(pd.interval_range(0, 2)), "mean"),
    (pd.Series(pd.Categorical(["a", "b"])), "mean"),
]


@pytest.mark.parametrize("values, function", MISMATCHES)
def test_the_type_mismatch_message_matches_what_pandas_raises(values, function):
    frame = pd.DataFrame({"g": [1, 1], "v": values})
    keeper, dialog = open_dialog(GroupbyWithMultiselect, frame)
    fill(dialog, ["g"], [(["v"], [function])])
    if values.dtype == object:  # a column of Python objects: the dialog names a value
        with pytest.raises(QuiveraError, match="The column <b>v</b> holds Python objects such as <code>"):
            dialog.execute()
        return
    with pytest.raises((TypeError, ValueError)) as error:
        dialog.execute()
    notice = dialog.get_exception_message(error.value)
    assert notice is not None and "You tried to apply a numeric aggregation" in notice.value
    assert dialog.get_exception_message(KeyError("other")) is None


@pytest.mark.parametrize("name", zoo_names())
@pytest.mark.parametrize("new_columns", [False, True])
def test_every_zoo_frame(name, new_columns):
    original = zoo_frame(name)
    keeper, dialog = open_dialog(GroupbyWithMultiselect, original)
    start = keeper.get_current_df()
    key, others = start.columns[0], list(start.columns[1:])
    last = others[-1]
    fill(dialog, [key], [(others, ["count", "first"]), ([last], ["size"])], new_columns)
    result = execute_and_replay(keeper, dialog, original)
    if new_columns:
        assert len(result) == len(start)
        assert result.columns.tolist()[-3:] == [f"{last}_count", f"{last}_first", f"{last}_size"]
    else:
        functions = {column: ["count", "first"] for column in others}
        functions[last].append("size")
        expected = start.groupby([key]).agg(functions)
        expected.columns = ["_".join(c) for c in expected.columns]
        pdt.assert_frame_equal(result, expected.reset_index())


@pytest.mark.parametrize(
    "keys, rows, new_columns, message",
    [
        (["city"], [(["sales"], ["sum"])], True, "<b>sales_sum</b> would have the name of an existing column"),
        (["sales_sum"], [(["sales"], ["sum"])], False, "<b>sales_sum</b> would have the name of a group-by column"),
    ],
)
def test_result_names_that_are_taken_are_refused(df, keys, rows, new_columns, message):
    df["sales_sum"] = [0, 0, 1, 1]
    keeper, dialog = open_dialog(GroupbyWithMultiselect, df)
    fill(dialog, keys, rows, new_columns)
    assert_refused(keeper, dialog, message)
    dialog.test_select_merge_result(False)
    if keys == ["city"]:  # a new table has no input columns beside the keys
        execute_and_replay(keeper, dialog, df)


def test_renders_its_form():
    _, dialog = open_dialog(GroupbyWithMultiselect, pd.DataFrame({"a": [1]}))
    title, widgets = rendered(dialog)
    assert title == "Aggregate/Group by"
    assert html_texts(widgets)[:3] == ["Group by", "and calculate", " of "] and dialog.merge_result in widgets
