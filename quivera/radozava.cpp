// The front door of the interface: `show(df)`, the "Data" tab (`Radozava`)
// with the grid, the search box over every dialog and view, the dimensions
// line and the history line, and the history view.
//
// Dialogs and views of other modules are looked up by name when they are
// needed, so that this module loads and works while some of them do not
// exist yet; each appears as soon as its module offers it.
#include <string>

#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

using namespace quivera;

// Dialogs and views that may not exist yet are looked up by name instead.
namespace uses {
// Each constant names a module by its dotted path and is read only when a function below asks it
// for a name. The module init passes these same eleven constants to declare_uses, so a module
// added here must be added to that call as well.
constexpr QuiveraModule action_lane{"quivera.helper.action_lane"}, config{"quivera.config"},
    frame_keeper{"quivera.frame_keeper"}, grid{"quivera.grid"}, helper{"quivera.helper"}, plugins{"quivera.plugins"},
    user_symbols{"quivera.setup.user_symbols"}, version{"quivera.version"},
    widget_combinations{"quivera.widget_combinations"}, widgets{"quivera.widgets"},
    window_slots{"quivera.helper.window_slots"};
}  // namespace uses

namespace {

// Functions below reach `_show`, `_open_view`, `_quiv_callback_handler`, `_update_clicked` and the
// classes through this module, not by calling the C++ functions directly. That way they get what
// the module holds now, including the in_turn-wrapped functions that the module init puts in place
// of the originals.
const char* const kModule = "quivera.radozava";
// A frame counts as wide only above this count. At 100 columns the picker shows all of them; at
// 101 it shows the first and last. The value is also exported as MAX_PREVIEW_COLUMNS.
constexpr int kMaxPreviewColumns = 100;

// Through the package, so that replacing a helper there reaches this module.
py::object helper(const char* name) { return uses::helper.get(name); }
// Widget classes are looked up again on every call, as the helpers are.
py::object quivera_widget(const char* name) { return uses::widgets.get(name); }

void log_action(const char* category, const char* view, const char* action) {
  // The arguments are passed by position, so the helper's first three parameters must be category,
  // view and action in that order.
  helper("log_action")(category, view, action);
}

// The class `name` of `module_name`, or None while that module or class does
// not exist yet. A module that exists but fails to import still raises.
py::object optional_class(const std::string& module_name, const char* name) {
  // The module stays null until the import succeeds. Every early return below happens before it is
  // used.
  py::object module;
  try {
    module = py::module_::import(module_name.c_str());
  } catch (py::error_already_set& error) {
    // Only a ModuleNotFoundError can turn into None, and only when the missing module is
    // module_name itself or one of its parent packages. For "quivera.views.plot_creator", a
    // missing "quivera.views" gives None. A missing "matplotlib", raised while the module imports
    // its own dependencies, is raised again.
    if (!error.matches(PyExc_ModuleNotFoundError)) throw;
    py::object missing = error.value().attr("name");
    // Without the name of the missing module there is no way to tell whose import failed, so the
    // error goes up.
    if (missing.is_none()) throw;
    std::string missing_name = py::str(missing);
    // The trailing dot in the prefix test matters. A missing "quivera.view" does not count as a
    // parent of "quivera.views.plot_creator".
    bool is_ours = module_name == missing_name || module_name.rfind(missing_name + ".", 0) == 0;
    if (!is_ours) throw;
    return py::none();
  }
  // The getattr default makes a module that exists but lacks the class give None as well. This is
  // how a single dialog can be absent while its module is present.
  return builtins().attr("getattr")(module, name, py::none());
}

// Every transformation dialog comes from the one module. While that module does not exist, every
// row of kTransformationRows is skipped in the search table.
py::object transformation_class(const char* name) { return optional_class("quivera.transformations", name); }

// Builds the Python list that the widgets take as css_classes.
py::list css(std::initializer_list<const char*> names) {
  py::list list;
  for (auto name : names) list.append(name);
  return list;
}

// ---------------------------------------------------------------- entry points

std::string unassigned_frame_message(const std::string& origin) {
  // Only the origin "notebook_hook" gets the bare `df` example. Every other origin, "quv.show"
  // included, gets the `quv.show(...)` form.
  bool hook = origin == "notebook_hook";
  const char* const lines[] = {
      "<p>quivera does not work if the dataframe is not assigned to a variable. <b>Please assign the "
      "dataframe to a variable.</b></p>",
      "<br>",
      "<p>For example, maybe you typed something like:</p>",
      hook ? "<pre><code>    pd.read_csv(\"titanic.csv\")</code></pre>"
           : "<pre><code>    quv.show(pd.read_csv(\"titanic.csv\"))</code></pre>",
      "<br>",
      "<p>Please write it as follows:</p>",
      "<pre><code>    df = pd.read_csv(\"titanic.csv\")",
      hook ? "    df</code></pre>" : "    quv.show(df)</code></pre>",
  };
  // The text starts with a newline and each line ends with one. The twelve trailing spaces are
  // appended after the last line.
  std::string text = "\n";
  for (auto line : lines) text += std::string(line) + "\n";
  return text + std::string(12, ' ');
}

// An empty namespace, given or defaulted, stands for the live user namespace;
// the default itself is never filled.
py::object _show(py::object df, std::string origin, py::object symbols) {
  // The user symbols are fetched again on each call. A namespace passed in by the caller is used
  // as given, as long as it is non-empty.
  if (symbols.is_none() || py::len(symbols) == 0) {
    symbols = uses::user_symbols.get("get_user_symbols")();
  }
  // When the frame is bound to no variable, the result is only the error notification. No frame
  // keeper, tab section or Radozava is created.
  if (truthy(helper("was_not_assigned_to_variable")(df, symbols))) {
    return helper("notification")(unassigned_frame_message(origin), "type"_a = "error");
  }
  // The order is fixed by the constructors. The frame keeper is needed by the TabSection, and both
  // are needed by the Radozava.
  py::object frame_keeper = uses::frame_keeper.get("FrameKeeper")(df, symbols);
  py::object tab_section = helper("TabSection")(frame_keeper);
  // The constructor takes keywords only; positional arguments raise a TypeError. It also registers
  // the new tab with this frame keeper.
  py::object radozava =
      import(kModule).attr("Radozava")("frame_keeper"_a = frame_keeper, "parent_tabs"_a = tab_section);
  // Added with closable false, so the Data tab stays in the section that _show returns.
  tab_section.attr("add_tab")(radozava, "closable"_a = false);
  return tab_section;
}

// The tip is shown above every interface opened through `show`, including one that ends in the
// unassigned-frame error.
const char* const kShowTip =
    "<b>Pro Tip:</b> save the time writing <code>quv.show(df)</code> and just write <code>df</code>. "
    "Enable this feature via <code>quv.enable()</code> and disable via <code>quv.disable()</code>";

py::object show(py::object df, py::object symbols) {
  // The log entry is written before the frame is checked, so it is recorded even when the
  // interface is refused.
  helper("log_action")("category"_a = "other", "view"_a = "JupyterCell", "action"_a = "quv.show(df)");
  // Goes through the module's `_show`, passing the origin that selects the `quv.show` wording of
  // the error text.
  py::object interface = import(kModule).attr("_show")(df, "symbols"_a = symbols, "origin"_a = "quv.show");
  // A tip, not an error: the notification's default type would paint it red.
  py::object tip = helper("notification")(kShowTip, "type"_a = "info");
  // The result is always a VBox with the tip first. Its second child is either the TabSection or
  // the error notification.
  return ipywidgets().attr("VBox")(list_of({tip, interface}));
}

// ---------------------------------------------------------------- search table

struct TransformationRow {
  // Rows with a null label take their label from the class's modal_title attribute when the search
  // table is built, so that class must define it.
  const char* label;  // nullptr: the class's modal_title
  // Shown under the label in the search box. It is not used for matching.
  const char* description;
  // Looked up in quivera.transformations with getattr. A name the module does not define drops the
  // row silently.
  const char* class_name;
};

// The order of the rows is the order of the transformation options in the search box. Every class
// listed here is constructed with frame_keeper and parent_tabs keywords when chosen.
const TransformationRow kTransformationRows[] = {
    {"Select or drop columns", "Select/delete one or multiple columns", "KeepFieldsStep"},
    {"Filter", "Select/delete rows based on a condition", "RowFilterStep"},
    {"Sort", "Sort rows beased on values in one or more columns", "OrderingStep"},
    {"Group by and aggregate (default)",
     "Group rows by columns and calculate MULTIPLE aggregations (no renaming possible)", "GroupbyWithMultiselect"},
    {"Group by and aggregate (with renaming)",
     "Group rows by columns and calculate a SINGLE aggregation that can be named", "NamedAggregateStep"},
    {"Join / Merge dataframes", "Add columns from another dataframe based on keys", "MergeStep"},
    {"Change data type", "Change the data type of a column", "TypeCastStep"},
    {"Clean column names", "Cleans the column names (make them lower case / snake_case, remove punctuation, etc.)",
     "TidyNamesStep"},
    {nullptr, "Convert a column to integer", "ToIntegerTransformer"},
    {nullptr, "Convert a column to unsigned integer", "ToUnsignedIntegerTransformer"},
    {nullptr, "Convert a column to float", "ToFloatTransformer"},
    {nullptr, "Convert a column to string", "ToTextOpsStep"},
    {nullptr, "Convert a column to dtype Object", "ToObjectTransformer"},
    {nullptr, "Convert a column to datetime", "ToDatetimeTransformer"},
    {nullptr, "Convert a column to timedelta", "ToTimedeltaTransformer"},
    {nullptr, "Convert a column to category", "ToCategoryTransformer"},
    {nullptr, "Convert a column to boolean", "ToBoolTransformer"},
    {"Rename columns", "Rename one or more columns", "RenameMultipleColumnsTransformation"},
    {"Replace value", "Replace cell values in one or all columns", "SubstituteStep"},
    {"Set or update values", "Replace cell values based on column condition", "AssignValuesStep"},
    {"String manipulations", "Manipulate string values", "TextOpsStep"},
    {"Change datetime frequency",
     "EITHER expand timeseries column and fill it with values OR group by and calculate aggregations (also known "
     "as: resample or expand grid)",
     "ResampleStep"},
    {"Extract datetime attributes", "Extract datetime features from a datetime column", "DatePartsStep"},
    {"Move columns / Change column order", "Move / Re-order one or multiple columns", "ReorderStep"},
    {"Bin column", "Form discrete categories from a numeric column", "BucketStep"},
    {"Concatenate", "Concatenate (union / stack) multiple dataframes vertically or horizontally", "Concat"},
    {"Pivot/Spread", "Reshape the dataframe from long to wide format", "WidenStep"},
    {"Unpivot/Melt", "Reshape the dataframe from wide to long format", "UnpivotStep"},
    {"OneHotEncoder", "Create a column for each unique value indicating its presence or absence",
     "IndicatorColumnsStep"},
    {"CategoryCodesStep", "Turn a categoric column into numeric integer codes (factorize)", "CategoryCodesStep"},
    {"Drop missing values", "Remove rows with missing values (NAs) in one or more columns", "DropMissingStep"},
    {"Drop/Remove duplicates", "Remove duplicated rows in a dataframe, i.e. only keep distinct rows",
     "DedupeStepTransformer"},
    {"Replace missing values", "Fill / Impute missing values (NAs) in one or more columns", "ReplaceMissingValues"},
    {"New column formula", "Create a new column from a formula", "ExpressionStep"},
    {"Add Python Code", "Add custom Python code as a transformation", "FreeCodeStep"},
};

// Unlike TransformationRow, each view names its own module, because views live in separate
// modules, and each always has a literal label.
struct ViewRow {
  const char* label;
  const char* description;
  const char* module;
  const char* class_name;
};

// Options built from these rows carry an outlet. Chosen views therefore open as tabs of
// parent_tabs rather than in the side window.
const ViewRow kViewRows[] = {
    {"Explore and visualize dataframe", "Explore and visualize the current dataframe", "quivera.views.frame_chart_view",
     "FrameChartView"},
    {"Plot dataframe", "Create custom visualizations through the plot creator", "quivera.views.plot_creator",
     "PlotCreator"},
    {"Create pivot table", "Create a pivot table", "quivera.views.crosstab_view", "CrosstabView"},
};

// The value is the class object itself. The search box hands back that object, and
// show_search_result finds the option again by comparing it with each option's value.
py::dict search_option(py::object label, py::object description, py::object value) {
  py::dict option;
  option["label"] = label;
  option["description"] = description;
  option["value"] = value;
  return option;
}

// Options come in three groups: transformations first, then plugins, then views. The hidden filter
// is applied last, to all three groups alike.
py::list get_search_options(Self self) {
  py::list options;
  for (const auto& row : kTransformationRows) {
    py::object cls = transformation_class(row.class_name);
    if (cls.is_none()) continue;  // its dialog does not exist yet
    // An explicit label wins. Otherwise the class's modal_title is used, as for the nine
    // conversion rows.
    py::object label = row.label ? py::object(py::str(row.label)) : py::object(cls.attr("modal_title"));
    options.append(search_option(label, py::str(row.description), cls));
  }
  // Plugins are fetched through the instance attribute, so whatever `get_plugins` the object
  // exposes supplies them.
  for (auto plugin_option : py::list(self.attr("get_plugins")())) options.append(plugin_option);
  for (const auto& row : kViewRows) {
    py::object cls = optional_class(row.module, row.class_name);
    if (cls.is_none()) continue;
    py::dict option = search_option(py::str(row.label), py::str(row.description), cls);
    // Only views and view plugins carry the "outlet" key. show_search_result sends any option
    // without that key to the side window.
    option["outlet"] = self.attr("parent_tabs");
    options.append(option);
  }
  // Read at every build of the table, so a change to the option takes effect at the next render.
  // Membership is tested with `__contains__`; for example, a hidden "MergeStep" drops the join
  // dialog.
  py::object hidden = uses::config.get("get_option")("plugins.hide_search_options");
  py::list shown;
  for (auto option : options) {
    // Filtering uses the class's `__name__`, not the row's label, so every option value, plugin
    // classes included, must be something with a `__name__`.
    py::object name = option["value"].attr("__name__");
    if (!truthy(hidden.attr("__contains__")(name))) shown.append(option);
  }
  return shown;
}

py::list get_plugins(Self self) {
  py::list options;
  // Unlike the other lookups, this requires the plugins module itself to import. Only its two base
  // classes may be absent.
  py::object plugins = uses::plugins.module();
  auto getattr = builtins().attr("getattr");
  // The loop order puts transformation plugins ahead of view plugins. Only view plugins get
  // parent_tabs as their outlet.
  for (const char* base_name : {"TransformationPlugin", "ViewPlugin"}) {
    py::object base = getattr(plugins, base_name, py::none());
    if (base.is_none()) continue;  // the plugin bases are not installed yet
    bool is_view = std::string(base_name) == "ViewPlugin";
    // Each class returned by a base's get_plugins must provide name and description. These become
    // the option's label and description.
    for (auto cls : base.attr("get_plugins")()) {
      py::dict option =
          search_option(cls.attr("name"), cls.attr("description"), py::reinterpret_borrow<py::object>(cls));
      if (is_view) option["outlet"] = self.attr("parent_tabs");
      options.append(option);
    }
  }
  return options;
}

// Opens a dialog or view chosen in the search box or with a button.
void open_view(py::object radozava, py::object viewable, py::object outlet, py::object /*button*/) {
  // Every class offered in the search box or on a button must accept these two keywords. The
  // ignored fourth parameter is the clicked button, or None when the call comes from the search
  // box.
  py::object view =
      viewable("frame_keeper"_a = radozava.attr("frame_keeper"), "parent_tabs"_a = radozava.attr("parent_tabs"));
  // The new view and its outlet are passed on together. Which outlet is used was decided by the
  // caller.
  uses::window_slots.get("_render_or_show_refusal")(view, outlet);
}

void show_search_result(py::object radozava, py::object search_widget) {
  // An empty selection opens nothing. This covers the clearing further down, should it fire
  // on_change again.
  py::list chosen(search_widget.attr("value"));
  if (py::len(chosen) == 0) return;
  // Only the first chosen entry is opened; any others are dropped when the box is cleared.
  py::object cls = chosen[0];
  py::object outlet = py::none();
  // The outlet is taken from the stored search_options rather than from the widget's options,
  // because the dropdown records built in render carry no outlet.
  for (auto option : py::list(radozava.attr("search_options"))) {
    if (!py::object(option["value"]).equal(cls)) continue;
    py::dict entry = py::reinterpret_borrow<py::dict>(option);
    // An option found without an "outlet" key is a transformation or transformation plugin, so it
    // opens in the side window.
    outlet = entry.contains("outlet") ? py::object(entry["outlet"]) : py::object(radozava.attr("side_window_outlet"));
    break;
  }
  // A value matching no stored option, such as one added to the widget from elsewhere, also goes
  // to the side window.
  if (outlet.is_none()) outlet = radozava.attr("side_window_outlet");
  // The box empties at once; the choice opens in the interface's turn, after
  // (and on the frame of) a step executed just before.
  search_widget.attr("value") = py::list();
  import(kModule).attr("_open_view")(radozava, cls, outlet, py::none());
}

// ---------------------------------------------------------------- buttons and grid messages

py::object make_button(Self self, py::object description, py::object viewable, py::object outlet, py::object style) {
  // The default is read from the instance when the button is made. render therefore creates
  // side_window_outlet before it calls make_button.
  if (outlet.is_none()) outlet = self.attr("side_window_outlet");
  // A None viewable is what optional_class returns for an absent view module or class.
  if (viewable.is_none()) {
    // The view's module does not exist yet: the button says so instead of failing on click.
    return quivera_widget("Button")("description"_a = description, "style"_a = style, "disabled"_a = true,
                                    "tooltip"_a = "Not available yet");
  }
  // The partial binds three of `_open_view`'s four arguments; the click supplies the button. Going
  // through the module means the click uses the in_turn-wrapped `_open_view`.
  py::object on_click = partial(import(kModule).attr("_open_view"), self.obj, viewable, outlet);
  return quivera_widget("Button")("description"_a = description, "style"_a = style, "on_click"_a = on_click);
}

// The message is read through `__getitem__`, so any mapping with a "type" entry works. The
// comparison is against the exact string given.
bool is_type(py::object message, const char* type) { return message.attr("__getitem__")("type").equal(py::str(type)); }

// The branches are separate if statements, not an else-if chain. Since a message has one type, at
// most one of them acts. Only the text-selection branch returns early.
void quiv_callback_handler(py::object radozava, py::object message) {
  // Reads a required field of the message by key.
  auto get = [&](const char* key) { return message.attr("__getitem__")(key); };
  // A view drawn again (a reload, the notebook reopened) only sends the cell
  // its program: the notebook's names are written by actions alone, and a
  // later cell may have rebound them.
  if (is_type(message, "quv_grid_rendered")) radozava.attr("frame_keeper").attr("_update_jupyter_cell")();
  // Sets the stored code only while nothing has been stored yet. The cell id, though, is updated
  // by every such message that carries one.
  if (is_type(message, "quv_initial_user_code")) {
    py::object frame_keeper = radozava.attr("frame_keeper");
    // The first view's cell is the interface's. A view drawn again (a
    // reloaded page) reads that cell with the exported program in it, and
    // the interface shown again in another cell reads that cell's code:
    // either would put the wrong code before the program.
    py::str stored = py::str(frame_keeper.attr("get_initial_user_code")()).attr("rstrip")();
    // The test strips trailing whitespace first. A stored "df = load()\n" is kept, while a stored
    // "  \n" counts as empty and is replaced by the message's code.
    if (py::len(stored) == 0) frame_keeper.attr("set_initial_user_code")(get("initial_user_code"));
    // The cell is known by its id too: a reloaded page's view finds it so,
    // whatever the user has since written above the interface's code.
    py::object cell_id = message.attr("get")("cell_id", py::str(""));
    if (truthy(cell_id)) frame_keeper.attr("set_initial_user_cell_id")(cell_id);
  }
  // A click on a column name opens that column's summary as a tab. Nothing opens while quivera.viz
  // lacks ColumnSummary, though the click is still logged.
  if (is_type(message, "quv_relabel_step")) {
    log_action("general", "DfGrid", "click column name");
    py::object column = get("field");
    py::object ColumnSummary = optional_class("quivera.viz", "ColumnSummary");
    if (!ColumnSummary.is_none()) {
      py::object summary = ColumnSummary("column"_a = column, "frame_keeper"_a = radozava.attr("frame_keeper"),
                                         "parent_tabs"_a = radozava.attr("parent_tabs"));
      summary.attr("render_in")(radozava.attr("parent_tabs"));
    }
  }
  // A click on a column's dtype opens the type-cast dialog in the side window, with the clicked
  // column already chosen.
  if (is_type(message, "quv_change_dtype")) {
    log_action("general", "DfGrid", "click column dtype");
    py::object column = get("field");
    py::object TypeCastStep = transformation_class("TypeCastStep");
    if (!TypeCastStep.is_none()) {
      py::object dialog = TypeCastStep("frame_keeper"_a = radozava.attr("frame_keeper"), "column"_a = column);
      dialog.attr("add_to")(radozava.attr("side_window_outlet"));
    }
  }
  if (is_type(message, "quv_cell_text_selection")) {
    // The grid counts its index column as 0, so one is subtracted. Example: column_index 3 becomes
    // position 2, the frame's third column.
    long position = py::int_(get("column_index")).cast<long>() - 1;
    py::object selected_text = get("selected_text");
    py::object df = radozava.attr("frame_keeper").attr("get_current_df")();
    // The index column (0) and positions beyond the frame's columns name no column.
    if (position < 0 || position >= static_cast<long>(py::len(df.attr("columns")))) return;
    // The column is taken by position, so it is the label at that place even when several columns
    // share a label.
    py::object column = df.attr("columns")[py::int_(position)];
    // Kind "O" (object, str, category, ...) or text in any other storage (pd.ArrowDtype strings).
    py::object dtype = df.attr("dtypes").attr("iloc")[py::int_(position)];
    // is_text_dtype catches text dtypes whose kind is not "O".
    bool is_text = py::str(dtype.attr("kind")).equal(py::str("O")) || is_text_dtype(dtype);
    if (!is_text) return;
    // Selections in non-text columns never reach this lookup, nor does any selection while the
    // suggestion module does not exist.
    py::object Suggest = optional_class("quivera.views.suggest_string_manipulation", "SuggestStringManipulation");
    if (Suggest.is_none()) return;
    py::object outlet = radozava.attr("side_window_outlet");
    // The side window is passed both as the view's first argument and as the place it is added to.
    py::object view = Suggest(outlet, column, selected_text, "frame_keeper"_a = radozava.attr("frame_keeper"));
    view.attr("add_to")(outlet);
  }
}

// ---------------------------------------------------------------- dimensions line

py::str shape_text(py::object df) {
  // The frame's shape is read as a tuple of (rows, columns).
  py::tuple shape = df.attr("shape");
  // The "{:,}" format adds thousands separators. Example: shape (1234567, 12) reads "1,234,567
  // rows × 12 columns - preview".
  return py::str("{:,} rows \u00d7 {:,} columns - preview").format(shape[0], shape[1]);
}

void rerender_dimensions_line(Self self) {
  py::object frame_keeper = self.attr("frame_keeper");
  // The label widget is reused and only its text changes. The picker and the Update button, by
  // contrast, are created anew below.
  self.attr("shape_label").attr("value") = shape_text(frame_keeper.attr("get_current_df")());
  py::object df = frame_keeper.attr("get_current_df")();
  // Example: 150 columns is wide, so the picker starts with the first and last columns shown
  // instead of all 150. The two flags are always opposite.
  bool wide = py::len(df.attr("columns")) > static_cast<std::size_t>(kMaxPreviewColumns);
  // The selection saved by the Update button is passed to the new picker, so a choice made on one
  // frame carries over to the next.
  py::object selection = frame_keeper.attr("get_preview_columns_selection")();
  self.attr("preview_columns") = uses::widget_combinations.get("VisibleFieldPicker")(
      "df"_a = df, "selection"_a = selection, "show_all_columns"_a = !wide, "show_first_and_last"_a = wide,
      "width"_a = "sm", "multi_select_width"_a = "xl");
  // A click runs the module's in_turn-wrapped `_update_clicked`. That saves the picker's selection
  // in the frame keeper and redraws the grid.
  py::object update_button = quivera_widget("Button")(
      "description"_a = "Update", "on_click"_a = partial(import(kModule).attr("_update_clicked"), self.obj));
  update_button.attr("add_class")("quivera-element-next-to-pick-list");
  // The picker and button of the previous frame go: they hold that frame.
  replace_children(self.attr("dimensions_line"),
                   list_of({self.attr("shape_label"), self.attr("preview_columns"), update_button}));
}

// ---------------------------------------------------------------- render

void render(Self self) {
  // The order of steps matters. The side window must exist before make_button runs, and
  // df_did_change needs the history line, the dimensions line, the grid and the focus point, so it
  // comes after all of them.
  auto w = ipywidgets();
  // The grid is created without a frame. Its data arrives from _rerender_grid, which df_did_change
  // calls at the end of render.
  py::object grid = uses::grid.get("show_grid")();
  self.attr("grid") = grid;
  // Each Radozava hands the grid a handler bound to itself, so the grid's messages reach this
  // tab's frame keeper and outlets.
  grid.attr("set_quiv_callback_handler")(self.attr("create_quiv_callback_handler")());

  py::object shape_label = w.attr("Label")();
  for (auto name :
       {"quivera-element-next-to-pick-list", "quivera-radozava-shape-label", "quivera-df-shape-cypress-id"}) {
    shape_label.attr("add_class")(name);
  }
  self.attr("shape_label") = shape_label;

  // The one Window class serves both the main window and the visualization window. Only the main
  // window gets no header and no border.
  py::object Window = helper("Window");
  self.attr("wrangle_window") =
      Window("show_header"_a = false, "css_classes"_a = css({"quivera-window-without-border"}));
  self.attr("full_parent_modal_outlet") = helper("FullParentModal")();
  // Closing the side window runs tab_got_selected, which redraws the grid and moves focus back to
  // the focus point.
  self.attr("side_window_outlet") = helper("SideWindow")("on_hide"_a = self.attr("tab_got_selected"));
  // The two windows take turns. Showing the visualization window hides the main one, and hiding it
  // shows the main one again.
  self.attr("visualization_window") = Window("on_show"_a = self.attr("_on_show_visualization_window"),
                                             "on_hide"_a = self.attr("on_hide_visualization_window"));

  // The full options, outlets included, are kept on the instance for show_search_result. The
  // dropdown gets copies with only label, value and description.
  py::list search_options = self.attr("get_search_options")();
  self.attr("search_options") = search_options;
  py::list dropdown_options;
  for (auto option : search_options) {
    py::dict record;
    record["label"] = option["label"];
    record["value"] = option["value"];
    record["description"] = option["description"];
    dropdown_options.append(record);
  }
  // on_change calls the module's `_show_search_result`, which is not in_turn-wrapped. The box is
  // therefore cleared at once, and only the opening of the view waits its turn.
  self.attr("search") = quivera_widget("Multiselect")(
      "options"_a = dropdown_options, "placeholder"_a = "Search transformations", "select_on_tab"_a = false,
      "width"_a = "xl", "on_change"_a = partial(import(kModule).attr("_show_search_result"), self.obj),
      "css_classes"_a = css({"quivera-main-panel-search-transformations-cypress-id"}));

  // Either class may be None. make_button then returns a disabled button, so the layout below
  // never changes shape.
  py::object FrameChartView = optional_class("quivera.views.frame_chart_view", "FrameChartView");
  py::object PlotCreator = optional_class("quivera.views.plot_creator", "PlotCreator");
  // The primary style singles out the explore button. The plot button keeps make_button's default
  // style.
  self.attr("explore_df_button") = self.attr("make_button")(
      "Explore DataFrame", FrameChartView, "outlet"_a = self.attr("parent_tabs"), "style"_a = "primary");
  self.attr("plot_button") =
      self.attr("make_button")("Create plot", PlotCreator, "outlet"_a = self.attr("parent_tabs"));
  self.attr("focus_point") = quivera_widget("FocusPoint")();

  // The HTML spacers put " or " between the search box and each button, so the line reads "search
  // or plot or explore".
  py::object buttons = w.attr("HBox")(list_of({w.attr("HTML")("value"_a = " or "), self.attr("plot_button"),
                                               w.attr("HTML")("value"_a = " or "), self.attr("explore_df_button")}));
  buttons.attr("add_class")("quivera-element-next-to-pick-list");
  py::object action_line = w.attr("HBox")(list_of({self.attr("focus_point"), self.attr("search"), buttons}));
  action_line.attr("add_class")("quivera-overflow-visible");
  action_line.attr("add_class")("quivera-radozava-wrapping-line");
  self.attr("action_line") = action_line;

  // HistoryLine reads this tab's frame_keeper when it is constructed, so it must come after the
  // base init has stored that.
  self.attr("history_line") = import(kModule).attr("HistoryLine")(self.obj);
  py::object dimensions_line = w.attr("HBox")();
  dimensions_line.attr("add_class")("quivera-overflow-visible");
  dimensions_line.attr("add_class")("quivera-radozava-wrapping-line");
  self.attr("dimensions_line") = dimensions_line;

  // Whatever the version helper returns is placed as the main column's first child.
  py::object notice = uses::version.get("maybe_show_new_version_notification")();
  // The largest spacer sizes the helper offers: the action line sits a little
  // further from the history line than from the dimensions line.
  py::object main_column =
      w.attr("VBox")(list_of({notice, self.attr("history_line"), helper("VSpace")("xxxl"), action_line,
                              helper("VSpace")("xxl"), dimensions_line, grid, self.attr("full_parent_modal_outlet")}),
                     "layout"_a = w.attr("Layout")("width"_a = "100%"));
  py::object wrangle_window = self.attr("wrangle_window");
  // The side window sits to the right of the main column inside the main window, so dialogs open
  // beside the grid.
  wrangle_window.attr("set_content")(w.attr("HBox")(list_of({main_column, self.attr("side_window_outlet")})));
  wrangle_window.attr("show")();

  // This first call fills the dimensions line and the grid, which are still empty here.
  self.attr("df_did_change")();
  self.attr("set_title")("Data");
  // The tab's content is both windows. Only one of them is shown at a time.
  self.attr("set_content")(wrangle_window, self.attr("visualization_window"));
}

// ---------------------------------------------------------------- history line

void setup_history_line(Self self) {
  // Each button gets two click handlers, one passed at construction and one added with on_click.
  // For History and Export the log is registered first; for undo, redo and edit the action is
  // registered first.
  py::object Button = quivera_widget("Button");
  py::module_ module = import(kModule);
  // Binds the view and action names for `_log_click`; the button comes from the click.
  auto log_click = [&](const char* view, const char* action) {
    return partial(module.attr("_log_click"), view, action);
  };

  // The label is read from the module's SHOW_TRANSFORMATION_STEPS when the line is built.
  py::object show_steps = Button("description"_a = module.attr("SHOW_TRANSFORMATION_STEPS"),
                                 "on_click"_a = log_click("Radozava", "click history button"));
  show_steps.attr("on_click")(self.attr("_show_history_view"));
  self.attr("show_steps_button") = show_steps;

  // The class is stored even when it is None. `_show_export_menu` reads it from the instance, and
  // only the enabled button can reach that.
  py::object ExportMenuView = optional_class("quivera.views.export_menu", "ExportMenuView");
  self.attr("_export_menu_view_class") = ExportMenuView;
  py::object export_button;
  if (ExportMenuView.is_none()) {
    // The export menu arrives with its own module; until then the button only says so.
    export_button =
        Button("description"_a = "Export", "disabled"_a = true, "tooltip"_a = "The export menu is not available yet");
  } else {
    export_button = Button("description"_a = "Export", "on_click"_a = log_click("Radozava", "click export button"));
    export_button.attr("on_click")(self.attr("_show_export_menu"));
  }
  self.attr("export_button") = export_button;

  // The checkbox starts from the frame keeper's current setting, not from the global option that
  // toggling it writes.
  py::object checkbox =
      ipywidgets().attr("Checkbox")("value"_a = self.attr("frame_keeper").attr("show_live_code_export"),
                                    "description"_a = "Live Code Export", "indent"_a = false);
  checkbox.attr("add_class")("quivera-checkbox");
  checkbox.attr("add_class")("quivera-live-code-export-checkbox-cypress-id");
  // Only changes to "value" reach the toggle, which receives the change record and ignores it.
  checkbox.attr("observe")(self.attr("_toggle_live_code_export_checkbox"), "names"_a = "value");
  self.attr("live_code_export_checkbox") = checkbox;

  py::object undo = self.attr("_undo_clicked");
  py::object redo = self.attr("_redo_clicked");
  // Undo, redo and edit start disabled. update_undo_buttons and update_redo_buttons enable them
  // from the frame keeper's state.
  self.attr("undo_button") =
      Button("description"_a = "Undo last step", "icon"_a = "undo", "disabled"_a = true, "on_click"_a = undo);
  // The text buttons are shown in the history view, so their clicks are logged under HistoryView.
  // The icon buttons, shown in the header, log under Radozava.
  self.attr("undo_button").attr("on_click")(log_click("HistoryView", "click undo button"));
  // Icon-only buttons: the tooltip is their name for screen readers too.
  self.attr("undo_icon_button") =
      Button("icon"_a = "undo", "disabled"_a = true, "on_click"_a = undo, "tooltip"_a = "Undo last step",
             "css_classes"_a = css({"quivera-undo-button-cypress-id"}));
  self.attr("undo_icon_button").attr("on_click")(log_click("Radozava", "click undo button"));
  self.attr("redo_button") =
      Button("description"_a = "Recover last step", "icon"_a = "repeat", "disabled"_a = true, "on_click"_a = redo);
  self.attr("redo_button").attr("on_click")(log_click("HistoryView", "click redo button"));
  self.attr("redo_icon_button") =
      Button("icon"_a = "repeat", "disabled"_a = true, "on_click"_a = redo, "tooltip"_a = "Recover last step");
  self.attr("redo_icon_button").attr("on_click")(log_click("Radozava", "click redo button"));
  self.attr("edit_icon_button") = Button("icon"_a = "pencil", "disabled"_a = true, "tooltip"_a = "Edit last step",
                                         "on_click"_a = self.attr("_open_edit_last_transformation"),
                                         "css_classes"_a = css({"quivera-edit-button-cypress-id"}));
  self.attr("edit_icon_button").attr("on_click")(log_click("Radozava", "click edit button"));
  // Left empty here; _render_header puts the header's children in place.
  self.attr("header") = ipywidgets().attr("HBox")();
  self.attr("header").attr("add_class")("quivera-radozava-wrapping-line");
}

// One line per name a step binds that the notebook keeps as the user's own:
// which step's result it is, the name of the program's own that holds it,
// and how to have it under the user's name.
py::str withheld_name_line(py::handle name, py::handle step, py::handle alias, bool is_last) {
  // Both names are escaped before they go into the HTML text. The step's description is inserted
  // as it is.
  py::str shown = escaped(name);
  py::str line =
      py::str(
          "The notebook's <b>{}</b> is your own (bound or deleted in a cell or by another interface since), so it "
          "was left alone: the result of the step \u201c{}\u201d was not bound to it. It is in <b>{}</b>, in the "
          "notebook and in the exported code.")
          .format(shown, step.attr("result")["description"], escaped(alias));
  // The extra advice is offered only when the step defines `_offers_name_field` and calling it
  // returns something truthy.
  py::object offers_field = py::getattr(step, "_offers_name_field", py::none());
  // Only the last step can be edited from the pencil button, so the advice appears only for that
  // step. Example: a withheld "sales" from the last step gets one more sentence that names "sales"
  // twice.
  if (is_last && !offers_field.is_none() && truthy(offers_field())) {
    return py::str(
               "{} To have it under <b>{}</b>, edit the step and type <b>{}</b> into its <b>New dataframe name</b> "
               "field, which replaces yours.")
        .format(line, shown, shown);
  }
  return line;
}

void render_names_notice(Self self) {
  py::object frame_keeper = self.attr("frame_keeper");
  // A frame keeper without names_withheld simply shows no info notices.
  py::object names_withheld = py::getattr(frame_keeper, "names_withheld", py::none());
  py::list children;
  py::list steps(frame_keeper.attr("transformations"));
  // Each entry is a tuple of the name, the step object, and the name that holds the step's result.
  for (auto item : names_withheld.is_none() ? py::list() : py::list(names_withheld())) {
    py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
    bool listed = false;
    // Steps are compared by identity. A step that was undone and is no longer in the list drops
    // its notice, even if an equal step exists.
    for (auto step : steps) listed = listed || step.is(entry[1]);
    if (!listed) continue;  // undone since the names were bound
    // Safe only because listed is true: at least one step exists, so the last index is valid.
    bool is_last = py::object(steps[py::len(steps) - 1]).is(entry[1]);
    children.append(
        helper("notification")(withheld_name_line(entry[0], entry[1], entry[2], is_last), "type"_a = "info"));
  }
  // Warnings follow the info notices. Each line is passed to the notification as it comes.
  py::object reads_that_differ = py::getattr(frame_keeper, "reads_that_differ", py::none());
  for (auto line : reads_that_differ.is_none() ? py::list() : py::list(reads_that_differ())) {
    children.append(helper("notification")(line, "type"_a = "warning"));
  }
  // The children are replaced outright, so notices for undone steps or names freed since vanish on
  // every call.
  self.attr("names_notice").attr("children") = children;
}

void toggle_live_code_export(Self self, py::object /*change*/) {
  // The checkbox already holds its new value when the observer runs.
  bool enabled = truthy(self.attr("live_code_export_checkbox").attr("value"));
  log_action("general", "Radozava", enabled ? "enable live code export" : "disable live code export");
  // The global option, the frame keeper's flag and the live export are updated in that order, so
  // update_live_code_export runs with the new flag set.
  uses::config.get("set_option")("global.show_live_code_export", enabled);
  py::object frame_keeper = self.attr("frame_keeper");
  frame_keeper.attr("show_live_code_export") = enabled;
  frame_keeper.attr("update_live_code_export")();
}

void set_disabled(Self self, std::initializer_list<const char*> names, bool disabled) {
  // Sets the same disabled state on every named attribute of the instance.
  for (auto name : names) self.attr(name).attr("disabled") = disabled;
}

// The interface's actions take effect in the order clicked: a handler so
// decorated runs after a step executed just before it (see action_lane.cpp).
py::object in_turn() { return uses::action_lane.get("in_interface_turn"); }

void build_history_line(py::module_& m) {
  // The constructor's order is needed. The frame keeper comes before the history view, the buttons
  // come before render uses them, and names_notice is created before render_names_notice fills it.
  ClassBuilder(m, "HistoryLine", {ipywidgets().attr("VBox")},
               "The row above the grid: edit, undo, redo, history, export and the live code export switch.")
      .def_init(
          [](Self self, py::object radozava) {
            // The VBox base is initialized with no arguments; the children are set at the end of
            // the constructor.
            self.super().attr("__init__")();
            self.attr("radozava") = radozava;
            self.attr("frame_keeper") = radozava.attr("frame_keeper");
            self.attr("history_view") =
                import(kModule).attr("HistoryView")("frame_keeper"_a = self.attr("frame_keeper"));
            self.attr("_setup_layout_elements")();
            self.attr("names_notice") = ipywidgets().attr("VBox")();
            self.attr("render_names_notice")();
            self.attr("render")();
            self.attr("children") = list_of({self.attr("header"), self.attr("names_notice")});
          },
          py::arg("radozava"))
      .def("_setup_layout_elements", setup_history_line)
      .def_decorated("_open_edit_last_transformation", in_turn(),
                     [](Self self, py::args, py::kwargs) {
                       py::list steps(self.attr("frame_keeper").attr("transformations"));
                       if (py::len(steps) == 0) return;  // reachable from code only: the pencil is disabled then
                       // The last step opens for editing in the side window.
                       steps[py::len(steps) - 1].attr("add_to")(self.attr("radozava").attr("side_window_outlet"));
                     })
      .def_decorated("_toggle_live_code_export_checkbox", in_turn(), toggle_live_code_export,
                     py::arg("message") = py::none())
      .def("render_names_notice", render_names_notice,
           "Says which names of the exported program the notebook keeps as the user's own, and where the "
           "steps' results are.")
      .def("_update_undo_redo_buttons",
           [](Self self) {
             // The two updates are independent and can run in either order.
             self.attr("update_undo_buttons")();
             self.attr("update_redo_buttons")();
           })
      .def("update_redo_buttons",
           [](Self self) {
             // The redo text button in the history view and the header's icon button always share
             // one state.
             bool possible = truthy(self.attr("frame_keeper").attr("redo_is_possible")());
             set_disabled(self, {"redo_button", "redo_icon_button"}, !possible);
           })
      .def("update_undo_buttons",
           [](Self self) {
             bool possible = truthy(self.attr("frame_keeper").attr("undo_is_possible")());
             // The edit pencil follows undo. Editing is offered exactly when there is a last step
             // to undo.
             set_disabled(self, {"undo_button", "undo_icon_button", "edit_icon_button"}, !possible);
           })
      .def("_render_header",
           [](Self self) {
             // Every header control, built once in _setup_layout_elements, is placed in this order
             // each time this runs.
             self.attr("header").attr("children") = list_of(
                 {self.attr("edit_icon_button"), self.attr("undo_icon_button"), self.attr("redo_icon_button"),
                  self.attr("show_steps_button"), self.attr("export_button"), self.attr("live_code_export_checkbox")});
           })
      .def(
          "render",
          [](Self self) {
            // The button states are brought up to date before the header is drawn, so the header
            // never shows stale enabled buttons.
            self.attr("update_undo_buttons")();
            self.attr("update_redo_buttons")();
            self.attr("_render_header")();
            self.attr("history_view").attr("update")();
          },
          "Brings the buttons up to date with the frame keeper and refreshes an open history view.")
      .def_decorated(
          "_undo_clicked", in_turn(), [](Self self, py::object) { self.attr("frame_keeper").attr("undo")(); },
          py::arg("button"))
      .def_decorated(
          "_redo_clicked", in_turn(), [](Self self, py::object) { self.attr("frame_keeper").attr("redo")(); },
          py::arg("button"))
      .def_decorated(
          "_show_history_view", in_turn(),
          [](Self self, py::object) {
            // The history view object is the one made in the constructor. Each click renders that
            // same object again.
            self.attr("history_view").attr("render_in")(self.attr("radozava").attr("side_window_outlet"));
          },
          py::arg("button"))
      .def_decorated(
          "_show_export_menu", in_turn(),
          [](Self self, py::object) {
            py::object radozava = self.attr("radozava");
            // The menu gets both outlets, the full-parent modal and the side window, and is then
            // shown in the side window.
            py::object menu = self.attr("_export_menu_view_class")(radozava.attr("full_parent_modal_outlet"),
                                                                   radozava.attr("side_window_outlet"),
                                                                   "frame_keeper"_a = self.attr("frame_keeper"));
            menu.attr("render_in")(radozava.attr("side_window_outlet"));
          },
          py::arg("button"))
      .finish();
}

// ---------------------------------------------------------------- classes

void build_radozava(py::module_& m) {
  // Radozava is made through keywords only, as in _show. The base class must store the
  // frame_keeper and parent_tabs passed in.
  ClassBuilder(m, "Radozava", {helper("TabViewable")},
               "The \"Data\" tab of every interface: grid, search box, history line and dimensions line.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // Positional arguments are rejected before the base init, so a call such as Radozava(fk)
        // never half-builds the object.
        if (py::len(args) > 0) raise(PyExc_TypeError, std::string("Radozava only accepts keyword arguments"));
        self.super().attr("__init__")(**kwargs);
        // The frame keeper is read right after the base init, so the frame_keeper keyword is
        // required. HistoryView later reaches this tab through frame_keeper.radozava.
        self.attr("frame_keeper").attr("register_radozava")(self.obj);
      })
      .def("render", render)
      .def("get_search_options", get_search_options,
           "The search table: the dialogs, plugins and views that exist, without the hidden class names.")
      .def("get_plugins", get_plugins, "One search option per installed plugin class, transformation plugins first.")
      .def("make_button", make_button, py::arg("description"), py::arg("viewable"), py::arg("outlet") = py::none(),
           py::arg("style") = "secondary",
           "A button whose click opens a new `viewable` in `outlet` (None: the side window).")
      .def(
          "create_quiv_callback_handler",
          [](Self self) { return partial(import(kModule).attr("_quiv_callback_handler"), self.obj); },
          "A new handler of the grid's messages, bound to this Radozava.")
      .def("_rerender_dimensions_line", rerender_dimensions_line)
      .def("_update_preview_columns_selection",
           [](Self self) {
             // The picker's current choice is stored first, so the grid redraw and later frames
             // both use it.
             py::object selection = self.attr("preview_columns").attr("get_selection")();
             self.attr("frame_keeper").attr("set_preview_columns_selection")(selection);
             self.attr("_rerender_grid")();
           })
      .def("_rerender_grid",
           [](Self self) {
             // The grid shows only the column indices the picker currently holds.
             self.attr("grid").attr("update_df")("df"_a = self.attr("frame_keeper").attr("get_current_df")(),
                                                 "df_column_indices"_a = self.attr("preview_columns").attr("value"));
           })
      .def(
          "df_did_change",
          [](Self self) {
            // The dimensions line comes before the grid because it rebuilds the picker whose value
            // _rerender_grid reads.
            self.attr("history_line").attr("render")();
            self.attr("_rerender_dimensions_line")();
            self.attr("_rerender_grid")();
            // Focus returns to the focus point after every frame change.
            self.attr("focus_point").attr("focus")();
          },
          "Refreshes the history line, the dimensions line and the grid; never marks the tab outdated.")
      .def(
          "names_did_change",
          [](Self self) {
            // The frame keeper can call this before render has built the history line. The getattr
            // default makes that call a no-op.
            py::object history_line = py::getattr(self.obj, "history_line", py::none());
            if (!history_line.is_none()) history_line.attr("render_names_notice")();  // drawn at the first render
          },
          "Called by the frame keeper after it bound the notebook's names for an action in the interface.")
      .def(
          "tab_got_selected",
          [](Self self) {
            // The grid is redrawn as it is, without new data.
            self.attr("grid").attr("refresh_grid")();
            self.attr("_focus_the_focus_point")();
          },
          "Redraws the grid and focuses the focus point; re-renders nothing.")
      .def("_focus_the_focus_point",
           [](Self self) {
             // The browser first draws what just closed; the wait blocks only this thread.
             import("time").attr("sleep")(0.2);
             // Called after the side window or the visualization window closes.
             self.attr("focus_point").attr("focus")();
           })
      .def(
          "display_transformation",
          [](Self self, py::object transformation) {
            // The side window is where dialogs opened from code appear, as with search results
            // that have no outlet.
            transformation.attr("render_in")(self.attr("side_window_outlet"));
          },
          py::arg("transformation"), "Opens `transformation` in the side window.")
      .def("_on_show_visualization_window", [](Self self) { self.attr("wrangle_window").attr("hide")(); })
      .def("on_hide_visualization_window",
           [](Self self) {
             // Showing the main window again needs a grid redraw and a return of focus, as when
             // the side window closes.
             self.attr("wrangle_window").attr("show")();
             self.attr("grid").attr("refresh_grid")();
             self.attr("_focus_the_focus_point")();
           })
      .finish();

