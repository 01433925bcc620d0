// What the two group-by dialogs share: the offered aggregation functions, the
// result-kind choice, the group keys as a writer request, the section of
// calculation rows and the message for aggregations that do not fit a
// column's data type.
#pragma once

#include "quivera/cell_refusals.hpp"
#include "quivera/column_picker.hpp"
#include "quivera/group_code.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/written_code.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quivera::group_dialog {

inline const char* const kNoGroupColumns =
    "You did not select any columns to group by.<br>Please select some groupby column(s)";

// (label, pandas name) pairs, as the function dropdowns take them.
inline py::list aggregation_options() {
  py::list options;
  for (const auto& option : grouping::aggregation_options()) options.append(py::make_tuple(option.label, option.name));
  return options;
}

// "New Table" (False) or "New Columns" (True); never empty.
inline py::object result_kind_dropdown(py::object width) {
  return import("quivera.widgets")
      .attr("Singleselect")(
          "placeholder"_a = "Choose style",
          "options"_a = list_of({py::make_tuple("New Table", false), py::make_tuple("New Columns", true)}),
          "set_soft_value"_a = true, "width"_a = width);
}

inline bool new_columns(Self self) { return truthy(self.attr("merge_result").attr("value")); }

// The dialog's description, said as adding columns when the result goes into
// new columns of every row.
inline py::object description(Self self, const py::str& text) {
  if (new_columns(self)) return py::str("<b>Add new column(s)</b> based on ") + text;
  return text;
}

inline py::list group_columns(Self self) { return py::list(self.attr("groupby_columns").attr("value")); }

// The keys' list literal, with observed=True written when a key is
// categorical (explicit, so unused categories never become empty groups).
inline grouping::GroupbyRequest keys_request(Self self) {
  grouping::GroupbyRequest request;
  py::list keys = group_columns(self);
  request.keys = code_literal(keys);
  py::object dtypes = self.attr("get_df")().attr("dtypes");
  py::object CategoricalDtype = pandas().attr("CategoricalDtype");
  for (auto key : keys) {
    if (!truthy(dtypes.attr("index").attr("__contains__")(key))) continue;
    if (py::isinstance(dtypes.attr("__getitem__")(key), CategoricalDtype)) request.categorical_keys = true;
  }
  request.new_columns = new_columns(self);
  return request;
}

// The aggregations pandas computes for complex numbers only on Python
// objects; the step holds such columns as objects while it groups.
inline bool needs_objects_for_complex(const std::string& function) {
  return function == "first" || function == "last" || function == "prod";
}

// Aggregations that do not fit a column's data type where pandas says so
// only in its own words or not at all: the min, the max and their index of a
// category whose categories have no order or of complex numbers (which have
// none), and the median and spread of complex numbers, also where a column
// of objects holds them (pandas drops their imaginary parts, compares them
// as it can, or fails).
inline void refuse_unfit_aggregation(py::handle df, py::handle column, const std::string& function) {
  if (!truthy(df.attr("columns").attr("__contains__")(column))) return;  // a half-filled row
  py::object series = df.attr("__getitem__")(column);
  if (!py::isinstance(series, pandas().attr("Series"))) return;
  py::object dtype = series.attr("dtype");
  bool extreme = function == "min" || function == "max" || function == "idxmin" || function == "idxmax";
  if (extreme && py::isinstance(dtype, pandas().attr("CategoricalDtype")) && !truthy(dtype.attr("ordered"))) {
    raise_user_error(py::str("The column <b>{}</b> is a category whose categories have no order, so it has no "
                             "smallest or largest value for <b>{}</b>.<br>Please choose another aggregation for it "
                             "(such as first, last or nunique), or change its data type first (with <b>Change data "
                             "type</b>, for example to text, which is ordered alphabetically).")
                         .format(escaped(column), function));
  }
  bool spread =
      function == "std" || function == "var" || function == "sem" || function == "skew" || function == "median";
  if (!extreme && !spread) return;
  // Complex numbers kept as Python objects have no order either: pandas
  // compares them as it can (a median by their text) or fails.
  PyObject* numpy_complex = numpy().attr("complexfloating").ptr();
  py::object complex_cell = find_object_cell(series, [numpy_complex](PyObject* cell) {
    return PyComplex_Check(cell) || PyObject_IsInstance(cell, numpy_complex) == 1;
  });
  if (!is_complex_series(series) && complex_cell.is_none()) return;
  py::object example = complex_cell;
  if (example.is_none()) {
    py::object present = series.attr("dropna")();
    if (py::len(present) > 0) example = present.attr("iloc")[py::int_(0)];
  }
  py::str shown =
      example.is_none() ? py::str("") : py::str(" (for example <code>{}</code>)").format(escaped_repr(example));
  if (extreme) {
    raise_user_error(py::str("The column <b>{}</b> holds complex numbers{}, which have no order, so pandas cannot "
                             "compute their <b>{}</b>.<br>Please choose another aggregation for it (such as first, "
                             "last, mean or sum), or make a column of real numbers from it first (with <b>New column "
                             "formula</b>, for example their absolute values).")
                         .format(escaped(column), shown, function));
  }
  if (spread) {
    raise_user_error(py::str("The column <b>{}</b> holds complex numbers{}, and pandas cannot compute their <b>{}</b>: "
                             "it would drop the imaginary parts, give a wrong value or fail.<br>Please choose another "
                             "aggregation for it (such as mean or "
                             "sum), or make a column of real numbers from it first (with <b>New column "
                             "formula</b>, for example their absolute values).")
                         .format(escaped(column), shown, function));
  }
}

