import ipywidgets as widgets
import pytest

from quivera.helper import Loader, QuiveraError, TabSection, TabViewable, WindowWithLoaderAndErrorModal
from quivera.radozava import Radozava


class Sheet(TabViewable):
    def __init__(self, title="Sheet", **kwargs):
        super().__init__(**kwargs)
        self.title = title
        self.selections = 0

    def render(self):
        self.set_title(self.title)
        self.set_content(widgets.HTML(self.title))

    def tab_got_selected(self):
        self.selections += 1
        super().tab_got_selected()


@pytest.fixture
def section(keeper):
    return TabSection(keeper)


def open_tabs(section, count, closable=True):
    sheets = [Sheet(f"T{i}") for i in range(count)]
    for sheet in sheets:
        section.add_tab(sheet, closable=closable)
    return sheets


def active_title(section):
    return section.active_window.tab.title


def test_new_section_registers_and_hides_its_header(section, keeper):
    assert keeper.tab_section is section and "quivera-ui" in section._dom_classes
    assert section.header.children == () and "quivera-hidden" in section.header._dom_classes
    assert section.active_window is None
    section.show_ui()
    section.df_did_change()


def test_adding_tabs_activates_the_newest(section):
    first, second = open_tabs(section, 2)
    assert [w.tab.title for w in section.tab_windows] == ["T0", "T1"] and active_title(section) == "T1"
    assert "quivera-hidden" not in section.header._dom_classes
    first_window, second_window = section.tab_windows
    assert "quivera-hidden" in first_window.outlet._dom_classes
    assert "quivera-tab-active" in second_window.tab._dom_classes
    assert "quivera-tab-active" not in first_window.tab._dom_classes
    assert second_window.outlet.children[1:] == tuple(second_window._registered_modals)


def test_header_clicks_switch_tabs(section):
    first, _ = open_tabs(section, 2)
    before = first.selections
    section.tab_windows[0].tab._click_callbacks(section.tab_windows[0].tab)
    assert active_title(section) == "T0" and first.selections == before + 1


@pytest.mark.parametrize(
    "count, close, active_after",
    [(3, 1, "T2"), (3, 2, "T1"), (2, 0, "T1")],
)
def test_closing_the_active_tab_activates_its_neighbour(section, count, close, active_after):
    open_tabs(section, count)
    window = section.tab_windows[close]
    section.activate_tab(window)
    window.tab._close_callbacks(window.tab)
    assert active_title(section) == active_after and window not in section.tab_windows


def test_closing_an_inactive_tab_keeps_the_active_one_and_frees_its_body(section):
    sheets = open_tabs(section, 3)
    closed = section.tab_windows[1]
    selections = sheets[2].selections
    section.remove_tab(closed)
    assert active_title(section) == "T2" and sheets[2].selections == selections
    assert [w.tab.title for w in section.tab_windows] == ["T0", "T2"]
    assert closed.outlet.children == ()
    section.add_tab(Sheet("new"))
    assert section.tab_windows[-1].outlet is section.main_outlet.outlets[1]


def test_a_closed_tab_closes_its_widgets(section):
    open_tabs(section, 2)
    closed = section.tab_windows[1]
    content = closed.outlet.children[0]
    section.remove_tab(closed)
    assert closed.tab.comm is None and content.comm is None and closed.comm is None
    assert closed.__loader_modal__.comm is None and closed.__error_modal__.comm is None


def test_closing_the_only_tab_leaves_no_active_tab(section):
    open_tabs(section, 1)
    section.remove_tab(section.tab_windows[0])
    assert section.tab_windows == [] and section.active_window is None


def test_a_tab_that_cannot_be_closed_stays(section):
    open_tabs(section, 1, closable=False)
    open_tabs(section, 1)
    fixed = section.tab_windows[0]
    assert fixed.tab.closable is False
    fixed.hide()
    assert fixed in section.tab_windows and fixed.outlet.children


def test_the_body_pool_grows_by_ten_inside_its_last_body(section):
    open_tabs(section, 9)
    pool = section.main_outlet
    assert [w.outlet for w in section.tab_windows] == pool.outlets[:9]
    open_tabs(section, 1)
    assert len(pool.outlets) == 20 and section.tab_windows[-1].outlet is pool.outlets[10]
    assert pool.outlets[9].children == tuple(pool.outlets[10:]) and pool.children == tuple(pool.outlets[:10])


