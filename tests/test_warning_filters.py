"""The trials behind the value and cast checks never change the notebook's
warning filters, which other threads (pandas, views on timer threads)
change at the same moment: Python's catch_warnings is not thread-safe."""
import threading
import warnings

import pandas as pd
import pandas.tseries.api
import pytest

from step_replay import open_dialog, synchronous  # noqa: F401 - synchronous is an autouse fixture
from quivera.helper import QuiveraError
from quivera.transformations import SubstituteStep, TypeCastStep
from quivera.transformations import type_cast_step as tc


def choose(selector, kind, value=None):
    selector.type_dropdown.value = kind
    if value is not None:
        selector.value_input.value = value


def an_integer_against_periods(monkeypatch):
    frame = pd.DataFrame({"p": pd.period_range("2020-01", periods=2, freq="M")})
    _, step = open_dialog(SubstituteStep, frame)
    step.test_set_column("p")
    choose(step.find_value, "non-string value", "pd.Period('2020-01', freq='M')")
    choose(step.replace_value, "non-string value", "1")
    with pytest.raises(QuiveraError, match="does not fit the column"):
        step.execute()


def text_cast_to_dates(monkeypatch):
    frame = pd.DataFrame({"c": ["13/01/2020", "01/02/2020", None]})
    step = TypeCastStep(df=frame, symbols={"df": frame}, column="c")
    step.test_set_target_dtype("datetime64[ns]")
    step.execute()
    assert step.result["result_df"]["c"].tolist()[:2] == [pd.Timestamp("2020-01-13"), pd.Timestamp("2020-02-01")]


class LenientTimedelta(tc.ToTimedelta):
    def get_options_embeddable(self):
        return tc.StandardOptionsEmbeddable


def text_cast_to_durations_errors_ignored(monkeypatch):
    monkeypatch.setitem(tc.DTYPE_TRANSFORMATION, "timedelta64[ns]", {"name": "Timedelta", "handler": LenientTimedelta})
    frame = pd.DataFrame({"c": ["1 day", None]})
    step = TypeCastStep(df=frame, symbols={"df": frame}, column="c")
    step.test_set_target_dtype("timedelta64[ns]")
    step.dtype_selector.option_section.error_dropdown.value = "ignore"
    step.execute()
    assert "stays as it was" not in step.result["code"]


@pytest.mark.parametrize(
    "check, module, name",
    [
        (an_integer_against_periods, pd, "array"),
        (text_cast_to_dates, pandas.tseries.api, "guess_datetime_format"),
        (text_cast_to_dates, pd, "to_datetime"),
        (text_cast_to_durations_errors_ignored, TypeCastStep, "eval_code"),
    ],
    ids=["value against periods", "date format guess", "dates read", "durations converted with errors ignored"],
)
def test_checks_beside_a_thread_that_catches_warnings_leave_the_filters_unchanged(monkeypatch, check, module, name):
    # While the check is inside its trial (module.name), another thread
    # enters catch_warnings; it leaves once the check has ended.
    inside, entered, ended = threading.Event(), threading.Event(), threading.Event()
    real = getattr(module, name)

    def trial(*args, **kwargs):
        if not inside.is_set():
            inside.set()
            assert entered.wait(20)
        return real(*args, **kwargs)

    def other_thread():
        assert inside.wait(20)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            entered.set()
            assert ended.wait(20)

    monkeypatch.setattr(module, name, trial)
    before = list(warnings.filters)
    thread = threading.Thread(target=other_thread)
    thread.start()
    try:
        check(monkeypatch)
    finally:
        ended.set()
        thread.join(20)
    assert inside.is_set() and entered.is_set()
    assert warnings.filters == before


@pytest.mark.parametrize(
    "texts, format",
    [
        (["13/01/2020", "01/02/2020"], "%d/%m/%Y"),
        (["01/13/2020", "02/01/2020"], "%m/%d/%Y"),
        (["2020-01-13", "2020-02-01"], "%Y-%m-%d"),
        (["31.01.2020", "01.02.2020"], "%d.%m.%Y"),
        (["20200131", "20200201"], "%Y%m%d"),
    ],
)
def test_the_format_guessed_for_text_dates_warns_the_notebook_of_nothing(texts, format):
    # pandas' guess warns when asked for the other order of day and month.
    frame = pd.DataFrame({"c": texts})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        step = TypeCastStep(df=frame, symbols={"df": frame}, column="c")
        step.test_set_target_dtype("datetime64[ns]")
    assert [str(warning.message) for warning in caught] == []
    assert step.get_code() == f"DF_OLD['c'] = pd.to_datetime(DF_OLD['c'], format='{format}')"
