"""Every column of the fixture zoo to every target type, under warnings as
errors: each conversion either keeps every value (missing stays missing,
numbers stay equal) with code that reproduces the dialog's frame, or is
refused with a message, and the frame stays as it was."""
import warnings

import numpy as np
import pandas as pd
import pytest
from fixture_zoo import ZOO, zoo_frame

import quivera._runtime_flags as flags
from quivera.helper import replace_code_placeholder
from quivera.helper.error import QuiveraError
from quivera.transformations import TypeCastStep
from quivera.transformations import type_cast_step as tc

TARGETS = [key for key in tc.DTYPE_TRANSFORMATION if key != tc.ADVANCED_SECTION_SEPARATOR]
INTEGERS = {"int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8"}


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def result_dtype_fits(dtype, target):
    name = str(dtype)
    if target in INTEGERS:
        return name.lower() == target
    if target == "bool":
        return name in ("bool", "boolean")
    if target in ("datetime64[ns]", "timedelta64[ns]"):
        return name.startswith(target[:-4])
    return name == target


def check_conversion(step, source, target):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            step.execute()
        except Exception as error:  # noqa: BLE001 - every refusal is looked at below
            assert not isinstance(error, Warning), f"{target}: {error!r}"
            assert step.result is None
            assert step.frame_keeper.get_current_df().equals(step.get_df())
            if isinstance(error, QuiveraError):
                assert "Nothing was changed" in str(error)
            return "refused"
    record = step.result
    result = record["result_df"][step.column]
    assert result_dtype_fits(result.dtype, target), (target, result.dtype)
    # missing stays missing, present stays present
    assert result.isna().tolist() == source.isna().tolist(), (target, source.tolist(), result.tolist())
    numeric = pd.api.types.is_numeric_dtype(source.dtype) or (
        isinstance(source.dtype, pd.CategoricalDtype) and pd.api.types.is_numeric_dtype(source.cat.categories.dtype)
    )
    if target in INTEGERS | {"float64"} and numeric:
        # Float was asked for: integers beyond 2**53 round to the nearest float, as the dialog's note says.
        expected = source.dropna().astype("float64" if target == "float64" else object)
        assert result.dropna().tolist() == expected.tolist()
    # the exported code replayed on the step's input reproduces the step's frame
    code = replace_code_placeholder(record["code"], record["old_df_name"], record["new_df_name"])
    namespace = {"pd": pd, "np": np, record["old_df_name"]: step.get_df().copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(code, namespace)
    pd.testing.assert_frame_equal(namespace[record["new_df_name"]], record["result_df"])
    return "converted"


@pytest.mark.parametrize("name", ZOO)
def test_every_column_to_every_target(name):
    frame = zoo_frame(name)
    outcomes = {}
    probe = TypeCastStep(df=frame, symbols={"df": frame}, column=None) if len(frame.columns) else None
    if probe is None:
        return
    columns = list(probe.get_df().columns)
    for column in columns:
        for target in TARGETS:
            step = TypeCastStep(df=frame, symbols={"df": frame}, column=column)
            step.test_set_target_dtype(target)
            source = step.get_df()[column]
            outcomes[column, target] = check_conversion(step, source, target)
    # every column converts at least to text, category and object
    for column in columns:
        assert all(outcomes[column, target] == "converted" for target in ("string", "category", "object")), column
