"""A number column written big-endian (pandas keeps >i8 and >f8 as they come)
has the figures of its native twin: the engine reads only buffers in this
machine's byte order, and leaves others to pandas."""
import math

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es

FIGURES = ["rows", "count", "missing", "unique", "min", "max", "mean", "var", "std", "q25", "q50", "q75", "zeros",
           "positives", "negatives", "top"]


@pytest.mark.parametrize("dtype, values", [
    (">i8", [2**56, 3, -5, 3, 0]),
    (">u4", [2**10, 3, 5, 3, 7]),
    (">f8", [0.5, -2.25, np.nan, 1e300, 0.5]),
    (">f4", [0.5, -2.25, np.nan, 3.0, 0.5]),
])
def test_a_big_endian_column_has_the_figures_of_its_native_twin(dtype, values):
    big = np.array(values).astype(dtype)
    figures = es.profile_series(pd.Series(big), top_values=5)
    expected = es.profile_series(pd.Series(big.astype(big.dtype.newbyteorder("="))), top_values=5)
    for key in FIGURES:
        got, wanted = figures.get(key), expected.get(key)
        assert got == wanted or (isinstance(got, float) and math.isnan(got) and math.isnan(wanted)), key
