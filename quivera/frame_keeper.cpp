// FrameKeeper: the model behind one interface. It holds the user's frame and
// its normalised start frame, the executed steps with their redo list, brings
// every frame into the normal form the views rely on, assembles the exported
// program and exports it live into the notebook cell and namespace.
//
// The user's frame is never changed: the start frame is a shallow copy (under
// copy-on-write the data is shared until one side writes) and every
// normalisation builds a new frame. The history is changed from dialog timer
// threads and the kernel thread, so changes and exports run under the
// keeper's re-entrant lock; a dialog holds it from reading its input frame
// until its step is recorded.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/code_reader.hpp"
#include "quivera/frame_keeper.hpp"
#include "quivera/glue.hpp"
#include "quivera/program_imports.hpp"
#include "quivera/py_values.hpp"

using namespace quivera;
namespace fk = quivera::frame_keeper;
namespace pi = quivera::program_imports;

namespace uses {
constexpr QuiveraModule action_lane{"quivera.helper.action_lane"};
constexpr QuiveraModule config{"quivera.config"};
constexpr QuiveraModule helper_utils{"quivera.helper.utils"};
constexpr QuiveraModule user_symbols{"quivera.setup.user_symbols"};
constexpr QuiveraModule widgets{"quivera.widgets"};
constexpr QuiveraModule frame_keeper{"quivera.frame_keeper"};
}  // namespace uses

