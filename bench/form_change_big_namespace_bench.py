"""Form changes and Execute of the Filter dialog with a big list in the notebook.

A form change (a column picked in the Filter's condition row, which replaces
the condition part of the form) and an Execute should cost the same whether
or not the notebook holds a list of 5,000,000 items: neither reads the
notebook's values. Prints the median time of each with and without the list
and their ratio (about 1 when nothing scans the notebook), on a frame of
mixed columns.

Run: python bench/form_change_big_namespace_bench.py [--rows 100000] [--items 5000000]
"""

import argparse
import os
import sys
import time

os.environ.setdefault("QUIVERA_NO_VERSION_CHECK", "1")

sys.path.insert(0, os.path.dirname(__file__))
from frames import median_seconds, mixed_frame  # noqa: E402

import quivera._runtime_flags as flags  # noqa: E402
from quivera.radozava import show  # noqa: E402
from quivera.setup import user_symbols  # noqa: E402

COLUMNS = ["i64", "text", "f64", "when", "cat_text"]


def choose(dropdown, *labels):
    """The dropdown's view reports the user's selection like this."""
    dropdown.handle_message_from_js(dropdown, {"type": "on_change", "itemsPickList": list(labels)}, None)


def timings(df):
    """Opens the interface on the notebook's `df` as quv.show(df) in a cell does."""
    notebook = user_symbols.get_user_symbols()
    notebook["df"] = df  # each Execute rebinds it
    radozava = show(df, symbols=notebook).children[1].frame_keeper.radozava
    choose(radozava.search, "Filter")
    dialog = radozava.side_window_outlet._last_viewable
    row = dialog.condition_section.get_selectors()[0]
    picks = iter(COLUMNS * 100)
    pick = median_seconds(lambda: choose(row.column_dropdown, next(picks)), repeats=15)

    def execute():
        choose(radozava.search, "Filter")
        filter_dialog = radozava.side_window_outlet._last_viewable
        first = filter_dialog.condition_section.get_selectors()[0]
        choose(first.column_dropdown, "i64")
        choose(first.condition_dropdown, ">")
        first.condition.test_set_value("0")
        started = time.perf_counter()
        filter_dialog.execute()
        return time.perf_counter() - started

    executes = sorted(execute() for _ in range(7))
    return pick, executes[len(executes) // 2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--items", type=int, default=5_000_000)
    args = parser.parse_args()
    flags.DEACTIVATE_ASYNC_CALLS = True
    time.sleep = lambda seconds: None  # the error modal's pause is not what is measured

    df = mixed_frame(args.rows)
    plain = timings(df)
    # Outside IPython this is the namespace the interface takes for the notebook's.
    user_symbols.get_user_symbols()["big"] = list(range(args.items))
    with_list = timings(df)
    print(f"Filter on {args.rows:,} rows x {df.shape[1]} columns; the notebook holds a list of {args.items:,} items")
    print(f"{'action':<16}{'without (ms)':>14}{'with list (ms)':>16}{'ratio':>8}")
    for name, without, with_big in zip(["column pick", "execute"], plain, with_list):
        print(f"{name:<16}{without * 1e3:>14.1f}{with_big * 1e3:>16.1f}{with_big / without:>8.2f}")


if __name__ == "__main__":
    main()
