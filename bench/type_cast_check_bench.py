"""The type-cast dialog's value check (does every value survive the
conversion?) against the pandas conversion it guards, on the mixed frame.
Prints, per source column and target, both times and the check's time as a
ratio of the conversion's.

Run: python bench/type_cast_check_bench.py [rows]
"""

import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds, mixed_frame  # noqa: E402

from quivera.helper import replace_code_placeholder  # noqa: E402
from quivera.transformations import type_cast_step as tc  # noqa: E402

PAIRS = [
    ("i64", "int32"),
    ("Int64", "int32"),
    ("whole_nan", "int64"),
    ("u8", "int8"),
    ("when", "int64"),
    ("f64", "float16"),
    ("cat_int", "int8"),
    ("text", "float64"),
]


def main(rows):
    frame = mixed_frame(rows)
    frame["text"] = frame["i32"].astype("str")
    frame["whole_nan"] = frame["f64_nan"].round()
    print(f"{rows:,} rows")
    print(f"{'column':10} {'target':8} {'check s':>9} {'convert s':>10} {'ratio':>6}")
    for column, target in PAIRS:
        series = frame[column]
        expression = tc._cast_code(target, column, series.dtype, bool(series.isna().any()))
        code = replace_code_placeholder(expression, "df", "df")
        namespace = {"pd": pd, "np": np, "df": frame}

        def convert():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # the unchecked conversion may wrap or overflow
                eval(code, namespace)

        check = median_seconds(lambda: tc._conversion_refusal(series, target))
        conversion = median_seconds(convert)
        print(f"{column:10} {target:8} {check:9.4f} {conversion:10.4f} {check / conversion:6.2f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)