namespace {

constexpr int kLastListItem = -1;
const char* const kNormalizedNote = " and, afterwards, normalized dataframe";
const char* const kNothingToShow = "Currently, there is nothing to show. Please add some transformations";

std::string df_old() { return utf8(uses::helper_utils.get("DF_OLD")); }
std::string df_new() { return utf8(uses::helper_utils.get("DF_NEW")); }

py::str concat(std::initializer_list<py::object> parts) {
  py::list items;
  for (const auto& part : parts) items.append(py::str(part));
  return py::str("").attr("join")(items);
}

// Holds the keeper's lock for one scope; any object without a lock (a bare
// instance made by a subclass that skipped __init__) runs unguarded.
struct HistoryLock : HeldLock {
  explicit HistoryLock(const Self& self) : HeldLock(py::getattr(self.obj, "_lock", py::none())) {}
};

std::size_t undo_levels_of(const Self& self) {
  return static_cast<std::size_t>(std::max<long long>(0, self.attr("undo_levels").cast<long long>()));
}

// A snapshot of a list attribute: another thread may change the list itself.
// (py::list(obj) would hand back the very same list, so copy explicitly.)
py::list snapshot(const Self& self, const char* name) {
  py::object items = self.attr(name);
  PyObject* copy = PySequence_List(items.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(copy);
}

py::object record_of(py::handle step) { return step.attr("result"); }
py::object frame_of(py::handle step) { return record_of(step)["result_df"]; }

// ============================================================ the normal form

bool is_multi_index(py::handle index) { return py::isinstance(index, pandas().attr("MultiIndex")); }

bool is_valid_df_index(py::object df) {
  auto pd = pandas();
  py::object index = df.attr("index");
  bool named = !index.attr("name").is_none();
  bool multi = is_multi_index(index);
  bool datetime = pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(index.attr("dtype")).cast<bool>();
  bool invalid = named || multi || datetime;
  bool range = py::isinstance(index, pd.attr("RangeIndex"));
  // A plain index of 64-bit integers (what filtering or sorting leaves) may stay.
  bool int64 =
      py::isinstance(index, pd.attr("Index")) && py::object(index.attr("dtype")).equal(numpy().attr("dtype")("int64"));
  return (range || int64) && !invalid;
}

bool all_columns_are_strings(py::object df) {
  for (auto label : df.attr("columns")) {
    if (!PyUnicode_Check(label.ptr())) return false;
  }
  return true;
}

bool has_duplicate_list_entries(py::object entries) {
  return py::len(entries) > py::len(builtins().attr("set")(entries));
}

py::list create_unique_column_names(py::object labels) {
  std::vector<fk::ColumnLabel> described;
  py::list originals;
  py::dict classes;  // non-text label -> class number; equal labels (1, 1.0, True) share one
  for (auto label : labels) {
    originals.append(label);
    fk::ColumnLabel item;
    item.is_text = PyUnicode_Check(label.ptr());
    item.text = utf8(py::str("{}").format(label));
    if (!item.is_text) {
      if (!classes.contains(label)) classes[label] = py::len(classes);
      item.equal_class = classes[label].cast<std::size_t>();
    }
    described.push_back(std::move(item));
  }
  auto renamed = fk::unique_column_names(described);
  py::list result;
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    if (renamed[i]) {
      result.append(from_utf8(*renamed[i]));
    } else {
      result.append(originals[i]);
    }
  }
  return result;
}

py::object with_columns(py::object df, py::object labels) { return df.attr("set_axis")(labels, "axis"_a = "columns"); }

py::list flattened_labels(py::object columns) {
  py::list labels;
  for (auto levels : columns) {
    py::list parts;
    for (auto value : levels) parts.append(py::str(value));
    labels.append(py::str("_").attr("join")(parts));
  }
  return labels;
}

py::list string_labels(py::object columns) {
  py::list labels;
  for (auto label : columns) {
    labels.append(PyUnicode_Check(label.ptr()) ? py::reinterpret_borrow<py::object>(label) : py::str(label));
  }
  return labels;
}

// Whether reset_index would insert a column whose name is taken: an index name
// equal to a column label (df.set_index("a", drop=False)), or two equal level
// names. pandas refuses those unless duplicates are allowed.
bool reset_index_clashes(py::object df) {
  py::object index = df.attr("index");
  py::object columns = df.attr("columns");
  py::list names;
  if (is_multi_index(index)) {
    std::size_t level = 0;
    for (auto name : index.attr("names")) {
      names.append(name.is_none() ? py::object(py::str("level_{}").format(level))
                                  : py::reinterpret_borrow<py::object>(name));
      ++level;
    }
  } else if (index.attr("name").is_none()) {
    names.append(truthy(columns.attr("__contains__")("index")) ? "level_0" : "index");
  } else {
    names.append(index.attr("name"));
  }
  py::object taken = builtins().attr("set")(columns);
  for (auto name : names) {
    if (truthy(taken.attr("__contains__")(name))) return true;
    taken.attr("add")(name);
  }
  return false;
}

// One normalisation rule: when it applies, what it makes of the frame, and
// the code line that repeats it in the exported program, for the start frame
// (which the program renames in place: `df = df.to_frame()`) and for a
// step's result (`df2.columns = [...]`). The rules run in this order.
struct Rule {
  const char* flag;         // set on the keeper: whether the rule changed the start frame
  const char* start_hook;   // the keeper's method for the start frame
  const char* step_hook;    // the keeper's method for a step's result record
  const char* note;         // the history's line about the start frame
  const char* detail_name;  // where the start frame's detail for its code line is kept, or nullptr
  bool (*applies)(Self self, py::object df);
  // The new frame, and what the code line needs (None when nothing).
  std::pair<py::object, py::object> (*apply)(Self self, py::object df);
  std::string (*start_line)(const std::string& name, py::handle detail);
  std::string (*step_line)(const std::string& name, py::handle detail);
};

std::string flatten_expression(const std::string& name, const char* quote) {
  return std::string("[") + quote + "_" + quote + ".join([str(index) for index in multi_index]) for multi_index in " +
         name + ".columns.ravel()]";
}

std::string reset_index_line(const std::string& name, py::handle allow_duplicates) {
  return name + " = " + name + (truthy(allow_duplicates) ? ".reset_index(allow_duplicates=True)" : ".reset_index()");
}

const Rule kRules[] = {
    {"_converted_to_frame", "_maybe_convert_series_to_frame", "_maybe_convert_series_to_frame_new",
     "Normalize series via converting to dataframe", nullptr,
     [](Self, py::object df) { return py::isinstance(df, pandas().attr("Series")); },
     [](Self, py::object df) { return std::make_pair(df.attr("to_frame")(), py::object(py::none())); },
     [](const std::string& name, py::handle) { return name + " = " + name + ".to_frame()"; },
     [](const std::string& name, py::handle) { return name + " = " + name + ".to_frame()"; }},
    {"_flattened_columns", "_maybe_flatten_columns", "_maybe_flatten_columns_new",
     "Normalize columns via flattening multi-index columns", nullptr,
     [](Self, py::object df) { return is_multi_index(df.attr("columns")); },
     [](Self, py::object df) {
       return std::make_pair(with_columns(df, flattened_labels(df.attr("columns"))), py::object(py::none()));
     },
     [](const std::string& name, py::handle) {
       return name + " = " + name + ".set_axis(" + flatten_expression(name, "\"") + ", axis='columns')";
     },
     [](const std::string& name, py::handle) { return name + ".columns = " + flatten_expression(name, "'"); }},
    {"_did_reset_index", "_maybe_reset_index", "_maybe_reset_index_new", "Normalize row index via reset",
     "_reset_index_allowed_duplicates",
     [](Self self, py::object df) { return !self.attr("_is_valid_df_index")(df).cast<bool>(); },
     [](Self, py::object df) {
       bool clashes = reset_index_clashes(df);
       py::object frame = clashes ? df.attr("reset_index")("allow_duplicates"_a = true) : df.attr("reset_index")();
       return std::make_pair(frame, py::object(py::bool_(clashes)));
     },
     reset_index_line, reset_index_line},
    {"_turned_column_names_into_strings", "_maybe_turn_column_names_into_strings",
     "_maybe_turn_column_names_into_strings_new", "Normalize column names via converting them into strings", nullptr,
     [](Self self, py::object df) { return !self.attr("_all_columns_are_strings")(df).cast<bool>(); },
     [](Self, py::object df) {
       return std::make_pair(with_columns(df, string_labels(df.attr("columns"))), py::object(py::none()));
     },
     [](const std::string& name, py::handle) {
       return name + " = " + name + ".set_axis([str(column) for column in " + name + ".columns], axis='columns')";
     },
     [](const std::string& name, py::handle) {
       return name + ".columns = [str(column) for column in " + name + ".columns]";
     }},
    {"_renamed_duplicate_columns", "_maybe_rename_duplicate_column_names", "_maybe_rename_duplicate_column_names_new",
     "Normalize column names via renaming duplicate names", "_renamed_column_names",
     [](Self self, py::object df) { return self.attr("has_duplicate_list_entries")(df.attr("columns")).cast<bool>(); },
     [](Self self, py::object df) {
       py::object names = self.attr("create_unique_column_names")(df.attr("columns"));
       return std::make_pair(with_columns(df, names), names);
     },
     [](const std::string& name, py::handle names) {
       return name + " = " + name + ".set_axis(" + code_literal(names) + ", axis='columns')";
     },
     [](const std::string& name, py::handle names) { return name + ".columns = " + code_literal(names); }},
};

py::object left_holding(py::object symbols, py::handle name);

// ============================================== state and construction

void __init__(Self self, py::object df, py::object symbols, py::object setup_code, py::object df_name,
              py::object initial_user_code) {
  self.attr("_lock") = threading().attr("RLock")();
  self.attr("_initial_user_code") = initial_user_code.is_none() ? py::str("") : initial_user_code;
  self.attr("_initial_user_cell_id") = py::str("");  // the notebook cell that first showed the interface
  self.attr("_setup_code") = setup_code.is_none() ? py::str("") : py::str("{}\n").format(setup_code.attr("strip")());
  if (symbols.is_none() || py::len(symbols) == 0) symbols = uses::user_symbols.get("get_user_symbols")();
  auto get_option = uses::config.get("get_option");
  self.attr("show_live_code_export") = get_option("global.show_live_code_export");
  self.attr("undo_levels") = get_option("global.undo_levels");
  self.attr("radozava") = py::none();
  self.attr("tab_section") = py::none();
  self.attr("_original_df") = df;
  self.attr("original_df_preview_columns_selection") = py::none();
  self.attr("_reset_index_allowed_duplicates") = false;
  // The start frame is an object of its own: a shallow copy, which under
  // copy-on-write shares the data until either side writes, so nothing the
  // user later does to their object (df['a'] = ...) reaches the interface.
  self.attr("df") = self.attr("_maybe_perform_normalization")(df.attr("copy")("deep"_a = false));
  self.attr("symbols") = symbols;
  self.attr("_original_df_name") =
      df_name.is_none() ? py::object(self.attr("_get_df_name_options")()[py::int_(0)]) : df_name;
  self.attr("transformations") = py::list();
  self.attr("redo_transformations") = py::list();
  self.attr("_name_layers") = py::dict();  // name -> this interface's layer of it
  self.attr("_names_the_user_took") = py::set();
  // name -> what the interface left it holding when it gave it back; the
  // start name is the user's frame, as the program leaves it before any step.
  self.attr("_names_given_back") = py::dict();
  py::object start_name = self.attr("_original_df_name");
  if (symbols.contains(start_name) && py::object(symbols[start_name]).is(df)) {
    self.attr("_names_given_back")[start_name] = left_holding(symbols, start_name);
  }
  self.attr("_requested_step") = py::none();  // the step the user just typed a name for
  // (name, step, alias): the program would bind them, the user holds them,
  // and the step's frame is bound under the alias instead.
  self.attr("_names_withheld") = py::list();
  self.attr("_name_aliases") = py::dict();       // name -> the alias it had, kept for later exports
  self.attr("_program_names") = py::dict();      // name -> its alias in the exported program now
  self.attr("_reads_that_differ") = py::list();  // lines of the notice: reads no program can follow
  uses::frame_keeper.get("_keepers").attr("add")(self.obj);
}

// A loader's program goes on from its own code to the start frame's
// normalisation lines: the start name holds what they bind (an object of
// its own, so that the user's in-place changes never reach the start frame).
void _bind_start_frame(Self self) {
  py::object start_name = self.attr("_original_df_name");
  py::object frame = self.attr("df").attr("copy")("deep"_a = false);
  self.attr("symbols")[start_name] = frame;
  self.attr("_names_given_back")[start_name] = left_holding(self.attr("symbols"), start_name);
}

void register_radozava(Self self, py::object radozava) { self.attr("radozava") = radozava; }

void register_tab_section(Self self, py::object tab_section) { self.attr("tab_section") = tab_section; }

py::object history_lock(Self self) { return py::getattr(self.obj, "_lock", py::none()); }

// ================================================ step history, undo and redo

bool _user_added_transformations(Self self) { return py::len(self.attr("transformations")) > 0; }

bool undo_is_possible(Self self) {
  py::list steps = snapshot(self, "transformations");
  std::size_t count = py::len(steps);
  bool before_last_kept = count < 2 || !frame_of(steps[count - 2]).is_none();
  return fk::undo_is_possible(count, py::len(self.attr("redo_transformations")), undo_levels_of(self),
                              before_last_kept);
}

bool redo_is_possible(Self self) { return py::len(self.attr("redo_transformations")) > 0; }

void _notify_df_did_change(Self self) {
  py::object radozava = self.attr("radozava");
  if (!radozava.is_none()) radozava.attr("df_did_change")();
  py::object tab_section = self.attr("tab_section");
  if (!tab_section.is_none()) tab_section.attr("df_did_change")();
}

// The step after a released one read the released frame as its input, and a
// dialog keeps its input in its form. That step can never be edited again,
// so its dialog lets go of the form (records stay).
void release_input_of(Self self, py::handle step) {
  py::object release = py::getattr(step, "_release_input_frame", py::none());
  if (release.is_none()) return;
  py::list keep;
  for (const char* shared : {"radozava", "tab_section"}) keep.append(self.attr(shared));
  release(keep);
}

void update_transformation(Self self, py::object transformation) {
  {
    HistoryLock lock(self);
    // A name the user typed (not the prefilled one) is theirs to ask for:
    // the export that follows binds it even over their own.
    bool typed = truthy(py::getattr(transformation, "_new_df_name_typed", py::bool_(false)));
    self.attr("_requested_step") = typed ? transformation : py::none();
    // Undone steps that a new step replaces are gone for good: their dialogs
    // let go of their forms, which hold the frames they were built from.
    py::list dropped = self.attr("redo_transformations");
    self.attr("redo_transformations") = py::list();
    for (auto step : dropped) {
      if (!step.is(transformation)) release_input_of(self, step);
    }
    self.attr("_maybe_normalize_transformation")(transformation.attr("result"));
    if (self.attr("is_new_transformation")(transformation).cast<bool>()) {
      py::list steps = self.attr("transformations");
      if (auto index = fk::step_to_release(py::len(steps), undo_levels_of(self))) {
        record_of(steps[*index])["result_df"] = py::none();
        std::size_t reader = *index + 1;
        if (reader < py::len(steps)) release_input_of(self, steps[reader]);
      }
      steps.append(transformation);
    }
  }
  self.attr("_notify_df_did_change")();
}

bool is_new_transformation(Self self, py::object transformation) {
  py::list steps = snapshot(self, "transformations");
  return py::len(steps) == 0 || !py::object(steps[py::int_(kLastListItem)]).is(transformation);
}

void undo(Self self) {
  {
    HistoryLock lock(self);
    // Never onto a step whose frame was released, nor past the undo depth.
    if (self.attr("undo_is_possible")().cast<bool>()) {
      self.attr("_try_to_move_last_item_to_another_list")("origin"_a = self.attr("transformations"),
                                                          "target"_a = self.attr("redo_transformations"));
    }
  }
  self.attr("_notify_df_did_change")();
}

void redo(Self self) {
  {
    HistoryLock lock(self);
    self.attr("_try_to_move_last_item_to_another_list")("origin"_a = self.attr("redo_transformations"),
                                                        "target"_a = self.attr("transformations"));
  }
  self.attr("_notify_df_did_change")();
}

void _try_to_move_last_item_to_another_list(Self, py::list origin, py::list target) {
  if (py::len(origin) == 0) return;
  target.append(origin.attr("pop")());
}

// ==================================================== history rendering

py::object render_steps(Self self) {
  if (truthy(self.attr("_user_added_transformations")()) || truthy(self.attr("_df_was_normalized")())) {
    py::list descriptions = self.attr("_maybe_add_normalization_descriptions")(py::list());
    descriptions = self.attr("_maybe_add_user_transformation_descriptions")(descriptions);
    return ipywidgets().attr("VBox")("children"_a = descriptions);
  }
  return ipywidgets().attr("HTML")(kNothingToShow);
}

py::object _maybe_add_normalization_descriptions(Self self, py::list descriptions) {
  auto html = ipywidgets().attr("HTML");
  if (truthy(self.attr("_df_was_normalized")())) descriptions.append(html("<b>Automatic dataframe normalization:</b>"));
  for (const auto& rule : kRules) {
    if (truthy(self.attr(rule.flag))) descriptions.append(html(rule.note));
  }
  return descriptions;
}

py::object _maybe_add_user_transformation_descriptions(Self self, py::list descriptions) {
  auto html = ipywidgets().attr("HTML");
  if (truthy(self.attr("_df_was_normalized")()) && truthy(self.attr("_user_added_transformations")())) {
    descriptions.append(html("<b>Manual user transformations:</b>"));
  }
  // Descriptions are the dialogs' own HTML, with data-derived text escaped there.
  for (auto step : snapshot(self, "transformations")) descriptions.append(html(record_of(step)["description"]));
  if (self.attr("undo_is_possible")().cast<bool>()) {
    py::object button =
        uses::widgets.get("Button")("description"_a = "Edit last step", "icon"_a = "pencil", "style"_a = "primary");
    button.attr("on_click")(uses::frame_keeper.get("_log_edit_last_step_click"));
    button.attr("on_click")(self.attr("_open_edit_last_transformation"));
    descriptions.append(button);
  }
  return descriptions;
}

void _open_edit_last_transformation(Self self, py::args, py::kwargs) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return;  // a stale history view after the last undo
  steps[py::int_(kLastListItem)].attr("add_to")(self.attr("radozava").attr("side_window_outlet"));
}

