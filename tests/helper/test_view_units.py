import subprocess
import sys
import threading

import ipywidgets as widgets
import pandas as pd
import pytest

import quivera.helper.utils as utils
from quivera.helper import (
    QuiveraError,
    SideWindow,
    TabSection,
    TabViewable,
    Transformation,
    Viewable,
    Window,
    WindowToBeOverriden,
)
from quivera.widgets import BackButton
from background_threads import wait_for_threads
from view_doubles import wait_until


class RecordingWindow(Window):
    def __init__(self, events):
        super().__init__()
        self.events = events

    def show_view(self, view):
        self.events.append("show_view")
        super().show_view(view)

    def set_title(self, title):
        self.events.append("set_title")
        super().set_title(title)

    def set_content(self, content):
        self.events.append("set_content")
        super().set_content(content)

    def show(self):
        self.events.append("show")
        super().show()


class Page(Viewable):
    def render(self, *args, **kwargs):
        self.set_title("Page")
        self.set_content(widgets.HTML("body"))


def test_render_lifecycle_order(monkeypatch):
    events = []
    monkeypatch.setattr(utils, "log_view", lambda category, view, action: events.append(action))
    page = Page()
    page.on_did_render(lambda view: events.append("did render"))
    page.render_in(RecordingWindow(events))
    assert events == ["show_view", "set_title", "set_content", "render view", "did render", "show"]

    events.clear()
    page.update()
    assert events == ["set_title", "set_content", "render view", "did render"]


def test_a_pushed_view_covers_the_one_below():
    window = Window()
    below, above = Page(), Page()
    below.render_in(window)
    above.add_to(window)
    assert above.is_visible() and not below.is_displayed()
    assert isinstance(window.children[0].children[0], BackButton)


def test_unrendered_views_share_a_placeholder_made_on_first_use():
    first, second = Page(), Page()
    assert first.outlet is second.outlet and isinstance(first.outlet, WindowToBeOverriden)
    assert first.is_visible() is False
    first.render_in(Window())
    assert first.outlet is not second.outlet


