"""Conversions never change values silently: from every source kind (numpy,
nullable, text, times) a value that would be cut off, wrap around, round to
infinity or be read as true is refused with one clear message per kind of
target; everything else converts exactly, with code that runs without
warnings and reproduces the dialog's frame."""
import warnings

import numpy as np
import pandas as pd
import pytest

import quivera._runtime_flags as flags
from quivera.helper import replace_code_placeholder
from quivera.helper.error import QuiveraError
from quivera.transformations import TypeCastStep
from quivera.transformations import type_cast_step as tc

NA = pd.NA


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def dialog(series, target, column="c"):
    df = pd.DataFrame({column: series})
    step = TypeCastStep(df=df, symbols={"df": df}, column=column)
    step.test_set_target_dtype(target)
    return step


def replay(step, original):
    """The step's recorded code run on the original frame."""
    record = step.result
    code = replace_code_placeholder(record["code"], record["old_df_name"], record["new_df_name"])
    namespace = {"pd": pd, "np": np, record["old_df_name"]: original.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, namespace)
    return namespace[record["new_df_name"]]


def convert(series, target):
    step = dialog(series, target)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    result = step.result["result_df"]
    pd.testing.assert_frame_equal(replay(step, pd.DataFrame({"c": series})), result)
    return step, result["c"]


INTEGER_MESSAGE = (
    "do not fit into <b>{}</b>, for example <b>{}</b>: values with a fraction, values outside the range "
    "of the type, or negative values for an unsigned type cannot convert. Nothing was changed."
)

