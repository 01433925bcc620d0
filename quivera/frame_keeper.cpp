// FrameKeeper: the model behind one interface. It holds the user's frame and
// its normalised start frame, the executed steps with their redo list, brings
// every frame into the normal form the views rely on, assembles the exported
// program and exports it live into the notebook cell and namespace.
//
// The user's frame is never changed: every normalisation builds a new frame
// (shallow under copy-on-write) and only when a rule applies. The history is
// changed from dialog timer threads and the kernel thread, so changes and
// exports run under the keeper's re-entrant lock; views are notified outside
// it, so a view that waits on another thread cannot deadlock the history.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quivera/classes.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/frame_keeper.hpp"

using namespace quivera;
namespace fk = quivera::frame_keeper;

namespace {

constexpr int kLastListItem = -1;
const char* const kNormalizedNote = " and, afterwards, normalized dataframe";
const char* const kNothingToShow = "Currently, there is nothing to show. Please add some transformations";

py::module_ pandas() { return import("pandas"); }
py::module_ helper_utils() { return import("quivera.helper.utils"); }
py::str df_old() { return helper_utils().attr("DF_OLD"); }
py::str df_new() { return helper_utils().attr("DF_NEW"); }

py::str concat(std::initializer_list<py::object> parts) {
  py::list items;
  for (const auto& part : parts) items.append(py::str(part));
  return py::str("").attr("join")(items);
}

// Holds the keeper's lock for one scope; any object without a lock (a bare
// instance made by a subclass that skipped __init__) runs unguarded.
class HistoryLock {
 public:
  explicit HistoryLock(const Self& self) : lock_(py::getattr(self.obj, "_lock", py::none())) {
    if (!lock_.is_none()) lock_.attr("acquire")();
  }
  ~HistoryLock() {
    if (lock_.is_none()) return;
    try {
      lock_.attr("release")();
    } catch (py::error_already_set&) {
    }
  }
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;

 private:
  py::object lock_;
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

// --- shared tests of the normal form ----------------------------------------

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
  bool int64 = py::isinstance(index, pd.attr("Index")) &&
               py::object(index.attr("dtype")).equal(import("numpy").attr("dtype")("int64"));
  return (range || int64) && !invalid;
}

bool all_columns_are_strings(py::object df) {
  for (auto label : df.attr("columns")) {
    if (!PyUnicode_Check(label.ptr())) return false;
  }
  return true;
}

bool has_duplicate_entries(py::object entries) {
  return py::len(entries) > py::len(import("builtins").attr("set")(entries));
}

py::list unique_column_names(py::object labels) {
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
      result.append(py::bytes(*renamed[i]).attr("decode")("utf-8", "surrogatepass"));
    } else {
      result.append(originals[i]);
    }
  }
  return result;
}

// --- the five rules' frames --------------------------------------------------

py::object with_columns(py::object df, py::object labels) {
  return df.attr("set_axis")(labels, "axis"_a = "columns");
}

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
  py::object taken = import("builtins").attr("set")(columns);
  for (auto name : names) {
    if (truthy(taken.attr("__contains__")(name))) return true;
    taken.attr("add")(name);
  }
  return false;
}

py::object reset_index(py::object df, bool allow_duplicates) {
  if (allow_duplicates) return df.attr("reset_index")("allow_duplicates"_a = true);
  return df.attr("reset_index")();
}

const char* reset_index_call(bool allow_duplicates) {
  return allow_duplicates ? ".reset_index(allow_duplicates=True)" : ".reset_index()";
}

// --- construction and registration -------------------------------------------

