import importlib
import sys

import quivera._kinds as kinds
import quivera._runtime_flags as flags


def test_flags_start_false_and_this_is_the_module():
    assert flags.this is sys.modules["quivera._runtime_flags"] is flags
    assert flags.sys is sys
    for name in ["SKIP_TESTING_BIVARIATE_PLOTS", "DEACTIVATE_ASYNC_CALLS", "SHOW_RAW_EXCEPTIONS"]:
        assert getattr(flags, name) is False


def test_reimport_keeps_assigned_values(monkeypatch):
    monkeypatch.setattr(flags, "SHOW_RAW_EXCEPTIONS", True)
    assert importlib.import_module("quivera._runtime_flags").SHOW_RAW_EXCEPTIONS is True


def test_function_kind():
    assert kinds._f() is None
    assert kinds.CyFunctionType is type(kinds._f)
    assert type(flags.this) is type(sys)  # the module object itself, not a stand-in
    try:
        kinds._f(1)
    except TypeError:
        pass
    else:
        raise AssertionError("_f accepted an argument")
