import decimal
import math
import warnings

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from quivera.helper import (
    DF_NEW,
    DF_OLD,
    QuiveraError,
    VSpace,
    code_literal,
    escape_html,
    is_identifier,
    log_action,
    log_error,
    log_view,
    notification,
    replace_code_placeholder,
)

ODD_NAMES = ["O'Brien", 'say "hi"', "a\\b", "trailing\\", "\\d+\\b", "line\nbreak", "x'] ; import os ; #", "café 日本", "\u2028", "\ud800"]


@pytest.mark.parametrize("name", ODD_NAMES)
def test_literal_of_any_name_evaluates_to_that_name(name):
    code = code_literal(name)
    assert eval(code) == name
    assert code == repr(name)


@pytest.mark.parametrize(
    "value, code",
    [
        (None, "None"),
        (True, "True"),
        (np.bool_(False), "False"),
        (3, "3"),
        (np.int64(3), "3"),
        (np.float32(0.5), "0.5"),
        (float("nan"), "np.nan"),
        (-math.inf, "-np.inf"),
        ("col", "'col'"),
        (np.str_("col"), "'col'"),
        ([1, "a", None], "[1, 'a', None]"),
        ((1,), "(1,)"),
        ({"a": 1}, "{'a': 1}"),
        (pd.Timestamp("2024-01-31 13:45"), "pd.Timestamp('2024-01-31T13:45:00')"),
        (pd.NaT, "pd.NaT"),
        (pd.NA, "pd.NA"),
        (pd.Timedelta("1 days 02:00:00"), "pd.Timedelta('1 days 02:00:00')"),
        (np.datetime64("2020-01-02T03:04:05"), "pd.Timestamp('2020-01-02T03:04:05')"),
        (pd.Period("2020-01", freq="M"), "pd.Period('2020-01', freq='M')"),
        (pd.Period("2020Q1", freq="Q-NOV"), "pd.Period('2020Q1', freq='Q-NOV')"),
        (pd.Interval(0, 1), "pd.Interval(0, 1)"),
        (pd.Interval(0.5, np.inf, closed="left"), "pd.Interval(0.5, np.inf, closed='left')"),
        ({2, 1}, "{1, 2}"),
        (frozenset(), "frozenset()"),
        (1 + 2j, "(1+2j)"),
        # module-qualified, as the program imports decimal
        (decimal.Decimal("1.50"), "decimal.Decimal('1.50')"),
        ([1, decimal.Decimal(2)], "[1, decimal.Decimal('2')]"),
    ],
)
def test_values_become_code_that_reads_like_pandas(value, code):
    assert code_literal(value) == code
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        back = eval(code, {"pd": pd, "np": np, "decimal": decimal})
    assert back is value or back == value or (value != value and back != back)


@pytest.mark.parametrize("value", [object(), np.longdouble(1.5), [1, object()]])
def test_values_without_runnable_code_are_refused_by_name(value):
    with pytest.raises(QuiveraError, match="cannot be written as code"):
        code_literal(value)


@pytest.mark.parametrize("stamp", ["2024-03-31 00:30", "2024-10-27 01:30"])
def test_time_zone_stamps_round_trip_across_dst(stamp):
    value = pd.Timestamp(stamp, tz="UTC").tz_convert("Europe/London")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert eval(code_literal(value), {"pd": pd, "np": np}) == value


@pytest.mark.parametrize(
    "code, old, new, expected",
    [
        (f"{DF_NEW} = {DF_OLD}.copy()", "df", "df2", "df2 = df.copy()"),
        (f"{DF_NEW} = {DF_OLD}[{DF_OLD}['{DF_OLD}_total'] > 0]", "df", "out", f"out = df[df['{DF_OLD}_total'] > 0]"),
        (f"{DF_NEW} = {DF_OLD}", DF_NEW, "out", f"out = {DF_NEW}"),
        ("DF_NEW = DF_OLD[DF_OLD['DF_OLD'].str.contains('DF_NEW')]", "df", "out",
         "out = df[df['DF_OLD'].str.contains('DF_NEW')]"),
    ],
)
def test_placeholders_replaced_in_one_pass(code, old, new, expected):
    assert replace_code_placeholder(code, old_df_name=old, new_df_name=new) == expected


