"""The frame keeper on a long history of a big frame.

A history of 20 steps on a 1M-row x 20-column frame, executed the way the
dialogs do it (their code run with the frame names put in, then the result
handed to the keeper), with the live code export on. Prints:
- peak traced memory against the memory of the frames that the undo depth
  must keep (the start frame and the newest undo depth + 1 step frames);
- per step, the keeper's own time (normalisation, history, code assembly,
  export) as a ratio of the time the step's pandas code took.

Run: python bench/frame_keeper_bench.py [rows]
"""

import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from quivera import config
from quivera.frame_keeper import FrameKeeper
from quivera.helper import replace_code_placeholder

STEPS = [
    "DF_NEW = DF_OLD.assign(new0=DF_OLD['c0'] * 2)",
    "DF_NEW = DF_OLD[DF_OLD['c1'] > 0.1]",
    "DF_NEW = DF_OLD.sort_values('c2')",
    "DF_NEW = DF_OLD.rename(columns={'c3': 'renamed'})",
    "DF_NEW = DF_OLD.drop(columns=['c4'])",
    "DF_NEW = DF_OLD.fillna(0)",
    "DF_NEW = DF_OLD.assign(band=np.where(DF_OLD['c5'] > 0.5, 'hi', 'lo'))",
    "DF_NEW = DF_OLD.astype({'c6': 'float32'})",
    "DF_NEW = DF_OLD.assign(c7=DF_OLD['c7'].clip(0.2, 0.8))",
    "DF_NEW = DF_OLD.set_index('c8')",  # the keeper resets this index
    "DF_NEW = DF_OLD[DF_OLD['c9'] < 0.9]",
    "DF_NEW = DF_OLD.sort_values(['band', 'c10'])",
    "DF_NEW = DF_OLD.round({'c11': 2})",
    "DF_NEW = DF_OLD.assign(ratio=DF_OLD['c12'] / (DF_OLD['c13'] + 1))",
    "DF_NEW = DF_OLD.query('c14 > 0.05')",
    "DF_NEW = DF_OLD.drop(columns=['c15', 'c16'])",
    "DF_NEW = DF_OLD.assign(total=DF_OLD[['c17', 'c18']].sum(axis=1))",
    "DF_NEW = DF_OLD.reset_index(drop=True)",
    "DF_NEW = DF_OLD['c19']",  # a series: the keeper makes it a frame
    "DF_NEW = DF_OLD.describe()",  # a string index: the keeper resets it
]


class Step:
    def __init__(self, code):
        self.code = code
        self.result = None


class Grid:
    def __init__(self):
        self.sent = 0

    def send(self, message):
        self.sent += len(message["code_export"])


class Radozava:
    def __init__(self, keeper):
        self.grid = Grid()
        keeper.register_radozava(self)

    def df_did_change(self):
        pass


def run_history(df, namespace):
    keeper = FrameKeeper(df, namespace)
    Radozava(keeper)
    timings = []
    for code in STEPS:
        step = Step(code)
        old_name = keeper.get_current_df_name()
        local = {"pd": pd, "np": np, old_name: keeper.get_current_df()}
        started = time.perf_counter()
        exec(replace_code_placeholder(code, old_df_name=old_name, new_df_name="df"), local)
        pandas_time = time.perf_counter() - started
        step.result = {"result_df": local["df"], "description": code, "code": code, "type": "bench",
                       "old_df_name": old_name, "new_df_name": "df",
                       "preview_columns_selection": keeper.get_preview_columns_selection()}
        del local
        started = time.perf_counter()
        keeper.update_transformation(step)
        timings.append((code, pandas_time, time.perf_counter() - started))
    return keeper, timings


def owned_bytes(frames):
    """Bytes of the distinct buffers that the frames reference (copy-on-write shares many)."""
    owners = {}
    for frame in frames:
        for _, column in frame.items():
            values = column.array
            array = getattr(values, "_ndarray", None)
            if array is None:
                array = np.asarray(values)
            while isinstance(array.base, np.ndarray):
                array = array.base
            owners[id(array)] = array.nbytes
    return sum(owners.values())


def main(rows):
    config.set_option("global.show_live_code_export", True)
    undo_levels = config.get_option("global.undo_levels")
    rng = np.random.default_rng(0)
    df = pd.DataFrame(rng.random((rows, 20)), columns=[f"c{i}" for i in range(20)])
    frame_bytes = df.memory_usage(index=True).sum()
    print(f"{rows:,} rows x 20 columns: {frame_bytes / 2**20:.0f} MiB; undo depth {undo_levels}; "
          f"{len(STEPS)} steps, live code export on")

    # Timing run, without the allocation tracer in the way.
    _, timings = run_history(df, {"df": df})
    print(f"\n{'step':<70} {'pandas ms':>10} {'keeper ms':>10} {'ratio':>8}")
    for code, pandas_time, keeper_time in timings:
        print(f"{code[:70]:<70} {pandas_time * 1e3:10.1f} {keeper_time * 1e3:10.1f} {keeper_time / pandas_time:8.1%}")
    total_pandas = sum(t[1] for t in timings)
    total_keeper = sum(t[2] for t in timings)
    print(f"{'all steps':<70} {total_pandas * 1e3:10.1f} {total_keeper * 1e3:10.1f} {total_keeper / total_pandas:8.1%}")

    # Memory run.
    tracemalloc.start()
    baseline = tracemalloc.get_traced_memory()[0]
    keeper, _ = run_history(df, {"df": df})
    current, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    kept = [df] + [step.result["result_df"] for step in keeper.transformations
                   if step.result["result_df"] is not None]
    released = sum(step.result["result_df"] is None for step in keeper.transformations)
    must_keep = owned_bytes(kept)
    print(f"\nstep frames kept: {len(kept) - 1}, released: {released}")
    print(f"memory the kept frames reference (start frame included): {must_keep / 2**20:8.0f} MiB")
    print(f"held after the history (traced):                         {(current - baseline) / 2**20:8.0f} MiB"
          " (start frame not traced: made before tracing)")
    print(f"peak during the history (traced):                        {(peak - baseline) / 2**20:8.0f} MiB")
    print(f"peak / (kept frames + one frame):                        "
          f"{(peak - baseline) / (must_keep + frame_bytes):8.2f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)