void init(Self self, py::object df, py::object symbols, py::object setup_code, py::object df_name,
          py::object initial_user_code) {
  self.attr("_lock") = import("threading").attr("RLock")();
  self.attr("_initial_user_code") = initial_user_code.is_none() ? py::str("") : initial_user_code;
  self.attr("_setup_code") =
      setup_code.is_none() ? py::str("") : py::str("{}\n").format(setup_code.attr("strip")());
  if (symbols.is_none() || py::len(symbols) == 0) symbols = import("quivera.setup.user_symbols").attr("get_user_symbols")();
  auto get_option = import("quivera.config").attr("get_option");
  self.attr("show_live_code_export") = get_option("global.show_live_code_export");
  self.attr("undo_levels") = get_option("global.undo_levels");
  self.attr("radozava") = py::none();
  self.attr("tab_section") = py::none();
  self.attr("_original_df") = df;
  self.attr("original_df_preview_columns_selection") = py::none();
  // The start frame is an object of its own: a shallow copy, which under
  // copy-on-write shares the data until either side writes, so nothing the
  // user later does to their object (df['a'] = ...) reaches the interface.
  self.attr("df") = self.attr("_maybe_perform_normalization")(df.attr("copy")("deep"_a = false));
  self.attr("symbols") = symbols;
  self.attr("_original_df_name") =
      df_name.is_none() ? py::object(self.attr("_get_df_name_options")()[py::int_(0)]) : df_name;
  self.attr("transformations") = py::list();
  self.attr("redo_transformations") = py::list();
}

// --- start-frame normalisation -----------------------------------------------

bool df_needs_normalization(Self self, py::object df) {
  if (py::isinstance(df, pandas().attr("Series"))) return true;
  bool multi = is_multi_index(df.attr("columns"));
  bool invalid_index = !self.attr("_is_valid_df_index")(df).cast<bool>();
  bool not_strings = !self.attr("_all_columns_are_strings")(df).cast<bool>();
  bool duplicates = self.attr("has_duplicate_list_entries")(df.attr("columns")).cast<bool>();
  return multi || invalid_index || not_strings || duplicates;
}

py::object maybe_perform_normalization(Self self, py::object df) {
  df = self.attr("_maybe_convert_series_to_frame")(df);
  df = self.attr("_maybe_flatten_columns")(df);
  df = self.attr("_maybe_reset_index")(df);
  df = self.attr("_maybe_turn_column_names_into_strings")(df);
  return self.attr("_maybe_rename_duplicate_column_names")(df);
}

py::object maybe_convert_series_to_frame(Self self, py::object df) {
  bool applies = py::isinstance(df, pandas().attr("Series"));
  self.attr("_converted_to_frame") = applies;
  return applies ? df.attr("to_frame")() : df;
}

py::object maybe_flatten_columns(Self self, py::object df) {
  bool applies = is_multi_index(df.attr("columns"));
  self.attr("_flattened_columns") = applies;
  return applies ? with_columns(df, flattened_labels(df.attr("columns"))) : df;
}

py::object maybe_reset_index(Self self, py::object df) {
  bool applies = !self.attr("_is_valid_df_index")(df).cast<bool>();
  bool clashes = applies && reset_index_clashes(df);
  self.attr("_did_reset_index") = applies;
  self.attr("_reset_index_allowed_duplicates") = clashes;
  return applies ? reset_index(df, clashes) : df;
}

py::object maybe_turn_column_names_into_strings(Self self, py::object df) {
  bool applies = !self.attr("_all_columns_are_strings")(df).cast<bool>();
  self.attr("_turned_column_names_into_strings") = applies;
  return applies ? with_columns(df, string_labels(df.attr("columns"))) : df;
}

py::object maybe_rename_duplicate_column_names(Self self, py::object df) {
  bool applies = self.attr("has_duplicate_list_entries")(df.attr("columns")).cast<bool>();
  self.attr("_renamed_duplicate_columns") = applies;
  if (!applies) return df;
  py::list names = self.attr("create_unique_column_names")(df.attr("columns"));
  self.attr("_renamed_column_names") = names;
  return with_columns(df, names);
}

