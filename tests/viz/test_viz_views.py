"""The analysis package's tab views."""
import ipywidgets as widgets
import pandas as pd
import pytest

import quivera.setup.user_symbols as user_symbols
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from quivera.lookwise.base import embeddable_plain_blocking, user_exposed_function
from quivera.viz import ColumnSummary


def tab_contents(tab_section):
    """The widgets inside each tab body, in tab order."""
    return [window.outlet.children[0].children for window in tab_section.tab_windows]


@pytest.fixture
def keeper(monkeypatch):
    df = pd.DataFrame({"<b>name</b>": ["<script>x</script>", "<script>x</script>", None], "n": [1, 2, 3]})
    monkeypatch.setattr(user_symbols, "fallback_symbols", {"df": df})
    return FrameKeeper(df, symbols={"df": df})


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
    html = summary.value
    assert "<tr><th>Missing values</th><td>1 (33.3%)</td></tr>" in html
    assert "<tr><th>Unique values</th><td>1</td></tr>" in html
    assert "<script>" not in html and "&lt;script&gt;x&lt;/script&gt;" in html


def test_column_summary_of_a_column_that_is_gone(keeper):
    tabs = TabSection(keeper)
    ColumnSummary(column="<i>gone</i>", frame_keeper=keeper, parent_tabs=tabs).render_in(tabs)
    ((notice,),) = tab_contents(tabs)
    assert "&lt;i&gt;gone&lt;/i&gt;" in notice.value and "quivera-notification-warning" in notice.value