void _log_edit_last_step_click(py::object) {
  uses::helper_utils.get("log_action")("general", "HistoryView", "click edit last transformation button");
}

// ============================================ normalisation of the start frame

bool _df_needs_normalization(Self self, py::object df) {
  for (const auto& rule : kRules) {
    if (rule.applies(self, df)) return true;
  }
  return false;
}

py::object _maybe_perform_normalization(Self self, py::object df) {
  for (const auto& rule : kRules) df = self.attr(rule.start_hook)(df);
  return df;
}

// A rule's hook for the start frame: records whether it applied, and what
// its code line needs.
py::object maybe_normalize_start(Self self, py::object df, const Rule& rule) {
  bool applies = rule.applies(self, df);
  self.attr(rule.flag) = applies;
  if (!applies) return df;
  auto [frame, detail] = rule.apply(self, df);
  if (rule.detail_name != nullptr) self.attr(rule.detail_name) = detail;
  return frame;
}

py::object _df_was_normalized(Self self) {
  py::object flag = py::bool_(false);
  for (const auto& rule : kRules) {
    flag = self.attr(rule.flag);
    if (truthy(flag)) return flag;
  }
  return flag;
}

py::str _maybe_add_initial_normalization_code(Self self, py::object code) {
  std::string name = df_old();
  py::list lines;
  lines.append(code);
  for (const auto& rule : kRules) {
    if (!truthy(self.attr(rule.flag))) continue;
    py::object detail = rule.detail_name ? py::getattr(self.obj, rule.detail_name, py::none()) : py::none();
    lines.append(from_utf8(rule.start_line(name, detail) + "\n"));
  }
  return py::str("").attr("join")(lines);
}