py::object df_was_normalized(Self self) {
  static const char* const kFlags[] = {"_converted_to_frame", "_flattened_columns", "_did_reset_index",
                                       "_turned_column_names_into_strings", "_renamed_duplicate_columns"};
  py::object flag = py::bool_(false);
  for (auto name : kFlags) {
    flag = self.attr(name);
    if (truthy(flag)) return flag;
  }
  return flag;
}

py::str initial_normalization_code(Self self, py::object code) {
  py::str old = df_old();
  py::list lines;
  lines.append(code);
  if (truthy(self.attr("_converted_to_frame"))) {
    lines.append(concat({old, py::str(" = "), old, py::str(".to_frame()\n")}));
  }
  if (truthy(self.attr("_flattened_columns"))) {
    lines.append(concat({old, py::str(" = "), old,
                         py::str(".set_axis([\"_\".join([str(index) for index in multi_index]) for multi_index in "),
                         old, py::str(".columns.ravel()], axis='columns')\n")}));
  }
  if (truthy(self.attr("_did_reset_index"))) {
    bool duplicates = truthy(py::getattr(self.obj, "_reset_index_allowed_duplicates", py::bool_(false)));
    lines.append(concat({old, py::str(" = "), old, py::str(reset_index_call(duplicates)), py::str("\n")}));
  }
  if (truthy(self.attr("_turned_column_names_into_strings"))) {
    lines.append(concat({old, py::str(" = "), old, py::str(".set_axis([str(column) for column in "), old,
                         py::str(".columns], axis='columns')\n")}));
  }
  if (truthy(self.attr("_renamed_duplicate_columns"))) {
    lines.append(concat({old, py::str(" = "), old, py::str(".set_axis("),
                         py::str(code_literal(self.attr("_renamed_column_names"))), py::str(", axis='columns')\n")}));
  }
  return py::str("").attr("join")(lines);
}

// --- step-result normalisation -------------------------------------------------

// Stores the rule's frame, then appends its code line on a line of its own.
void apply_rule(py::object record, py::object frame, py::str line) {
  record["result_df"] = frame;
  record["code"] = concat({record["code"], py::str("\n"), line});
}

bool maybe_convert_series_to_frame_new(Self, py::object record) {
  py::object df = record["result_df"];
  if (!py::isinstance(df, pandas().attr("Series"))) return false;
  py::str name = df_new();
  apply_rule(record, df.attr("to_frame")(), concat({name, py::str(" = "), name, py::str(".to_frame()")}));
  return true;
}

bool maybe_flatten_columns_new(Self, py::object record) {
  py::object df = record["result_df"];
  if (!is_multi_index(df.attr("columns"))) return false;
  py::str name = df_new();
  apply_rule(record, with_columns(df, flattened_labels(df.attr("columns"))),
             concat({name, py::str(".columns = ['_'.join([str(index) for index in multi_index]) for multi_index in "),
                     name, py::str(".columns.ravel()]")}));
  return true;
}

bool maybe_reset_index_new(Self self, py::object record) {
  py::object df = record["result_df"];
  if (self.attr("_is_valid_df_index")(df).cast<bool>()) return false;
  bool clashes = reset_index_clashes(df);
  py::str name = df_new();
  apply_rule(record, reset_index(df, clashes),
             concat({name, py::str(" = "), name, py::str(reset_index_call(clashes))}));
  return true;
}

bool maybe_turn_column_names_into_strings_new(Self self, py::object record) {
  py::object df = record["result_df"];
  if (self.attr("_all_columns_are_strings")(df).cast<bool>()) return false;
  py::str name = df_new();
  apply_rule(record, with_columns(df, string_labels(df.attr("columns"))),
             concat({name, py::str(".columns = [str(column) for column in "), name, py::str(".columns]")}));
  return true;
}