// One result column: its input column, its function and its name.
struct ResultColumn {
  py::object column;
  std::string function;
  py::object name;
};

// Complex columns whose first, last or product the step computes are held as
// Python objects while grouping; their results that are complex numbers
// (sum, mean, first, last, prod) turn back into the column's dtype.
inline void hold_complex_columns(Self self, const std::vector<ResultColumn>& results,
                                 grouping::GroupbyRequest& request) {
  py::object df = self.attr("get_df")();
  py::list keys = group_columns(self);
  py::list held;
  for (const auto& result : results) {
    if (!needs_objects_for_complex(result.function) || truthy(held.attr("__contains__")(result.column))) continue;
    if (truthy(keys.attr("__contains__")(result.column))) continue;
    if (!truthy(df.attr("columns").attr("__contains__")(result.column))) continue;
    if (!is_complex_series(df.attr("__getitem__")(result.column))) continue;
    held.append(result.column);
    request.object_columns.push_back(code_literal(result.column));
  }
  for (const auto& result : results) {
    if (!truthy(held.attr("__contains__")(result.column))) continue;
    const auto& f = result.function;
    if (f != "sum" && f != "mean" && !needs_objects_for_complex(f)) continue;
    std::pair<std::string, std::string> recast{
        code_literal(result.name), code_literal(py::str(df.attr("__getitem__")(result.column).attr("dtype")))};
    auto& recasts = request.complex_results;
    if (std::find(recasts.begin(), recasts.end(), recast) == recasts.end()) recasts.push_back(recast);
  }
}

// `calculations` is the dialog's (column, function) pairs.
inline bool is_valid(Self self, py::handle calculations) {
  if (py::len(group_columns(self)) == 0) raise_user_error(std::string(kNoGroupColumns));
  py::object df = self.attr("get_df")();
  refuse_half_float_columns(df, group_columns(self), "group by");
  for (auto pair : calculations) refuse_unfit_aggregation(df, pair[py::int_(0)], utf8(py::str(pair[py::int_(1)])));
  return true;
}

// Result columns may not take a group-by column's name (the keys come back as
// columns), nor, for "New Columns", the name of an input column: the merge
// would rename both with suffixes.
inline void refuse_taken_names(Self self, py::handle result_names) {
  py::list keys = group_columns(self);
  py::object columns = self.attr("get_df")().attr("columns");
  for (auto name : result_names) {
    bool is_key = truthy(keys.attr("__contains__")(name));
    if (!is_key && !(new_columns(self) && truthy(columns.attr("__contains__")(name)))) continue;
    raise_user_error(py::str("The result column <b>{}</b> would have the name of {} column.<br>Please choose "
                             "other calculations or another name.")
                         .format(escaped(name), is_key ? "a group-by" : "an existing"));
  }
}

