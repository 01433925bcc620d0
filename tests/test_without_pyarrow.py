"""The runtime without pyarrow: pandas then holds text as Python-backed
`str`, and quivera imports, profiles, summarises and runs dialogs on it. Runs
in a fresh interpreter with pyarrow blocked (the blocker the test command's
run without pyarrow uses), whether or not it is installed."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

WITHOUT_PYARROW = textwrap.dedent(
    """
    import importlib.util
    assert importlib.util.find_spec("pyarrow") is None
    import numpy as np
    import pandas as pd
    import quivera
    import quivera._runtime_flags as runtime_flags
    import quivera.lookwise.explore_suite as es
    from explore_support import errors
    from quivera.frame_keeper import FrameKeeper
    from quivera.helper import TabSection
    from quivera.transformations import DropMissingStep
    from step_replay import execute_and_replay, open_dialog

    df = pd.DataFrame({"name": ["b", None, "a", "b"], "n": [1.5, np.nan, 3.0, 4.0],
                       "when": pd.to_datetime(["2024-01-31", None, "2024-03-01", "2024-02-29"])})
    assert df["name"].dtype == pd.StringDtype("python", na_value=np.nan), df["name"].dtype
    runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    (figures,) = es.profile_frame(df, [0])
    assert figures["count"] == 3, figures
    keeper = FrameKeeper(df, symbols={"df": df})
    for column in df.columns:
        view = es._column_summary(df, column, frame_keeper=keeper, parent_tabs=TabSection(keeper))
        assert not errors(view), (column, errors(view))
    keeper, dialog = open_dialog(DropMissingStep, df)
    dialog.test_select_columns(["name"])
    assert execute_and_replay(keeper, dialog, df)["name"].tolist() == ["b", "a", "b"]
    print("ran without pyarrow")
    """
)


def test_quivera_runs_where_pyarrow_is_not_installed():
    tests = Path(__file__).parent
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(tests / "pyarrow_blocked"), str(tests)])}
    done = subprocess.run([sys.executable, "-c", WITHOUT_PYARROW, str(tests)], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith("ran without pyarrow")