bool maybe_rename_duplicate_column_names_new(Self self, py::object record) {
  py::object df = record["result_df"];
  if (!self.attr("has_duplicate_list_entries")(df.attr("columns")).cast<bool>()) return false;
  py::list names = self.attr("create_unique_column_names")(df.attr("columns"));
  apply_rule(record, with_columns(df, names), concat({df_new(), py::str(".columns = "), py::str(code_literal(names))}));
  return true;
}

void maybe_normalize_transformation(Self self, py::object record) {
  static const char* const kRules[] = {"_maybe_convert_series_to_frame_new", "_maybe_flatten_columns_new",
                                       "_maybe_reset_index_new", "_maybe_turn_column_names_into_strings_new",
                                       "_maybe_rename_duplicate_column_names_new"};
  bool any = false;
  for (auto rule : kRules) any = truthy(self.attr(rule)(record)) || any;  // every rule runs
  if (any) record["description"] = concat({record["description"], py::str(kNormalizedNote)});
}

// --- history -------------------------------------------------------------------

bool user_added_transformations(Self self) { return py::len(self.attr("transformations")) > 0; }

bool undo_is_possible(Self self) {
  py::list steps = snapshot(self, "transformations");
  std::size_t count = py::len(steps);
  bool before_last_kept = count < 2 || !frame_of(steps[count - 2]).is_none();
  return fk::undo_is_possible(count, py::len(self.attr("redo_transformations")), undo_levels_of(self),
                              before_last_kept);
}

bool redo_is_possible(Self self) { return py::len(self.attr("redo_transformations")) > 0; }

void notify_df_did_change(Self self) {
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
    self.attr("redo_transformations") = py::list();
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

void move_last_item(Self, py::list origin, py::list target) {
  if (py::len(origin) == 0) return;
  target.append(origin.attr("pop")());
}

// --- history rendering -----------------------------------------------------------

py::object render_steps(Self self) {
  if (truthy(self.attr("_user_added_transformations")()) || truthy(self.attr("_df_was_normalized")())) {
    py::list descriptions = self.attr("_maybe_add_normalization_descriptions")(py::list());
    descriptions = self.attr("_maybe_add_user_transformation_descriptions")(descriptions);
    return import("ipywidgets").attr("VBox")("children"_a = descriptions);
  }
  return import("ipywidgets").attr("HTML")(kNothingToShow);
}

py::object add_normalization_descriptions(Self self, py::list descriptions) {
  static const std::pair<const char*, const char*> kNotes[] = {
      {"_converted_to_frame", "Normalize series via converting to dataframe"},
      {"_flattened_columns", "Normalize columns via flattening multi-index columns"},
      {"_did_reset_index", "Normalize row index via reset"},
      {"_turned_column_names_into_strings", "Normalize column names via converting them into strings"},
      {"_renamed_duplicate_columns", "Normalize column names via renaming duplicate names"},
  };
  auto html = import("ipywidgets").attr("HTML");
  if (truthy(self.attr("_df_was_normalized")())) descriptions.append(html("<b>Automatic dataframe normalization:</b>"));
  for (const auto& [flag, note] : kNotes) {
    if (truthy(self.attr(flag))) descriptions.append(html(note));
  }
  return descriptions;
}

py::object add_user_transformation_descriptions(Self self, py::list descriptions) {
  auto html = import("ipywidgets").attr("HTML");
  if (truthy(self.attr("_df_was_normalized")()) && truthy(self.attr("_user_added_transformations")())) {
    descriptions.append(html("<b>Manual user transformations:</b>"));
  }
  // Descriptions are the dialogs' own HTML, with data-derived text escaped there.
  for (auto step : snapshot(self, "transformations")) descriptions.append(html(record_of(step)["description"]));
  if (self.attr("undo_is_possible")().cast<bool>()) {
    py::object button = import("quivera.widgets").attr("Button")("description"_a = "Edit last step",
                                                                  "icon"_a = "pencil", "style"_a = "primary");
    button.attr("on_click")(import("quivera.frame_keeper").attr("_log_edit_last_step_click"));
    button.attr("on_click")(self.attr("_open_edit_last_transformation"));
    descriptions.append(button);
  }
  return descriptions;
}

void open_edit_last_transformation(Self self, py::args, py::kwargs) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return;  // a stale history view after the last undo
  steps[py::int_(kLastListItem)].attr("add_to")(self.attr("radozava").attr("side_window_outlet"));
}

