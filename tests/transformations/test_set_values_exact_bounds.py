"""Set values from another column at the edges of the column's number type:
the values just inside go in, in the column's type, and the first just
outside is refused, named as it is (k > 1 leaves the first row)."""
import math

import numpy as np
import pandas as pd
import pytest
from typed_value_steps import executed, keeper_of, refused, sync  # noqa: F401 - sync is an autouse fixture

from quivera.transformations import AssignValuesStep

ROUNDS = "cannot hold exactly, for example"


@pytest.mark.parametrize("target, source, value, refusal", [
    ("int64", "float64", -2.0**63, None),
    ("int8", "float64", 127.0, None),
    ("int8", "float64", -128.0, None),
    ("int8", "float64", -129.0, f"{ROUNDS} <b>-129.0</b>"),
    ("uint8", "float64", -0.0, None),
    ("uint8", "float64", -1.0, f"{ROUNDS} <b>-1.0</b>"),
    ("uint64", "float64", 2.0**64, f"{ROUNDS} <b>1.8446744073709552e+19</b>"),
    ("float32", "float64", 16777216.0, None),
    ("float32", "float64", 16777217.0, f"{ROUNDS} <b>16777217.0</b>, which would become <b>16777216.0</b>"),
    ("float32", "float64", math.inf, None),
    ("float32", "float64", math.nan, None),
    ("float32", "float64", 1e300, f"{ROUNDS} <b>1e+300</b>, which would become <b>inf</b>"),
    ("float16", "float64", 2048.0, None),
    ("float16", "float64", 2049.0, f"{ROUNDS} <b>2049.0</b>, which would become <b>2048.0</b>"),
    ("float16", "float64", 65505.0, f"{ROUNDS} <b>65505.0</b>, which would become <b>65504.0</b>"),
    ("float64", "int64", 2**53, None),
    ("float64", "int64", 2**53 + 1, "beyond 2<sup>53</sup>, for example <b>9007199254740993</b>"),
    ("float64", "int64", -2**63, "beyond 2<sup>53</sup>, for example <b>-9223372036854775808</b>"),
    ("float32", "int64", 2**24 + 1, "beyond 2<sup>24</sup>, for example <b>16777217</b>"),
    ("int8", "int64", 127, None),
    ("int8", "int64", 128, "beyond the range of the column <b>int8</b> (<b>int8</b>), for example <b>128</b>"),
    ("int64", "uint64", 2**63 - 1, None),
    ("int64", "uint64", 2**63, "for example <b>9223372036854775808</b>"),
    ("uint64", "int64", -1, "beyond the range of the column <b>uint64</b> (<b>uint64</b>), for example <b>-1</b>"),
])
def test_values_at_the_edge_of_the_column_type(target, source, value, refusal):
    df = pd.DataFrame({target: np.array([1, 2], dtype=target), "s": np.array([0, value], dtype=source), "k": [1, 2]})
    step = AssignValuesStep(frame_keeper=keeper_of(df))
    step.test_select_column("k")
    step.test_filter(greater_than="1")
    step.test_set_target(target)
    step.positive_value_selector.type_dropdown.value = "value of column"
    step.positive_value_selector.value_input.value = "s"
    if refusal is not None:
        refused(step, "Nothing was changed", refusal)
        return
    result = executed(step, df)
    assert result[target].dtype == df[target].dtype
    assert result[target].iloc[0] == 1
    written = result[target].iloc[1]
    assert (math.isnan(written) and math.isnan(value)) or written == value
