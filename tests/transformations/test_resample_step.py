"""Resampling over µs, ns and tz-aware times with NaT and unsorted rows:
current frequency aliases (no H, S, N, M, A), bfill in place of backfill,
a refusal before a frequency creates millions of periods, and a refusal
of fills over repeated times (pandas cannot place two rows at one time)."""
import numpy as np
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import ResampleStep
from quivera.transformations.resample_step import CALCULATION_OPTIONS, FREQUENCY_OPTIONS


def frame(unit="us", tz=None):
    times = pd.Series(pd.to_datetime(["2020-01-03", None, "2020-01-01", "2020-01-06"])).astype(f"datetime64[{unit}]")
    if tz:
        times = times.dt.tz_localize(tz)
    return pd.DataFrame({"t": times, "v": pd.array([3, 9, 1, 6], dtype="Int64"), "x": [0.5, 1.5, 2.5, 3.5]})


@pytest.mark.parametrize("unit, tz", [("us", None), ("ns", None), ("s", "Europe/Berlin")])
@pytest.mark.parametrize("calculation", [value for _, value in CALCULATION_OPTIONS])
def test_every_calculation(unit, tz, calculation):
    step = dialog(ResampleStep, frame(unit, tz))
    step.test_set(calculation=calculation)
    result = execute(step)
    assert result.iloc[0, 0] == pd.Timestamp("2020-01-01", tz=tz)


@pytest.mark.parametrize("alias", [value for _, value in FREQUENCY_OPTIONS])
def test_every_frequency_runs_without_warnings(alias):
    df = frame()
    if alias in ("ms", "us", "ns"):  # days of nanoseconds are refused; a few of them run
        df["t"] = (pd.Timestamp("2020-01-01") + pd.to_timedelta([3, None, 1, 6], unit="us")).astype("datetime64[ns]")
    step = dialog(ResampleStep, df)
    step.test_set(amount="3", unit=alias, calculation="sum()")
    execute(step)


def test_code_and_defaults():
    step = dialog(ResampleStep, frame())
    assert step.get_code() == (
        "DF_NEW = DF_OLD.dropna(subset=['t']).set_index('t').sort_index().resample('1D').asfreq().reset_index()"
    )
    assert execute(step)["v"].tolist()[:3] == [1, pd.NA, 3]
    assert step.get_description() == "Change datetime frequency: 4 rows become 6, 3 of them empty"


@pytest.mark.parametrize("amount", ["", "0", "-2", "1.5", "abc"])
def test_amount_must_be_a_positive_whole_number(amount):
    step = dialog(ResampleStep, frame())
    step.test_set(amount=amount)
    with pytest.raises(QuiveraError, match="whole number above 0"):
        step.execute()


def test_a_frequency_finer_than_the_stored_unit_is_refused():
    df = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2020-01-02"]).astype("datetime64[s]"), "v": [1, 2]})
    step = dialog(ResampleStep, df)
    step.test_set(amount="3", unit="ms")
    with pytest.raises(QuiveraError, match="finer than that"):
        step.execute()


def test_too_many_periods_are_refused_before_running():
    df = pd.DataFrame({"t": pd.to_datetime(["1900-01-01", "2020-01-01"]), "v": [1, 2]})
    step = dialog(ResampleStep, df)
    step.test_set(unit="s")
    with pytest.raises(QuiveraError, match="periods"):
        step.execute()
    assert step.result is None


FILLS = [value for label, value in CALCULATION_OPTIONS if label.endswith("(FILL)")]


def repeated_times():
    """Unsorted times with a missing one: 01-02 three times, 01-01 twice."""
    times = pd.to_datetime(["2020-01-02", "2020-01-01", "2020-01-01", None, "2020-01-02", "2020-01-02"])
    return pd.DataFrame({"t": times.as_unit("us"), "v": range(6)})


@pytest.mark.parametrize("calculation", FILLS)
def test_a_fill_over_repeated_times_is_refused_naming_the_first_repeated_time(calculation):
    step = dialog(ResampleStep, repeated_times())
    step.test_set(calculation=calculation)
    label = dict((value, label) for label, value in CALCULATION_OPTIONS)[calculation]
    with pytest.raises(QuiveraError) as raised:
        step.execute()
    message = str(raised.value)
    for text in ("The column <b>t</b> holds the time <b>2020-01-02 00:00:00</b> 3 times (and one more time is "
                 "repeated)", f"<b>{label}</b>", "choose an AGG calculation", "<b>Drop/Remove duplicates</b>"):
        assert text in message
    assert step.result is None and step.frame_keeper.transformations == []