// --- code assembly and live export -------------------------------------------------

py::str transformations_code(Self self) {
  HistoryLock lock(self);
  auto replace = helper_utils().attr("replace_code_placeholder");
  py::list blocks;
  py::object start_lines = self.attr("_maybe_add_initial_normalization_code")(py::str(""));
  blocks.append(replace(start_lines, "old_df_name"_a = self.attr("_original_df_name")));
  // Each block is filled in by itself: a frame named like a placeholder stays as named.
  for (auto step : snapshot(self, "transformations")) {
    py::object record = record_of(step);
    blocks.append(replace(concat({record["code"], py::str("\n")}), "old_df_name"_a = record["old_df_name"],
                          "new_df_name"_a = record["new_df_name"]));
  }
  return py::str("").attr("join")(blocks);
}

void update_live_code_export(Self self) {
  HistoryLock lock(self);
  self.attr("_update_jupyter_cell")();
  self.attr("_maybe_update_user_symbols")();
}

void update_jupyter_cell(Self self) {
  py::str code("");
  if (truthy(self.attr("show_live_code_export"))) {
    code = concat({self.attr("_setup_code"), self.attr("get_transformations_code")()});
    if (py::len(code) > 0) code = concat({code, py::str(self.attr("get_current_df_name")())});
  }
  py::object radozava = self.attr("radozava");
  if (radozava.is_none()) return;
  py::dict message;
  message["type"] = "quv_live_code_export";
  message["code_export"] = code;
  message["initial_user_code"] = self.attr("_initial_user_code");
  radozava.attr("grid").attr("send")(message);
}

void maybe_update_user_symbols(Self self) {
  py::object symbols = self.attr("symbols");
  if (truthy(self.attr("show_live_code_export")) && truthy(self.attr("_user_added_transformations")())) {
    for (auto step : snapshot(self, "transformations")) {
      py::object record = record_of(step);
      py::object frame = record["result_df"];
      // A released step has no frame; its name keeps what it was bound to.
      if (frame.is_none()) continue;
      symbols[record["new_df_name"]] = frame;
    }
    return;
  }
  symbols[self.attr("_original_df_name")] = self.attr("_original_df");
}

// --- current frame, names and preview columns ------------------------------------

py::object current_df(Self self) {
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

py::list variable_names_of_df(Self self) {
  py::object original = self.attr("_original_df");
  py::dict namespace_copy = import("builtins").attr("dict")(self.attr("symbols"));  // the live one may change meanwhile
  py::list names;
  for (auto [name, value] : namespace_copy) {
    if (value.is(original) && is_user_variable_name(name)) names.append(name);
  }
  return names;
}

py::object default_variable_name_of_df(Self self) {
  py::list names = self.attr("_get_variable_names_of_df")();
  return py::len(names) ? py::object(names[0]) : py::object(py::none());
}

py::list df_name_options(Self self) {
  py::list names = self.attr("_get_variable_names_of_df")();
  if (py::len(names) == 0) names.append("YOUR_DF");
  return names;
}

py::object current_df_name(Self self) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return self.attr("_original_df_name");
  return record_of(steps[py::int_(kLastListItem)])["new_df_name"];
}

py::object penultimate_df_name(Self self) {
  py::list steps = snapshot(self, "transformations");
  std::size_t count = py::len(steps);
  if (count < 2) return self.attr("_original_df_name");
  return record_of(steps[count - 2])["new_df_name"];
}