// ============================================ normalisation of step results

// A rule's hook for a step's record: the record gets the new frame and the
// rule's code line on a line of its own.
bool maybe_normalize_step(Self self, py::object record, const Rule& rule) {
  py::object df = record["result_df"];
  if (!rule.applies(self, df)) return false;
  auto [frame, detail] = rule.apply(self, df);
  record["result_df"] = frame;
  record["code"] = concat({record["code"], py::str("\n"), from_utf8(rule.step_line(df_new(), detail))});
  return true;
}

void _maybe_normalize_transformation(Self self, py::object record) {
  bool any = false;
  for (const auto& rule : kRules) any = truthy(self.attr(rule.step_hook)(record)) || any;  // every rule runs
  if (any) record["description"] = concat({record["description"], py::str(kNormalizedNote)});
}

// ============================================ code assembly and live export

// The name under which the program binds `name`: its alias while the
// notebook's name is the user's.
py::object program_name(Self self, py::handle name) {
  py::dict aliases = py::getattr(self.obj, "_program_names", py::dict());
  return aliases.contains(name) ? py::object(aliases[name]) : py::reinterpret_borrow<py::object>(name);
}

// What the notebook holds under `name`, measured against the module `module`.
std::function<pi::Holding(const std::string&, const std::string&)> notebook_holding(py::object symbols) {
  return [symbols](const std::string& name, const std::string& module) {
    py::str key = from_utf8(name);
    if (!symbols.contains(key)) return pi::Holding::Nothing;
    py::object value = symbols[key];
    bool is_module = py::isinstance(value, import("types").attr("ModuleType")) &&
                     py::getattr(value, "__name__", py::none()).equal(py::str(module));
    return is_module ? pi::Holding::TheModule : pi::Holding::SomethingElse;
  };
}

// A block of the program with the names the parser found in it; code it
// cannot read has none to plan by.
pi::Block read_block(py::handle code, pi::Source source) {
  pi::Block block{utf8(code), source};
  try {
    block.names = read_code_names(code);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_SyntaxError)) throw;
  }
  return block;
}

// A loader's code as it runs and as the cell shows it: with the imports it
// needs, never rebinding a name the notebook holds something else under.
// Code that names its frame by the placeholder DF_OLD (a module's name there
// always means the module) gets the frame's name put in afterwards.
py::str program_with_imports(py::str code, py::object symbols, py::object frame_name, bool frame_as_placeholder) {
  auto source = frame_as_placeholder ? pi::Source::Generated : pi::Source::Named;
  auto plan = pi::plan({read_block(code, source)}, {utf8(py::str(frame_name))}, notebook_holding(symbols));
  py::str program = from_utf8(plan.imports + plan.blocks[0]);
  if (!frame_as_placeholder) return program;
  return py::str(uses::helper_utils.get("replace_code_placeholder")(program, "old_df_name"_a = frame_name));
}

// One block of the program: its code before the frame names are put in for
// its placeholders (None where it has none).
struct ProgramBlock {
  pi::Block block;
  py::object old_name = py::none();
  py::object new_name = py::none();
};

// The program of the blocks: the imports its code needs, then each block
// with the module names as imported and the frame names put in.
py::str with_imports(Self self, const std::vector<ProgramBlock>& blocks, const std::vector<std::string>& frame_names) {
  auto replace = uses::helper_utils.get("replace_code_placeholder");
  std::vector<pi::Block> codes;
  for (const auto& block : blocks) codes.push_back(block.block);
  auto plan = pi::plan(codes, frame_names, notebook_holding(self.attr("symbols")));
  py::list parts;
  parts.append(from_utf8(plan.imports));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    py::object code = from_utf8(plan.blocks[i]);
    if (!blocks[i].old_name.is_none() || !blocks[i].new_name.is_none()) {
      py::dict names;
      if (!blocks[i].old_name.is_none()) names["old_df_name"] = blocks[i].old_name;
      if (!blocks[i].new_name.is_none()) names["new_df_name"] = blocks[i].new_name;
      code = replace(code, **names);
    }
    parts.append(code);
  }
  return py::str("").attr("join")(parts);
}

// The name under which another interface of the same notebook now binds
// `frame` in its exported program, because the notebook's own name is the
// user's: reading the frame in the run from the top reads it there. None
// when no interface moved it.
py::object alias_elsewhere(Self self, py::handle frame) {
  if (frame.is_none()) return py::none();
  py::object symbols = self.attr("symbols");
  for (auto keeper : py::list(uses::frame_keeper.get("_keepers"))) {
    if (keeper.is(self.obj) || !py::getattr(keeper, "symbols", py::none()).is(symbols)) continue;
    for (auto item : py::list(py::getattr(keeper, "_names_withheld", py::list()))) {
      auto entry = py::reinterpret_borrow<py::tuple>(item);
      if (frame_of(entry[1]).is(frame)) return entry[2];
    }
  }
  return py::none();
}

// A step's code reading every other frame where the program holds it now:
// this program's own frames under their aliases, the notebook's frames that
// another interface moved under the alias it gave them. A read no program
// can follow is told in `differ`.
py::object code_reading_moved_frames(Self self, py::handle step, const py::dict& reading, const py::set& bound,
                                     py::list& differ) {
  py::object record = record_of(step);
  py::object code = record["code"];
  py::object reads = py::reinterpret_borrow<py::dict>(record).attr("get")("frames_read", py::tuple());
  py::dict renames;
  for (auto item : reads) {
    py::tuple read = py::reinterpret_borrow<py::tuple>(item);
    py::object name = read[0];
    py::object target = name;
    if (!read[1].is_none()) {
      if (reading.contains(read[1])) target = reading[read[1]];
    } else {
      py::object moved = alias_elsewhere(self, py::object(read[2])());
      if (!moved.is_none()) {
        target = moved;
      } else if (bound.contains(name)) {
        // The user's own frame of that name: this program binds the name itself before the step.
        differ.append(py::str("The step \u201c{}\u201d reads the notebook's <b>{}</b>, which its exported code "
                              "binds itself before that step, so run from the top this interface's cell will "
                              "give another result than the notebook has now.")
                          .format(record["description"], escaped(name)));
      }
    }
    if (!target.equal(name)) renames[name] = target;
  }
  if (py::len(renames) == 0) return code;
  auto renamed_reads = uses::helper_utils.get("renamed_reads");
  py::object renamed = py::none();
  try {
    renamed = renamed_reads(code, renames);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_SyntaxError)) throw;
  }
  if (!renamed.is_none()) return renamed;
  py::list moves;
  for (auto [name, target] : renames)
    moves.append(py::str("<b>{}</b> is now in <b>{}</b>").format(escaped(name), escaped(target)));
  differ.append(py::str("The step \u201c{}\u201d reads frames by names that moved ({}), but its code binds such a "
                        "name itself, so the exported code still reads the old names: run from the top, this "
                        "interface's cell will give another result than the notebook has now.")
                    .format(record["description"], py::str(", ").attr("join")(moves)));
  return code;
}