@pytest.mark.parametrize("calculation", ["last()", "size().to_frame(name='count')", "sum()"])
def test_aggregations_take_repeated_times(calculation):
    df = repeated_times()
    step = dialog(ResampleStep, df)
    step.test_set(calculation=calculation)
    result = execute(step)
    assert result["t"].tolist() == [pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-02")]


def test_fills_take_times_repeated_only_in_missing_rows():
    df = pd.DataFrame({"t": pd.to_datetime(["2020-01-03", None, None, "2020-01-01"]), "v": [3, 8, 9, 1]})
    step = dialog(ResampleStep, df)
    step.test_set(calculation="ffill()")
    assert execute(step)["v"].tolist() == [1, 1, 3]


def test_the_duplicate_labels_text_of_pandas_gives_the_fill_message():
    step = dialog(ResampleStep, repeated_times())
    message = step.get_exception_message(ValueError("cannot reindex on an axis with duplicate labels"))
    assert message is not None and "FILL calculation" in message.value and "<b>Day(s)</b>" in message.value
    assert step.get_exception_message(ValueError("other")) is None


def test_no_datetime_column():
    assert dialog(ResampleStep, pd.DataFrame({"n": [1]}))._no_datetime_columns


@pytest.mark.parametrize("name, zoo", list(zoo_frames()))
def test_zoo_datetime_columns(name, zoo):
    for column in zoo.columns:
        if pd.api.types.is_datetime64_any_dtype(zoo[column].dtype):
            step = dialog(ResampleStep, zoo, column=column)
            step.test_set(calculation="size().to_frame(name='count')")
            execute(step)


def weather():
    days = pd.date_range("2020-01-01", periods=62, freq="D")
    return pd.DataFrame({
        "day": days,
        "weather": pd.Series(["rain", "sun"] * 31, dtype="str"),
        "kind": pd.Categorical(["a", "b"] * 31),
        "mm": np.arange(62, dtype="int64"),
        "mixed": pd.Series([1, "a"] * 31, dtype="object"),
    })


@pytest.mark.parametrize(
    "calculation, columns, left_out",
    [
        ("mean()", ["day", "mm"], "'weather', 'kind', 'mixed'"),
        ("sum()", ["day", "mm"], "'weather', 'kind', 'mixed'"),
        ("max()", ["day", "weather", "mm"], "'kind', 'mixed'"),
        ("interpolate()", ["day", "mm"], "'weather', 'kind', 'mixed'"),
        ("first()", ["day", "weather", "kind", "mm", "mixed"], None),
        ("count()", ["day", "weather", "kind", "mm", "mixed"], None),
    ],
)
def test_aggregations_take_the_columns_they_apply_to_and_say_which_are_left_out(calculation, columns, left_out):
    step = dialog(ResampleStep, weather())
    step.test_set(unit="ME", calculation=calculation)
    result = execute(step)
    assert result.columns.tolist() == columns
    if left_out is None:
        assert step.result["description"] == "Change datetime frequency"
        assert step.calculation_note.value == ""
    else:
        assert step.result["description"] == f"Change datetime frequency (left out: {left_out})"
        assert "leaves out" in step.calculation_note.value
    if calculation == "sum()":
        assert result["mm"].tolist() == [sum(range(31)), sum(range(31, 60)), sum(range(60, 62))]


@pytest.mark.parametrize("calculation, others", [("mean()", "First value"), ("interpolate()", "Forward fill")])
def test_an_aggregation_that_takes_no_column_is_refused(calculation, others):
    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(ResampleStep, weather()[["day", "weather", "kind"]])
    step.test_set(calculation=calculation)
    assert_refused(keeper, step, "does not apply to any column besides <b>day</b>: it leaves out <b>weather</b>.*"
                   f"such as <b>{others}")


def test_keeping_values_says_how_many_rows_remain():
    step = dialog(ResampleStep, weather())
    step.test_set(unit="ME")
    assert "the result has <b>3</b> rows (the frame has 62), <b>1</b> of them empty" in step.calculation_note.value
    assert len(execute(step)) == 3
    assert step.result["description"] == "Change datetime frequency: 62 rows become 3, 1 of them empty"


def test_a_frequency_with_too_many_periods_is_named_at_once_without_making_them():
    import tracemalloc

    # 10,100 s in milliseconds: about 10.1 million periods, one more than
    # allowed for every thousand
    df = pd.DataFrame({"t": pd.to_datetime(["2020-01-01 00:00:00", "2020-01-01 02:48:20"]), "v": [1, 2]})
    step = dialog(ResampleStep, df)
    tracemalloc.start()
    try:
        step.test_set(unit="ms")
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert "would create about 10,100,001 periods" in step.calculation_note.value
    assert peak < 10_000_000


@pytest.mark.parametrize("tz", [None, "Europe/Berlin"])
@pytest.mark.parametrize(
    "amount, unit",
    [("1", "h"), ("7", "h"), ("90", "min"), ("1", "D"), ("2", "D"), ("1", "MS"), ("1", "ME"), ("1", "W"), ("1", "B"),
     ("2", "QS")],
)
def test_kept_rows_in_the_note_are_those_of_the_result(tz, amount, unit):
    # Around the change to summer time in Berlin, not on the hour, not sorted.
    times = pd.Series(pd.to_datetime(["2020-03-28 22:30", "2020-03-29 01:00", "2020-03-30 05:00", None,
                                      "2020-03-29 03:00"]))
    df = pd.DataFrame({"t": times.dt.tz_localize(tz) if tz else times, "v": range(5)})
    step = dialog(ResampleStep, df)
    step.test_set(amount=amount, unit=unit)
    note = step.calculation_note.value
    result = execute(step)
    assert f"the result has <b>{len(result)}</b> rows" in note
    assert f"<b>{result['v'].isna().sum()}</b> of them empty" in note


@pytest.mark.parametrize("unit", ["MS", "W", "D", "QS"])
def test_a_unit_pick_on_a_long_column_sorts_and_copies_no_times(unit):
    import tracemalloc

    rng = np.random.default_rng(0)
    times = pd.Series(pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**9, 1_000_000), unit="s"))
    step = dialog(ResampleStep, pd.DataFrame({"t": times.mask(times.index % 10 == 0), "v": 1}))
    tracemalloc.start()
    try:
        step.test_set(unit=unit)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert "Keeps only the rows" in step.calculation_note.value
    assert peak < times.memory_usage() / 4  # a mark per row at most, no copy of the times
