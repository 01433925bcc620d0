"""Text read as dates with two-digit years in every order, casts of cells
pandas cannot even coerce, and a form that reads a sample of a long column
while Execute checks every row."""
import tracemalloc
import warnings

import pandas as pd
import pytest
from step_replay import assert_refused, execute_and_replay, open_dialog, synchronous  # noqa: F401 - autouse

from quivera.transformations import ToDatetimeTransformer, TypeCastStep

DATES = [pd.Timestamp("1999-12-31 23:05"), pd.Timestamp("2003-02-13 10:30")]
ORDERS = {"%y-%m-%d": "{y}-{m}-{d}", "%d-%m-%y": "{d}-{m}-{y}", "%m-%d-%y": "{m}-{d}-{y}"}


def written(order, separator, with_time):
    texts = [ORDERS[order].format(y=f"{t:%y}", m=f"{t:%m}", d=f"{t:%d}").replace("-", separator) for t in DATES]
    return [f"{text} {t:%H:%M}" for text, t in zip(texts, DATES)] if with_time else texts


def cast_to_dates(texts):
    df = pd.DataFrame({"c": texts})
    keeper, step = open_dialog(ToDatetimeTransformer, df, column="c")
    return keeper, step, df


@pytest.mark.parametrize("with_time", [False, True])
@pytest.mark.parametrize("separator", ["-", "/", ".", " ", "_", ",", ""])
@pytest.mark.parametrize("order", list(ORDERS))
def test_two_digit_years_read_in_the_order_the_data_shows(order, separator, with_time):
    keeper, step, df = cast_to_dates(written(order, separator, with_time))
    result = execute_and_replay(keeper, step, df)
    expected = DATES if with_time else [t.normalize() for t in DATES]
    assert result["c"].tolist() == expected
    assert f"format='{order.replace('-', separator)}{' %H:%M' if with_time else ''}'" in step.result["code"]


@pytest.mark.parametrize(
    "texts, format, dates",
    [
        (["99 12 31", "03 02 01", "13 01 25", "71 05 30"], "%y %m %d",
         ["1999-12-31", "2003-02-01", "2013-01-25", "1971-05-30"]),
        (["31 12 99", "01 02 03", "25 01 13", "30 05 71"], "%d %m %y",
         ["1999-12-31", "2003-02-01", "2013-01-25", "1971-05-30"]),
        # 13 is no month: the one order that reads both, however rare
        (["2020-01-02", "2020-13-01"], "%Y-%d-%m", ["2020-02-01", "2020-01-13"]),
    ],
)
def test_the_one_format_that_reads_every_value_is_written_out(texts, format, dates):
    keeper, step, df = cast_to_dates(texts)
    result = execute_and_replay(keeper, step, df)
    assert f"format='{format}'" in step.result["code"]
    assert result["c"].tolist() == [pd.Timestamp(d) for d in dates]


@pytest.mark.parametrize(
    "texts, read_as, note",
    [
        # 20 is no month: day first or year first
        (["20-01-15"], "2015-01-20",
         "read as <code>%d-%m-%y</code>: <b>20-01-15</b> is 2015-01-20. The values also read as "
         "<code>%y-%m-%d</code> (<b>20-01-15</b> as 2020-01-15): type the format to read them so."),
        (["01/02/20", "05/06/20", "13/02/20"], "2020-02-01",
         "read as <code>%d/%m/%y</code>: <b>01/02/20</b> is 2020-02-01. The values also read as "
         "<code>%y/%m/%d</code> (<b>01/02/20</b> as 2001-02-20)"),
        (["03/04/05 10:00"], "2005-03-04 10:00",
         "read as <code>%m/%d/%y %H:%M</code>: <b>03/04/05 10:00</b> is 2005-03-04 10:00:00. The values also read "
         "as <code>%d/%m/%y %H:%M</code> (<b>03/04/05 10:00</b> as 2005-04-03 10:00:00), "
         "<code>%y/%m/%d %H:%M</code> (<b>03/04/05 10:00</b> as 2003-04-05 10:00:00)"),
        # four-digit years too
        (["01/02/2020", "12/03/2021"], "2020-01-02", "The values also read as <code>%d/%m/%Y</code>"),
    ],
)
def test_where_several_orders_fit_the_note_says_which_is_read(texts, read_as, note):
    keeper, step, df = cast_to_dates(texts)
    assert note in step.dtype_selector.option_section.children[1].value
    assert execute_and_replay(keeper, step, df)["c"].iloc[0] == pd.Timestamp(read_as)


