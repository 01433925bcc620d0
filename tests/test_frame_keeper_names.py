import atexit
import re
import sys
import types

import pandas as pd
import pytest

from frame_keeper_doubles import FakeRadozava, FakeTabSection, run_step
from quivera.frame_keeper import LAST_LIST_ITEM, FrameKeeper

FRAME = pd.DataFrame({"a": [1, 2]})


@pytest.mark.parametrize(
    "namespace, names",
    [
        ({"df": FRAME}, ["df"]),
        ({"_": FRAME, "df": FRAME, "__": FRAME, "_3": FRAME, "_i3": FRAME, "In": FRAME, "Out": FRAME}, ["df"]),
        ({"first": FRAME, "x": 1, "second": FRAME}, ["first", "second"]),
        ({"copy": FRAME.copy(), "x": 1}, []),
        ({"_private": FRAME, 3: FRAME}, []),
    ],
    ids=["one name", "output cache names", "two names in binding order", "an equal copy", "no user names"],
)
def test_names_of_the_users_frame(namespace, names):
    keeper = FrameKeeper(FRAME, namespace)
    assert keeper._get_variable_names_of_df() == names
    assert keeper._get_default_variable_name_of_df() == (names[0] if names else None)
    assert keeper._get_df_name_options() == (names or ["YOUR_DF"])
    assert keeper._original_df_name == (names[0] if names else "YOUR_DF")


def test_names_follow_the_live_namespace_but_the_start_name_stays():
    namespace = {"df": FRAME}
    keeper = FrameKeeper(FRAME, namespace)
    namespace["again"] = FRAME
    del namespace["df"]
    assert keeper._get_variable_names_of_df() == ["again"]
    assert keeper.get_current_df_name() == "df"


@pytest.mark.parametrize("df_name", ["given", ""])
def test_a_given_name_wins(df_name):
    assert FrameKeeper(FRAME, {"df": FRAME}, df_name=df_name)._original_df_name == df_name


@pytest.mark.parametrize(
    "setup_code, stored",
    [(None, ""), ("", "\n"), ("\n  df = load()  \n\n", "df = load()\n")],
)
def test_setup_code_is_stripped_and_ends_with_one_newline(setup_code, stored):
    assert FrameKeeper(FRAME, {"df": FRAME}, setup_code)._setup_code == stored


def test_construction_state():
    namespace = {"df": FRAME}
    keeper = FrameKeeper(FRAME, namespace, None, None, " kept \n")
    assert keeper.symbols is namespace
    assert keeper._initial_user_code == " kept \n"
    assert (keeper.transformations, keeper.redo_transformations) == ([], [])
    assert (keeper.radozava, keeper.tab_section, keeper.original_df_preview_columns_selection) == (None, None, None)
    # The start frame is an object of its own that shares the data until one side writes.
    assert keeper.df is not FRAME and keeper._original_df is FRAME
    pd.testing.assert_frame_equal(keeper.df, FRAME)
    assert not keeper.undo_is_possible() and not keeper.redo_is_possible()
    assert LAST_LIST_ITEM == -1


@pytest.mark.parametrize("args", [(), ({},)])
def test_an_empty_namespace_means_the_notebooks_live_namespace(monkeypatch, args):
    live = {"df": FRAME}
    module = types.ModuleType("quivera.setup.user_symbols")
    module.get_user_symbols = lambda: live
    monkeypatch.setitem(sys.modules, "quivera.setup.user_symbols", module)
    keeper = FrameKeeper(FRAME, *args)
    assert keeper.symbols is live
    assert keeper._original_df_name == "df"


def test_later_registrations_replace_earlier_ones():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    events = []
    FakeRadozava(keeper, events)
    newer = FakeRadozava(keeper, events)
    FakeTabSection(keeper, events)
    assert keeper.radozava is newer
    keeper.undo()
    assert newer.grid.messages and events.count("radozava.df_did_change") == 1