// The exported program: with the setup code for the notebook cell, without
// it for Export code.
py::str program_of(Self self, bool with_setup) {
  HistoryLock lock(self);
  std::vector<ProgramBlock> blocks;
  std::vector<std::string> frame_names;
  auto frame = [&](py::handle name) { frame_names.push_back(utf8(py::str(name))); };
  auto named = [&](py::object code) { blocks.push_back({read_block(code, pi::Source::Named)}); };
  if (with_setup && py::len(self.attr("_setup_code")) > 0) named(self.attr("_setup_code"));
  py::list differ;
  py::dict reading;  // each name the program has bound so far -> where it holds that frame now
  py::set bound;     // the names the program's text has bound so far
  py::object start_name = self.attr("_original_df_name");
  frame(start_name);
  py::object start_lines = self.attr("_maybe_add_initial_normalization_code")(py::str(""));
  // The start frame another interface moved under an alias is read there.
  py::object moved = alias_elsewhere(self, self.attr("_original_df"));
  py::object start_source = moved.is_none() ? start_name : moved;
  if (py::len(start_lines) > 0) {
    py::object start_alias = program_name(self, start_name);
    frame(start_alias);
    if (!start_alias.equal(start_name)) named(py::str("{} = {}\n").format(start_alias, start_source));
    start_name = start_alias;
    reading[self.attr("_original_df_name")] = start_alias;
    bound.add(start_alias);
    blocks.push_back({read_block(start_lines, pi::Source::Generated), start_name});
  } else {
    reading[start_name] = start_source;
  }
  // Each block is filled in by itself: a frame named like a placeholder stays as named.
  for (auto step : snapshot(self, "transformations")) {
    py::object record = record_of(step);
    py::object old_name = record["old_df_name"];
    py::object new_name = program_name(self, record["new_df_name"]);
    if (reading.contains(old_name)) old_name = reading[old_name];
    for (const py::object& name :
         {old_name, new_name, py::object(record["old_df_name"]), py::object(record["new_df_name"])}) {
      frame(name);
    }
    py::object code = code_reading_moved_frames(self, step, reading, bound, differ);
    // A step that keeps its frame's name may change the frame in place: under
    // an alias it changes a copy, never the user's own frame.
    if (py::object(record["old_df_name"]).equal(record["new_df_name"]) && !old_name.equal(new_name)) {
      named(py::str("{} = {}.copy()\n").format(new_name, old_name));
      old_name = new_name;
    }
    // Code the user typed reads the notebook's names, np and pd among them.
    bool users = truthy(py::getattr(step, "code_reads_notebook_names", py::bool_(false)));
    blocks.push_back({read_block(concat({code, py::str("\n")}), users ? pi::Source::Users : pi::Source::Generated),
                      old_name, new_name});
    reading[record["new_df_name"]] = new_name;
    bound.add(new_name);
  }
  self.attr("_reads_that_differ") = differ;
  return with_imports(self, blocks, frame_names);
}

py::str get_transformations_code(Self self) { return program_of(self, false); }

void _update_jupyter_cell(Self self) {
  HistoryLock lock(self);
  py::str code("");
  if (truthy(self.attr("show_live_code_export"))) {
    code = program_of(self, true);
    if (py::len(code) > 0) {
      code = concat({code, py::str(program_name(self, self.attr("get_current_df_name")()))});
    }
  }
  py::object radozava = self.attr("radozava");
  if (radozava.is_none()) return;
  py::dict message;
  message["type"] = "quv_live_code_export";
  message["code_export"] = code;
  message["initial_user_code"] = self.attr("_initial_user_code");
  // The front end writes only into the cell that first showed the interface.
  py::object cell_id = py::getattr(self.obj, "_initial_user_cell_id", py::str(""));
  if (truthy(cell_id)) message["cell_id"] = cell_id;
  radozava.attr("grid").attr("send")(message);
}

// ============================================ the notebook's names

// The names an interface writes are stacked layers: each layer holds the
// object the interface last wrote there (by weak reference, so a frame the
// user lets go of is freed) and what the name held beneath it: another
// interface's layer, or the notebook's own value. A name that holds exactly
// the top layer's object is still the interfaces'; anything else there is
// the user's, and no interface writes it again.

// What a layer holds: a weak reference where the object allows one.
void hold(py::handle layer, py::object value) {
  try {
    layer.attr("held") = import("weakref").attr("ref")(value);
    layer.attr("strong") = py::none();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    layer.attr("held") = py::none();
    layer.attr("strong") = value;
  }
}

// The layer's object, or None once it was freed.
py::object layer_object(py::handle layer) {
  py::object strong = layer.attr("strong");
  if (!strong.is_none()) return strong;
  return layer.attr("held")();
}

// What a name held when the interface let go of it (gave it back, or left
// it to another interface's frame above): that very object, held weakly
// where it allows, or that the name was gone.
py::object left_holding(py::object symbols, py::handle name) {
  py::object record = uses::frame_keeper.get("_NameLayer")();
  record.attr("absent") = !symbols.contains(name);
  if (!truthy(record.attr("absent"))) {
    hold(record, symbols[name]);
    record.attr("weak") = !record.attr("held").is_none();
  }
  return record;
}

bool is_held(py::handle holder, py::handle value) {
  if (!truthy(holder.attr("weak"))) return py::object(holder.attr("strong")).is(value);
  py::object alive = holder.attr("held")();
  return !alive.is_none() && alive.is(value);
}

struct NameStack {
  py::object symbols;
  py::str name;
  py::list layers;  // every live layer of this name in this namespace, found once

  NameStack(py::object namespace_, py::str name_) : symbols(std::move(namespace_)), name(std::move(name_)) {
    py::dict by_name = uses::frame_keeper.get("_layers_by_name");
    if (!by_name.contains(name)) by_name[name] = import("weakref").attr("WeakSet")();
    for (auto layer : by_name[name]) {
      if (py::object(layer.attr("symbols")).is(symbols)) layers.append(layer);
    }
  }

  bool holds(py::handle layer) const {
    if (!symbols.contains(name)) return false;
    py::object held = layer_object(layer);
    return !held.is_none() && py::object(symbols[name]).is(held);
  }

  bool live(py::handle layer) const { return !truthy(layer.attr("dropped")); }

  py::object above(py::handle layer) const {
    for (auto other : layers) {
      if (live(other) && py::object(other.attr("below")).is(layer)) return py::reinterpret_borrow<py::object>(other);
    }
    return py::none();
  }

  // The layer the name shows: it holds that layer's object and no layer lies above.
  py::object top() const {
    for (auto layer : layers) {
      if (live(layer) && holds(layer) && above(layer).is_none()) return py::reinterpret_borrow<py::object>(layer);
    }
    return py::none();
  }

