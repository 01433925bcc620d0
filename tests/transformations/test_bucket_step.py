"""Binning: edges computed from numbers (typed text only evaluated in a small
namespace), np.inf written as code, float steps without overshoot, a bound on
the number of bins, closed='left' intervals for lower-inclusive cuts, and
every program replayed under warnings as errors."""
import numpy as np
import pandas as pd
import pytest
from step_replay import assert_refused, dialog, execute, execute_and_replay, open_dialog, synchronous, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import BucketStep
from quivera.transformations import bucket_step as b


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "age": [3, 18, 40, 95],
            "n": pd.array([1, None, 5, 9], dtype="Int64"),
            "x": [0.05, 0.15, 0.25, 0.3],
            "name": ["a", "b", "c", "d"],
        }
    )


def step_for(df, column, method, labels=b.DEFAULT_LABELS, cut=b.UPPER_BOUND_INCLUSIVE):
    step = dialog(BucketStep, df, column=column)
    step.binning_type.value = method
    step.label_config.labels_type.value = labels
    step.cut_limits_config.dropdown.value = cut
    return step


def test_number_of_bins(df):
    step = step_for(df, "age", b.FIXED_NUMBER_OF_BINS)
    step.bin_provider.number_of_bins.value = " 3 "
    assert step.get_code() == "DF_OLD['age'] = pd.cut(DF_OLD['age'], bins=3)"
    assert execute(step)["age"].cat.categories.size == 3


@pytest.mark.parametrize(
    "column, width, low, high, bins",
    [
        ("age", "10", "", "", "[3, 13, 23, 33, 43, 53, 63, 73, 83, 93, 95]"),
        ("age", "10", "0", "100", "[0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]"),
        ("age", "(max_value - min_value) / 4", "0", "min_value + 100", "[0.0, 25.0, 50.0, 75.0, 100]"),
        ("x", "0.1", "0", "", "[0.0, 0.1, 0.2, 0.3]"),
        ("n", "5", "", "", "[1, 6, 9]"),
    ],
)
def test_fixed_intervals(df, column, width, low, high, bins):
    step = step_for(df, column, b.FIXED_INTERVAL_BINS)
    provider = step.bin_provider
    provider.bin_width.value, provider.min_value.value, provider.max_value.value = width, low, high
    assert step.get_code() == f"DF_OLD['{column}'] = pd.cut(DF_OLD['{column}'], bins={bins}, include_lowest=True)"
    result = execute(step)
    assert result[column].notna().sum() == df[column].notna().sum()


@pytest.mark.parametrize(
    "width, message",
    [
        ("", "bin width is empty"),
        ("0", "positive number"),
        ("0.0001", "more than 1000 bins"),
        ("'5'", "needs to be a number"),
        ("__import__('os')", "not defined"),
    ],
)
def test_fixed_interval_refusals(df, width, message):
    step = step_for(df, "age", b.FIXED_INTERVAL_BINS)
    step.bin_provider.bin_width.value = width
    with pytest.raises(Exception, match=message):
        step.execute()
    assert step.result is None


def test_custom_intervals_with_infinity_and_left_closed(df):
    step = step_for(df, "age", b.CUSTOM_INTERVAL_BINS, cut=b.LOWER_BOUND_INCLUSIVE)
    first = step.bin_provider.get_selectors()[0]
    first.from_.value, first.to_.value, first.label.value = "-np.inf", "18", "young"
    step.bin_provider.add_selector()
    second = step.bin_provider.get_selectors()[1]
    second.from_.value, second.to_.value, second.label.value = "18", "np.inf", "it's old"
    assert step.get_code() == (
        "DF_OLD['age'] = pd.cut(DF_OLD['age'], bins=pd.IntervalIndex.from_tuples([(-np.inf, 18), (18, np.inf)], "
        "closed='left')).cat.rename_categories(['young', \"it's old\"])"
    )
    assert execute(step)["age"].tolist() == ["young", "it's old", "it's old", "it's old"]
    assert step.label_outlet.children == ()


