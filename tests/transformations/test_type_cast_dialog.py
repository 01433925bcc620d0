"""The data-type dialog and its presets driven through their widgets."""
import logging

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import quivera.transformations as transformations
from quivera.transformations import TypeCastStep
from quivera.helper.error import QuiveraError
from quivera.transformations import type_cast_step as tc


pytestmark = pytest.mark.usefixtures("synchronous")


@pytest.fixture
def df():
    return pd.DataFrame(
        {
            "price": [300, 1, 2],
            "b": [1.5, np.nan, 3.0],
            "when": pd.to_datetime(["2020-01-31", "2021-12-01", None]),
            "<i>x</i>": ["1", "2", "3"],
        }
    )


def dialog(df, cls=TypeCastStep, **kwargs):
    return cls(df=df, symbols={"df": df}, **kwargs)


def texts(box):
    return [child.value for child in box.children if isinstance(child, widgets.HTML)]


def test_opened_on_a_column(df):
    step = dialog(df, column="price")
    assert step.old_dtype_output.value == "Old data type: <b>int64</b>"
    assert texts(step.column_header)[-1] == "Change 'price' to"
    assert step.dtype_selector.dropdown.focus_after_init
    assert step.new_column_name_input.value == "price"
    assert step.dtype_selector.dropdown.value == "string"
    assert step.get_code() == "DF_OLD['price'] = DF_OLD['price'].astype('string')"


def test_opened_without_a_column_offers_a_chooser(df):
    step = dialog(df)
    assert texts(step.column_header) == ["Change data type of column", "to"]
    assert step.column_selector.value == "price" and step.column_selector.focus_after_init
    assert not step.dtype_selector.dropdown.focus_after_init
    step.new_column_name_input.value = "typed"
    step.test_set_target_dtype("int64")
    step.test_set_column_name("b")
    assert step.new_column_name_input.value == "b"
    assert step.dtype_selector.dropdown.value == "string"  # type choice starts again
    assert step.get_description() == "<b>Change data type</b> of b to String/Text"


def test_data_derived_text_is_escaped_in_html(df):
    step = dialog(df, column="<i>x</i>")
    assert texts(step.column_header)[-1] == "Change '&lt;i&gt;x&lt;/i&gt;' to"
    assert "&lt;i&gt;" in step.get_description()


def test_a_new_column_name_leaves_the_source_as_it_was(df):
    step = dialog(df, column="price")
    step.test_set_target_dtype("float64")
    step.new_column_name_input.value = "price_float"
    step.execute()
    result = step.result["result_df"]
    assert result["price"].dtype == "int64" and result["price_float"].dtype == "float64"
    assert step.get_description() == "<b>Change data type</b> of price to Float"
    assert list(step.get_metainfos().items()) == [
        ("dtype_change_from_int64", True),
        ("dtype_change_to_float64", True),
        ("dtype_change_pair", "int64 to float64"),
    ]


def test_the_separator_is_not_a_conversion(df):
    step = dialog(df, column="price")
    step.test_set_target_dtype(tc.ADVANCED_SECTION_SEPARATOR)
    assert texts(step.dtype_selector.option_section) == ["This is a separator. Please select another data type"]
    step.execute()
    assert step.result is None
    assert step.frame_keeper.get_current_df()["price"].dtype == "int64"


def test_values_that_do_not_fit_stop_with_a_clear_message(df):
    step = dialog(df, column="price")
    step.test_set_target_dtype("int8")
    with pytest.raises(QuiveraError, match=r"do not fit into <b>Integer \(8-bit\)</b>, for example <b>300</b>"):
        step.execute()
    assert step.result is None
    # pandas' own refusal, should one reach the dialog, reads the same
    message = step.get_exception_message(TypeError("cannot safely cast non-equivalent int64 to int8")).value
    assert "do not fit into <b>Integer (8-bit)</b>" in message


def test_integer_on_a_column_with_missing_values_says_what_it_does(df):
    step = dialog(df, column="b")
    step.test_set_target_dtype("int64")
    note = texts(step.dtype_selector.option_section)[0]
    assert "nullable type <b>Int64</b>" in note
    with pytest.raises(QuiveraError, match="for example <b>1.5</b>"):  # 1.5 is never cut to 1
        step.execute()


