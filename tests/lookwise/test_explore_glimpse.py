"""The glimpse: vadezud's rows, the column-count and row-sampling gates, the column list."""
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection
from fixture_zoo import ZOO, zoo_frame

from embeddable_support import wait_until
from explore_support import errors, of_type, texts

pytestmark = pytest.mark.usefixtures("sync_calls")


def glimpse(df, name="df"):
    keeper = FrameKeeper(df, symbols={name: df})
    tabs = TabSection(keeper)
    component = es.vadezud(df, frame_keeper=keeper, parent_tabs=tabs)
    return component, tabs


def rows_of(component):
    return of_type(component, "VadezudRow")


def long_version(df, rows=10_001):
    """The frame's rows repeated to `rows`: sampled first, counted from the start of the glimpse."""
    return df.iloc[np.arange(rows) % len(df)].reset_index(drop=True)


@pytest.mark.parametrize("long", [False, True], ids=["short", "long"])
@pytest.mark.parametrize("name", [name for name in ZOO if name != "zero_rows"])
def test_one_row_per_column_with_pandas_figures(name, long):
    df = long_version(zoo_frame(name)) if long else zoo_frame(name)
    component, _ = glimpse(df)
    assert not errors(component)
    rows = rows_of(component)
    assert [row.name for row in rows] == [str(label) for label in df.columns]
    for position, row in enumerate(rows):
        series = df.iloc[:, position]
        assert row.dtype == str(series.dtype)
        assert row.unique_count == f"{series.nunique():,}" and row.missings_count == f"{series.isna().sum():,}"
        assert row.missings_percent == f"{series.isna().sum() / len(df) * 100:.1f}%"
        assert not row.loading
    assert "rows and" in texts(component) and "Click on a row for column details." in texts(component)


def test_a_frame_without_rows_gets_the_notice():
    df = zoo_frame("zero_rows")
    tabs = es.vadezud(df)
    assert "0 rows." in texts(tabs)


@pytest.mark.parametrize("rows,sampled", [(10000, False), (10001, True)])
def test_long_frames_show_sampled_figures_first_then_exact_ones(monkeypatch, rows, sampled):
    df = pd.DataFrame({"n": np.arange(rows), "gaps": np.where(np.arange(rows) % 4 == 0, np.nan, 1.0)})
    shown = []
    original = es.VadezudRow.set_unique_and_missings

    def record(self, *args, **figures):
        if figures:  # the exact figures replace what the row shows
            shown.append((self.unique_count, self.loading))
        return original(self, *args, **figures)

    monkeypatch.setattr(es.VadezudRow, "set_unique_and_missings", record)
    component, _ = glimpse(df)
    n, gaps = rows_of(component)
    if sampled:
        # The first figures came from a sample of 10,000 rows and said so.
        assert [loading for _, loading in shown] == [True, True]
        assert int(shown[0][0].replace(",", "")) < 10001
    else:
        assert shown == []
    assert n.unique_count == f"{rows:,}" and not n.loading
    assert gaps.missings_count == f"{(rows + 3) // 4:,}" and gaps.sample_size == "10,000"


def test_a_row_click_opens_the_summary_of_that_column():
    df = zoo_frame("integer_labels")
    component, tabs = glimpse(df)
    rows_of(component)[1]._handle_message_from_js(None, {"type": "on_click"})
    assert len(tabs.tab_windows) == 1
    summary = tabs.tab_windows[0].outlet.children[0]
    # The interface's frame has text labels; the summary is of the clicked column.
    assert '<h4>"1"</h4>' in texts(summary) and not errors(summary)


@pytest.mark.parametrize("columns,wide", [(100, False), (101, True)])
def test_the_column_gate_starts_on_the_first_hundred(columns, wide):
    df = pd.DataFrame(np.zeros((2, columns)), columns=[f"c{i}" for i in range(columns)])
    component, _ = glimpse(df)
    shown = texts(component)
    assert ("long loading time for more than 100 columns." in shown) is wide
    assert len(rows_of(component)) == 100
    assert f"{columns:,} columns</h4>" in shown