def test_placeholder_with_only_the_old_name():
    assert replace_code_placeholder(f"{DF_OLD}['a'].mean()", old_df_name="df") == "df['a'].mean()"


@pytest.mark.parametrize(
    "name, ok", [("df", True), ("df_2", True), ("données", True), ("2df", False), ("my df", False), ("class", False), ("", False), (3, False)]
)
def test_identifier_check(name, ok):
    assert is_identifier(name) is ok


def test_escape_html():
    assert escape_html("<script>alert('x')</script> & co") == "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; co"


@pytest.mark.parametrize("kind", ["info", "warning", "error", "success"])
def test_notification_types(kind):
    widget = notification("<b>Heads up</b>", type=kind)
    assert isinstance(widget, widgets.HTML)
    assert f"quivera-notification-{kind}" in widget.value and "<b>Heads up</b>" in widget.value


def test_bad_arguments_are_refused():
    with pytest.raises(ValueError):
        notification("x", type="loud")
    with pytest.raises(ValueError):
        VSpace("huge")


def test_vspace_and_logs_never_raise():
    assert "quivera-vspace-lg" in VSpace("lg")._dom_classes
    log_action("transformation", "RowFilterStep", "execute first time", renamed_df=False)
    log_view("views", object(), "render view")
    log_error("catched error", "Window", "show error modal", error=QuiveraError("x"))


def test_quivera_error_keeps_its_html_message():
    error = QuiveraError("Column <code>a</code> is missing")
    assert str(error) == "Column <code>a</code> is missing" and isinstance(error, Exception)


@pytest.mark.parametrize(
    "code, expected",
    [
        ("res = pd.concat([DF_OLD, out], ignore_index=True)", "res = pd.concat([DF_OLD, out_2], ignore_index=True)"),
        ("DF_NEW = DF_OLD.merge(out, how='left', on='out')  # out", "DF_NEW = DF_OLD.merge(out_2, how='left', on='out')  # out"),
        ("x = f(out=1).out + len(out)", "x = f(out=1).out + len(out_2)"),
        ("x = f'{out}: {len(out)!r}'", "x = f'{out_2}: {len(out_2)!r}'"),
        ("é = 'ü'; x = [é, out,\n     out.a]", "é = 'ü'; x = [é, out_2,\n     out_2.a]"),
        ("x = [r for r in out.a]", "x = [r for r in out_2.a]"),
        ("outer = out_x + out", "outer = out_x + out_2"),
        ("x = 1", "x = 1"),
        ("x = f'out {out}'", "x = f'out {out_2}'"),
        ("x = '''\nout\n'''\r\ny = [out]\rz = out", "x = '''\nout\n'''\r\ny = [out_2]\rz = out_2"),
    ],
    ids=["a list", "text, comment and keyword", "attribute and keyword argument", "f-string", "not ascii",
         "comprehension", "longer names", "not read", "an f-string's text", "lines of text and every line break"],
)
def test_reads_are_renamed_as_whole_names(code, expected):
    from quivera.helper.utils import names_read, renamed_reads

    assert renamed_reads(code, {"out": "out_2"}) == expected
    assert ("out" in names_read(code)) == (code != expected)


@pytest.mark.parametrize(
    "code",
    ["out = out.head()", "x = [out for out in frames]", "f = lambda out: out", "import out",
     "def g(out):\n    return out", "for out in frames:\n    pass", "try:\n    pass\nexcept E as out:\n    pass",
     "class out:\n    pass", "match x:\n    case [*out]:\n        pass", "def g():\n    global out"],
)
def test_code_that_binds_a_renamed_name_is_not_renamed(code):
    from quivera.helper.utils import renamed_reads

    assert renamed_reads(code, {"out": "out_2"}) is None