@pytest.mark.parametrize(
    "rows, message",
    [
        ([("0", "", "a")], "empty interval limit"),
        ([("0", "1", "")], "empty interval label"),
        ([("0", "1", "a"), ("1", "2", "a")], "duplicate interval labels"),
    ],
)
def test_custom_interval_refusals(df, rows, message):
    step = step_for(df, "age", b.CUSTOM_INTERVAL_BINS)
    for _ in rows[1:]:
        step.bin_provider.add_selector()
    for row, (low, high, label) in zip(step.bin_provider.get_selectors(), rows):
        row.from_.value, row.to_.value, row.label.value = low, high, label
    with pytest.raises(QuiveraError, match=message):
        step.execute()


@pytest.mark.parametrize(
    "q, labels, expected_code, first",
    [
        ("4", b.DEFAULT_LABELS, "pd.qcut(DF_OLD['age'], q=4)", None),
        ("4", b.ASCENDING_COUNT_LABELS, "pd.qcut(DF_OLD['age'], q=4, labels=np.arange(1, 5, 1))", 1),
        ("2", b.DESCENDING_COUNT_LABELS, "pd.qcut(DF_OLD['age'], q=2, labels=np.arange(2, 0, -1))", 2),
        ("[0, 0.5, 1]", b.RANGE_LABELS, "pd.qcut(DF_OLD['age'], q=[0, 0.5, 1], precision=3)", None),
    ],
)
def test_quantiles(df, q, labels, expected_code, first):
    step = step_for(df, "age", b.QUANTILE_BINS, labels=labels)
    step.bin_provider.number_of_quantiles.value = q
    assert step.get_code() == "DF_OLD['age'] = " + expected_code
    result = execute(step)["age"]
    if first is not None:
        assert result.tolist()[0] == first


def test_text_column_is_refused(df):
    step = step_for(df, "name", b.FIXED_NUMBER_OF_BINS)
    step.bin_provider.number_of_bins.value = "3"
    with pytest.raises(QuiveraError, match="column of numbers"):
        step.execute()


def test_bin_count_is_bounded(df):
    step = step_for(df, "age", b.FIXED_NUMBER_OF_BINS)
    step.bin_provider.number_of_bins.value = "1001"
    with pytest.raises(QuiveraError, match="between 1 and 1000"):
        step.execute()


def test_styles_survive_a_change_of_method(df):
    step = step_for(df, "age", b.FIXED_NUMBER_OF_BINS, labels=b.RANGE_LABELS, cut=b.LOWER_BOUND_INCLUSIVE)
    step.binning_type.value = b.QUANTILE_BINS
    assert step.cut_limits_outlet.children == ()
    step.binning_type.value = b.FIXED_NUMBER_OF_BINS
    assert step.label_config.labels_type.value == b.RANGE_LABELS
    assert step.cut_limits_config.get_bin_cut_kwargs() == ", right=False"


def test_new_column_name_follows_the_column(df):
    step = dialog(BucketStep, df)
    assert step.new_column_name_input.value == "age"
    step.column_selector.value = "x"
    assert step.new_column_name_input.value == "x"


@pytest.mark.parametrize("name, zoo", list(zoo_frames()))
def test_zoo_number_columns(name, zoo):
    for column in zoo.columns:
        dtype = zoo[column].dtype
        if not pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
            continue
        if zoo[column].notna().sum() < 2:
            continue
        if dtype == "float16":  # pandas cannot bin half floats: refused before the code runs
            step = step_for(zoo, column, b.FIXED_NUMBER_OF_BINS)
            with pytest.raises(QuiveraError, match=f"<b>{column}</b> holds half-precision numbers"):
                step.execute()
            continue
        # 64-bit ids one double cannot tell apart: bins spread in doubles are
        # refused (pd.cut would repeat edges or lose values), and so are
        # whole-number edges: pd.cut includes the lowest value by widening the
        # first edge in doubles, which puts every id into one bin.
        too_close = zoo[column].dropna().astype("float64").nunique() < zoo[column].nunique()
        step = step_for(zoo, column, b.FIXED_NUMBER_OF_BINS, labels=b.ASCENDING_COUNT_LABELS)
        step.bin_provider.number_of_bins.value = "2"
        step.new_column_name_input.value = "bins"
        if too_close:
            for bins in ("2", "1"):
                step.bin_provider.number_of_bins.value = bins
                with pytest.raises(QuiveraError, match="too close together for"):
                    step.execute()
        else:
            try:
                execute(step)
            except QuiveraError as refused:  # a whole number an inner edge would misplace
                assert "too close together for" in str(refused)
        step = step_for(zoo, column, b.FIXED_INTERVAL_BINS, labels=b.DESCENDING_COUNT_LABELS)
        step.bin_provider.bin_width.value = "(max_value - min_value) / 3"
        if too_close:
            for width in ("(max_value - min_value) / 3", "(max_value - min_value) // 3"):
                step.bin_provider.bin_width.value = width
                with pytest.raises(QuiveraError, match="too close together for"):
                    step.execute()
            continue
        if zoo[column].nunique() == 1:  # no range to divide: refused with a width to type
            with pytest.raises(QuiveraError, match="so a width computed from their range is 0"):
                step.execute()
            step.bin_provider.bin_width.value = "1"
        if zoo[column].max() > np.iinfo("int64").max:  # edges are computed in int64
            with pytest.raises(QuiveraError, match="beyond the range the bin edges are computed in"):
                step.execute()
            continue
        assert execute(step)[column].notna().sum() == zoo[column].notna().sum()