// The texts pandas gives when an aggregation does not fit a column's data
// type (a mean of text, a sum of dates, ...).
inline bool is_type_mismatch(py::handle exception) {
  if (!PyObject_IsInstance(exception.ptr(), PyExc_TypeError) &&
      !PyObject_IsInstance(exception.ptr(), PyExc_ValueError)) {
    return false;
  }
  std::string message = utf8(py::str(exception));
  for (const char* text : {"does not support", "not supported", "agg function failed", "not valid for",
                           "could not convert", "No numeric types to aggregate"}) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

inline py::object type_mismatch_message(py::handle exception) {
  if (!is_type_mismatch(exception)) return py::none();
  py::str message = user_message_with_details(
      "You tried to apply a numeric aggregation (e.g. mean or sum) to a non-numeric column (e.g. a String "
      "column).<br><br>Please review your aggregations and the data types of your columns and make sure that "
      "they are compatible",
      exception);
  return import("quivera.helper").attr("notification")(message, "type"_a = "error");
}

// "k=2, city='Oslo'": the group-by columns and their values in one group.
inline py::str group_text(py::list keys, py::handle label) {
  py::tuple values =
      py::isinstance<py::tuple>(label) ? py::reinterpret_borrow<py::tuple>(label) : py::make_tuple(label);
  py::list parts;
  for (std::size_t i = 0; i < py::len(keys); ++i) {
    parts.append(py::str("{}={}").format(escaped(keys[i]), escaped_repr(values[i])));
  }
  return py::str(", ").attr("join")(parts);
}

// Refuses `function` of the object column `series`, which pandas failed to
// compute, naming a cell it cannot take: one it cannot hash or add up (a
// list, an array...), else one that is not a number (a Timestamp, text...).
[[noreturn]] inline void explain_object_aggregation(py::handle series, py::handle column, py::handle function,
                                                    py::handle exception) {
  py::object cell = first_container_cell(series);
  if (!cell.is_none()) {
    raise_user_error(py::str("The column <b>{}</b> holds {} in its cells (for example <code>{}</code>), of which "
                             "pandas cannot compute the <b>{}</b>.<br>Please choose an aggregation that takes any "
                             "value for it (such as first, last or size), or turn the cells into text first (with "
                             "<b>To String</b>).")
                         .format(escaped(column), cell_kind(cell), escaped_short_repr(cell), escaped(function)),
                     exception);
  }
  auto is_number = pandas().attr("api").attr("types").attr("is_number");
  py::object values = py::reinterpret_borrow<py::object>(series).attr("dropna")();
  py::object shown = py::none();
  for (auto value : values) {
    bool number = truthy(is_number(value));
    if (shown.is_none() || !number) shown = py::reinterpret_borrow<py::object>(value);
    if (!number) break;
  }
  py::str example = shown.is_none()
                        ? py::str("")
                        : py::str(" such as <code>{}</code> ({})").format(escaped_short_repr(shown), value_kind(shown));
  raise_user_error(py::str("The column <b>{}</b> holds Python objects{}, of which pandas cannot compute the "
                           "<b>{}</b>.<br>Please choose an aggregation that takes any value for it (such as first, "
                           "last or count), or change the column's data type first (with <b>Change data type</b>, "
                           "for example to Datetime or Float).")
                       .format(escaped(column), example, escaped(function)),
                   exception);
}

// Failures pandas gives for forms that are valid to the user, told in the
// user's words with the column and an example value: an index of the min or
// max value in a group that holds only missing values, group-by columns whose
// cells pandas cannot hash, and aggregations of columns of Python objects
// that pandas cannot compute (lists, arrays, Timestamps...).
[[noreturn]] inline void explain_failed_aggregation(Self self, py::error_already_set& error) {
  py::object exception = error.value();
  std::string text = utf8(py::str(exception));
  py::object df = self.attr("get_df")();
  py::list keys = group_columns(self);
  py::list others;
  for (auto column : df.attr("columns")) {
    if (!truthy(keys.attr("__contains__")(column))) others.append(column);
  }
  py::list by;
  for (auto key : keys) by.append(df.attr("__getitem__")(key));
  if (text.find("encountered all NA values") != std::string::npos) {
    for (auto column : others) {
      py::object empty = df.attr("__getitem__")(column).attr("isna")().attr("groupby")(by).attr("all")();
      py::object groups = empty.attr("__getitem__")(empty).attr("index");
      if (py::len(groups) == 0) continue;
      raise_user_error(py::str("The index of the min or max value needs a value in every group, but in the group "
                               "<b>{}</b> the column <b>{}</b> holds only missing values.<br>Please drop the rows "
                               "where <b>{}</b> is missing first (with <b>Drop missing values</b>), or choose another "
                               "aggregation for it.")
                           .format(group_text(keys, groups[py::int_(0)]), escaped(column), escaped(column)),
                       exception);
    }
  }
  if (text.find("unhashable type") != std::string::npos) refuse_container_columns(df, keys, "group by", exception);
  if (is_order_exception(exception)) {
    // pandas sorts the groups by their keys.
    refuse_unordered_columns(df, keys, "group by", kTurnIntoTextAdvice, exception);
  }
  // An aggregation failed on a column of Python objects: each such one runs
  // alone to find which.
  for (auto pair : self.attr("aggregation_section").attr("_calculations")()) {
    py::object column = pair[py::int_(0)], function = pair[py::int_(1)];
    if (truthy(keys.attr("__contains__")(column)) || !truthy(df.attr("columns").attr("__contains__")(column))) continue;
    py::object series = df.attr("__getitem__")(column);
    if (!is_object_series(series)) continue;
    try {
      series.attr("groupby")(by).attr("agg")(function);
      continue;
    } catch (py::error_already_set& failed) {
      if (!failed.matches(PyExc_Exception)) throw;
    }
    explain_object_aggregation(series, column, function, exception);
  }
  throw error;
}

// The usage properties both dialogs start with.
inline py::dict metainfos(Self self) {
  py::dict properties;
  properties["groupby_type"] = self.attr("merge_result").attr("label");
  properties["groupby_columns_count"] = py::len(group_columns(self));
  return properties;
}

// The dialog's __init__: the group-by columns (a choice of the frame's
// columns), the module's AggregationSection and the result kind. `width`
// (or null) sizes the columns choice and the result kind; `keys_css_class`
// (or null) marks the columns choice.
inline ClassBuilder& add_form_init(ClassBuilder& dialog, QuiveraModule module, const char* width,
                                   const char* keys_css_class) {
  return dialog.def_init([module, width, keys_css_class](Self self, py::args args, py::kwargs kwargs) {
    self.super().attr("__init__")(*args, **kwargs);
    py::dict more;
    if (width) more["width"] = width;
    if (keys_css_class) more["css_classes"] = list_of({py::str(keys_css_class)});
    self.attr("groupby_columns") = column_picker::frame_columns_choice(self, more);
    self.attr("aggregation_section") = module.get("AggregationSection")(self.obj);
    self.attr("merge_result") = result_kind_dropdown(width ? py::object(py::str(width)) : py::object(py::none()));
  });
}

// Runs in a calculation section's __init__ before its first row is made.
using SectionSetup = void (*)(Self section);

// The section of calculation rows, with the button that adds one: a
// SelectorGroupMixin box under `heading` whose rows are `rows_module`'s
// `row_class`, each made from the section's attribute `row_argument`.
// `setup` prepares what the rows need. The caller adds its readers and
// finishes the class.
inline ClassBuilder& add_calculation_rows(ClassBuilder& section, const char* heading, QuiveraModule rows_module,
                                          const char* row_class, const char* row_argument,
                                          SectionSetup setup = nullptr) {
  return section
      .def_init(
          [heading, setup](Self self, py::object transformation) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            if (setup) setup(self);
            written::show_rows(self, "add calculation", heading);
          },
          py::arg("transformation"))
      .def(
          "create_selector",
          [rows_module, row_class, row_argument](Self self, py::object show_delete_button, py::kwargs) {
            return rows_module.get(row_class)(self.attr(row_argument), "selector_group"_a = self.obj,
                                              "show_delete_button"_a = show_delete_button);
          },
          py::arg("show_delete_button") = py::none());
}

// The hooks both dialogs share: the group-by columns check, the message for
// mismatched aggregations, the preview columns and the result-kind test hook.
inline ClassBuilder& add_shared_hooks(ClassBuilder& builder) {
  return builder
      .def("is_valid_transformation",
           [](Self self) { return is_valid(self, self.attr("aggregation_section").attr("_calculations")()); })
      .def("get_result_df",
           [](Self self) {
             try {
               return self.super().attr("get_result_df")();
             } catch (py::error_already_set& error) {
               explain_failed_aggregation(self, error);
             }
           })
      .def(
          "get_exception_message", [](Self, py::object exception) { return type_mismatch_message(exception); },
          py::arg("exception"))
      .def("reset_preview_columns_selection", [](Self self) { return !new_columns(self); })
      .def(
          "test_select_merge_result",
          [](Self self, py::object merge_result) { self.attr("merge_result").attr("value") = merge_result; },
          py::arg("merge_result"));
}

}  // namespace quivera::group_dialog
