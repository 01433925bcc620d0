import threading

import pytest

from quivera.lookwise.base import execute_async_after_10ms, execute_asynchronously

from embeddable_support import Recorder


def test_timer_mode_returns_at_once_and_runs_the_work_once_on_another_thread(async_calls):
    gate = threading.Event()
    work = Recorder()
    assert execute_async_after_10ms(lambda: (gate.wait(10), work())) is None
    assert work.calls == []  # the work is still waiting for the gate
    gate.set()
    assert work.done.wait(10)
    assert len(work.calls) == 1
    assert work.threads[0] != threading.get_ident()


def test_sync_mode_has_run_the_work_in_the_caller_when_the_call_returns(sync_calls):
    work = Recorder(result="discarded")
    assert execute_async_after_10ms(work) is None
    assert work.threads == [threading.get_ident()]


def test_the_flag_is_read_at_each_call(monkeypatch):
    import quivera._runtime_flags as flags

    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    first = Recorder()
    execute_async_after_10ms(first)
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", False)
    second = Recorder()
    execute_async_after_10ms(second)
    assert second.done.wait(10)
    assert first.threads == [threading.get_ident()]
    assert second.threads != [threading.get_ident()]


@pytest.mark.parametrize("mode", ["async_calls", "sync_calls"])
def test_execute_asynchronously_forwards_the_very_arguments(request, mode):
    request.getfixturevalue(mode)
    work = Recorder(result=42)
    data, key = [1, 2], {"a": 1}
    assert execute_asynchronously(work, data, 2, key=key) is None
    assert work.done.wait(10)
    (args, kwargs), = work.calls
    assert args == (data, 2) and args[0] is data
    assert kwargs == {"key": key} and kwargs["key"] is key


def test_a_failure_reaches_the_caller_only_in_sync_mode(monkeypatch):
    import quivera._runtime_flags as flags

    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)
    with pytest.raises(ZeroDivisionError):
        execute_asynchronously(lambda: 1 / 0)

    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", False)
    reported = []
    seen = threading.Event()
    monkeypatch.setattr(threading, "excepthook", lambda hook_args: (reported.append(hook_args.exc_type), seen.set()))
    assert execute_asynchronously(lambda: 1 / 0) is None
    assert seen.wait(10)
    assert reported == [ZeroDivisionError]


def test_a_keyword_named_blocking_function_binds_the_work(sync_calls):
    work = Recorder()
    execute_asynchronously(blocking_function=work)
    assert work.calls == [((), {})]


def test_the_helper_package_offers_the_same_function():
    import quivera.helper

    assert quivera.helper.execute_async_after_10ms is execute_async_after_10ms
