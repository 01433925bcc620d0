"""Date parts over µs, ns and tz-aware datetimes with NaT: every attribute
runs under warnings as errors (no .dt.week), integers stay integers, and the
Unix time does not depend on the stored unit."""
import numpy as np
import pandas as pd
import pytest
from step_replay import dialog, execute, synchronous, zoo_frames  # noqa: F401 - synchronous is an autouse fixture

from quivera.helper import QuiveraError
from quivera.transformations import DatePartsStep
from quivera.transformations.date_parts_step import DATETIME_ATTRIBUTES


def frame():
    times = ["2016-01-01 00:00:01", None, "2024-02-29 23:59:59.123456"]
    return pd.DataFrame(
        {
            "us": pd.Series(pd.to_datetime(times, format="ISO8601")).astype("datetime64[us]"),
            "ns": pd.Series(pd.to_datetime(times, format="ISO8601")).astype("datetime64[ns]"),
            "tz": pd.Series(pd.to_datetime(times, format="ISO8601")).dt.tz_localize("Europe/Berlin"),
            "full": pd.Series(pd.to_datetime(["2016-01-01 00:00:01", "2020-06-30 00:00:00", "1969-12-31 23:59:59"])),
            "n": [1, 2, 3],
        }
    )


@pytest.mark.parametrize("column", ["us", "ns", "tz", "full"])
def test_every_attribute(column):
    step = dialog(DatePartsStep, frame(), column=column)
    step.test_set_attributes(list(DATETIME_ATTRIBUTES))
    result = execute(step)
    source = result[column]
    stamps = result[f"{column}_timestamp"]
    expected = [None if pd.isna(t) else int(t.timestamp() // 1) for t in source]
    assert [None if pd.isna(v) else v for v in stamps.tolist()] == expected
    integers = [key for key in DATETIME_ATTRIBUTES if pd.api.types.is_integer_dtype(result[f"{column}_{key}"].dtype)]
    assert integers == ["year", "quarter", "month_number", "week", "dayofyear", "dayofmonth", "dayofweek", "hour",
                        "minute", "second", "microsecond", "nanosecond", "timestamp"]
    assert {str(result[f"{column}_{key}"].dtype) for key in integers} == {"Int64"}  # the week too, not UInt32
    assert result[f"{column}_week"].tolist()[0] == 53


def test_form_without_a_given_column_starts_on_the_first_datetime_column():
    step = dialog(DatePartsStep, frame())
    assert step.column == "us"
    step.column_selector.value = "tz"
    step.test_set_attributes(["week", "year"])
    assert step.get_code().splitlines()[0] == "DF_OLD['tz_week'] = DF_OLD['tz'].dt.isocalendar().week.astype('Int64')"
    assert step.get_description() == "<b>Extract datetime attribute(s)</b> week, year from 'tz'"


def test_no_attribute_is_refused():
    step = dialog(DatePartsStep, frame())
    assert step.get_code() == ""
    with pytest.raises(QuiveraError, match="select an attribute"):
        step.execute()


def test_no_datetime_column():
    step = dialog(DatePartsStep, pd.DataFrame({"n": [1]}))
    assert not step.has_datetime_columns()


@pytest.mark.parametrize("name, zoo", list(zoo_frames()))
def test_zoo_datetime_columns(name, zoo):
    for column in zoo.columns:
        if pd.api.types.is_datetime64_any_dtype(zoo[column].dtype):
            step = dialog(DatePartsStep, zoo, column=column)
            step.test_set_attributes(list(DATETIME_ATTRIBUTES))
            execute(step)


def test_catalogue_templates_and_one_statement_per_entry():
    for column in ["full", "us", "tz"]:  # naive, with missing times, with a time zone
        step = dialog(DatePartsStep, frame(), column=column)
        for key, entry in DATETIME_ATTRIBUTES.items():
            assert list(entry) == ["name", "suffix", "description", "code"] and entry["suffix"] == key
            # The template, filled with the two names, is what the dialog writes.
            assert entry["code"] % (f"{column}_{key}", column) == step._transformation_code(entry)
    # A caller's own entry is filled the same way.
    own = {"suffix": "date", "code": "DF_OLD['%s'] = DF_OLD['%s'].dt.date"}
    assert step._transformation_code(own) == "DF_OLD['tz_date'] = DF_OLD['tz'].dt.date"
    assert DATETIME_ATTRIBUTES["year"]["code"] == "DF_OLD['%s'] = DF_OLD['%s'].dt.year.astype('Int64')"
    step = dialog(DatePartsStep, frame()[["full"]], column="full")
    step.test_set_attributes(["week", "year"])
    assert step.get_code() == "\n".join(step._transformation_code(DATETIME_ATTRIBUTES[k]) for k in ["week", "year"])
    result = execute(step)
    assert result["full_week"].tolist() == [53, 27, 1] and result["full_year"].tolist() == [2016, 2020, 1969]


def test_the_code_is_made_of_the_statements_of_the_entries():
    class Marked(DatePartsStep):
        def _transformation_code(self, attribute):
            return "# " + attribute["name"]

    step = dialog(Marked, frame(), column="us")
    step.test_set_attributes(["weekday_name", "year"])
    assert step.get_code() == "# weekday name\n# year"


def test_a_new_column_that_exists_already_is_refused():
    from step_replay import assert_refused, open_dialog

    df = frame()
    df["us_year"] = "kept"
    keeper, step = open_dialog(DatePartsStep, df, column="us")
    step.test_set_attributes(["month_number", "year"])
    assert_refused(keeper, step, "<b>us_year</b> would replace the existing column")
    assert keeper.get_current_df()["us_year"].eq("kept").all()