# Ids beyond 2**53: pd.cut compares them as doubles, so 2**63 + 1 counts as
# the inner edge 2**63 of two bins over the uint64 column.
WIDE_IDS = pd.DataFrame({"u": pd.Series([1, 2**63 + 1, 2**64 - 1], dtype="uint64"),
                         "i": pd.Series([7, 2**53 + 1, 2**62 + 3], dtype="int64")})


@pytest.mark.parametrize(
    "column, bins, codes",
    [
        ("u", "2", None),
        ("u", "3", [0, 1, 2]),
        ("u", "1", [0, 0, 0]),
        ("i", "2", [0, 0, 1]),
    ],
)
def test_counted_bins_put_each_whole_number_into_the_bin_it_lies_in(column, bins, codes):
    step = step_for(WIDE_IDS, column, b.FIXED_NUMBER_OF_BINS)
    step.bin_provider.number_of_bins.value = bins
    step.new_column_name_input.value = "bin"
    if codes is None:
        with pytest.raises(QuiveraError, match="too close together for 2 bins"):
            step.execute()
        return
    binned = execute(step)["bin"]
    assert binned.cat.codes.tolist() == codes
    last = len(binned.cat.categories) - 1
    for value, code, interval in zip(WIDE_IDS[column].tolist(), codes, binned):
        # Python compares whole numbers with doubles exactly; the outer edges
        # lie a little past the extremes, which doubles may round.
        assert code == 0 or interval.left < value
        assert code == last or value <= interval.right


@pytest.mark.parametrize(
    "column, maximum, refusal",
    [
        ("u", "", "max is <b>18446744073709551615</b>, a whole number beyond the range"),
        # 2**63 + 1 lies above the last edge, but pd.cut rounds both to 2**63.
        ("u", "2**63 - 1", "too close together for 3 bins"),
        ("i", "", None),
    ],
)
def test_fixed_intervals_over_wide_whole_numbers_hold_each_where_it_lies(column, maximum, refusal):
    step = step_for(WIDE_IDS, column, b.FIXED_INTERVAL_BINS)
    step.bin_provider.bin_width.value = "(max_value - min_value) // 3"
    step.bin_provider.max_value.value = maximum
    step.new_column_name_input.value = "bin"
    if refusal:
        with pytest.raises(QuiveraError, match=refusal):
            step.execute()
        return
    binned = execute(step)["bin"]
    for value, interval in zip(WIDE_IDS[column].tolist(), binned):
        assert interval.left < value <= interval.right


@pytest.mark.parametrize(
    "column, width, low, high, bins",
    [
        ("age", "10", "", "", "[3, 13, 23, 33, 43, 53, 63, 73, 83, 93, 103]"),
        ("age", "10", "0", "95", "[0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]"),
        ("x", "0.1", "", "", "[0.05, 0.15000000000000002, 0.25, 0.35000000000000003]"),
    ],
)
def test_lower_bound_inclusive_bins_hold_the_maximum(df, column, width, low, high, bins):
    step = step_for(df, column, b.FIXED_INTERVAL_BINS, cut=b.LOWER_BOUND_INCLUSIVE)
    provider = step.bin_provider
    provider.bin_width.value, provider.min_value.value, provider.max_value.value = width, low, high
    assert step.get_code() == f"DF_OLD['{column}'] = pd.cut(DF_OLD['{column}'], bins={bins}, right=False)"
    assert execute(step)[column].notna().all()