void set_preview_columns_selection(Self self, py::object selection) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) {
    self.attr("original_df_preview_columns_selection") = selection;
  } else {
    record_of(steps[py::int_(kLastListItem)])["preview_columns_selection"] = selection;
  }
}

py::object preview_columns_selection(Self self) {
  py::list steps = snapshot(self, "transformations");
  if (py::len(steps) == 0) return self.attr("original_df_preview_columns_selection");
  return record_of(steps[py::int_(kLastListItem)])["preview_columns_selection"];
}

bool user_imported(Self self, py::object symbol) {
  py::dict namespace_copy = import("builtins").attr("dict")(self.attr("symbols"));
  for (auto item : namespace_copy) {
    if (item.second.is(symbol)) return true;
  }
  return false;
}

py::dict symbols_with_masked_df(Self self, py::object df_mask) {
  if (df_mask.is_none()) df_mask = self.attr("get_current_df")();
  py::dict masked = import("builtins").attr("dict")(self.attr("symbols"));
  masked[self.attr("get_current_df_name")()] = df_mask;
  return masked;
}

// --- the export decorator ---------------------------------------------------------

py::object run_then_export(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  py::object result = wrapped(self.obj, *args, **kwargs);
  self.attr("update_live_code_export")();
  return result;
}

}  // namespace