def test_current_and_penultimate_frames_and_names():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    assert keeper.get_current_df() is keeper.df and keeper.penultimate_df() is keeper.df
    assert keeper.get_current_df_name() == keeper.get_penultimate_df_name() == "df"
    assert not keeper._user_added_transformations()
    first = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "one")
    assert keeper.get_current_df() is first.result["result_df"] and keeper.penultimate_df() is keeper.df
    assert (keeper.get_current_df_name(), keeper.get_penultimate_df_name()) == ("one", "df")
    run_step(keeper, "DF_NEW = DF_OLD.assign(c=1)", "two")
    assert keeper.penultimate_df() is first.result["result_df"]
    assert (keeper.get_current_df_name(), keeper.get_penultimate_df_name()) == ("two", "one")


def test_preview_selection_belongs_to_a_state_of_the_history():
    keeper = FrameKeeper(FRAME, {"df": FRAME})
    assert keeper.get_preview_columns_selection() is None
    start = {"type": "column_names", "value": ["a"]}
    keeper.set_preview_columns_selection(start)
    step = run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    assert keeper.get_preview_columns_selection() is start  # carried into the new step
    later = {"type": "[All columns]"}
    keeper.set_preview_columns_selection(later)
    keeper.undo()
    assert keeper.get_preview_columns_selection() is start
    keeper.redo()
    assert keeper.get_preview_columns_selection() is later
    assert step.result["preview_columns_selection"] is later
    run_step(keeper, "DF_NEW = DF_OLD", "df3", reset_preview=True)
    assert keeper.get_preview_columns_selection() is None


def test_user_imported_matches_by_identity():
    import math

    keeper = FrameKeeper(FRAME, {"df": FRAME, "m": math, "numbers": [1, 2]})
    assert keeper.user_imported(math)
    assert keeper.user_imported(FRAME)
    assert not keeper.user_imported([1, 2])


def test_masked_symbols_are_a_copy_with_the_current_name_rebound():
    namespace = {"df": FRAME, "x": 1}
    keeper = FrameKeeper(FRAME, namespace)
    masked = keeper.get_symbols_with_masked_df()
    assert masked.keys() == {"df", "x"} and masked["df"] is keeper.df and masked is not namespace
    other = pd.DataFrame({"b": [1]})
    run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", "df2")
    masked = keeper.get_symbols_with_masked_df(other)
    assert masked["df2"] is other
    assert namespace.get("df2") is not other
    unnamed = FrameKeeper(FRAME, {"x": 1})
    assert unnamed.get_symbols_with_masked_df()["YOUR_DF"] is unnamed.df


USER = pd.DataFrame({"a": [1.0, None, 3.0], "b": [4, 5, 6]})
OTHER = pd.DataFrame({"z": [1]})
DERIVED = ("DF_NEW = DF_OLD[['a', 'b']]", "DF_NEW = DF_OLD.dropna(subset=['a'])")


# Moves of a chain: a new step (code, name), an edit of the last step's name,
# undo, redo, a rebinding in the notebook, the live export switched off.
@pytest.mark.parametrize(
    "moves, expected",
    [
        ([("DF_NEW = DF_OLD.groupby('b').size().reset_index()", "df"), ("rename", "df2")],
         {"df": "user", "df2": 0}),
        ([(DERIVED[0], "out"), (DERIVED[1], "df"), "undo"], {"df": "user", "out": 0}),
        ([(DERIVED[0], "out"), (DERIVED[1], "df"), "undo", "redo"], {"df": 1, "out": 0}),
        ([(DERIVED[0], "wide"), ("rename", "wide_inv")], {"wide": None, "wide_inv": 0}),
        ([(DERIVED[0], "other"), "undo"], {"other": "user"}),
        ([(DERIVED[0], "df2"), (DERIVED[1], "df2"), "undo"], {"df2": 0}),
        ([(DERIVED[0], "df2"), ("rebind", "df2"), "undo"], {"df2": "the user's own"}),
        ([(DERIVED[0], "df"), (DERIVED[1], "df3"), "export off"], {"df": "user", "df3": None}),
    ],
    ids=["edit moves a group-by off df", "undo gives df back", "redo binds again", "an edit drops the old name",
         "undo gives another frame of the user back", "undo of a reused name", "a name the user rebound stays",
         "export off gives every name back"],
)
def test_the_notebooks_names_follow_the_exported_program(moves, expected):
    namespace = {"df": USER, "other": OTHER}
    keeper = FrameKeeper(USER, namespace)
    FakeRadozava(keeper)
    for move in moves:
        if move == "undo":
            keeper.undo()
        elif move == "redo":
            keeper.redo()
        elif move == "export off":
            keeper.show_live_code_export = False
            keeper.update_live_code_export()
        elif move[0] == "rename":
            keeper.transformations[-1].new_df_name = move[1]
            keeper.transformations[-1].execute()
        elif move[0] == "rebind":
            namespace[move[1]] = "the user's own"
        else:
            run_step(keeper, *move)
    users = {"df": USER, "other": OTHER}
    for name, value in expected.items():
        if value is None:
            assert name not in namespace, name
        elif value == "user":
            assert namespace[name] is users[name], name
        elif isinstance(value, int):
            assert namespace[name] is keeper.transformations[value].result["result_df"], name
        else:
            assert namespace[name] == value, name


