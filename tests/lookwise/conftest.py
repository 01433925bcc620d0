import pytest

import quivera._runtime_flags as runtime_flags


@pytest.fixture
def async_calls(monkeypatch):
    """Background work on timer threads, as in a notebook."""
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)


@pytest.fixture
def sync_calls(monkeypatch):
    """Background work in the caller, as tests of whole views run it."""
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)
