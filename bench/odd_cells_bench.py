"""What naming a cell pandas cannot hash costs, against pandas' own work.

Drop duplicates of a text column with one list in its last row: pandas fails
to hash it, and the dialog then finds the column and the cell for its
sentence. That search reads numpy's buffer of object pointers; its time is
shown against pandas' drop_duplicates of the same column without the list.
The same for the pre-check that finds arrays (embeddings), which pandas alone
compares by identity, run before every drop of duplicates.

    python bench/odd_cells_bench.py [--rows 5000000]
"""
import argparse
import os
import time

import numpy as np
import pandas as pd

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError
from quivera.transformations import DedupeStepTransformer


def best_of(runs, work):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=5_000_000)
    rows = parser.parse_args().rows
    flags.DEACTIVATE_ASYNC_CALLS = True
    texts = pd.Series(np.char.add("t", (np.arange(rows) % 1000).astype(str)).astype(object), dtype=object)
    plain = pd.DataFrame({"k": np.arange(rows) % 7, "texts": texts})
    with_list = plain.copy()
    with_list.loc[rows - 1, "texts"] = ["late"]

    pandas_time = best_of(3, lambda: plain.drop_duplicates(subset=["k", "texts"]))

    def refused():
        step = DedupeStepTransformer(frame_keeper=FrameKeeper(with_list, {"df": with_list}))
        step.test_select_columns(["k", "texts"])
        try:
            step.execute()
        except QuiveraError:
            return
        raise AssertionError("not refused")

    refusal_time = best_of(3, refused)

    def executed():
        step = DedupeStepTransformer(frame_keeper=FrameKeeper(plain, {"df": plain}))
        step.test_select_columns(["k", "texts"])
        step.execute()

    step_time = best_of(3, executed)
    print(f"{rows:,} rows, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    print(f"pandas drop_duplicates of k and texts:          {pandas_time * 1e3:8.1f} ms")
    print(f"dialog, executed (with the array pre-check):    {step_time * 1e3:8.1f} ms  "
          f"({step_time / pandas_time:.2f}x pandas)")
    print(f"dialog, refused with the column and the list:   {refusal_time * 1e3:8.1f} ms  "
          f"({refusal_time / pandas_time:.2f}x pandas)")


if __name__ == "__main__":
    main()