# --- the notebook is the user's: cells rebind names between moves ---------------------------

from radozava_support import AddToA, grids, options, sync_calls, waits  # noqa: E402,F401 (fixtures)
from quivera.radozava import show  # noqa: E402
import quivera.grid as real_grid  # noqa: E402


FIRST_CELL = "import pandas as pd\ndf = pd.DataFrame({'a': [1, 2, 3]})\nsales = pd.DataFrame({'a': [7]})"


@pytest.fixture
def shell():
    """A real IPython shell: its namespace is what the interfaces write into."""
    from IPython.core.interactiveshell import InteractiveShell

    hooks = (sys.displayhook, sys.excepthook, sys.modules["__main__"])
    shell = InteractiveShell.instance()
    shell.run_cell(FIRST_CELL)
    yield shell
    # What the shell would do at exit, done now: at exit every shell left
    # behind collects the garbage of the whole test run once more.
    shell.atexit_operations()
    atexit.unregister(shell.atexit_operations)
    InteractiveShell.clear_instance()
    sys.displayhook, sys.excepthook, sys.modules["__main__"] = hooks


class Notebook:
    """What the user does: cells in the shell, and actions in interfaces
    opened on the shell's own namespace."""

    def __init__(self, shell):
        self.shell = shell
        self.interfaces = {}
        self.cells = [FIRST_CELL]  # the user's code, or the interface a cell shows

    def open(self, name):
        box = show(self.shell.user_ns[name], symbols=self.shell.user_ns)
        self.interfaces[name] = box.children[1].frame_keeper.radozava
        self.interfaces[name].opened_on = self.shell.user_ns[name]
        self.cells.append(self.interfaces[name])

    def cell(self, code):
        assert self.shell.run_cell(code).success, code
        self.cells.append(code)

    def play(self, moves):
        """Moves: "cell: code", "open <frame>" (a cell showing an interface on
        it), or "<interface> <action>" with the actions of `act`."""
        for move in moves:
            if move.startswith("cell: "):
                self.cell(move[len("cell: "):])
            elif move.startswith("open "):
                self.open(move[len("open "):])
            else:
                on, _, action = move.partition(" ")
                self.act(on, action)

    def assert_names(self, expected):
        """Each name holds exactly that object (see `resolve`), or is gone (None)."""
        for name, what in expected.items():
            if what is None:
                assert name not in self.shell.user_ns, name
            else:
                assert self.shell.user_ns[name] is self.resolve(what), name

    def run_all(self):
        """The notebook's cells run from the top in a fresh namespace: the
        user's code, and the program each interface last exported into its cell."""
        namespace = {}
        for cell in self.cells:
            if not isinstance(cell, str):
                exports = cell.grid.exports
                cell = exports[-1]["code_export"] if exports else ""
            exec(cell, namespace)
        return namespace

    def act(self, on, move):
        radozava = self.interfaces[on]
        keeper = radozava.frame_keeper
        action, _, name = move.partition(" ")
        if action == "step":
            step = AddToA(frame_keeper=keeper)
            radozava.display_transformation(step)
            step.new_df_name_input.value = name
            step.execute()
        elif action == "type":  # the user clears the prefilled name and types one
            step = AddToA(frame_keeper=keeper)
            radozava.display_transformation(step)
            step.new_df_name_input.value = ""
            step.new_df_name_input.value = name
            step.execute()
        elif action == "edit":
            step = keeper.transformations[-1]
            step.new_df_name_input.value = name
            step.execute()
        elif action in DIALOG_MOVES:  # "<dialog> <what it reads> <new name>", or "code <code>"
            what, _, name = (name, "", "") if action in ("code", "formula") else name.rpartition(" ")
            step = DIALOG_MOVES[action](keeper, what)
            radozava.display_transformation(step)
            if name:
                step.new_df_name_input.value = name
            step.execute()
        elif action in ("undo", "redo"):
            getattr(keeper, action)()
        elif action in ("off", "on"):
            radozava.history_line.live_code_export_checkbox.value = action == "on"
        elif action == "redraw":  # a page reload, the notebook reopened
            radozava.grid.handler({"type": "quv_initial_user_code", "initial_user_code": "quv.show(df)"})
            radozava.grid.handler({"type": "quv_grid_rendered"})
        else:
            raise ValueError(move)

    def resolve(self, what):
        """`start df`: the frame an interface opened on; `df step 1`: its
        step's frame; anything else: a name the user bound in a cell."""
        parts = what.split()
        if parts[0] == "start":
            return self.interfaces[parts[1]].opened_on
        if len(parts) == 3:
            return self.interfaces[parts[0]].frame_keeper.transformations[int(parts[2])].result["result_df"]
        return self.shell.user_ns[what]