  fk::NameState state_of(py::handle layer) const {
    if (holds(layer) && above(layer).is_none()) return fk::NameState::Shown;
    for (py::object upper = above(layer); !upper.is_none(); upper = above(upper)) {
      if (holds(upper)) return fk::NameState::Covered;
    }
    return fk::NameState::Rebound;
  }

  // A new layer on top of what the name shows now.
  py::object write(py::object frame) {
    py::object layer = uses::frame_keeper.get("_NameLayer")();
    layer.attr("symbols") = symbols;
    layer.attr("name") = name;
    layer.attr("dropped") = false;
    py::object beneath = top();
    layer.attr("below") = beneath;
    bool had = beneath.is_none() && symbols.contains(name);
    layer.attr("had_value") = had;
    layer.attr("value") = had ? py::object(symbols[name]) : py::object(py::none());
    uses::frame_keeper.get("_layers_by_name")[name].attr("add")(layer);
    layers.append(layer);
    replace(layer, frame);
    return layer;
  }

  void replace(py::handle layer, py::object frame) const {
    hide(layer, frame);
    symbols[name] = frame;
  }

  void hide(py::handle layer, py::object frame) const { hold(layer, frame); }

  // What lies beneath a layer: the nearest layer whose object is still
  // alive, or the notebook's own value; (False, None) when the name was new.
  // Layers passed over lost their frames and are dropped when `drop_freed`.
  py::tuple beneath(py::handle layer, bool drop_freed) const {
    py::object node = py::reinterpret_borrow<py::object>(layer);
    for (;;) {
      py::object below = node.attr("below");
      if (below.is_none()) return py::make_tuple(node.attr("had_value"), node.attr("value"));
      if (!truthy(below.attr("dropped")) && !layer_object(below).is_none()) {
        return py::make_tuple(true, layer_object(below));
      }
      if (drop_freed) below.attr("dropped") = true;
      node = below;
    }
  }

  // Whether the name still holds exactly what it held when the interface let
  // go of it: nothing the user or another interface bound or deleted since.
  bool as_left(py::handle record) const {
    if (!symbols.contains(name)) return truthy(record.attr("absent"));
    return !truthy(record.attr("absent")) && is_held(record, symbols[name]);
  }

  // The name shows what lies beneath, or goes.
  void give_back(py::handle layer) const {
    py::tuple under = beneath(layer, true);
    if (truthy(under[0])) {
      symbols[name] = under[1];
    } else {
      symbols.attr("pop")(name, py::none());
    }
    layer.attr("dropped") = true;
  }

  // The layer leaves the stack unseen: the one above now rests on what it rested on.
  void withdraw(py::handle layer) const {
    py::object upper = above(layer);
    if (!upper.is_none()) {
      for (const char* part : {"below", "had_value", "value"}) upper.attr(part) = layer.attr(part);
    }
    layer.attr("dropped") = true;
  }
};

// The notebook's names follow the exported program: each name a step binds
// holds its newest step's frame, and a name the interface wrote that no step
// binds any more (an undone step, an edit that renamed the result, the live
// export switched off) gets back what it held before, or goes when the
// interface made it. Run only for an action in the interface, never for a
// view drawn again.
struct NamesPlan {
  py::list steps;  // the steps the actions refer to by index
  std::vector<fk::NameAction> actions;
};

// Decides what the export does to the notebook's names, and which names the
// program binds under aliases, without touching the namespace yet.
NamesPlan plan_user_symbols(Self self) {
  py::object symbols = self.attr("symbols");
  py::dict layers = self.attr("_name_layers");
  py::set taken = self.attr("_names_the_user_took");
  py::dict given_back = self.attr("_names_given_back");
  py::object requested = self.attr("_requested_step");
  self.attr("_requested_step") = py::none();
  for (auto [name, layer] : dict_copy(layers)) {
    if (truthy(layer.attr("dropped"))) layers.attr("pop")(name);  // given back by another interface
  }
  bool follows_steps = truthy(self.attr("show_live_code_export")) && truthy(self.attr("_user_added_transformations")());
  // With the export off, a step's name the interface never wrote is noted as
  // the notebook holds it now: switching the export on binds it only while
  // nothing the user or another interface did has changed it since.
  if (!follows_steps) {
    for (auto step : snapshot(self, "transformations")) {
      py::object name = record_of(step)["new_df_name"];
      if (!layers.contains(name) && !given_back.contains(name) && !taken.contains(name)) {
        given_back[name] = left_holding(symbols, name);
      }
    }
  }
  std::vector<std::pair<std::string, fk::NameState>> known;
  for (auto [name, layer] : layers) {
    known.emplace_back(utf8(py::str(name)), NameStack{symbols, py::str(name)}.state_of(layer));
  }
  for (auto name : taken) known.emplace_back(utf8(py::str(name)), fk::NameState::Taken);
  // A name the interface let go of that the user or another interface bound
  // or deleted since is the user's, as one they rebound while the interface
  // showed its frame there.
  for (auto [name, record] : given_back) {
    if (!NameStack{symbols, py::str(name)}.as_left(record)) {
      known.emplace_back(utf8(py::str(name)), fk::NameState::Rebound);
    }
  }
  py::list steps = follows_steps ? snapshot(self, "transformations") : py::list();
  std::vector<fk::StepBinding> bindings;
  for (auto step : steps) {
    py::object record = record_of(step);
    bindings.push_back({utf8(py::str(record["new_df_name"])), !record["result_df"].is_none(), step.is(requested)});
  }
  // Names the program leaves to the user bind under aliases of its own.
  std::vector<std::pair<std::string, std::string>> remembered;
  for (auto [name, alias] : py::dict(self.attr("_name_aliases"))) {
    remembered.emplace_back(utf8(py::str(name)), utf8(py::str(alias)));
  }
  auto plan = fk::plan_program_names(bindings, known, remembered,
                                     [&](const std::string& name) { return symbols.contains(from_utf8(name)); });
  py::dict aliases;
  for (const auto& [name, alias] : remembered) aliases[from_utf8(name)] = from_utf8(alias);
  self.attr("_name_aliases") = aliases;
  py::list withheld;
  py::dict program_names;
  for (const auto& entry : plan.aliases) {
    withheld.append(py::make_tuple(from_utf8(entry.name), steps[entry.step], from_utf8(entry.alias)));
    program_names[from_utf8(entry.name)] = from_utf8(entry.alias);
  }
  self.attr("_program_names") = program_names;
  self.attr("_names_withheld") = withheld;
  return {steps, plan.actions};
}