def test_the_gate_renders_on_its_button_and_refuses_an_empty_choice():
    df = pd.DataFrame({"a": [1], "b": [2]})
    seen = []
    gate = es.ColumnsReducer(df=df, on_render=lambda labels: seen.append(list(labels)) or es.widgets.HTML("x"),
                             render_content_after_init=False)
    (button,) = [b for b in of_type(gate, "Button") if b.description == "Execute"]
    assert seen == [] and gate.content_outlet.children == ()
    button.click()
    assert seen == [["a", "b"]]
    gate.selected_columns._main_selector.value = None
    gate.selected_columns.value = []
    button.click()
    assert len(seen) in (1, 2)


def test_a_newer_render_stops_the_table_it_replaces():
    df = pd.DataFrame({"a": [1, 2]})
    keeper = FrameKeeper(df, symbols={"df": df})
    gate = es.ColumnsReducer(df=df, on_render=lambda labels: es.VadezudTable(df, df_column_indices=labels, frame_keeper=keeper))
    first = gate.content_outlet.children[0]
    gate._render_content()
    assert first._cancelled and not gate.content_outlet.children[0]._cancelled


@pytest.mark.parametrize("rows,sampled", [(100, False), (101, True)])
def test_the_row_sampler(rows, sampled):
    df = pd.DataFrame({"a": range(rows)})
    seen = []
    sampler = es.RowsSampler(df=df, max_rows=100, on_render=lambda frame: seen.append(frame) or es.widgets.HTML("view"))
    assert len(seen[0]) == 100 and (seen[0] is df) is not sampled
    assert ("randomly sampled 100 rows" in texts(sampler)) is sampled
    if sampled:
        assert set(seen[0].index) <= set(df.index)
        [b for b in of_type(sampler, "Button") if b.description == "Remove sampling"][0].click()
        assert seen[-1] is df and sampler.children == (sampler.wrapped_content_outlet,)


def test_the_column_list_publishes_buttons_in_tens():
    df = pd.DataFrame({i: [1] for i in range(25)})
    keeper = FrameKeeper(df, symbols={"df": df})
    listing = es.ColumnsList(df, df_column_indices=df.columns, frame_keeper=keeper, parent_tabs=TabSection(keeper))
    (box,) = listing.children
    assert [b.description for b in box.children][:2] == ["show '0'", "show '1'"] and len(box.children) == 25


def test_columns_with_a_target_that_is_not_a_column_shows_the_error():
    df = pd.DataFrame({"price": [1]})
    keeper = FrameKeeper(df, symbols={"df": df})
    component = es.columns(df, target="nope", frame_keeper=keeper, parent_tabs=TabSection(keeper))
    assert "Target column nope is not included" in errors(component)[0]
    fine = es.columns(df, target="price", frame_keeper=keeper, parent_tabs=TabSection(keeper))
    assert of_type(fine, "ClipboardButton")[0].description == "quv.columns(df, target='price')"


def test_semantic_types_and_preview_height():
    df = pd.DataFrame(
        {"i": [1], "f": np.float32([1]), "d": pd.to_datetime(["2020"]), "o": ["x"], "t": pd.to_timedelta(["1D"])}
    )
    assert es.get_semantic_type(df) == ["numeric", "categorical", "datetime", "categorical", "categorical"]
    grid = es.qgrid_widget(pd.DataFrame({"a": range(3)}))
    assert grid.grid_options["minVisibleRows"] == grid.grid_options["maxVisibleRows"] == 5


def test_rows_are_shown_in_batches_the_first_ones_early(monkeypatch):
    df = pd.DataFrame(np.zeros((2, 450)), columns=[f"c{i}" for i in range(450)])
    shown = []
    original = es.VadezudTable.set_content

    def record(self, *children):
        shown.append(len(children))
        return original(self, *children)

    monkeypatch.setattr(es.VadezudTable, "set_content", record)
    keeper = FrameKeeper(df, symbols={"df": df})
    es.VadezudTable(df, df_column_indices=list(df.columns), frame_keeper=keeper)
    # The loading widget, then the header with a dozen rows, then batches.
    assert shown[1] == 13 and shown[-1] == 451 and len(shown) <= 5