@pytest.mark.parametrize("cut", [b.UPPER_BOUND_INCLUSIVE, b.LOWER_BOUND_INCLUSIVE])
def test_a_constant_column_gets_one_bin_holding_its_values(cut):
    step = step_for(pd.DataFrame({"c": [7, 7, 7]}), "c", b.FIXED_INTERVAL_BINS, cut=cut)
    step.bin_provider.bin_width.value = "5"
    result = execute(step)["c"]
    assert result.notna().all() and result.cat.categories.size == 1


def test_a_minimum_above_the_maximum_is_refused_and_nothing_is_overwritten(df):
    keeper, step = open_dialog(BucketStep, df, column="age")
    step.binning_type.value = b.FIXED_INTERVAL_BINS
    provider = step.bin_provider
    provider.bin_width.value, provider.min_value.value, provider.max_value.value = "5", "50", "10"
    assert_refused(keeper, step, "is above the maximum")
    assert keeper.get_current_df()["age"].tolist() == [3, 18, 40, 95]


@pytest.mark.parametrize(
    "series",
    [
        pd.Series(pd.to_datetime(["2020-01-01", None, "2020-03-05", "2021-01-01"])).astype("datetime64[us]"),
        pd.Series(pd.to_datetime(["2020-01-01", "2020-03-05"]).tz_localize("Europe/Berlin")).reindex(range(4)),
        pd.Series(pd.to_timedelta(["1D", "2h", None, "3D"])),
    ],
)
@pytest.mark.parametrize("method, value", [(b.FIXED_NUMBER_OF_BINS, "2"), (b.QUANTILE_BINS, "2")])
def test_points_in_time_and_durations_are_binned_by_count(series, method, value):
    step = step_for(pd.DataFrame({"t": series}), "t", method, labels=b.ASCENDING_COUNT_LABELS)
    provider = step.bin_provider
    (provider.number_of_bins if method == b.FIXED_NUMBER_OF_BINS else provider.number_of_quantiles).value = value
    result = execute(step)["t"]
    assert result.notna().tolist() == series.notna().tolist()
    assert set(result.dropna()) == {1, 2}


