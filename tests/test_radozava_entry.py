import ipywidgets as widgets
import pandas as pd
import pytest

from radozava_support import frame, grids, logs, waits  # noqa: F401 (fixtures)

import quivera
from quivera.helper import TabSection
from quivera.radozava import Radozava, _show, create_ui_for_notebook_hook, show
from quivera.setup import user_symbols


@pytest.fixture
def user_namespace(monkeypatch):
    namespace = {}
    monkeypatch.setattr(user_symbols, "fallback_symbols", namespace)
    return namespace


def test_show_is_offered_by_the_package():
    assert quivera.show is show


def test_show_builds_one_interface_below_the_tip(grids, waits, logs, frame):
    box = show(frame, symbols={"df": frame})

    tip, tab_section = box.children
    assert "quv.enable()" in tip.value and "quivera-notification-info" in tip.value
    assert isinstance(tab_section, TabSection)
    keeper = tab_section.frame_keeper
    assert keeper.tab_section is tab_section
    [tab_window] = tab_section.tab_windows
    assert isinstance(tab_window.tab_viewable, Radozava)
    assert tab_window.tab_viewable is keeper.radozava
    assert tab_window.tab.closable is False
    assert tab_window.tab.title == "Data"
    assert logs == [("other", "JupyterCell", "quv.show(df)")]


UNASSIGNED = [
    ("quv.show", "<pre><code>    quv.show(pd.read_csv(\"titanic.csv\"))</code></pre>", "    quv.show(df)</code></pre>"),
    ("notebook_hook", "<pre><code>    pd.read_csv(\"titanic.csv\")</code></pre>", "    df</code></pre>"),
]


@pytest.mark.parametrize("origin, example, fix", UNASSIGNED)
def test_an_unassigned_frame_gets_the_message_of_its_origin(grids, frame, origin, example, fix):
    result = _show(frame, origin, symbols={"other": pd.DataFrame()})

    lines = result.value.split("\n")
    assert "quivera-notification-error" in lines[0]
    assert lines[4] == example
    assert lines[8] == fix
    assert lines[9] == " " * 12 + "</div>"


def test_show_of_an_unassigned_frame_keeps_the_tip_and_logs_once(grids, logs):
    box = show(pd.DataFrame({"a": [1]}), symbols={"x": 1})

    tip, error = box.children
    assert "Pro Tip" in tip.value
    assert "Please assign the dataframe to a variable" in error.value
    assert len(logs) == 1


def test_the_hook_returns_the_notification_alone(grids, frame):
    result = create_ui_for_notebook_hook(frame, symbols={"x": 1})
    assert isinstance(result, widgets.HTML)
    assert "    df</code></pre>" in result.value


@pytest.mark.parametrize("name", ["_", "__", "___", "_12", "_i3", "Out"])
def test_output_cache_names_are_not_variables(grids, frame, name):
    assert isinstance(_show(frame, "quv.show", symbols={name: frame}), widgets.HTML)


def test_a_namespace_with_entries_is_used_instead_of_the_users(grids, waits, user_namespace, frame):
    user_namespace["df"] = frame
    assert isinstance(_show(frame, "quv.show", symbols={"other": 1}), widgets.HTML)
    assert isinstance(_show(frame, "quv.show", symbols={}), TabSection)
    assert isinstance(_show(frame, "quv.show"), TabSection)


def test_the_default_namespace_stays_empty(grids, waits, user_namespace, frame):
    user_namespace["df"] = frame
    for _ in range(3):
        show(frame)
        create_ui_for_notebook_hook(frame)
    user_namespace.clear()
    # Had a default kept the frame, it would be found now.
    assert isinstance(_show(frame, "quv.show"), widgets.HTML)
    assert isinstance(create_ui_for_notebook_hook(frame), widgets.HTML)


def test_two_interfaces_on_one_frame_are_independent(grids, waits, frame):
    first = show(frame, symbols={"df": frame}).children[1].frame_keeper
    second = show(frame, symbols={"df": frame}).children[1].frame_keeper
    assert first is not second
    assert first.radozava is not second.radozava
