"""What Replace value and Set values cost on columns of objects, and on a
nullable column, beside the pandas code each step writes: the whole Execute
(checks, code, the run, the record) against running the step's exported code
alone, in alternated runs; and what picking a target column costs on a big
column of objects against a small one (the column's kind is read once per
frame, so a pick must not grow with the rows). Prints medians and ratios,
and the load average, as the machine may be shared.

    python bench/object_column_steps_bench.py [rows] [runs]
"""
import decimal
import os
import statistics
import sys

import numpy as np
import pandas as pd

import quivera._runtime_flags as flags
from quivera.transformations import AssignValuesStep
# (the keeper, the form and the timer as the Execute benchmark builds them)
from value_step_execute_bench import execute_against_pandas, open_step, replace_value, set_values_where, timed


def floats_as_objects(rows):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "k": rng.integers(0, 100, rows),
        "o": rng.integers(0, 10, rows).astype("float64").astype(object),
    })


def decimals(rows):
    rng = np.random.default_rng(0)
    pool = [decimal.Decimal(f"{i}.5") for i in range(10)]
    return pd.DataFrame({"k": rng.integers(0, 100, rows), "d": pd.Series(rng.choice(pool, rows), dtype=object)})


def nullable_target(rows):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "k": rng.integers(0, 100, rows),
        "s": rng.integers(0, 1000, rows),
        "t": pd.array(rng.integers(0, 1000, rows), dtype="Int64"),
    })


def set_every_row(target, source, with_else=False):
    def build(step):
        set_values_where(step, target, ("value of column", source), ("non-string value", "0"), greater_than="-1")
        step.add_else_checkbox.value = with_else
    return AssignValuesStep, build


# name: (frame, its rows as a share of the rows asked for, dialog and form)
CASES = {
    "Replace 2.0 -> 9.0 in floats held as objects": (floats_as_objects, 1, replace_value("o", "2.0", "9.0")),
    "Replace Decimal 2.5 -> 7.5 in Decimals": (decimals, 0.1, replace_value("d", "2.5", "7.5")),
    "Set Int64 <- int64 on every row": (nullable_target, 0.1, set_every_row("t", "s")),
    "Set Int64 <- int64 on every row, else 0": (nullable_target, 0.1, set_every_row("t", "s", with_else=True)),
}


def pick_cost(df, runs):
    """Median of picking the column of objects as Set values' target, after
    picking another, in a dialog open on `df`."""
    step = open_step(df, AssignValuesStep, lambda step: None)
    times = []
    for _ in range(runs):
        step.test_set_target("k")
        times.append(timed(lambda: step.test_set_target("o")))
    return statistics.median(times)


def main(rows, runs):
    flags.DEACTIVATE_ASYNC_CALLS = True
    print(f"medians of {runs} alternated runs ({runs * 4} up to 2 million rows), load average {os.getloadavg()[0]:.1f}")
    for name, (make, share, (cls, build)) in CASES.items():
        df = make(max(int(rows * share), 1000))
        # (a run of a few milliseconds varies most on a shared machine: more of them)
        execute_against_pandas(name, df, cls, build, runs if len(df) > 2_000_000 else runs * 4)
    small, big = 50_000, max(rows // 2, 50_000)
    small_pick, big_pick = pick_cost(floats_as_objects(small), runs), pick_cost(floats_as_objects(big), runs)
    print(f"Set values target pick on floats held as objects: {small:,} rows {small_pick * 1000:.1f} ms, "
          f"{big:,} rows {big_pick * 1000:.1f} ms, ratio {big_pick / small_pick:.2f}")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000, int(sys.argv[2]) if len(sys.argv) > 2 else 5)