@pytest.mark.parametrize("method", [b.FIXED_INTERVAL_BINS, b.CUSTOM_INTERVAL_BINS])
def test_typed_limits_over_points_in_time_are_refused_with_the_way_that_works(method):
    step = step_for(pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2021-01-01"])}), "t", method)
    with pytest.raises(QuiveraError, match="A fixed number of bins"):
        step.execute()


@pytest.mark.parametrize(
    "values, method, value, message",
    [
        ([1, 1, 1, 1, 1, 1, 2], b.QUANTILE_BINS, "4", r"many values of <b>v</b> are equal \(<b>1.0</b> occurs in 6 of 7"),
        ([1, 1, 1, 1, 1, 1, 2], b.QUANTILE_BINS, "4", "<summary>Details</summary><code>\\w+: Bin edges must be unique"),
        ([], b.QUANTILE_BINS, "4", "has no values to bin: the frame has 0 rows"),
        ([], b.FIXED_NUMBER_OF_BINS, "3", "has no values to bin"),
        ([np.nan, np.nan], b.FIXED_NUMBER_OF_BINS, "3", "every value of the column is missing"),
        ([1.0, np.inf], b.FIXED_NUMBER_OF_BINS, "3", "holds infinite values, for example <b>inf</b>"),
    ],
)
def test_refusals_say_what_is_wrong_and_record_nothing(values, method, value, message):
    keeper, step = open_dialog(BucketStep, pd.DataFrame({"v": pd.Series(values, dtype="float64")}), column="v")
    step.binning_type.value = method
    provider = step.bin_provider
    (provider.number_of_bins if method == b.FIXED_NUMBER_OF_BINS else provider.number_of_quantiles).value = value
    assert_refused(keeper, step, message)


def set_intervals(step, rows):
    for _ in rows[1:]:
        step.bin_provider.add_selector()
    for row, (low, high, label) in zip(step.bin_provider.get_selectors(), rows):
        row.from_.value, row.to_.value, row.label.value = low, high, label


@pytest.mark.parametrize(
    "rows, message",
    [
        # pandas refuses both with a bare ValueError after Execute.
        ([("0", "20", "a"), ("10", "np.inf", "b")], r"interval 1 \(0 to 20\) and the interval 2 \(10 to np.inf\) overlap"),
        ([("40", "3", "a")], r"interval 1 \(40 to 3\) holds no value"),
        ([("18", "18", "a")], "holds no value"),
        ([("0", "np.nan", "a")], "not a number"),
    ],
)
def test_intervals_pandas_cannot_take_are_refused(df, rows, message):
    keeper, step = open_dialog(BucketStep, df, column="age")
    step.binning_type.value = b.CUSTOM_INTERVAL_BINS
    set_intervals(step, rows)
    assert_refused(keeper, step, message)


def test_intervals_in_any_order_that_meet_at_a_limit_keep_their_labels(df):
    step = step_for(df, "age", b.CUSTOM_INTERVAL_BINS)
    set_intervals(step, [("18", "np.inf", "old"), ("-np.inf", "18", "young")])
    assert execute(step)["age"].tolist() == ["young", "young", "old", "old"]


BEYOND_DOUBLES = [2**60 + 1, 2**60, 7]


@pytest.mark.parametrize(
    "dtype, method, rows, message",
    [
        # A double holds 2**60 + 1 as 2**60: it would land in the lower bin.
        ("int64", b.CUSTOM_INTERVAL_BINS, [("0", "2**60", "low"), ("2**60", "2**62", "high")], None),
        ("uint64", b.CUSTOM_INTERVAL_BINS, [("0", "2**60", "low"), ("2**60", "2**62", "high")], None),
        ("int64", b.CUSTOM_INTERVAL_BINS, [("0.5", "2**60", "low"), ("2**60", "np.inf", "high")],
         "limits with decimals or infinities"),
        ("Int64", b.CUSTOM_INTERVAL_BINS, [("0", "2**60", "low"), ("2**60", "2**62", "high")],
         "nullable integer column .* cast to int64"),
        ("int64", b.QUANTILE_BINS, "2", "quantile edges are floating-point numbers"),
    ],
)
def test_whole_numbers_beyond_doubles_keep_their_bin_or_are_refused(dtype, method, rows, message):
    frame = pd.DataFrame({"id": pd.Series(BEYOND_DOUBLES, dtype=dtype)})
    keeper, step = open_dialog(BucketStep, frame, column="id")
    step.binning_type.value = method
    if method == b.QUANTILE_BINS:
        step.bin_provider.number_of_quantiles.value = rows
    else:
        set_intervals(step, rows)
    if message is not None:
        assert_refused(keeper, step, r"holds whole numbers beyond 2\*\*53, such as <b>1152921504606846977</b>.*"
                       + message)
        return
    assert execute_and_replay(keeper, step, frame)["id"].tolist() == ["high", "low", "low"]


@pytest.mark.parametrize(
    "column, q, message",
    [
        ("age", "[0.5, 0, 1]", "<b>0</b> follows <b>0.5</b>"),
        ("age", "[0, 0.5, 0.5, 1]", "<b>0.5</b> follows <b>0.5</b>"),
        ("age", "[0, 1.5]", "between 0 and 1"),
        # Points in time got pandas' bare "left side of interval must be <= right side".
        ("t", "(1, 0)", "<b>0</b> follows <b>1</b>"),
    ],
)
def test_quantiles_out_of_order_are_refused(df, column, q, message):
    frame = df.assign(t=pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-02", None]))
    keeper, step = open_dialog(BucketStep, frame, column=column)
    step.binning_type.value = b.QUANTILE_BINS
    step.bin_provider.number_of_quantiles.value = q
    assert_refused(keeper, step, message)


@pytest.mark.parametrize("rows", [0, 3])
def test_fixed_intervals_of_a_column_without_values_give_no_bins(rows):
    frame = pd.DataFrame({"n": pd.array([None] * rows, dtype="Int64")})
    step = step_for(frame, "n", b.FIXED_INTERVAL_BINS)
    provider = step.bin_provider
    provider.bin_width.value, provider.min_value.value, provider.max_value.value = "1", "0", "3"
    result = execute(step)["n"]
    assert len(result) == rows and result.isna().all()
