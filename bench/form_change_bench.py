"""What a form change costs before Execute on a long frame: picking a column
in the cast dialogs (dates as Arrow or Python text, dates as whole numbers)
and a unit in Change datetime frequency. Prints the time and the peak of
resident memory of each, and the time as a ratio of the pandas call that
Execute then runs on the whole column (a form change should cost a small
fraction of it, whatever the column's length).

Run: python bench/form_change_bench.py [rows] [dialog,dialog,...]
"""

import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).parent))
from frames import median_seconds, peak_rss_mib  # noqa: E402

import quivera.transformations as transformations  # noqa: E402
import quivera._runtime_flags as runtime_flags  # noqa: E402
from quivera.transformations import ResampleStep  # noqa: E402

CAST_DIALOGS = ["TypeCastStep", "ToIntegerTransformer", "ToFloatTransformer", "ToDatetimeTransformer",
                "ToTimedeltaTransformer", "ToCategoryTransformer", "ToBoolTransformer", "ToTextOpsStep",
                "ToObjectTransformer", "ToUnsignedIntegerTransformer"]


def frame(rows):
    rng = np.random.default_rng(0)
    days = pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 9000, rows), unit="D")
    return pd.DataFrame(
        {
            "n": rng.integers(0, 100, rows),
            "dates_text": pd.Series(days.strftime("%d/%m/%y"), dtype="str"),
            "dates_object": pd.Series(days.strftime("%Y-%m-%d"), dtype=object),
            "dates_digits": days.strftime("%Y%m%d").astype("int64"),
            "when": pd.date_range("2000-01-01", periods=rows, freq="min"),
        }
    )


# The conversion Execute runs on each column.
CONVERSIONS = {
    "dates_text": lambda s: pd.to_datetime(s, format="%d/%m/%y"),
    "dates_object": lambda s: pd.to_datetime(s, format="%Y-%m-%d"),
    "dates_digits": lambda s: pd.to_datetime(s.astype("string"), format="%Y%m%d"),
}


def report(label, action, baseline):
    seconds = median_seconds(action, repeats=3)
    _, mib = peak_rss_mib(action)
    print(f"{label:48} {seconds:8.3f} s {mib:8.1f} MiB {seconds / baseline:8.3f}")


def main(rows, dialogs):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    df = frame(rows)
    print(f"{rows:,} rows; time, peak memory, ratio to the conversion Execute runs")
    for column, convert in CONVERSIONS.items():
        baseline = median_seconds(lambda: convert(df[column]), repeats=3)
        for name in dialogs:
            step = getattr(transformations, name)(df=df, symbols={"df": df})

            def pick():
                step.column_selector.value = "n"
                step.column_selector.value = column

            report(f"{name} picks {column}", pick, baseline)
    baseline = median_seconds(lambda: df.set_index("when").resample("MS").asfreq(), repeats=3)
    step = ResampleStep(df=df, symbols={"df": df}, column="when")

    def unit_pick():
        step.test_set(unit="D")
        step.test_set(unit="MS")

    report("Change datetime frequency: day, then month", unit_pick, baseline)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000,
         sys.argv[2].split(",") if len(sys.argv) > 2 else CAST_DIALOGS)