REFUSED = [
    # source, target, what the message says
    (pd.Series([300, None, -1], dtype="Int64"), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", 300)),  # not 44
    (pd.Series([-1, None], dtype="Int64"), "uint8", INTEGER_MESSAGE.format("Unsigned integer (8-bit)", -1)),  # not 255
    (pd.Series([255], dtype="UInt8"), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", 255)),  # not -1
    (pd.Series([2**63], dtype="UInt64"), "int64", INTEGER_MESSAGE.format("Integer", 2**63)),  # not the minimum
    (pd.Series([1.5, None], dtype="Float64"), "int64", INTEGER_MESSAGE.format("Integer", 1.5)),  # not 1
    (pd.Series([2**53 + 1], dtype="Int64"), "int32", INTEGER_MESSAGE.format("Integer (32-bit)", 2**53 + 1)),
    (pd.Series([300, 1]), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", 300)),
    (pd.Series(["300", None]), "int16", None),
    (pd.Series(["300", None]), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", 300)),
    (pd.Series(pd.Categorical([1, 300, None])), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", 300)),
    (pd.to_datetime(pd.Series(["2020-01-01", None])), "int8", INTEGER_MESSAGE.format("Integer (8-bit)", "2020-01-01 00:00:00")),
    (pd.to_datetime(pd.Series(["2020-01-01", None])), "uint16", "do not fit into <b>Unsigned integer (16-bit)</b>"),
    (pd.to_timedelta(pd.Series(["1 day", None])), "int32", "do not fit into <b>Integer (32-bit)</b>"),
    (pd.to_timedelta(pd.Series(["-1 ns"])).astype("timedelta64[ns]"), "uint64", "for example <b>-1 days +23:59:59.999999999</b>"),
    (pd.Series([1.5, np.inf, 1e20]), "datetime64[ns]", "cannot convert to <b>Datetime</b>, for example <b>1.5</b>"),
    (pd.Series([1.0, 1e20]), "timedelta64[ns]", "cannot convert to <b>Timedelta</b>, for example <b>1e+20</b>"),
    (pd.Series([1e6, np.nan]), "float16", "too large for <b>Float (16-bit)</b>, for example <b>1000000.0</b>"),
    (pd.Series([1e300]), "float32", "too large for <b>Float (32-bit)</b>"),
    (pd.Series(["1e300"]), "float32", "too large for <b>Float (32-bit)</b>"),
    (pd.Series([300, None], dtype="Int64"), "bool", "cannot be read as true/false, for example <b>300</b>"),
    (pd.Series([2.0, 0.0]), "bool", "cannot be read as true/false, for example <b>2.0</b>"),
    (pd.Series(["a", "1"]), "float64", "are not numbers"),
    (pd.Series(["1", "99999999999999999999999", None]), "int64", "cannot be read as exact numbers"),
    (pd.Series(pd.period_range("2020-01", periods=2, freq="M")), "int64", "have the type <b>period[M]</b>"),
    (pd.Series(pd.interval_range(0, 2)), "bool", "which does not convert to <b>Boolean</b>"),
    (pd.to_datetime(pd.Series(["2020-01-01"])), "float64", "which does not convert to <b>Float</b>"),
    (pd.Series([True, False]), "datetime64[ns]", "which does not convert to <b>Datetime</b>"),
]


@pytest.mark.parametrize("series, target, message", REFUSED)
def test_values_a_conversion_would_change_are_refused(series, target, message):
    step = dialog(series, target)
    if message is None:  # fits: the same source converts to the wider type
        step.execute()
        assert step.result["result_df"]["c"].tolist() == [300, NA]
        return
    with pytest.raises(QuiveraError) as error:
        step.execute()
    assert message in str(error.value)
    assert step.result is None
    assert step.frame_keeper.get_current_df()["c"].equals(series.rename("c"))


EXACT = [
    # source, target, the converted column
    (pd.Series(["9007199254740993", None]), "int64", pd.array([9007199254740993, None], dtype="Int64")),
    (pd.Series(["18446744073709551615"]), "uint64", np.array([2**64 - 1], dtype="uint64")),
    (pd.Series([1, None, -1], dtype="Int64"), "int8", pd.array([1, None, -1], dtype="Int8")),
    (pd.Series([255, None], dtype="UInt8"), "int16", pd.array([255, None], dtype="Int16")),
    (pd.Series([2**63], dtype="UInt64"), "uint64", np.array([2**63], dtype="uint64")),
    (pd.Series([1.0, None], dtype="Float64"), "uint32", pd.array([1, None], dtype="UInt32")),
    (pd.Series([True, None], dtype="boolean"), "int8", pd.array([1, None], dtype="Int8")),
    (pd.to_datetime(pd.Series(["1970-01-01 00:00:00.000000100", None])).astype("datetime64[ns]"), "int8",
     pd.array([100, None], dtype="Int8")),
    (pd.to_timedelta(pd.Series(["1 day", None])).astype("timedelta64[ns]"), "int64",
     pd.array([86_400_000_000_000, None], dtype="Int64")),
    (pd.Series([1.0, 0.0, None], dtype="Float64"), "bool", pd.array([True, False, None], dtype="boolean")),
    (pd.Series([1, 0]), "bool", np.array([True, False])),
    (pd.Series([1.0, np.nan]), "datetime64[ns]", pd.array([pd.Timestamp(1), pd.NaT], dtype="datetime64[ns]")),
    (pd.Series(pd.Categorical([1, 3, None])), "timedelta64[ns]",
     pd.array([pd.Timedelta(1), pd.Timedelta(3), pd.NaT], dtype="timedelta64[ns]")),
    (pd.Series(["31.01.2020", None]), "datetime64[ns]", pd.array([pd.Timestamp("2020-01-31"), pd.NaT], dtype="datetime64[us]")),
    (pd.Series([65504.0, -np.inf]), "float16", np.array([65504.0, -np.inf], dtype="float16")),
]


@pytest.mark.parametrize("series, target, expected", EXACT)
def test_values_that_fit_convert_exactly_with_code_that_reproduces_them(series, target, expected):
    _, result = convert(series, target)
    pd.testing.assert_series_equal(result, pd.Series(expected, name="c"))


def test_text_read_as_dates_gets_its_format_written_out():
    step = dialog(pd.Series(["31.01.2020", None]), "datetime64[ns]")
    assert step.get_code() == "DF_OLD['c'] = pd.to_datetime(DF_OLD['c'], format='%d.%m.%Y')"
    assert "read as <code>%d.%m.%Y</code>" in step.dtype_selector.option_section.children[1].value
    step.test_set_string_format("%m.%d.%Y")  # a typed format wins
    assert step.get_code() == "DF_OLD['c'] = pd.to_datetime(DF_OLD['c'], format='%m.%d.%Y')"
    # no single format: each value is read by itself, without the warning pandas gives then
    step, result = convert(pd.Series(["12:30", None]), "datetime64[ns]")
    assert "format='mixed'" in step.result["code"] and result.notna().tolist() == [True, False]


@pytest.mark.parametrize(
    "series, target, note",
    [
        (pd.Series([1, 2]), "float64", "larger ones are rounded"),
        (pd.Series([1, 2], dtype="UInt64"), "float64", "larger ones are rounded"),
        (pd.Series([1, 2], dtype="int32"), "float64", None),
        (pd.Series([1, 2]), "bool", "Values other than 0 and 1 (or True and False) stop the conversion"),
        (pd.Series([1.0, None]), "bool", "Values other than 0 and 1 (or True and False) stop the conversion"),
        (pd.Series([1, 2]), "float16", "values beyond 65504 stop the conversion with an error"),
    ],
)
def test_notes_say_what_the_conversion_does(series, target, note):
    section = dialog(series, target).dtype_selector.option_section
    html = section.get_kwargs().get("html", "")
    assert (note in html) if note else html == ""


def test_a_result_under_another_frame_name_is_assigned():
    df = pd.DataFrame({"c": [1, 2]})
    unrelated = pd.DataFrame({"x": ["not", "this"]})
    step = TypeCastStep(df=df, symbols={"df": df, "other": unrelated}, column="c")
    step.test_set_target_dtype("float64")
    step.new_df_name_input.value = "other"
    step.execute()
    assert step.result["code"] == "DF_NEW = DF_OLD.copy()\nDF_NEW['c'] = DF_OLD['c'].astype('float64')"
    result = step.result["result_df"]
    assert result["c"].dtype == "float64" and list(result.columns) == ["c"]
    pd.testing.assert_frame_equal(replay(step, df), result)
    assert df["c"].dtype == "int64"  # the input frame is not changed


# ----------------------------------------------------- handlers of plugins


class UnsignedOnTemplate(tc.DefaultHandler):
    default_code_template = "DF_OLD['%s'].astype('uint8'%s)"


class WideNullableInt(tc.ToNullableInt):
    bit_size = 64


class Float32OwnTemplate(tc.ToFloat32):
    default_code_template = "DF_OLD['%s'].astype('float32', copy=True%s)"


class LenientInt8(tc.ToInt8):
    def get_options_embeddable(self):
        return tc.StandardOptionsEmbeddable


class LenientTimedelta(tc.ToTimedelta):
    def get_options_embeddable(self):
        return tc.StandardOptionsEmbeddable


@pytest.mark.parametrize(
    "handler, has_na, code",
    [
        (UnsignedOnTemplate, False, "DF_OLD[\"O'Brien\"].astype('uint8')"),
        (WideNullableInt, False, "DF_OLD[\"O'Brien\"].astype('int64')"),
        (WideNullableInt, True, "DF_OLD[\"O'Brien\"].astype('Int64')"),
        (Float32OwnTemplate, False, "DF_OLD[\"O'Brien\"].astype('float32', copy=True)"),
    ],
)
def test_handler_subclasses_keep_the_documented_contract(handler, has_na, code):
    instance = handler(column="O'Brien", source_dtype=np.dtype("int64"), has_na=has_na)
    assert instance.get_code(tc.NoOptionsEmbeddable()) == code


def test_a_handler_without_code_says_so():
    with pytest.raises(TypeError, match="no conversion code"):
        tc.DefaultHandler("c", np.dtype("int64"), False).get_code(tc.NoOptionsEmbeddable())

    class NoSize(tc.ToNullableInt):
        pass

    with pytest.raises(TypeError, match="bit_size must be 8, 16, 32 or 64"):
        NoSize("c", np.dtype("int64"), False)


@pytest.mark.parametrize(
    "handler, target, name, series, fitting",
    [
        # refused by the dialog's check
        (LenientInt8, "int8", "Integer (8-bit)", pd.Series([300, None, -1], dtype="Int64"), pd.Series([1, None], dtype="Int64")),
        # refused by pandas itself
        (LenientTimedelta, "timedelta64[ns]", "Timedelta", pd.Series(["a", None]), pd.Series(["1 day", None])),
    ],
)
def test_ignore_errors_leaves_the_column_as_it_was(monkeypatch, handler, target, name, series, fitting):
    monkeypatch.setitem(tc.DTYPE_TRANSFORMATION, target, {"name": name, "handler": handler})
    step = dialog(series, target)
    assert step.dtype_selector.option_section.get_kwargs() == {"errors": "raise"}
    with pytest.raises((QuiveraError, ValueError)):
        step.execute()
    step.dtype_selector.option_section.error_dropdown.value = "ignore"
    step.execute()
    assert step.result["code"] == f"DF_OLD = DF_OLD.copy()  # DF_OLD['c'] stays as it was: its values do not all convert to {name}"
    assert "errors ignored" in step.result["description"]
    assert step.result["result_df"]["c"].equals(series.rename("c"))
    pd.testing.assert_frame_equal(replay(step, pd.DataFrame({"c": series})), step.result["result_df"])

    fits = dialog(fitting, target)
    fits.dtype_selector.option_section.error_dropdown.value = "ignore"
    fits.execute()
    assert "stays as it was" not in fits.result["code"] and "errors" not in fits.result["code"]
    assert fits.result["result_df"]["c"].isna().tolist() == [False, True]