def concat_with(keeper, partner):
    from quivera.transformations import Concat

    step = Concat(frame_keeper=keeper, parent_tabs=None)
    step.test_set_frames([partner])
    return step


def join_with(keeper, partner):
    from quivera.transformations import MergeStep

    step = MergeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_right_dataframe(partner)
    step.test_set_key_pairs([("a", "a")])
    step.test_set_join_type("left")
    return step


def free_code(keeper, code):
    from quivera.transformations import FreeCodeStep

    step = FreeCodeStep(frame_keeper=keeper, parent_tabs=None)
    step.test_set_code(code)
    return step


def formula(keeper, text):
    from quivera.transformations import ExpressionStep

    step = ExpressionStep(frame_keeper=keeper, parent_tabs=None)
    step.new_column_input.value = "n"
    step.formula_input.value = text
    return step


DIALOG_MOVES = {"concat": concat_with, "join": join_with, "code": free_code, "formula": formula}

MINE = "df = df.assign(c=1); mine = df"

# Moves: "cell: code", or "<interface> <action>" with the actions of Notebook.act.
# Expected: each name holds exactly that object (see Notebook.resolve), or is gone (None).
# Told (where given): the names the df interface says it kept as the user's own.
NOTEBOOK_STORIES = {
    "a reload keeps a later cell's frame": (["df redraw", f"cell: {MINE}", "df redraw"], {"df": "mine"}),
    "an undo with no step keeps it": ([f"cell: {MINE}", "df undo"], {"df": "mine"}),
    "an undo back to no steps keeps it": (["df step df2", f"cell: {MINE}", "df undo"], {"df": "mine", "df2": None}),
    "the export switched off keeps it": ([f"cell: {MINE}", "df off", "df on"], {"df": "mine"}),
    "a reload keeps a rebound step name": (["df step df", f"cell: {MINE}", "df redraw"], {"df": "mine"}),
    "another step keeps it": (["df step df", f"cell: {MINE}", "df step df2"], {"df": "mine", "df2": "df step 1"}),
    "undo and redo keep it": (["df step df", f"cell: {MINE}", "df undo", "df redo"], {"df": "mine"}),
    "an edit keeps it": (["df step df", f"cell: {MINE}", "df edit df3"], {"df": "mine", "df3": "df step 0"}),
    "an edit under the same name keeps it": (["df step df", f"cell: {MINE}", "df edit df"], {"df": "mine"}),
    "a new step of that name keeps it": (["df step df", f"cell: {MINE}", "df step df"], {"df": "mine"}, ["df"]),
    "switching the export off and on keeps it": (["df step df2", "cell: df2 = df.head(1); mine = df2", "df off",
                                                  "df on"], {"df2": "mine", "df": "start df"}),
    "a reload binds nothing after the export was switched off": (["df step df", "df off", "cell: del df",
                                                                  "df redraw"], {"df": None}),
    # Names the user bound or deleted while the interface had given them back.
    "rebound while the export was off: on keeps it": (["df step df", "df off", f"cell: {MINE}", "df on"],
                                                      {"df": "mine"}, ["df"]),
    "deleted while the export was off: on keeps it gone": (["df step df", "df off", "cell: del df", "df on"],
                                                           {"df": None}, ["df"]),
    "a made name bound while the export was off": (
        ["df step out", "df off", "cell: out = df.head(1); mine = out", "df on"], {"out": "mine", "df": "start df"},
        ["out"]),
    "redo keeps a name bound after undo gave it back": (["df step df", "df undo", f"cell: {MINE}", "df redo"],
                                                        {"df": "mine"}, ["df"]),
    "redo keeps a made name bound after undo": (
        ["df step out", "df undo", "cell: out = df.head(1); mine = out", "df redo"], {"out": "mine"}, ["out"]),
    "a step into a name rebound before any step": ([f"cell: {MINE}", "df step df"], {"df": "mine"}, ["df"]),
    "a deleted name is not bound by the prefilled name": (["df step df", "cell: del df", "df step df"],
                                                          {"df": None}, ["df"]),
    # A name the user types is theirs to ask for, once.
    "a typed name is bound over the user's own": (["df step df", f"cell: {MINE}", "df type df"],
                                                  {"df": "df step 1"}, []),
    "a typed name is bound where the user deleted it": (["df step df", "cell: del df", "df type df"],
                                                        {"df": "df step 1"}, []),
    "undoing a typed name gives the user's own back": (
        ["df step df", f"cell: {MINE}", "df type df", "df undo", "df undo"], {"df": "mine"}, []),
    "an edit asks again only when typed": (["df step df2", "df type df", f"cell: {MINE}", "df edit df"],
                                           {"df": "mine", "df2": "df step 0"}, ["df"]),
    # What the interface wrote and the user left alone follows the program.
    "a step, a reload": (["df step df", "df redraw"], {"df": "df step 0"}),
    "a step, undo gives the user's frame back": (["df step df", "df undo"], {"df": "start df"}),
    "undo gives back a frame the user bound before the first step": (
        [f"cell: {MINE}", "df step df", "df undo"], {"df": "mine"}),
    "off gives back, on binds again": (["df step df", "df off", "df on"], {"df": "df step 0"}),
    # Two interfaces write the same name.
    "both undo: the name is gone": (["df step out", "sales step out", "df undo", "sales undo"], {"out": None}),
    "both undo the other way round": (["df step out", "sales step out", "sales undo", "df undo"], {"out": None}),
    "the second undoes: the first's frame shows": (["df step out", "sales step out", "sales undo"],
                                                   {"out": "df step 0"}),
    "the first undoes and redoes under the second": (
        ["df step out", "sales step out", "df undo", "df redo", "sales undo"], {"out": "df step 0"}),
    "the first edits under the second": (
        ["df step out", "sales step out", "df edit out", "sales undo"], {"out": "df step 0"}),
    "the user's frame comes back from under both": (
        ["cell: out = pd.DataFrame({'z': [1]}); mine = out", "df step out", "sales step out", "df undo", "sales undo"],
        {"out": "mine"}),
    "a name the user rebound over both is theirs": (
        ["df step out", "sales step out", "cell: out = df.head(1); mine = out", "sales undo", "df undo", "df redo"],
        {"out": "mine"}),
}


