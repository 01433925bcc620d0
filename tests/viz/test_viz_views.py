"""The analysis package's tab views."""
import ipywidgets as widgets
import pandas as pd
import pytest

import quivera.setup.user_symbols as user_symbols
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.lookwise.base import embeddable_plain_blocking, user_exposed_function
from quivera.viz import ColumnSummary

from explore_support import errors, of_type, texts


def tab_contents(tab_section):
    """The widgets inside each tab body, in tab order."""
    return [window.outlet.children[0].children for window in tab_section.tab_windows]


@pytest.fixture
def keeper(monkeypatch, sync_calls):
    df = pd.DataFrame({"<b>name</b>": ["<script>x</script>", "<script>x</script>", None], "n": [1, 2, 3], 7: [1.5, 2.5, 3.5]})
    monkeypatch.setattr(user_symbols, "fallback_symbols", {"df": df})
    return FrameKeeper(df, symbols={"df": df})


@pytest.fixture
def sync_calls(monkeypatch):
    import quivera._runtime_flags as runtime_flags

    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def test_an_analysis_function_opens_in_a_tab_of_its_own(keeper):
    @user_exposed_function
    @embeddable_plain_blocking
    def rows(df, **kwargs):
        return widgets.HTML(f"{len(df)} rows")

    tabs = rows(keeper.get_current_df())
    (window,) = tabs.tab_windows
    assert window.tab.title == "rows"
    ((component,),) = tab_contents(tabs)
    assert component.children[0].value == "3 rows"


def test_column_summary_counts_and_escapes(keeper):
    tabs = TabSection(keeper)
    ColumnSummary(column="<b>name</b>", frame_keeper=keeper, parent_tabs=tabs).render_in(tabs)
    ((summary,),) = tab_contents(tabs)
    shown = texts(summary)
    assert not errors(summary)
    (hint,) = of_type(summary, "ClipboardButton")
    assert hint.copy_string == "quv.plot(df, '<b>name</b>')"
    # Valid 2, one distinct value, one missing: integers, never "2.000000".
    assert ">2</td>" in shown and ">1</td>" in shown and "2.000000" not in shown
    assert "<script>" not in shown and "&lt;script&gt;x&lt;/script&gt;" in shown
    assert "&lt;b&gt;name&lt;/b&gt;" in shown


def test_column_summary_finds_a_label_that_is_not_text(keeper):
    # The grid names columns by their text.
    tabs = TabSection(keeper)
    ColumnSummary(column="7", frame_keeper=keeper, parent_tabs=tabs).render_in(tabs)
    ((summary,),) = tab_contents(tabs)
    assert not errors(summary) and "does not exist" not in texts(summary)
    assert "Statistics" in texts(summary)


def test_column_summary_of_a_column_that_is_gone(keeper):
    tabs = TabSection(keeper)
    ColumnSummary(column="<i>gone</i>", frame_keeper=keeper, parent_tabs=tabs).render_in(tabs)
    ((summary,),) = tab_contents(tabs)
    shown = texts(summary)
    assert "&lt;i&gt;gone&lt;/i&gt;" in shown and "does not exist in the dataframe (anymore)." in shown
    assert "quivera-notification-error" in shown


def test_column_summary_shows_a_loading_notice_then_builds_off_the_kernel_thread(keeper, monkeypatch):
    import threading

    import quivera._runtime_flags as runtime_flags

    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", False)
    built, checked = threading.Event(), threading.Event()
    threads = []
    original = ColumnSummary._show_summary

    def recording(self, df, column):
        threads.append(threading.get_ident())
        checked.wait(10)  # the loading notice is looked at first
        original(self, df, column)
        built.set()

    monkeypatch.setattr(ColumnSummary, "_show_summary", recording)
    tabs = TabSection(keeper)
    ColumnSummary(column="n", frame_keeper=keeper, parent_tabs=tabs).render_in(tabs)
    ((shown,),) = tab_contents(tabs)
    assert "quivera-load-spinner" in shown.value
    checked.set()
    assert built.wait(10)
    assert threads[0] != threading.get_ident()
    assert "Statistics" in texts(tab_contents(tabs)[0][0])