def test_frame_changes_reach_every_tab_and_rerender_on_selection(section):
    first, second = open_tabs(section, 2)
    section.df_did_change()
    assert first._df_is_outdated and second._df_is_outdated
    section.activate_tab(section.tab_windows[0])
    assert not first._df_is_outdated and second._df_is_outdated


def test_render_in_a_section_opens_a_closable_tab(section):
    sheet = Sheet()
    sheet.render_in(section)
    assert section.tab_windows[0].tab_viewable is sheet and sheet.outlet.tab.closable is True
    with pytest.raises(NotImplementedError):
        sheet.is_visible()
    sheet.render_in(sheet.outlet)
    assert len(section.tab_windows) == 1


class CsvLoader(Loader):
    def render(self):
        self.set_title("Load")
        self.set_content(self.new_df_name_group, self.execute_button)

    def get_code(self):
        return """
            import pandas as pd
            DF_NEW = pd.DataFrame({'n': [1, 2]})
        """


def test_loader_defaults_are_not_shared():
    first, second = CsvLoader(), CsvLoader()
    assert first.symbols is not second.symbols and first._parent_outlet is not second._parent_outlet
    assert first.new_df_name_input.value == "data" and first.frame_keeper is None


def test_loader_builds_an_interface_in_its_parent(flags):
    flags.DEACTIVATE_ASYNC_CALLS = True
    loader = CsvLoader()
    loader.render_in(WindowWithLoaderAndErrorModal())
    loader.new_df_name_input.value = " sales "
    loader.execute()
    (section,) = loader._parent_outlet.children
    keeper = loader.frame_keeper
    assert section.frame_keeper is keeper and keeper.get_current_df_name() == "sales"
    assert keeper.get_current_df()["n"].tolist() == [1, 2] and keeper.symbols is loader.symbols
    assert loader.symbols["sales"]["n"].tolist() == [1, 2]
    assert [w.tab_viewable for w in section.tab_windows][0] is loader
    assert [w.tab.closable for w in section.tab_windows] == [False, False]
    radozava = section.active_window.tab_viewable
    assert isinstance(radozava, Radozava) and radozava.frame_keeper is keeper

    keeper.set_initial_user_code("first cell")
    loader.execute()
    assert loader.frame_keeper is not keeper and loader.frame_keeper.get_initial_user_code() == "first cell"


def test_loader_refuses_an_invalid_name(flags):
    flags.DEACTIVATE_ASYNC_CALLS = True
    loader = CsvLoader()
    loader.new_df_name_input.value = "2nd"
    with pytest.raises(QuiveraError, match="<b>2nd</b> is invalid"):
        loader.execute()
    assert loader.frame_keeper is None and loader.symbols == {}


@pytest.fixture
def displayed(monkeypatch):
    shown = []
    monkeypatch.setattr("IPython.display.display", lambda *objects, **kwargs: shown.extend(objects))
    return shown


def test_a_tab_view_displayed_by_itself_builds_an_interface(keeper, displayed):
    sheet = Sheet(frame_keeper=keeper)
    sheet._ipython_display_()
    (section,) = displayed
    assert keeper.tab_section is section
    assert [type(w.tab_viewable) for w in section.tab_windows] == [Radozava, Sheet]
    assert section.tab_windows[0].tab_viewable.frame_keeper is keeper
    assert [w.tab.closable for w in section.tab_windows] == [False, False]
    assert section.active_window.tab_viewable is sheet


def test_a_loader_displayed_by_itself_uses_the_live_namespace(monkeypatch, displayed):
    import IPython
    from quivera.setup import user_symbols

    # An Output widget used by an earlier test in this process may have
    # started an IPython shell, whose namespace would be the live one.
    monkeypatch.setattr(IPython, "get_ipython", lambda: None)
    live = {}
    monkeypatch.setattr(user_symbols, "fallback_symbols", live)
    loader = CsvLoader(symbols={"own": 1})
    loader._ipython_display_()
    (window,) = displayed
    assert isinstance(window, WindowWithLoaderAndErrorModal) and loader._parent_outlet is window
    assert loader.symbols is live and loader.outlet is window and window.is_visible()