void apply_user_symbols(Self self, const NamesPlan& plan) {
  py::object symbols = self.attr("symbols");
  py::dict layers = self.attr("_name_layers");
  py::set taken = self.attr("_names_the_user_took");
  py::dict given_back = self.attr("_names_given_back");
  const py::list& steps = plan.steps;
  for (const auto& action : plan.actions) {
    py::str name = from_utf8(action.name);
    NameStack stack{symbols, name};
    auto frame = [&] { return py::object(record_of(steps[action.step])["result_df"]); };
    auto forget = [&] {
      if (layers.contains(name)) layers.attr("pop")(name).attr("dropped") = true;
      given_back.attr("pop")(name, py::none());
    };
    switch (action.effect) {
      case fk::NameEffect::Write:
        given_back.attr("pop")(name, py::none());
        layers[name] = stack.write(frame());
        break;
      case fk::NameEffect::Replace: stack.replace(layers[name], frame()); break;
      case fk::NameEffect::Hide: stack.hide(layers[name], frame()); break;
      case fk::NameEffect::GiveBack: {
        stack.give_back(layers.attr("pop")(name));
        given_back[name] = left_holding(symbols, name);
        break;
      }
      case fk::NameEffect::Withdraw:
        stack.withdraw(layers.attr("pop")(name));
        given_back[name] = left_holding(symbols, name);
        break;
      case fk::NameEffect::Take:
        forget();
        taken.add(name);
        break;
      case fk::NameEffect::Claim:
        forget();
        taken.attr("discard")(name);
        layers[name] = stack.write(frame());
        break;
      case fk::NameEffect::Withhold: break;  // never planned: each such name binds its alias
    }
  }
  // The Radozava tells the user which names it kept as theirs.
  py::object radozava = self.attr("radozava");
  py::object names_did_change = py::getattr(radozava, "names_did_change", py::none());
  if (!names_did_change.is_none()) names_did_change();
}

void _maybe_update_user_symbols(Self self) {
  HistoryLock lock(self);
  apply_user_symbols(self, plan_user_symbols(self));
}

// The names are planned first, since the cell's program binds the aliases
// the plan chose; the notebook's names change only after the cell was sent.
void update_live_code_export(Self self) {
  bool moved = false;
  {
    HistoryLock lock(self);
    py::dict before = dict_copy(self.attr("_program_names"));
    NamesPlan plan = plan_user_symbols(self);
    self.attr("_update_jupyter_cell")();
    apply_user_symbols(self, plan);
    moved = !before.equal(self.attr("_program_names"));
  }
  // The other interfaces of the notebook may read a frame that moved to an
  // alias, or back: their cells are written again. Outside this keeper's
  // lock, since each takes its own.
  if (!moved) return;
  for (auto keeper : py::list(uses::frame_keeper.get("_keepers"))) {
    if (keeper.is(self.obj) || !py::getattr(keeper, "symbols", py::none()).is(self.attr("symbols"))) continue;
    keeper.attr("_update_jupyter_cell")();
  }
}

// The names that show what this interface wrote, each with what lies
// beneath: (True, the object) or (False, None) when the interface made it.
// Dialogs read the notebook as the program before their step defines it.
py::dict _names_shown(Self self) {
  py::object symbols = self.attr("symbols");
  py::dict shown;
  for (auto [name, layer] : dict_copy(self.attr("_name_layers"))) {
    NameStack stack{symbols, py::str(name)};
    if (!truthy(layer.attr("dropped")) && stack.state_of(layer) == fk::NameState::Shown) {
      shown[name] = stack.beneath(layer, false);
    }
  }
  return shown;
}

void set_initial_user_code(Self self, py::object code) { self.attr("_initial_user_code") = code; }

// The first cell reported is the interface's: later views draw it again
// (a reload) or show it in another cell.
void set_initial_user_cell_id(Self self, py::object cell_id) {
  if (!truthy(self.attr("_initial_user_cell_id"))) self.attr("_initial_user_cell_id") = py::str(cell_id);
}

py::object get_initial_user_code(Self self) { return self.attr("_initial_user_code"); }

py::object run_then_export(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  py::object result = wrapped(self.obj, *args, **kwargs);
  self.attr("update_live_code_export")();
  return result;
}

// ============================ current frame, frame names and preview columns

py::object get_current_df(Self self) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return self.attr("df");
  return frame_of(steps[py::int_(kLastListItem)]);
}

py::object penultimate_df(Self self) {
  py::list steps = snapshot(self, "transformations");
  std::size_t count = py::len(steps);
  if (count < 2) return self.attr("df");
  return frame_of(steps[count - 2]);
}

// IPython keeps output-cache names (_, __, _3, _i3) and the In/Out history.
bool is_user_variable_name(py::handle name) {
  if (!PyUnicode_Check(name.ptr())) return false;
  std::string text = utf8(name);
  return !text.starts_with("_") && text != "In" && text != "Out";
}

py::list _get_variable_names_of_df(Self self) {
  py::object original = self.attr("_original_df");
  py::dict namespace_copy = dict_copy(self.attr("symbols"));  // the live one may change meanwhile
  py::list names;
  for (auto [name, value] : namespace_copy) {
    if (value.is(original) && is_user_variable_name(name)) names.append(name);
  }
  return names;
}

py::object _get_default_variable_name_of_df(Self self) {
  py::list names = self.attr("_get_variable_names_of_df")();
  return py::len(names) ? py::object(names[0]) : py::object(py::none());
}

py::list _get_df_name_options(Self self) {
  py::list names = self.attr("_get_variable_names_of_df")();
  if (py::len(names) == 0) names.append("YOUR_DF");
  return names;
}

void set_preview_columns_selection(Self self, py::object selection) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) {
    self.attr("original_df_preview_columns_selection") = selection;
  } else {
    record_of(steps[py::int_(kLastListItem)])["preview_columns_selection"] = selection;
  }
}

py::object get_preview_columns_selection(Self self) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return self.attr("original_df_preview_columns_selection");
  return record_of(steps[py::int_(kLastListItem)])["preview_columns_selection"];
}

py::object get_current_df_name(Self self) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return self.attr("_original_df_name");
  return record_of(steps[py::int_(kLastListItem)])["new_df_name"];
}

py::object get_penultimate_df_name(Self self) {
  py::list steps = snapshot(self, "transformations");
  std::size_t count = py::len(steps);
  if (count < 2) return self.attr("_original_df_name");
  return record_of(steps[count - 2])["new_df_name"];
}

bool user_imported(Self self, py::object symbol) {
  for (auto item : dict_copy(self.attr("symbols"))) {
    if (item.second.is(symbol)) return true;
  }
  return false;
}

py::dict get_symbols_with_masked_df(Self self, py::object df_mask) {
  if (df_mask.is_none()) df_mask = self.attr("get_current_df")();
  py::dict masked = dict_copy(self.attr("symbols"));
  masked[self.attr("get_current_df_name")()] = df_mask;
  return masked;
}

}  // namespace