@pytest.mark.parametrize("texts", [["20-01-20"], ["01/01/01", "02/02/02"], ["2020-01-02", "2020-03-04"]])
def test_orders_that_read_the_same_dates_need_no_note(texts):
    _, step, _ = cast_to_dates(texts)
    assert "also read as" not in step.dtype_selector.option_section.children[1].value


@pytest.mark.parametrize(
    "series, target, message",
    [
        # the values of an all-NaT column, kept as objects
        (pd.Series([pd.NaT, pd.NaT], dtype=object), "uint8",
         "Some values of <b>c</b> are neither numbers nor text, for example <b>NaT</b>.*Please replace or remove"),
        (pd.Series([[1, 2], [3]]), "timedelta64[ns]",
         r"Some values of <b>c</b> are not durations, for example <b>\[1, 2\]</b>.*please correct or remove"),
        (pd.Series(["1 day", [3]], dtype=object), "timedelta64[ns]", r"for example <b>\[3\]</b>"),
        (pd.Series([b"1 day"]), "timedelta64[ns]",
         "are not durations, for example <b>b&#x27;1 day&#x27;</b>.*<code>column.str.decode"),
        (pd.Series(list(pd.interval_range(0, 2)), dtype=object), "timedelta64[ns]",
         r"are not durations, for example <b>\(0, 1\]</b>"),
    ],
)
def test_cells_pandas_cannot_coerce_are_refused_in_words(series, target, message):
    keeper, step = open_dialog(TypeCastStep, pd.DataFrame({"c": series}), column="c")
    step.test_set_target_dtype(target)
    assert_refused(keeper, step, message)


def test_a_long_column_is_judged_from_its_first_rows_and_checked_in_full_at_execute():
    texts = ["99-12-31"] * 10_000 + ["31-12-99"]
    keeper, step, df = cast_to_dates(texts)
    note = step.dtype_selector.option_section.children[1].value
    assert "<code>%y-%m-%d</code>. Judged from the first 10,000 rows: Execute checks every row." in note
    assert_refused(keeper, step, "are not dates in the format <code>%y-%m-%d</code>, for example <b>31-12-99</b>")
    # a missing value past the sample still makes the integers nullable
    numbers = pd.DataFrame({"c": ["1"] * 10_000 + [None]})
    keeper, step = open_dialog(TypeCastStep, numbers, column="c")
    step.test_set_target_dtype("int64")
    assert execute_and_replay(keeper, step, numbers)["c"].dtype == "Int64"


@pytest.fixture(scope="module")
def long_text_frame():
    rows = 1_000_000
    days = pd.Series(pd.date_range("2000-01-01", periods=rows, freq="h")).dt.strftime("%d/%m/%y %H:%M")
    return pd.DataFrame({"n": range(rows), "dates": days.astype(object), "blank": days.where(days.index % 7 > 0, " ")})


CAST_DIALOGS = ["TypeCastStep", "ToIntegerTransformer", "ToUnsignedIntegerTransformer", "ToFloatTransformer",
                "ToTextOpsStep", "ToObjectTransformer", "ToDatetimeTransformer", "ToTimedeltaTransformer",
                "ToCategoryTransformer", "ToBoolTransformer"]


@pytest.mark.parametrize("name", CAST_DIALOGS)
def test_picking_a_long_text_column_reads_only_a_sample(long_text_frame, name):
    import quivera.transformations as transformations

    df = long_text_frame
    keeper, step = open_dialog(getattr(transformations, name), df)
    column_bytes = df["dates"].memory_usage(deep=True)
    for column in ["dates", "blank"]:
        tracemalloc.start()
        step.column_selector.value = column
        if name == "TypeCastStep":
            step.test_set_target_dtype("datetime64[ns]")
            step.test_set_target_dtype("int64")
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        assert peak < column_bytes / 20, (column, peak, column_bytes)
        step.column_selector.value = "n"