  // The history view has no buttons of its own. It shows the HistoryLine's undo and redo text
  // buttons, which that line keeps enabled or disabled.
  ClassBuilder(m, "HistoryView", {helper("Viewable")}, "The list of applied steps with undo and recover buttons.")
      .def("render",
           [](Self self) {
             // The path goes through the frame keeper's registered Radozava to reach that tab's
             // history line.
             py::object history_line = self.attr("frame_keeper").attr("radozava").attr("history_line");
             py::object buttons = ipywidgets().attr("HBox")(
                 list_of({history_line.attr("undo_button"), history_line.attr("redo_button")}));
             // The list of steps comes from the frame keeper itself.
             py::object steps = self.attr("frame_keeper").attr("render_steps")();
             self.attr("set_title")("Transformations history");
             self.attr("set_content")(steps, buttons);
           })
      .finish();
}

}  // namespace

PYBIND11_MODULE(radozava, m) {
  // The same eleven modules as in the uses namespace.
  declare_uses(m, {uses::action_lane, uses::config, uses::frame_keeper, uses::grid, uses::helper, uses::plugins,
                   uses::user_symbols, uses::version, uses::widget_combinations, uses::widgets, uses::window_slots});
  py::options options;
  // With signatures off, the docstrings given below are shown without pybind11's generated
  // signature lines.
  options.disable_function_signatures();
  m.doc() = "quv.show(df) and the interface's main tab.";
  // setup_history_line reads this attribute when it runs, so the History label can be changed
  // before an interface is rendered.
  m.attr("SHOW_TRANSFORMATION_STEPS") = "History";
  m.attr("MAX_PREVIEW_COLUMNS") = kMaxPreviewColumns;

  // The symbols argument is optional. None or an empty mapping is replaced with the live user
  // namespace inside `_show`.
  m.def("_show", _show, py::arg("df"), py::arg("origin"), py::arg("symbols") = py::none(),
        "The interface for `df` (a TabSection), or an error notification when no variable of the "
        "namespace holds the frame. An empty namespace stands for the notebook user's.");
  m.def("show", show, py::arg("df"), py::arg("symbols") = py::none(),
        "Shows the interactive interface for the data frame `df`, which must be bound to a variable.");
  m.def(
      "create_ui_for_notebook_hook",
      [](py::object df, py::object symbols) {
        // Same path as `show` but without its tip and log entry, and with the origin that selects
        // the bare-`df` wording.
        return import(kModule).attr("_show")(df, "symbols"_a = symbols, "origin"_a = "notebook_hook");
      },
      py::arg("df"), py::arg("symbols") = py::none(), "The interface that the notebook display hook shows.");

  // Not wrapped below: the search box is cleared at once, and only `_open_view` waits its turn.
  m.def("_show_search_result", show_search_result, py::arg("radozava"), py::arg("search_widget"));
  m.def("_open_view", open_view, py::arg("radozava"), py::arg("viewable"), py::arg("outlet"), py::arg("button"));
  m.def("_quiv_callback_handler", quiv_callback_handler, py::arg("radozava"), py::arg("message"));
  // The button argument is ignored. Only the Radozava bound by the partial is used.
  m.def(
      "_update_clicked",
      [](py::object radozava, py::object) { return radozava.attr("_update_preview_columns_selection")(); },
      py::arg("radozava"), py::arg("button"));
  // What the search box, the buttons and the grid ask of the interface reads
  // its current frame: it waits for a step executed just before.
  for (const char* name : {"_open_view", "_quiv_callback_handler", "_update_clicked"}) {
    // Each function is replaced by its in_turn-wrapped form. Partials built later through
    // import(kModule), in render and make_button, therefore bind the wrapped functions.
    m.attr(name) = in_turn()(m.attr(name));
  }
  // Logging only, with category "general". The button is ignored, and the call is not wrapped in
  // in_turn.
  m.def(
      "_log_click", [](const char* view, const char* action, py::object) { log_action("general", view, action); },
      py::arg("view"), py::arg("action"), py::arg("button"));

  // Both classes are created on this module. Radozava looks up HistoryLine and HistoryView through
  // the module only when it renders, not here.
  build_history_line(m);
  build_radozava(m);
}