def told_names(radozava):
    """The names the interface's history line says it kept as the user's own."""
    lines = [notice.value for notice in radozava.history_line.names_notice.children]
    names = re.findall(r"The notebook's <b>(\w+)</b> is your own", "".join(lines))
    assert len(names) == len(lines) and all("was not bound to it" in line for line in lines)
    return names


@pytest.mark.parametrize("story", NOTEBOOK_STORIES)
def test_the_notebooks_names_stay_the_users(shell, grids, waits, sync_calls, options, story):
    moves, expected, *told = NOTEBOOK_STORIES[story]
    notebook = Notebook(shell)
    notebook.play(["open df", "open sales", *moves])
    notebook.assert_names(expected)
    if told:
        assert told_names(notebook.interfaces["df"]) == told[0]


def test_a_freed_frames_address_never_makes_a_users_frame_the_interfaces(shell, config_option):
    # A frame the user binds after the released one was freed now and then
    # lands at its address; a run of tries meets that case.
    config_option("global.undo_levels", 1)
    for _ in range(150):
        keeper = FrameKeeper(shell.user_ns["df"], shell.user_ns)
        FakeRadozava(keeper)
        for name in ["df2", "df3", "df4"]:
            run_step(keeper, "DF_NEW = DF_OLD.assign(b=1)", name)
        assert keeper.transformations[0].result["result_df"] is None
        shell.run_cell("df2 = pd.DataFrame({'a': [1, 2, 3]})")
        shell.run_cell("df2 = pd.DataFrame({'a': [1, 2, 3]})\nmine = df2")
        keeper.show_live_code_export = False
        keeper.update_live_code_export()
        assert shell.user_ns["df2"] is shell.user_ns["mine"]
        assert "df3" not in shell.user_ns and "df4" not in shell.user_ns