def test_dates_to_text_and_text_to_dates_take_a_format(df):
    step = dialog(df, column="when")
    assert isinstance(step.dtype_selector.option_section, tc.DatetimeToStringOptionsEmbeddable)
    step.test_set_string_format("%d.%m.%Y")
    assert step.get_code() == "DF_OLD['when'] = DF_OLD['when'].dt.strftime('%d.%m.%Y')"
    step.execute()
    assert step.result["result_df"]["when"].tolist()[:2] == ["31.01.2020", "01.12.2021"]

    text = dialog(pd.DataFrame({"d": ["31.01.2020", None]}), column="d")
    text.test_set_target_dtype("datetime64[ns]")
    assert isinstance(text.dtype_selector.option_section, tc.DatetimeOptionsEmbeddable)
    # day-first text: the format pandas would guess (with a warning) is written out
    assert text.get_code() == "DF_OLD['d'] = pd.to_datetime(DF_OLD['d'], format='%d.%m.%Y')"
    text.test_set_string_format("%d.%m.%Y")
    assert text.get_code() == "DF_OLD['d'] = pd.to_datetime(DF_OLD['d'], format='%d.%m.%Y')"


PRESETS = [
    ("ToIntegerTransformer", "int64", "To Integer", "Integer"),
    ("ToInteger32Transformer", "int32", "To Integer (32-bit)", "Integer (32-bit)"),
    ("ToInteger16Transformer", "int16", "To Integer (16-bit)", "Integer (16-bit)"),
    ("ToInteger8Transformer", "int8", "To Integer (8-bit)", "Integer (8-bit)"),
    ("ToUnsignedIntegerTransformer", "uint64", "To Unsigned Integer", "Unsigned integer (64-bit)"),
    ("ToUnsignedInteger32Transformer", "uint32", "To Unsigned Integer (32-bit)", "Unsigned integer (32-bit)"),
    ("ToUnsignedInteger16Transformer", "uint16", "To Unsigned Integer (16-bit)", "Unsigned integer (16-bit)"),
    ("ToUnsignedInteger8Transformer", "uint8", "To Unsigned Integer (8-bit)", "Unsigned integer (8-bit)"),
    ("ToFloatTransformer", "float64", "To Float", "Float"),
    ("ToFloat32Transformer", "float32", "To Float (32-bit)", "Float (32-bit)"),
    ("ToFloat16Transformer", "float16", "To Float (16-bit)", "Float (16-bit)"),
    ("ToBoolTransformer", "bool", "To Boolean", "Boolean"),
    ("ToCategoryTransformer", "category", "To Category", "Categorical/Factor"),
    ("ToTextOpsStep", "string", "To String", "String/Text"),
    ("ToObjectTransformer", "object", "To Object", "Object"),
    ("ToDatetimeTransformer", "datetime64[ns]", "To Datetime", "Datetime"),
    ("ToTimedeltaTransformer", "timedelta64[ns]", "To Timedelta", "Timedelta"),
]


@pytest.mark.parametrize("name, target, title, label", PRESETS)
def test_presets_fix_the_target(df, name, target, title, label):
    cls = getattr(transformations, name)
    assert cls.__bases__ == (TypeCastStep,)
    assert (cls.target_dtype, cls.modal_title) == (target, title)
    step = dialog(df, cls, column="price")
    assert step.dtype_selector.children[0].value == f"<b>{label}</b>"
    assert step.dtype_selector.dropdown.value == target
    plain = dialog(df, column="price")
    plain.test_set_target_dtype(target)
    assert step.get_code() == plain.get_code()
    assert step.get_description() == plain.get_description()


def test_a_preset_step_is_recorded_under_its_own_name(df):
    step = dialog(df, transformations.ToCategoryTransformer, column="price")
    assert step.get_code() == "DF_OLD['price'] = DF_OLD['price'].astype('category')"
    step.execute()
    assert step.result["type"] == "ToCategoryTransformer"
    assert step.result["result_df"]["price"].dtype == "category"


