import ipywidgets as widgets
import packaging.version
import pytest
import requests

import quivera.config as config
import quivera.version as version


class Response:
    def __init__(self, body):
        self.body = body

    def json(self):
        if isinstance(self.body, Exception):
            raise self.body
        return self.body


@pytest.fixture
def index(monkeypatch):
    """A stand-in package index: set `answer` to a body, an exception or a version."""
    calls = []
    state = {"answer": {"info": {"version": "1.10.0"}}}

    def get(url, timeout):
        calls.append((url, timeout))
        if isinstance(state["answer"], requests.RequestException):
            raise state["answer"]
        return Response(state["answer"])

    monkeypatch.setattr(version.requests, "get", get)
    monkeypatch.setattr(config, "SHOW_NEW_VERSION_NOTIFICATION", True)
    monkeypatch.setattr(version, "_latest_version_memo", None)
    monkeypatch.setattr(version, "__version__", "1.9.0")
    state["calls"] = calls
    return state


def is_notice(widget):
    return isinstance(widget, widgets.HTML) and "A new quivera version is available" in widget.value


@pytest.mark.parametrize(
    "installed, latest, shown",
    [("1.9.0", "1.10.0", True), ("1.10.0", "1.10.0", False), ("2.0.0", "1.10.0", False), ("2.0.0rc1", "2.0.0", True)],
)
def test_notice_only_for_a_strictly_newer_release(index, monkeypatch, installed, latest, shown):
    monkeypatch.setattr(version, "__version__", installed)
    index["answer"] = {"info": {"version": latest}}
    result = version.maybe_show_new_version_notification()
    assert is_notice(result) is shown
    if not shown:
        assert isinstance(result, widgets.HTML) and result.value == ""
    assert index["calls"] == [(version.PYPI_QUIVERA_URL, 1)]


def test_flag_off_makes_no_request(index, monkeypatch):
    monkeypatch.setattr(config, "SHOW_NEW_VERSION_NOTIFICATION", False)
    result = version.maybe_show_new_version_notification()
    assert result.value == "" and index["calls"] == []


@pytest.mark.parametrize("body", [ValueError("not json"), {"releases": {}}, {"info": {}}])
def test_unexpected_answer(index, body):
    index["answer"] = body
    with pytest.raises(RuntimeError) as caught:
        version._get_latest_quivera_version()
    assert caught.value.args[0] == "Got unexpected response from PyPI"
    assert isinstance(caught.value.args[1], Exception)
    assert caught.value.__context__ is caught.value.args[1]
    assert version.maybe_show_new_version_notification().value == ""


def test_unreachable_index_is_asked_once_per_process(index):
    index["answer"] = requests.ConnectTimeout("no answer")
    assert version.maybe_show_new_version_notification().value == ""
    assert version.maybe_show_new_version_notification().value == ""
    assert len(index["calls"]) == 1


def test_timeout_is_passed_unchanged(index):
    assert version._get_latest_quivera_version() == packaging.version.Version("1.10.0")
    assert index["calls"][-1][1] is None


def test_message_links():
    message = version.NEW_VERSION_MESSAGE
    assert message.startswith("\n    A new quivera version is available. <a href=\"")
    assert f'href="{version.QUIVERA_RELEASE_HISTORY_URL}" target="_blank">See what\'s new</a>' in message
    assert f'href="{version.UPDATE_QUIVERA_VERSION_URL}" target="_blank">click here to upgrade</a>.\n' in message