# Cells that bind a name (or none: the shell's and Python's own names), the
# name, and what the refusal says the notebook uses there.
CODE_NAMES = [
    ("import plotly.express as px", "px", "the module plotly.express"),
    ("from collections import OrderedDict as Table", "Table", "the class OrderedDict"),
    ("def clean(frame):\n    return frame", "clean", "the function clean"),
    ("from numpy import sqrt", "sqrt", "the function sqrt"),
    ("import numpy as np\nk = np.vectorize(abs)", "k", "a callable vectorize object"),
    ("import operator\nfirst = operator.itemgetter(0)", "first", "a callable itemgetter object"),
    ("class Scale:\n    def __call__(self, x):\n        return x\nscale = Scale()", "scale", "a callable Scale object"),
    ("size = property(len)", "size", "a property object"),
    ("", "display", "IPython's function display"),
    ("", "In", "IPython's input history"),
    ("", "Out", "IPython's output history"),
    ("", "exit", "IPython's exit command"),
    ("", "_", "IPython's output cache"),
    ("", "__name__", "Python's module attribute __name__"),
    ("", "filter", "the built-in class filter"),
    ("", "id", "the built-in function id"),
    ("", "help", "the built-in help"),
]


@pytest.mark.parametrize("cell, name, held", CODE_NAMES, ids=[name for _, name, _ in CODE_NAMES])
def test_a_name_that_holds_code_in_the_notebook_is_refused_as_pd_is(shell, grids, waits, sync_calls, options, cell,
                                                                      name, held):
    from quivera.helper import QuiveraError, variable_name_problem

    notebook = Notebook(shell)
    notebook.open("df")
    if cell:
        notebook.cell(cell)
    code = shell.user_ns.get(name, "absent")
    radozava = notebook.interfaces["df"]
    step = AddToA(frame_keeper=radozava.frame_keeper)
    radozava.display_transformation(step)
    step.new_df_name_input.value = name
    with pytest.raises(QuiveraError) as raised:
        step.execute()
    words = variable_name_problem("pd").replace("<b>pd</b>", f"<b>{name}</b>")
    assert words.replace("the exported code uses pandas", f"the notebook uses {held}") in str(raised.value)
    assert shell.user_ns.get(name, "absent") is code and radozava.frame_keeper.transformations == []