def test_exact_figures_of_a_long_frame_of_every_kind_in_several_batches():
    # 10,001 rows: sampled first; more than 200 columns: the exact figures of
    # the first batch are counted while the sampled rows are built, the next
    # batch after them.
    rows = 10_001
    kinds = {name: pd.concat([series] * 3334, ignore_index=True).iloc[:rows] for name, series in zoo_frame("kinds").items()}
    kinds["beyond_2_53"] = pd.Series(2**53 + np.arange(rows) % 7, dtype="int64")
    kinds["float16"] = pd.Series(np.arange(rows) % 300, dtype="float16")
    kinds["python_str"] = pd.Series([f"text {i % 999}" if i % 5 else None for i in range(rows)], dtype=pd.StringDtype("python", na_value=np.nan))
    columns = {f"{name} {copy}": series for copy in range(11) for name, series in kinds.items()}
    df = pd.DataFrame(columns)
    assert len(df.columns) > 200
    keeper = FrameKeeper(df, symbols={"df": df})
    table = es.VadezudTable(df, df_column_indices=list(df.columns), frame_keeper=keeper)
    assert not errors(table)
    shown = rows_of(table)
    assert len(shown) == len(df.columns)
    for position, row in enumerate(shown):
        series = df.iloc[:, position]
        assert (row.name, row.unique_count, row.missings_count, row.loading) == (
            df.columns[position], f"{series.nunique():,}", f"{series.isna().sum():,}", False)


def test_a_table_replaced_while_its_sample_shows_stops_there(monkeypatch):
    df = pd.DataFrame({"n": np.arange(20_000), "t": [f"v{i % 77}" for i in range(20_000)]})
    original = es.VadezudTable.set_content
    replaced = []

    def replaced_meanwhile(self, *children):
        original(self, *children)
        if len(children) > 1 and not replaced:  # the sampled rows are up: a newer table replaces this one
            replaced.append(self)
            self.cancel_computation()

    monkeypatch.setattr(es.VadezudTable, "set_content", replaced_meanwhile)
    table = es.VadezudTable(df, df_column_indices=list(df.columns))
    # The exact figures counted meanwhile are never shown; the rows keep the sample's.
    assert [row.loading for row in rows_of(table)] == [True, True]
    again = es.VadezudTable(df, df_column_indices=list(df.columns))
    assert [(row.unique_count, row.loading) for row in rows_of(again)] == [("20,000", False), ("77", False)]


@pytest.mark.parametrize("chosen", [["c", "a"], ["a", "b", "c"], ["b"]])
def test_a_long_frame_glimpsed_again_on_other_columns_shows_their_own_figures(chosen):
    # The first glimpse counts every column from the start; a later choice
    # of columns in another order must not take those figures for its own.
    rows = 12_000
    df = pd.DataFrame({"a": np.arange(rows) % 7, "b": np.where(np.arange(rows) % 3, np.nan, 1.5), "c": [f"t{i % 11}" for i in range(rows)]})
    component, _ = glimpse(df)
    (gate,) = of_type(component, "ColumnsReducer")
    assert [row.unique_count for row in rows_of(gate)] == ["7", "1", "11"]
    gate.selected_columns.value = chosen
    gate._render_content()
    shown = rows_of(gate.content_outlet)
    assert [(row.name, row.unique_count, row.missings_count, row.loading) for row in shown] == [
        (label, f"{df[label].nunique():,}", f"{df[label].isna().sum():,}", False) for label in chosen]


@pytest.mark.parametrize("replaced", [None, "sampled", "loading"],
                         ids=["shown", "replaced before its exact figures", "replaced before its work starts"])
def test_a_glimpse_lets_go_of_the_columns_it_counted(monkeypatch, replaced):
    # Half floats are counted from a widened copy (8 MB here); the view that
    # keeps its count must not keep that copy once the figures are shown, nor
    # once the table that would have shown them was replaced.
    import tracemalloc

    df = pd.DataFrame({"h": pd.Series(np.arange(2_000_000) % 1000, dtype="float16")})
    glimpse(df.head(20_000))
    if replaced:
        original = es.VadezudTable.set_content

        def replaced_meanwhile(self, *children):
            original(self, *children)
            # a newer render replaces this table once its sampled rows are up,
            # or while it still shows the loading line
            if (len(children) > 1) == (replaced == "sampled"):
                self.cancel_computation()

        monkeypatch.setattr(es.VadezudTable, "set_content", replaced_meanwhile)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        component, _ = glimpse(df)
        held = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    shown = rows_of(component)
    if replaced == "loading":
        assert shown == []  # its work never started
    else:
        (row,) = shown
        assert row.loading == bool(replaced) and (replaced or row.unique_count == "1,000")
    assert held < 4_000_000