@pytest.mark.parametrize(
    "imports",
    [
        # every module of the package
        "import importlib, pkgutil, quivera\n"
        "import quivera.helper.view_units, quivera.helper.window_slots\n"
        "for module in pkgutil.walk_packages(quivera.__path__, 'quivera.'):\n"
        "    try:\n"
        "        importlib.import_module(module.name)\n"
        "    except ImportError:\n"
        "        pass\n",
        # the analysis suite's bases alone, before anything else loads
        "import quivera.lookwise.base, quivera.lookwise.utils, quivera.helper\n",
    ],
    ids=["package", "lookwise-bases"],
)
def test_importing_creates_no_widget(imports):
    code = (
        "from ipywidgets.widgets.widget import _instances\n"
        "before = len(_instances)\n" + imports + "print(len(_instances) - before)"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "0"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "^Page only accepts keyword arguments, e.g. Page\\(df=df\\)$"),
        ((), {"df": [1]}, "^The df keyword-argument needs to be a pandas.DataFrame or None but it is a <class 'list'>$"),
    ],
)
def test_constructor_refusals(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        Page(*args, **kwargs)


def test_other_keywords_are_kept_and_get_df_needs_a_frame_keeper():
    page = Page(parent_tabs="tabs", column="a")
    assert page.kwargs == {"parent_tabs": "tabs", "column": "a"} and page.frame_keeper is None
    with pytest.raises(QuiveraError, match="does not have a DataframeManager"):
        page.get_df()


class Sheet(TabViewable):
    renders = 0
    fail = False

    def render(self):
        if self.fail:
            raise RuntimeError("render failed")
        self.renders += 1
        self.set_title("Sheet")
        self.set_content()


def test_tab_view_renders_once_per_outdated_selection():
    sheet = Sheet()
    sheet.df_did_change()
    sheet.df_did_change()
    sheet.tab_got_selected()
    sheet.tab_got_selected()
    assert sheet.renders == 1


def test_a_failed_render_leaves_the_tab_view_outdated():
    sheet = Sheet()
    sheet.df_did_change()
    sheet.fail = True
    with pytest.raises(RuntimeError):
        sheet.tab_got_selected()
    sheet.fail = False
    sheet.tab_got_selected()
    assert sheet.renders == 1 and sheet._df_is_outdated is False


class DropColumn(Transformation):
    code = "DF_NEW = DF_OLD.drop(columns=['a'])"

    def render(self):
        self.set_title("Drop column")
        self.set_content(self.rename_df_group, self.code_preview_group)

    def get_code(self):
        return self.code

    def get_description(self):
        return "<b>Drop column</b> a"

    def get_metainfos(self):
        return {"column_count": 1}


@pytest.fixture
def sync(flags):
    flags.DEACTIVATE_ASYNC_CALLS = True
    return flags


def test_result_record_of_a_first_execution_and_an_update(sync, keeper, frame, monkeypatch):
    actions = []
    monkeypatch.setattr(utils, "log_action", lambda *args, **props: actions.append((args, props)))
    keeper.set_preview_columns_selection({"type": "column_names", "value": ["a"]})
    dialog = DropColumn(frame_keeper=keeper)
    dialog.new_df_name_input.value = "  df2 "
    dialog.execute()
    record = dialog.result
    assert list(record) == ["result_df", "description", "code", "type", "old_df_name", "new_df_name",
                            "preview_columns_selection", "frames_read"]
    assert record["frames_read"] == []  # the code reads no frame but its input
    assert record["result_df"].columns.tolist() == ["b"]
    assert (record["description"], record["code"], record["type"]) == (
        "<b>Drop column</b> a", DropColumn.code, "DropColumn")
    assert (record["old_df_name"], record["new_df_name"]) == ("df", "df2")
    assert record["preview_columns_selection"] == {"type": "column_names", "value": ["a"]}
    assert actions[-1] == (("transformation", "DropColumn", "execute first time"),
                           {"column_count": 1, "renamed_df": True})

    dialog.code = "DF_NEW = DF_OLD.drop(columns=['b'])"
    dialog.execute()
    assert keeper.transformations == [dialog] and dialog.result["result_df"].columns.tolist() == ["a"]
    assert actions[-1][0][2] == "execute update" and dialog.result["old_df_name"] == "df"


@pytest.mark.parametrize("name", ["result", "df_IMPORTANT", "größe", "_x1"])
def test_valid_names_pass(sync, keeper, name):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.new_df_name_input.value = name
    dialog.execute()
    assert dialog.result["new_df_name"] == name


@pytest.mark.parametrize("name, shown", [("", ""), ("   ", ""), ("1st", "1st"), ("my-df", "my-df"),
                                         ("a b", "a b"), ("<i>x</i>", "&lt;i&gt;x&lt;/i&gt;")])
def test_invalid_names_are_refused_with_the_name_escaped(sync, keeper, name, shown):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.new_df_name_input.value = name
    with pytest.raises(QuiveraError) as caught:
        dialog.execute()
    message = str(caught.value)
    assert message.startswith(f"The name of the new dataframe <b>{shown}</b> is invalid because")
    assert message.endswith("<li>df_IMPORTANT</li>\n        </ul>\n        ")
    assert dialog.result is None and keeper.updates == 0


def test_a_declined_step_changes_nothing(sync, keeper):
    class NotReady(DropColumn):
        def is_valid_transformation(self):
            return False

    dialog = NotReady(frame_keeper=keeper)
    assert dialog._execute_internal() is False
    assert dialog.result is None and keeper.updates == 0


@pytest.mark.parametrize("code, type_name", [("DF_NEW = 5", "int"), ("DF_NEW = DF_OLD.values", "ndarray")])
def test_a_result_that_is_no_frame_is_named(sync, keeper, code, type_name):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.code = code
    with pytest.raises(QuiveraError, match=f"<b>{type_name}</b>"):
        dialog.execute()
    assert dialog.result is None


def test_a_series_result_is_accepted(sync, keeper):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.code = "DF_NEW = DF_OLD['a']"
    dialog.execute()
    assert dialog.result["result_df"].columns.tolist() == ["a"]  # the keeper made it a frame


def test_a_released_input_frame_is_a_clear_error(sync, keeper):
    first, last = DropColumn(frame_keeper=keeper), DropColumn(frame_keeper=keeper)
    first.execute()
    last.code = "DF_NEW = DF_OLD"
    last.execute()
    first.result["result_df"] = None  # as the keeper releases frames beyond the undo depth
    with pytest.raises(QuiveraError, match="no longer kept"):
        last.execute()


def test_user_code_cannot_change_the_stored_frame_or_the_namespace(sync, keeper, frame):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.code = "helper = 1\nDF_OLD.loc[0, 'a'] = 99\nDF_OLD['c'] = 0\nDF_NEW = DF_OLD"
    dialog.execute()
    assert frame["a"].tolist() == [1, 2, 3] and "c" not in frame
    assert dialog.result["result_df"]["a"].tolist() == [99, 2, 3]
    assert "helper" not in keeper.symbols
    assert dialog.eval_code("DF_OLD.columns.tolist()") == ["a", "b"]
    assert dialog.eval_code("DF_OLD.insert(0, 'z', 1)") is None
    assert frame.columns.tolist() == ["a", "b"]


def test_the_code_preview_is_escaped_and_half_filled_forms_keep_it(keeper):
    dialog = DropColumn(frame_keeper=keeper)
    dialog.code = "DF_NEW = DF_OLD[DF_OLD['a'] < 2]"
    dialog.render_in(SideWindow())
    code = utils.escape_html("df = df[df['a'] < 2]")
    assert dialog.code_preview_outlet.value == f'<pre class="quivera-code-preview"><code>{code}</code></pre>'
    assert "&lt; 2" in code

    class Interrupt(BaseException):
        pass

    def broken():
        raise Interrupt()

    dialog.get_code = lambda: 1 / 0
    dialog._maybe_update_code_preview()
    assert "&lt; 2" in dialog.code_preview_outlet.value
    dialog.get_code = broken
    with pytest.raises(Interrupt):
        dialog._maybe_update_code_preview()


def test_set_content_frames_the_form_with_the_execute_button(keeper):
    dialog = DropColumn(frame_keeper=keeper)
    window = SideWindow()
    dialog.render_in(window)
    frame_widget = window.children[1]
    assert "quivera-focusframe" in frame_widget._dom_classes
    assert frame_widget.children[0].children == (dialog.rename_df_group, dialog.code_preview_group,
                                                 dialog.spacer, dialog.execute_button)


def test_two_quick_executes_apply_the_step_once(flags, keeper):
    flags.DEACTIVATE_ASYNC_CALLS = False
    dialog = DropColumn(frame_keeper=keeper)
    window = SideWindow()
    dialog.render_in(window)
    # The first run is held inside its computation until the second Execute
    # has come, however fast or slow the machine.
    computing, go_on = threading.Event(), threading.Event()
    compute = dialog.get_result_df

    def held():
        computing.set()
        assert go_on.wait(60)
        return compute()

    dialog.get_result_df = held
    dialog.execute_button.click()
    assert computing.wait(60)
    dialog.execute()
    go_on.set()
    wait_for_threads()
    assert keeper.transformations == [dialog] and keeper.updates == 1
    assert not window.is_visible() and not dialog._execution_lock.locked()


def test_sync_execution_leaves_the_window_open(sync, keeper):
    dialog = DropColumn(frame_keeper=keeper)
    window = SideWindow()
    dialog.render_in(window)
    dialog.execute()
    assert keeper.updates == 1 and window.is_visible()
    dialog.execute()
    assert keeper.updates == 2


def test_name_input_starts_with_the_current_frame_name(keeper):
    assert DropColumn(frame_keeper=keeper).new_df_name_input.value == "df"
    dialog = DropColumn(frame_keeper=keeper)
    dialog.set_column("price")
    assert (dialog.column, dialog.new_column_name_input.value) == ("price", "price")


def test_an_unrendered_dialog_is_refused_and_can_execute_later(flags, keeper):
    flags.DEACTIVATE_ASYNC_CALLS = False
    dialog = DropColumn(frame_keeper=keeper)
    with pytest.raises(Exception, match="does not support showing loaders and error_modals"):
        dialog.execute()
    window = SideWindow()
    dialog.render_in(window)
    dialog.execute()
    wait_until(lambda: keeper.updates == 1 and not window.is_visible())