@pytest.mark.parametrize("name", ["df", "id", "fresh"])
def test_a_name_that_holds_data_or_nothing_is_taken(shell, grids, waits, sync_calls, options, name):
    notebook = Notebook(shell)
    notebook.cell("id = df.head(1)")  # the user's own frame under a built-in's name
    notebook.open("df")
    notebook.act("df", f"type {name}")
    assert shell.user_ns[name] is notebook.resolve("df step 0")


def test_a_loader_and_the_export_to_variable_refuse_a_callable_name(shell, grids, waits, sync_calls, options,
                                                                     tmp_path):
    from quivera.helper import QuiveraError
    from quivera.loaders import CsvFileLoader
    from quivera.views.variable_export import VariableExportView

    notebook = Notebook(shell)
    notebook.cell("import numpy as np\nk = np.vectorize(abs)")
    (tmp_path / "data.csv").write_text("a,b\n1,2\n")
    loader = CsvFileLoader(symbols=shell.user_ns)
    loader.render()
    loader.csv_loader.file_chooser._update_components(str(tmp_path), "data.csv")
    form = loader.csv_loader.options_section.children[0]
    form.df_name.value = "k"
    with pytest.raises(QuiveraError, match="a callable vectorize object"):
        form._open_csv_file(form.open_csv)
    notebook.open("df")
    view = VariableExportView(frame_keeper=notebook.interfaces["df"].frame_keeper)
    view.render()
    view.variable_input.value = "display"
    assert view._export() is False and "IPython's function display" in view.warning.children[0].value
    assert callable(shell.user_ns["k"])


def frames_of(namespace):
    return {name: value for name, value in namespace.items()
            if isinstance(name, str) and not name.startswith("_") and isinstance(value, pd.DataFrame)}


# Moves as Notebook.play takes them; expected names as in NOTEBOOK_STORIES;
# the names the first interface says it left to the user.
TOGGLE_STORIES = {
    "typed while off, bound by the user, on": (
        ["open df", "df off", "df type shop", "cell: shop = df.head(1); mine = shop", "df on"],
        {"shop": "mine", "shop_2": "df step 0"}, ["shop"]),
    "a step into df, off, the user's df, on": (
        ["open df", "df step df", "df off", f"cell: {MINE}", "df on"], {"df": "mine", "df_2": "df step 0"}, ["df"]),
    "two steps into df, off, the user's df, on": (
        ["open df", "df step df", "df step df", "df off", f"cell: {MINE}", "df on", "df redraw"],
        {"df": "mine", "df_2": "df step 1"}, ["df"]),
    "off, on, nothing changed: bound again": (
        ["open df", "df step out", "df off", "cell: x = 1", "df on"], {"out": "df step 0"}, []),
    "another interface wrote the name while off": (
        ["open df", "open sales", "df step out", "df off", "sales step out", "df on"],
        {"out": "sales step 0", "out_2": "df step 0"}, ["out"]),
    "the interface beneath wrote, went off, the one above undid": (
        ["cell: stock = pd.DataFrame({'a': [4, 5]})", "open df", "open sales", "open stock", "df step out",
         "sales step out", "stock step out", "sales off", "stock undo", "sales on"],
        {"out": "df step 0", "out_2": "sales step 0"}, []),
    "the top went off, the user deleted, the middle undid, the top on": (
        ["cell: stock = pd.DataFrame({'a': [4, 5]})", "open df", "open sales", "open stock", "df step out",
         "sales step out", "stock step out", "stock off", "cell: del out", "sales undo", "stock on"],
        {"out": None, "out_2": "stock step 0"}, []),
    "an alias the user took gets another": (
        ["open df", "df step df", "df off", f"cell: {MINE}", "df on", "cell: df_2 = df.head(1); mine2 = df_2",
         "df step df"], {"df": "mine", "df_2": "mine2", "df_3": "df step 1"}, ["df"]),
    "a normalised start frame into the user's df": (
        ["cell: df = pd.DataFrame({'a': [1, 2, 3]}, index=pd.Index([5, 6, 7], name='k')); start = df",
         "open df", "df step df", "df off", "cell: df = df.head(2); mine = df", "df on"],
        {"df": "mine", "start": "start df"}, ["df"]),
}


