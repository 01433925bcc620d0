import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.lookwise.time_chart import (
    CATEGORIC_AGGREGATION_OPTIONS,
    FREQUENCY_OPTIONS,
    FREQUENCY_SECONDS,
    NUMERIC_AGGREGATION_OPTIONS,
    default_frequency,
    get_result_rows,
)

YEAR = 31557600


def span(seconds, tz=None):
    start = pd.Timestamp("2001-01-01", tz=tz)
    return pd.Series([start, pd.NaT, start + pd.Timedelta(seconds=seconds)])


@pytest.mark.parametrize(
    "seconds, expected",
    [(20 * YEAR, "MS"), (20 * YEAR + 1, "YS"), (10 * 86400, "h"), (20 * 3600, "min"), (20 * 3600 + 1, "h"),
     (0, "min"), (21 * 86400, "D")],
)
def test_default_frequency_is_the_coarsest_unit_with_more_than_20_periods(seconds, expected):
    assert default_frequency(span(seconds)) == expected
    assert default_frequency(span(seconds, tz="Europe/Berlin")) == expected


def test_default_frequency_of_a_column_without_timestamps_is_minutes():
    assert default_frequency(pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]")) == "min"


@pytest.mark.parametrize(
    "seconds, amount, label, expected",
    [
        (86400, 1, "Hour(s)", 24),
        (86400, 5, "Hour(s)", 4),
        (86400, 1, "Week(s)", 0),
        (730.5 * 86400, 1, "Month(s) (end date)", 24),
        (730.5 * 86400, 1, "Month(s) (start)", 24),
        (10 * 86400, 1, "Business day(s) (weekday)", 10),
        (10 * 86400, -1, "Day(s)", -10),
        (0, 1, "Day(s)", 0),
        (1, 1, "Millisecond(s)", 1000),
        (1, 3, "Microsecond(s)", 333333),
        (1e-6, 1, "Nanosecond(s)", 1000),
    ],
)
def test_result_rows_are_whole_periods_in_the_span(seconds, amount, label, expected):
    assert get_result_rows(series=span(seconds), frequency_amount=amount, frequency_label=label) == expected


@pytest.mark.parametrize(
    "series, amount, label",
    [(span(10), 1, "Fortnight(s)"), (span(10), 0, "Day(s)"), (pd.Series([pd.NaT], dtype="datetime64[ns]"), 1, "Day(s)")],
)
def test_result_rows_without_a_unit_an_amount_or_a_span_fail(series, amount, label):
    with pytest.raises(ValueError):
        get_result_rows(series=series, frequency_amount=amount, frequency_label=label)


def test_tables_pair_each_unit_with_an_alias_pandas_accepts_and_a_length():
    assert [label for label, _ in FREQUENCY_OPTIONS] == [label for label, _ in FREQUENCY_SECONDS]
    assert len(FREQUENCY_OPTIONS) == 17
    moments = pd.Series(pd.date_range("2020-01-01", periods=5, freq="37ns"))
    for (label, alias), (_, seconds) in zip(FREQUENCY_OPTIONS, FREQUENCY_SECONDS):
        assert seconds > 0, label
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            pd.Series(1, index=moments).resample(f"2{alias}").size()
    assert dict(FREQUENCY_SECONDS)["Semi month(s) (start)"] == 2629800 // 2
    assert [value for _, value in CATEGORIC_AGGREGATION_OPTIONS] == ["nunique", "size", "count"]
    assert len(NUMERIC_AGGREGATION_OPTIONS) == 13 and NUMERIC_AGGREGATION_OPTIONS[0] == ("Median", "median")