def test_text_mixed_with_numbers_is_read_as_text_without_a_warning():
    # With a format, pandas warns about numbers, and will read them as epochs.
    df = pd.DataFrame({"c": pd.Series(["20200101", 20200102, None], dtype="object")})
    keeper, step = open_dialog(ToDatetimeTransformer, df, column="c")
    step.dtype_selector.option_section.string_format_text.value = "%Y%m%d"
    result = execute_and_replay(keeper, step, df)
    assert "pd.to_datetime(DF_OLD['c'].astype('string'), format='%Y%m%d')" in step.result["code"]
    assert result["c"].tolist()[:2] == [pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-02")]


def test_a_number_among_text_dates_that_is_no_date_is_named():
    df = pd.DataFrame({"c": pd.Series(["2020-01-01", 5.0, "2020-01-03"], dtype="object")})
    keeper, step = open_dialog(ToDatetimeTransformer, df, column="c")
    step.dtype_selector.option_section.string_format_text.value = "%Y-%m-%d"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert_refused(keeper, step, "for example <b>5.0</b>")


def day_or_month_first(rows):
    """Dotted dates: the first half reads day first or month first (both
    numbers at most 12), the rest only month first."""
    half = rows // 2
    either = [f"{i % 12 + 1:02d}.{i // 12 % 12 + 1:02d}.2001" for i in range(half)]
    month_first = [f"{i % 12 + 1:02d}.{13 + i // 12 % 16:02d}.2001" for i in range(rows - half)]
    return either + month_first


def test_a_format_judged_from_the_first_rows_that_fails_later_names_the_one_that_reads_every_row():
    texts = day_or_month_first(20_000)
    keeper, step, df = cast_to_dates(texts)
    note = step.dtype_selector.option_section.children[1].value
    assert "read as <code>%d.%m.%Y</code>" in note and "Judged from the first 10,000 rows" in note
    assert_refused(keeper, step, "are not dates in the format <code>%d.%m.%Y</code>, for example <b>01.13.2001</b>.*"
                                 "<code>%m.%d.%Y</code> reads every value: please type it as the format")
    step.test_set_string_format("%m.%d.%Y")
    result = execute_and_replay(keeper, step, df)
    assert result["c"].tolist() == pd.to_datetime(pd.Series(texts), format="%m.%d.%Y").tolist()
    # fewer rows: the form sees the later ones, and reads the column at once
    keeper, step, df = cast_to_dates(day_or_month_first(6_000))
    execute_and_replay(keeper, step, df)
    assert "format='%m.%d.%Y'" in step.result["code"]


def test_a_format_judged_from_some_distinct_values_says_so():
    texts = [f"{d:02d}.{m:02d}.{y}" for y in range(1990, 2030) for m in range(1, 13) for d in range(1, 13)]
    _, step, _ = cast_to_dates(texts)
    assert "Judged from the first 1,000 distinct values: Execute checks every row." in (
        step.dtype_selector.option_section.children[1].value)


@pytest.mark.parametrize("target, outcome", [
    ("datetime64[ns]", "are not dates, for example <b>b&#x27;\\\\xff\\\\xfe&#x27;</b>.*These bytes are not UTF-8"),
    ("timedelta64[ns]", "are not durations, for example <b>b&#x27;\\\\xff\\\\xfe&#x27;</b>.*These bytes are not UTF-8"),
    ("string", "are bytes that pandas cannot turn into text, for example <b>b&#x27;\\\\xff\\\\xfe&#x27;</b>.*"
               "<code>column.str.decode\\('latin-1'\\)</code>"),
    ("int64", "are not numbers"),
    ("category", None),
    ("object", None),
])
def test_bytes_that_are_not_utf8_open_every_cast_and_are_refused_in_words(target, outcome):
    df = pd.DataFrame({"c": pd.Series([b"\xff\xfe", b"2020-01-01", None, "2020-01-02"], dtype=object)})
    keeper, step = open_dialog(TypeCastStep, df, column="c")
    step.test_set_target_dtype(target)
    if outcome is None:
        assert execute_and_replay(keeper, step, df)["c"].tolist()[:2] == [b"\xff\xfe", b"2020-01-01"]
    else:
        assert_refused(keeper, step, outcome)