@pytest.mark.parametrize(
    "series, logged",
    [
        (pd.Series([1]), None),
        (pd.Series(["a"], dtype="string"), None),
        (pd.Series(["a"]), "str"),
        (pd.Series([1], dtype="Int64"), "Int64"),
        (pd.Series([True], dtype="boolean"), "boolean"),
        (pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC").as_unit("ns")), "datetime64[ns, UTC]"),
        (pd.Series(pd.period_range("2020", periods=1, freq="D")), "period[D]"),
    ],
)
def test_dtypes_outside_the_table_are_logged_once_as_missing(series, logged, caplog):
    frame = pd.DataFrame({"c": series})
    with caplog.at_level(logging.DEBUG, logger="quivera.log_reader"):
        dialog(frame, column="c").test_set_target_dtype("int8")
    entries = [r.getMessage() for r in caplog.records if "missing feature" in r.getMessage()]
    assert entries == ([] if logged is None else [f"missing feature DtypeSelector: unavailable column dtype: {logged}: None"])


def test_option_sections():
    assert tc.NoOptionsEmbeddable(transformation=None, focus_after_init=True).get_kwargs() == {}
    assert tc.HTMLEmbeddable().get_kwargs() == {"html": ""}
    section = tc.StandardOptionsEmbeddable()
    assert section.get_kwargs() == {"errors": "raise"}
    section.error_dropdown.value = "ignore"
    assert section.get_kwargs() == {"errors": "ignore"}
    assert tc.StandardOptionsEmbeddable([("Ignore errors", "ignore")]).get_kwargs() == {"errors": "ignore"}
    dates = tc.DatetimeOptionsEmbeddable()
    assert dates.get_kwargs() == {}
    dates.string_format_text.value = " "
    assert dates.get_kwargs() == {"format": " "}


def test_rendering_uses_the_class_title(df):
    from quivera.helper import SideWindow

    step = dialog(df, transformations.ToFloatTransformer)
    window = SideWindow()
    step.render_in(window)
    assert window._last_viewable is step


def cast(series, target, text_format=None, step=None):
    from step_replay import execute

    step = step or dialog(pd.DataFrame({"c": series}), column="c")
    step.test_set_target_dtype(target)
    if text_format is not None:
        step.test_set_string_format(text_format)
    return execute(step)["c"]


def times(expected):
    return [None if e is None else pd.Timestamp(e) for e in expected]


def read_times(result):
    return [None if pd.isna(t) else t for t in result]


@pytest.mark.parametrize("target", ["float64", "int64", "uint8"])
@pytest.mark.parametrize("dtype", ["object", "str", "category"])
def test_empty_and_blank_text_are_both_missing_numbers(target, dtype):
    result = cast(pd.Series(["1", "", " ", None, "7"], dtype=dtype), target)
    assert [None if pd.isna(v) else v for v in result.tolist()] == [1, None, None, None, 7]


def test_blank_text_beside_big_integers_keeps_them_exact():
    assert cast(pd.Series(["9007199254740993", " \t"]), "int64").tolist()[0] == 9007199254740993


@pytest.mark.parametrize(
    "texts, expected",
    [
        (["13.01.2020", "02.03.2021"], ["2020-01-13", "2021-03-02"]),
        (["01.02.2020", "02.03.2021"], ["2020-02-01", "2021-03-02"]),  # dotted: day first
        (["01/02/2020", "13/03/2021"], ["2020-02-01", "2021-03-13"]),  # a 13 says day first
        (["01/02/2020", "12/03/2021"], ["2020-01-02", "2021-12-03"]),
        (["2020-01-02", "2020/01/05 10:00", None], ["2020-01-02", "2020-01-05 10:00", None]),
        # two-digit years: one date order for the whole column
        (["01/02/20", "05/06/20", "13/02/20"], ["2020-02-01", "2020-06-05", "2020-02-13"]),
        (["01.02.20", "13.02.20"], ["2020-02-01", "2020-02-13"]),
        (["01/02/99 10:30", "12/03/21 23:05"], ["1999-01-02 10:30", "2021-12-03 23:05"]),
        # empty and blank text is missing, as pandas reads ""
        (["2020-01-02", "", " ", None], ["2020-01-02", None, None, None]),
    ],
)
def test_the_date_format_comes_from_the_whole_column(texts, expected):
    assert read_times(cast(pd.Series(texts), "datetime64[ns]")) == times(expected)


def test_empty_and_blank_text_are_missing_durations():
    result = cast(pd.Series(["1 day", "", " ", None], dtype="str"), "timedelta64[ns]")
    assert [None if pd.isna(t) else t for t in result] == [pd.Timedelta("1 day"), None, None, None]


@pytest.mark.parametrize(
    "series, text_format, expected, note",
    [
        # dates kept as whole numbers: read as the digits they are written with
        (pd.Series([19580329, 19580405]), None, ["1958-03-29", "1958-04-05"],
         "read as dates written as digits, <code>%Y%m%d</code>: <b>19580329</b> is 1958-03-29"),
        (pd.Series([19580329, None], dtype="Int64"), None, ["1958-03-29", None], "<code>%Y%m%d</code>"),
        (pd.Series([19580329.0, np.nan]), None, ["1958-03-29", None], "<code>%Y%m%d</code>"),
        (pd.Series([19580329, 7]), "%Y%m%d", None, None),  # typed: 7 is refused, never read as an epoch
        # other numbers count nanoseconds, and the form says so before Execute
        (pd.Series([1, 19580329]), None, ["1970-01-01 00:00:00.000000001", "1970-01-01 00:00:00.019580329"],
         "count nanoseconds since 1970-01-01: <b>1</b> becomes 1970-01-01 00:00:00.000000001"),
    ],
)
def test_whole_numbers_read_as_dates(series, text_format, expected, note):
    step = dialog(pd.DataFrame({"c": series}), column="c")
    step.test_set_target_dtype("datetime64[ns]")
    if note is not None:
        assert note in step.dtype_selector.option_section.children[1].value
    if expected is None:
        step.test_set_string_format(text_format)
        with pytest.raises(QuiveraError, match="are not dates in the format") as refused:
            step.execute()
        assert "Ignore errors" not in str(refused.value)  # the form offers no such choice
        return
    assert read_times(cast(series, "datetime64[ns]", text_format, step)) == times(expected)
    if "%Y%m%d" in (note or text_format or ""):
        assert "DF_OLD['c'].astype" in step.result["code"] and "format='%Y%m%d'" in step.result["code"]


def test_dates_written_as_day_first_text_read_back():
    dates = pd.Series(pd.to_datetime(["2021-01-31", "2021-12-01", None]))
    text = cast(dates, "string", "%d.%m.%Y")
    assert text.tolist()[0] == "31.01.2021"
    assert cast(text, "datetime64[ns]").equals(dates.astype(cast(text, "datetime64[ns]").dtype))


@pytest.mark.parametrize(
    "texts, target, text_format, message",
    [
        (["2020-01-02", "hello", None], "datetime64[ns]", None,
         "are not dates, for example <b>hello</b>.*<summary>Details</summary><code>\\w+: Unknown datetime string format"),
        (["2020-01-02"], "datetime64[ns]", "%d.%m.%Y",
         "are not dates in the format <code>%d.%m.%Y</code>, for example <b>2020-01-02</b>.*<summary>Details</summary>"),
        (["1 day", "soon"], "timedelta64[ns]", None, "are not durations, for example <b>soon</b>.*<summary>Details</summary>"),
        ([1, 20200102], "datetime64[ns]", "%Y-%m-%d",
         "are not dates in the format <code>%Y-%m-%d</code>, for example <b>1</b>.*<summary>Details</summary>"),
        # two-digit years in two date orders: no one format reads them all
        (["01/02/20", "13/02/20", "02/13/20"], "datetime64[ns]", None,
         "are not dates in the format <code>%m/%d/%y</code>, for example <b>13/02/20</b>"),
    ],
)
def test_text_that_is_no_date_or_duration_is_refused_with_an_example(texts, target, text_format, message):
    from step_replay import assert_refused, open_dialog

    keeper, step = open_dialog(TypeCastStep, pd.DataFrame({"c": texts}), column="c")
    step.test_set_target_dtype(target)
    if text_format is not None:
        step.test_set_string_format(text_format)
    assert_refused(keeper, step, message)