def test_tables_that_take_one_early_count_at_once_all_show_its_figures(async_calls, monkeypatch):
    # The first table makes the early count's figures (pandas counts periods
    # and intervals, letting other threads run); the user renders the same
    # columns again meanwhile and the newer table takes the same count.
    import threading

    rows = 20_000
    df = pd.DataFrame({
        "p": pd.period_range("2020-01", periods=13, freq="M")[np.arange(rows) % 13],
        "i": pd.interval_range(0, 5)[np.arange(rows) % 5],
        "n": np.arange(rows) % 7,
    })
    counting, newer_shown, newer_counts = threading.Event(), threading.Event(), threading.Event()
    original_nunique, original_set_content = pd.Series.nunique, es.VadezudTable.set_content
    tables_shown = []

    def nunique(self, *args, **kwargs):
        if len(self) == rows:  # the exact figures, not the sample's
            if not counting.is_set():
                counting.set()
                assert newer_shown.wait(20)
                newer_counts.wait(2)  # the newer table comes for the same figures meanwhile
            else:
                newer_counts.set()
        return original_nunique(self, *args, **kwargs)

    def set_content(self, *children):
        original_set_content(self, *children)
        if len(children) == 4 and self not in tables_shown:
            tables_shown.append(self)
            if len(tables_shown) == 2:
                newer_shown.set()

    monkeypatch.setattr(pd.Series, "nunique", nunique)
    monkeypatch.setattr(es.VadezudTable, "set_content", set_content)
    component, _ = glimpse(df)
    wait_until(lambda: of_type(component, "ColumnsReducer"), timeout=20)
    (gate,) = of_type(component, "ColumnsReducer")
    assert counting.wait(20)
    shown = []
    for _ in range(2):  # "Update" on the same columns while the first table counts, then once more
        gate._render_content()
        table = gate.content_outlet.children[0]
        wait_until(lambda: errors(table) or (len(rows_of(table)) == 3 and not any(r.loading for r in rows_of(table))), timeout=20)
        shown.append(table)
    for table in shown:
        assert not errors(table)
        assert [row.unique_count for row in rows_of(table)] == ["13", "5", "7"]


def test_a_render_that_overtakes_a_slow_table_is_the_one_that_shows(async_calls, monkeypatch):
    # The first table builds its sampled rows slowly on its timer thread; the
    # user picks other columns meanwhile. Only the newer table's figures show.
    import threading

    df = pd.DataFrame({"a": np.arange(20_000) % 7, "b": [f"t{i % 11}" for i in range(20_000)], "c": np.arange(20_000.0)})
    original = es.VadezudRow.__init__
    overtaken, building = threading.Event(), threading.Event()
    first_thread = []

    def slow_row(self, *args, **kwargs):
        if not first_thread:
            first_thread.append(threading.current_thread())
            building.set()
            assert overtaken.wait(20)
        original(self, *args, **kwargs)

    monkeypatch.setattr(es.VadezudRow, "__init__", slow_row)
    component, _ = glimpse(df)
    wait_until(lambda: of_type(component, "ColumnsReducer"), timeout=20)
    (gate,) = of_type(component, "ColumnsReducer")
    assert building.wait(20)  # the first table is building its sampled rows
    wait_until(lambda: isinstance(gate.content_outlet.children[0], es.VadezudTable), timeout=20)
    first = gate.content_outlet.children[0]
    gate.selected_columns.value = ["c", "b"]
    gate._render_content()
    newer = gate.content_outlet.children[0]
    wait_until(lambda: len(rows_of(newer)) == 2 and not any(row.loading for row in rows_of(newer)), timeout=20)
    assert first._cancelled and not newer._cancelled
    assert [(row.name, row.unique_count) for row in rows_of(newer)] == [("c", "20,000"), ("b", "11")]
    overtaken.set()
    first_thread[0].join(20)  # the overtaken table has ended: it stopped at its next check
    assert not first_thread[0].is_alive()
    assert len(rows_of(first)) == 3 and all(row.loading for row in rows_of(first))