PYBIND11_MODULE(frame_keeper, m) {
  declare_uses(
      m, {uses::action_lane, uses::config, uses::helper_utils, uses::user_symbols, uses::widgets, uses::frame_keeper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "FrameKeeper: the frame history, normalisation and code export of one interface.";
  m.attr("LAST_LIST_ITEM") = kLastListItem;

  m.def(
      "updates_live_code_export",
      [](py::object function) { return make_method_decorator(function, py::cpp_function(run_then_export)); },
      py::arg("function"), "Runs the keeper's live code export after the decorated method returned.");
  m.def("_log_edit_last_step_click", _log_edit_last_step_click, py::arg("button"));
  m.def("program_with_imports", program_with_imports, py::arg("code"), py::arg("symbols"), py::arg("frame_name"),
        py::arg("frame_as_placeholder") = false,
        "A loader's code with the imports it needs under names that hold nothing else in `symbols`; with "
        "`frame_as_placeholder` the code names its frame DF_OLD, and `frame_name` is put in for it.");

  // Every live layer of a notebook name that some interface wrote, by name;
  // an interface finds the layers above and beneath its own here.
  m.attr("_layers_by_name") = py::dict();
  // Every live frame keeper: an interface finds where another one's program
  // moved a frame it reads.
  m.attr("_keepers") = import("weakref").attr("WeakSet")();
  ClassBuilder(m, "_NameLayer", {}, "One interface's layer of a notebook name it wrote.").finish();

  py::object decorator = m.attr("updates_live_code_export");
  ClassBuilder keeper(m, "FrameKeeper", {}, "The model behind one interface: frames, step history and code export.");
  // State and construction.
  keeper
      .def_init(__init__, py::arg("df"), py::arg("symbols") = py::none(), py::arg("setup_code") = py::none(),
                py::arg("df_name") = py::none(), py::arg("initial_user_code") = py::none())
      .def("_bind_start_frame", _bind_start_frame,
           "Binds the start name to the normalised start frame, as a loader's exported program does.")
      .def("register_radozava", register_radozava, py::arg("radozava"))
      .def("register_tab_section", register_tab_section, py::arg("tab_section"))
      .def("history_lock", history_lock,
           "The re-entrant lock that orders changes of the history: a dialog holds it from reading "
           "its input frame until its step is recorded, undo and redo hold it while they move a step.");
  // Step history, undo and redo.
  keeper.def("_user_added_transformations", _user_added_transformations)
      .def("undo_is_possible", undo_is_possible, "Whether undo is offered.")
      .def("redo_is_possible", redo_is_possible, "Whether redo is offered.")
      .def("_notify_df_did_change", _notify_df_did_change)
      .def_decorated("update_transformation", decorator, update_transformation, py::arg("transformation"),
                     "Records an executed step, then exports the code.")
      .def("is_new_transformation", is_new_transformation, py::arg("transformation"))
      .def_decorated("undo", decorator, undo, "Undoes the last step, then exports the code.")
      .def_decorated("redo", decorator, redo, "Redoes the last undone step, then exports the code.")
      .def("_try_to_move_last_item_to_another_list", _try_to_move_last_item_to_another_list, py::arg("origin"),
           py::arg("target"));
  // History rendering.
  keeper.def("render_steps", render_steps, "The widget listing the normalisation notes and the steps.")
      .def("_maybe_add_normalization_descriptions", _maybe_add_normalization_descriptions, py::arg("descriptions"))
      .def("_maybe_add_user_transformation_descriptions", _maybe_add_user_transformation_descriptions,
           py::arg("descriptions"))
      // The History view's "Edit last step" opens the step that is last once a step executed just before is in.
      .def_decorated("_open_edit_last_transformation", uses::action_lane.get("in_interface_turn"),
                     _open_edit_last_transformation);
  // Normalisation: the tests of the normal form, then the rules' hooks.
  keeper
      .def(
          "_is_valid_df_index", [](Self, py::object df) { return is_valid_df_index(df); }, py::arg("df"),
          "Whether the row index is an unnamed RangeIndex or plain int64 index.")
      .def(
          "_all_columns_are_strings", [](Self, py::object df) { return all_columns_are_strings(df); }, py::arg("df"))
      .def(
          "has_duplicate_list_entries", [](Self, py::object list_) { return has_duplicate_list_entries(list_); },
          py::arg("list_"), "Whether the collection holds an entry twice (by equality).")
      .def(
          "create_unique_column_names", [](Self, py::object labels) { return create_unique_column_names(labels); },
          py::arg("duplicate_columns"), "The labels with later duplicates renamed to <label>_2, _3, ...")
      .def("_df_needs_normalization", _df_needs_normalization, py::arg("df"))
      .def("_maybe_perform_normalization", _maybe_perform_normalization, py::arg("df"),
           "The start frame in normal form; sets the flags of the applied rules.")
      .def("_df_was_normalized", _df_was_normalized)
      .def("_maybe_add_initial_normalization_code", _maybe_add_initial_normalization_code, py::arg("code"))
      .def("_maybe_normalize_transformation", _maybe_normalize_transformation, py::arg("transformation"),
           "Brings a step's result record into normal form, in place.");
  for (const auto& rule : kRules) {
    keeper.def(
        rule.start_hook, [&rule](Self self, py::object df) { return maybe_normalize_start(self, df, rule); },
        py::arg("df"));
    keeper.def(
        rule.step_hook, [&rule](Self self, py::object record) { return maybe_normalize_step(self, record, rule); },
        py::arg("transformation"));
  }
  // Code assembly and live export.
  keeper.def("get_transformations_code", get_transformations_code, "The exported program of all steps.")
      .def("update_live_code_export", update_live_code_export,
           "Sends the program to the notebook cell and binds the frames in the namespace.")
      .def("_update_jupyter_cell", _update_jupyter_cell)
      .def("_maybe_update_user_symbols", _maybe_update_user_symbols)
      .def("_names_shown", _names_shown,
           "The notebook names that hold what this interface wrote, each with (whether something lies "
           "beneath, what).")
      .def(
          "names_withheld", [](Self self) { return snapshot(self, "_names_withheld"); },
          "The names steps bind that the notebook keeps as the user's own, each with the newest step "
          "binding it and the name of the program's own that holds its frame instead: (name, step, alias), "
          "as of the last export.")
      .def(
          "reads_that_differ", [](Self self) { return snapshot(self, "_reads_that_differ"); },
          "Lines (HTML) on the steps whose reads of other frames the exported program cannot follow to where "
          "those frames are now, so that its cell run from the top gives another result; as of the last "
          "assembly of the program.")
      .def("set_initial_user_code", set_initial_user_code, py::arg("code"))
      .def("set_initial_user_cell_id", set_initial_user_cell_id, py::arg("cell_id"),
           "Keeps the id of the notebook cell that first showed the interface; later ids are ignored.")
      .def("get_initial_user_code", get_initial_user_code);
  // Current frame, frame names and preview columns.
  keeper.def("get_current_df", get_current_df, "The current frame.")
      .def("penultimate_df", penultimate_df, "The input frame of the last step.")
      .def("_get_variable_names_of_df", _get_variable_names_of_df)
      .def("_get_default_variable_name_of_df", _get_default_variable_name_of_df)
      .def("_get_df_name_options", _get_df_name_options)
      .def("set_preview_columns_selection", set_preview_columns_selection, py::arg("selection"))
      .def("get_preview_columns_selection", get_preview_columns_selection)
      .def("get_current_df_name", get_current_df_name, "The name of the current frame.")
      .def("get_penultimate_df_name", get_penultimate_df_name, "The name of the last step's input frame.")
      .def("user_imported", user_imported, py::arg("symbol"), "Whether the namespace holds this very object.")
      .def("get_symbols_with_masked_df", get_symbols_with_masked_df, py::arg("df_mask") = py::none(),
           "A copy of the namespace with the current frame name bound to `df_mask`.");
  keeper.finish();
}