PYBIND11_MODULE(frame_keeper, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "FrameKeeper: the frame history, normalisation and code export of one interface.";
  m.attr("LAST_LIST_ITEM") = kLastListItem;

  m.def(
      "updates_live_code_export",
      [](py::object function) { return make_method_decorator(function, py::cpp_function(run_then_export)); },
      py::arg("function"), "Runs the keeper's live code export after the decorated method returned.");
  m.def(
      "_log_edit_last_step_click",
      [](py::object) {
        helper_utils().attr("log_action")("general", "HistoryView", "click edit last transformation button");
      },
      py::arg("button"));

  py::object decorator = m.attr("updates_live_code_export");
  ClassBuilder(m, "FrameKeeper", {}, "The model behind one interface: frames, step history and code export.")
      .def_init(init, py::arg("df"), py::arg("symbols") = py::none(), py::arg("setup_code") = py::none(),
                py::arg("df_name") = py::none(), py::arg("initial_user_code") = py::none())
      .def("history_lock", [](Self self) { return py::getattr(self.obj, "_lock", py::none()); },
           "The re-entrant lock that orders changes of the history: a dialog holds it from reading "
           "its input frame until its step is recorded, undo and redo hold it while they move a step.")
      .def("register_radozava", [](Self self, py::object radozava) { self.attr("radozava") = radozava; },
           py::arg("radozava"))
      .def("register_tab_section", [](Self self, py::object tab_section) { self.attr("tab_section") = tab_section; },
           py::arg("tab_section"))
      .def("_maybe_normalize_transformation", maybe_normalize_transformation, py::arg("transformation"),
           "Brings a step's result record into normal form, in place.")
      .def("_df_needs_normalization", df_needs_normalization, py::arg("df"))
      .def("_maybe_perform_normalization", maybe_perform_normalization, py::arg("df"),
           "The start frame in normal form; sets the flags of the applied rules.")
      .def("_maybe_convert_series_to_frame_new", maybe_convert_series_to_frame_new, py::arg("transformation"))
      .def("_maybe_convert_series_to_frame", maybe_convert_series_to_frame, py::arg("df"))
      .def("_maybe_flatten_columns_new", maybe_flatten_columns_new, py::arg("transformation"))
      .def("_maybe_flatten_columns", maybe_flatten_columns, py::arg("df"))
      .def("_is_valid_df_index", [](Self, py::object df) { return is_valid_df_index(df); }, py::arg("df"),
           "Whether the row index is an unnamed RangeIndex or plain int64 index.")
      .def("_maybe_reset_index", maybe_reset_index, py::arg("df"))
      .def("_maybe_reset_index_new", maybe_reset_index_new, py::arg("transformation"))
      .def("_all_columns_are_strings", [](Self, py::object df) { return all_columns_are_strings(df); }, py::arg("df"))
      .def("_maybe_turn_column_names_into_strings_new", maybe_turn_column_names_into_strings_new,
           py::arg("transformation"))
      .def("_maybe_turn_column_names_into_strings", maybe_turn_column_names_into_strings, py::arg("df"))
      .def("_maybe_rename_duplicate_column_names_new", maybe_rename_duplicate_column_names_new,
           py::arg("transformation"))
      .def("_maybe_rename_duplicate_column_names", maybe_rename_duplicate_column_names, py::arg("df"))
      .def("has_duplicate_list_entries", [](Self, py::object list_) { return has_duplicate_entries(list_); },
           py::arg("list_"), "Whether the collection holds an entry twice (by equality).")
      .def("create_unique_column_names", [](Self, py::object labels) { return unique_column_names(labels); },
           py::arg("duplicate_columns"), "The labels with later duplicates renamed to <label>_2, _3, ...")
      .def("_df_was_normalized", df_was_normalized)
      .def("_user_added_transformations", user_added_transformations)
      .def("undo_is_possible", undo_is_possible, "Whether undo is offered.")
      .def("redo_is_possible", redo_is_possible, "Whether redo is offered.")
      .def("get_current_df", current_df, "The current frame.")
      .def("penultimate_df", penultimate_df, "The input frame of the last step.")
      .def("render_steps", render_steps, "The widget listing the normalisation notes and the steps.")
      .def("_maybe_add_user_transformation_descriptions", add_user_transformation_descriptions,
           py::arg("descriptions"))
      .def("_open_edit_last_transformation", open_edit_last_transformation)
      .def("_maybe_add_normalization_descriptions", add_normalization_descriptions, py::arg("descriptions"))
      .def("_notify_df_did_change", notify_df_did_change)
      .def_decorated("update_transformation", decorator, update_transformation, py::arg("transformation"),
                     "Records an executed step, then exports the code.")
      .def("is_new_transformation", is_new_transformation, py::arg("transformation"))
      .def_decorated("undo", decorator, undo, "Undoes the last step, then exports the code.")
      .def_decorated("redo", decorator, redo, "Redoes the last undone step, then exports the code.")
      .def("_maybe_update_user_symbols", maybe_update_user_symbols)
      .def("_try_to_move_last_item_to_another_list", move_last_item, py::arg("origin"), py::arg("target"))
      .def("get_transformations_code", transformations_code, "The exported program of all steps.")
      .def("_maybe_add_initial_normalization_code", initial_normalization_code, py::arg("code"))
      .def("update_live_code_export", update_live_code_export,
           "Sends the program to the notebook cell and binds the frames in the namespace.")
      .def("_update_jupyter_cell", update_jupyter_cell)
      .def("set_initial_user_code", [](Self self, py::object code) { self.attr("_initial_user_code") = code; },
           py::arg("code"))
      .def("get_initial_user_code", [](Self self) { return self.attr("_initial_user_code"); })
      .def("_get_variable_names_of_df", variable_names_of_df)
      .def("_get_default_variable_name_of_df", default_variable_name_of_df)
      .def("_get_df_name_options", df_name_options)
      .def("set_preview_columns_selection", set_preview_columns_selection, py::arg("selection"))
      .def("get_preview_columns_selection", preview_columns_selection)
      .def("get_current_df_name", current_df_name, "The name of the current frame.")
      .def("get_penultimate_df_name", penultimate_df_name, "The name of the last step's input frame.")
      .def("user_imported", user_imported, py::arg("symbol"), "Whether the namespace holds this very object.")
      .def("get_symbols_with_masked_df", symbols_with_masked_df, py::arg("df_mask") = py::none(),
           "A copy of the namespace with the current frame name bound to `df_mask`.")
      .finish();
}