@pytest.mark.parametrize("story", TOGGLE_STORIES)
def test_switching_the_export_on_binds_only_names_as_the_interface_left_them(shell, grids, waits, sync_calls,
                                                                                options, story):
    moves, expected, told = TOGGLE_STORIES[story]
    notebook = Notebook(shell)
    notebook.play(moves)
    notebook.assert_names(expected)
    first = next(cell for cell in notebook.cells if not isinstance(cell, str))
    assert told_names(first) == told
    notice = "".join(line.value for line in first.history_line.names_notice.children)
    for _, _, alias in first.frame_keeper.names_withheld():
        assert f"It is in <b>{alias}</b>" in notice
    assert_run_all_gives_the_session(notebook)


def assert_run_all_gives_the_session(notebook):
    """Restart & Run All gives the frames the session has."""
    session, replayed = frames_of(notebook.shell.user_ns), frames_of(notebook.run_all())
    assert replayed.keys() == session.keys()
    for name, frame in session.items():
        pd.testing.assert_frame_equal(replayed[name], frame, obj=name)


def then_out_rebound(*moves):
    """The moves, then the df interface's export off while a cell rebinds out, and on again."""
    return [*moves, "df off", "cell: out = df.head(1); mine = out", "df on"]


MOVED = {"out": "mine", "out_2": "df step 0"}

# Steps that read a frame by a name the program later binds under an alias:
# the moves as Notebook.play takes them, and what the names hold at the end.
ALIAS_READ_STORIES = {
    "a concat partner written by an interface above": (
        ["open sales", "open df", "df type out", "df concat out res", "df off", "sales step out", "df on"],
        {"out": "sales step 0", "out_2": "df step 0"}),
    "a concat partner the user rebound": (then_out_rebound("open df", "df step out", "df concat out res"), MOVED),
    "a join partner the user rebound": (
        then_out_rebound("open df", "df step out", "df step res", "df join out res"), MOVED),
    "another interface joins the frame": (
        then_out_rebound("open df", "open sales", "df step out", "sales join out res"),
        {**MOVED, "res": "sales step 0"}),
    "another interface concatenates the frame": (
        then_out_rebound("open df", "open sales", "df step out", "sales concat out res"),
        {**MOVED, "res": "sales step 0"}),
    "free code reads the frame": (
        then_out_rebound("open df", "df step out", "df step res", "df code pd.concat([res, out], ignore_index=True)"),
        MOVED),
    "a formula reads the frame": (
        then_out_rebound("open df", "df step out", "df step res", "df formula len(out) + a"), MOVED),
    "a second interface opened on the result": (
        then_out_rebound("open df", "df step out", "open out", "out step res"), {**MOVED, "res": "out step 0"}),
}


@pytest.fixture
def code_inputs(grids, monkeypatch):
    """The code and formula inputs of the real grid module beside the recorded grids."""
    for widget in ["QuvAutocompleteTextV0", "QuvAutocompleteTextV1"]:
        monkeypatch.setattr(sys.modules["quivera.grid"], widget, getattr(real_grid, widget), raising=False)


@pytest.mark.parametrize("story", ALIAS_READ_STORIES)
def test_a_frame_under_an_alias_is_read_under_it(shell, code_inputs, waits, sync_calls, options, story):
    moves, expected = ALIAS_READ_STORIES[story]
    notebook = Notebook(shell)
    notebook.play(moves)
    notebook.assert_names(expected)
    assert_run_all_gives_the_session(notebook)


def test_a_read_no_program_can_follow_is_told(shell, code_inputs, waits, sync_calls, options):
    notebook = Notebook(shell)
    # The code binds the name it reads as well: its reads cannot move to the alias.
    notebook.play(then_out_rebound("open df", "df step out", "df step res",
                                   "df code pd.concat([res] + [out for out in [out]])"))
    notice = "".join(line.value for line in notebook.interfaces["df"].history_line.names_notice.children)
    assert "<b>out</b> is now in <b>out_2</b>" in notice and "will give another result" in notice
