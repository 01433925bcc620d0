import threading

import pandas as pd
import pytest

from quivera.helper import collapsible_notification, exec_code, list_to_string, was_not_assigned_to_variable
from quivera.setup import user_symbols


@pytest.mark.parametrize(
    "items, quoted, text",
    [([], False, ""), (["a"], False, "a"), (["a", 1, None], False, "a, 1, None"), (["a", "b"], True, "'a', 'b'")],
)
def test_list_to_string(items, quoted, text):
    assert list_to_string(items, quoted=quoted) == text


def test_exec_code_in_a_copy_or_in_the_namespace_itself():
    symbols = {"x": 2}
    assert exec_code("y = x * 3", symbols=symbols, result_name="y") == 6 and "y" not in symbols
    assert exec_code("y = x * 4", symbols=symbols, result_name="y", manipulate_symbols=True) == 8
    assert symbols["y"] == 8


@pytest.mark.parametrize(
    "names, unassigned",
    [
        (["df"], False),
        (["_", "__", "___", "_7", "_i7", "Out"], True),
        (["_", "_private"], False),
        ([], True),
    ],
)
def test_was_not_assigned_to_variable_skips_the_output_cache(names, unassigned):
    df = pd.DataFrame({"a": [1]})
    symbols = {name: df for name in names}
    symbols["other"] = pd.DataFrame({"a": [1]})
    symbols["Out"] = {7: df}
    assert was_not_assigned_to_variable(df, symbols) is unassigned


def test_was_not_assigned_to_variable_survives_a_namespace_that_changes_meanwhile():
    df = pd.DataFrame()
    symbols = {f"v{i}": i for i in range(2000)}
    stop = threading.Event()

    def churn():
        i = 0
        while not stop.is_set():
            symbols[f"w{i % 50}"] = i
            symbols.pop(f"w{(i + 25) % 50}", None)
            i += 1

    worker = threading.Thread(target=churn)
    worker.start()
    try:
        for _ in range(200):
            assert was_not_assigned_to_variable(df, symbols)
    finally:
        stop.set()
        worker.join()


def test_collapsible_notification_escapes_its_title():
    widget = collapsible_notification("<Explanation>", "<b>why</b>")
    assert "<summary>&lt;Explanation&gt;</summary>" in widget.value and "<b>why</b>" in widget.value


def test_user_symbols_without_a_kernel_are_injectable(monkeypatch):
    import IPython

    # Tests run before this one may have started an IPython shell in this process.
    monkeypatch.setattr(IPython, "get_ipython", lambda: None)
    injected = {"df": 1}
    monkeypatch.setattr(user_symbols, "fallback_symbols", injected)
    assert user_symbols.get_user_symbols() is injected
