// Filling the missing values of chosen columns with a constant, a statistic of
// the column, or the neighbouring value.
#include "quivera/cell_refusals.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/typed_text.hpp"
#include "quivera/value_code.hpp"
#include "quivera/value_fit.hpp"
#include "quivera/written_code.hpp"

#include <cmath>

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// The dialog reads its own STRATEGIES list back through this module, so the select shows the list
// set on the module at load time.
constexpr QuiveraModule this_module{"quivera.transformations.missing_values_step"};
// Looks up the named test in pandas.api.types on each call, for example
// types("is_bool_dtype")(dtype).
py::object types(const char* name) { return import("pandas.api.types").attr(name); }

// One choice of fill: value is the key the select returns and the checks compare against, label is
// what the select shows, description completes the step's sentence, and kind is handed to the code
// generator.
struct Strategy {
  const char* value;
  const char* label;
  const char* description;
  steps::FillMissingRequest::Strategy kind;
};

using Fill = steps::FillMissingRequest::Strategy;
// The order here is the order of the select's options, and the first row doubles as the fallback
// of strategy_named.
const Strategy kStrategies[] = {
    {"constant", "a constant value", "a constant value", Fill::constant},
    {"mean", "the mean of the column", "the column mean", Fill::mean},
    {"median", "the median of the column", "the column median", Fill::median},
    {"mode", "the most frequent value of the column (mode)", "the most frequent value", Fill::mode},
    {"ffill", "the previous value (forward fill)", "the previous value", Fill::ffill},
    {"bfill", "the next value (backward fill)", "the next value", Fill::bfill},
};

// A linear search by key. An unknown key does not fail: it falls back to the first row, the
// constant fill.
const Strategy& strategy_named(const std::string& value) {
  for (const auto& strategy : kStrategies) {
    if (value == strategy.value) return strategy;
  }
  return kStrategies[0];
}

// pandas counts booleans as numeric, so they are excluded here. A mean of true/false values is
// refused, and typed 'nan' or 'inf' is not checked against them.
bool is_number_column(py::handle dtype) {
  return truthy(types("is_numeric_dtype")(dtype)) && !truthy(types("is_bool_dtype")(dtype));
}

// 'nan' fills nothing, and whole numbers have no infinity: refused with the
// true reason, where a column of numbers would read them as floats.
void refuse_infinity_or_nan(py::handle column_name, py::handle dtype, py::str stripped) {
  // Only columns of numbers read text as floats, so only they can turn 'nan' or 'inf' into a
  // value.
  if (!is_number_column(dtype)) return;
  auto number = typed_text::parsed(builtins().attr("float"), stripped);
  // Text that is no float, or that reads as a finite number, passes on to the column's own
  // reading.
  if (!number || std::isfinite(number->cast<double>())) return;
  if (std::isnan(number->cast<double>())) {
    raise_user_error(py::str("The value <b>{}</b> is itself a missing value (not a number), so filling the missing "
                             "values of the column <b>{}</b> with it would change nothing. Nothing was changed. Please "
                             "type a number.")
                         .format(escaped(stripped), escaped(column_name)));
  }
  // (1e400 is a number, which the column's range refuses as such)
  if (!truthy(types("is_integer_dtype")(dtype)) || !typed_text::spells_infinity(stripped)) return;
  // A float column keeps infinity, so it returned above. Only a whole-number column whose text is
  // spelled as infinity reaches this refusal.
  raise_user_error(py::str("The value <b>{}</b> is infinity, which the column <b>{}</b> cannot hold: it holds whole "
                           "numbers ({}). Nothing was changed. Please type a whole number, or convert the column to "
                           "<b>Float</b> first.")
                       .format(escaped(stripped), escaped(column_name), escaped(dtype)));
}

// The typed text as a value of the column's kind, so that filling keeps the
// column's data type.
py::object constant_for(py::object column_name, py::object series, py::str text) {
  py::object dtype = series.attr("dtype");
  // The stripped text is what gets parsed. The untouched text is what most messages echo and what
  // a column of another kind receives at the end.
  py::str stripped = text.attr("strip")();
  // pandas fills a category column only with one of its categories.
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    // The categories' own dtype decides whether 'nan' and infinity are checked, just as for a
    // plain column of that dtype.
    refuse_infinity_or_nan(column_name, dtype.attr("categories").attr("dtype"), stripped);
    py::object typed = value_fit::as_category_value(dtype, column_name, text);
    // The converted value is returned only if it is already a category. Otherwise it is refused
    // here rather than by pandas at fill time.
    if (truthy(dtype.attr("categories").attr("__contains__")(typed))) return typed;
    py::list examples;
    // At most five categories are quoted, with ", …" added when there are more. Eight categories
    // show five and the ellipsis.
    for (auto category : dtype.attr("categories")[py::slice(0, 5, 1)])
      examples.append(py::str("<b>{}</b>").format(escaped(category)));
    raise_user_error(
        py::str("The value <b>{}</b> is not a category of the column <b>{}</b>, whose categories are {}{}. "
                "Nothing was changed. Please type one of its categories, or add the value as a category "
                "first (with <b>Set values</b> or <b>Replace value</b>, which add it).")
            .format(escaped(text), escaped(column_name), py::str(", ").attr("join")(examples),
                    py::len(dtype.attr("categories")) > 5 ? py::str(", …") : py::str("")));
  }
  // Every kind-specific refusal below uses this one message, so each one also suggests converting
  // the column to String/Text.
  auto refuse = [&](const char* kind, const char* kinds, const char* example) {
    raise_user_error(py::str("The value <b>{}</b> is not {}, but the column <b>{}</b> holds {} ({}). Nothing was "
                             "changed. Please type {}, or convert the column to <b>String/Text</b> first.")
                         .format(escaped(text), kind, escaped(column_name), kinds, escaped(dtype), example));
  };
  // Carries the column name into each typed_text reader below.
  typed_text::Place place{column_name};
  // Runs after the category branch, so for plain columns 'nan' and infinity are refused before any
  // kind-specific reading.
  refuse_infinity_or_nan(column_name, dtype, stripped);
  // (a column of objects is read once: numbers held as objects are numbers)
  auto type = value_fit::type_of(series);
  using column_fit::ValueKind;
  if (type.kind == ValueKind::decimals) {
    // Decimals digit for digit as typed (at an Arrow column's scale): a float or
    // text among them would break their sums.
    auto number = typed_text::spelled_number(stripped);
    if (!number) refuse("a number", "numbers", "a number, such as <b>5</b> or <b>2.5</b>");
    return typed_text::in_decimal_scale(*number, dtype, place);
  }
  if (py::isinstance(dtype, pandas().attr("IntervalDtype"))) {
    // pandas reads no interval from text: read as the grid shows them.
    if (auto interval = typed_text::read_interval(stripped, dtype, place)) {
      // A parsed interval is kept only when as_own_kind returns a value for the column's dtype.
      // Otherwise the text falls through to the refusal.
      if (auto own = value_fit::as_own_kind(dtype, *interval)) return *own;
    }
    py::object present = series.attr("dropna")();
    // The example is the column's first present interval, or (0, 1] when every cell is missing.
    std::string example = py::len(present) > 0 ? value_fit::bold(present.attr("iloc")[py::int_(0)]) : "<b>(0, 1]</b>";
    refuse("an interval of the column's kind", "intervals",
           ("an interval as the grid shows it, such as " + example).c_str());
  }
  if (type.kind == ValueKind::truth) {
    // Truth columns take only what read_truth accepts; anything else is refused.
    if (auto truth = typed_text::read_truth(stripped)) return *truth;
    refuse("a truth value", "true/false values", "<b>True</b> or <b>False</b>");
  }
  // Whole numbers held as objects skip this branch and go to the numbers branch below, where a
  // fraction is allowed.
  if (type.kind == ValueKind::whole && !type.objects) {
    if (auto whole = typed_text::read_whole(stripped, dtype, place)) {
      // Even a whole reading must fit the dtype, which is checked before it is returned.
      value_fit::refuse_unless_it_fits(dtype, column_name, *whole);
      return *whole;
    }
    // Text that is no number at all gets the general refusal. A number that did not read as whole
    // has a fraction, such as 2.5, and gets the message below.
    if (!typed_text::reads_as_number(stripped))
      refuse("a number", "numbers", "a number, such as <b>5</b> or <b>2.5</b>");
    // A fraction does not fit whole numbers.
    raise_user_error(py::str("The value <b>{}</b> has a fraction, but the column <b>{}</b> holds whole numbers "
                             "({}). Nothing was changed. Please type a whole number, or convert the column "
                             "to <b>Float</b> first.")
                         .format(escaped(text), escaped(column_name), escaped(dtype)));
  }
  if (column_fit::column_kind(type) == column_fit::ColumnKind::numbers) {
    py::object number;
    try {
      // Text such as 12345678901234567 stays an exact int here, where float would round it.
      number = builtins().attr("int")(stripped);  // whole numbers stay exact
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError)) throw;
    }
    // An exact int is passed to refuse_inexact_in_floats with the dtype before it is used.
    if (number) value_fit::refuse_inexact_in_floats(dtype, column_name, number);
    // Non-whole text in a native float column is read with the dtype by read_number. Columns of
    // objects skip this and use Python's float below.
    if (!number && type.kind == ValueKind::fraction && !type.objects) {
      auto read = typed_text::read_number(stripped, dtype, place);
      if (!read) refuse("a number", "numbers", "a number, such as <b>5</b> or <b>2.5</b>");
      number = *read;
    }
    // Reached by object columns, or by text int refused that no earlier branch read. Python's
    // float is the last reading; a ValueError becomes the refusal.
    if (!number) {
      try {
        number = builtins().attr("float")(stripped);
      } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        refuse("a number", "numbers", "a number, such as <b>5</b> or <b>2.5</b>");
      }
    }
    // Whichever way the number was read, it is checked to fit the column's dtype before it is
    // returned.
    value_fit::refuse_unless_it_fits(dtype, column_name, number);
    return number;
  }
  if (column_fit::column_kind(type) == column_fit::ColumnKind::dates) {
    // Dates are read with the dtype so that the fill keeps the column's date type, for example
    // 2024-01-31.
    if (auto date = typed_text::read_date(stripped, dtype, place)) return *date;
    refuse("a date", "dates", "a date, such as <b>2024-01-31</b>");
  }
  if (type.kind == ValueKind::durations) {
    if (auto duration = typed_text::read_duration(stripped, dtype, place)) return *duration;
    refuse("a duration", "durations", "a duration, such as <b>5 days</b>");
  }
  // A column of any other kind, such as text, receives the typed text unchanged, surrounding
  // spaces included.
  return std::move(text);
}

// Whether a picked column (a frame when its name repeats) holds only half
// floats, so that widening and narrowing it again changes no value.
bool holds_only_half_floats(py::object picked) {
  // A single column is tested directly. A frame from a repeated name must be float16 in every one
  // of its columns.
  if (!py::isinstance(picked, pandas().attr("DataFrame"))) return is_half_float(picked);
  for (auto dtype : picked.attr("dtypes")) {
    if (!py::str(dtype).equal(py::str("float16"))) return false;
  }
  // A frame with no columns does not count as half floats, so nothing is widened for it.
  return py::len(picked.attr("columns")) > 0;
}

// A mean or median with a fraction cannot fill a column of whole numbers
// (pandas refuses to write it into a nullable integer column).
void refuse_fractional_statistic(py::object df, py::list columns, const std::string& strategy) {
  for (auto column : columns) {
    py::object series = df.attr("__getitem__")(column);
    py::object dtype = series.attr("dtype");
    // Only integer columns with at least one missing cell could receive the statistic, so all
    // other columns are skipped.
    if (!truthy(types("is_integer_dtype")(dtype)) || !truthy(series.attr("isna")().attr("any")())) continue;
    // The statistic is computed by calling the strategy key as a Series method, so the key must be
    // mean or median.
    py::object statistic = series.attr(strategy.c_str())();
    // A missing statistic, one that is not a float, or a whole-valued float such as 2.0 needs no
    // trial.
    if (value_fit::is_missing_scalar(statistic) || !py::isinstance<py::float_>(statistic) ||
        truthy(statistic.attr("is_integer")()))
      continue;
    try {
      // The write is tried on a one-cell copy of the column's array, so the frame is untouched.
      // Only the failure tells that the dtype refuses the value, for example 2.5 in Int64.
      py::object cell = series.attr("array")[py::slice(0, 1, 1)].attr("copy")();
      cell.attr("__setitem__")(0, statistic);
    } catch (py::error_already_set& error) {
      // Any other error is re-raised as it is. An unfit value becomes the user message, with the
      // original error attached.
      if (!value_fit::is_unfit_error(error)) throw;
      raise_user_error(py::str("The {} of <b>{}</b> is <b>{}</b>, which has a fraction, but the column holds whole "
                               "numbers ({}). Nothing was changed. Please fill it with the most frequent value or a "
                               "constant, or convert the column to <b>Float</b> first.")
                           .format(strategy, escaped(column), statistic, escaped(dtype)),
                       error.value());
    }
  }
}

// pandas fills missing values only with single values: a most frequent
// value that is a list, a tuple, a set or an array fails, and a dict is read
// as a fill value per row label (and fills nothing). Only columns of objects
// hold such cells.
void refuse_container_mode(py::object df, py::list columns) {
  for (auto column : columns) {
    py::object series = df.attr("__getitem__")(column);
    // Only columns of objects are checked, since other columns cannot hold container cells.
    if (!is_object_series(series)) continue;
    py::object modes = series.attr("mode")();
    // A column with no present values has no mode and is skipped.
    if (py::len(modes) == 0) continue;
    py::object mode = modes.attr("iloc")[py::int_(0)];
    // Only the first of several tied modes is tested. Any value that is not a scalar, a dict
    // included, is refused.
    if (truthy(types("is_scalar")(mode))) continue;
    raise_user_error(
        py::str("The most frequent value of the column <b>{}</b> is <code>{}</code>, a <b>{}</b>, but "
                "pandas fills missing values only with single values. Nothing was changed. Please turn "
                "the cells into text first (with <b>To String</b>), or fill with a constant or the "
                "previous or next value.")
            .format(escaped(column), escaped_short_repr(mode), escaped(py::type::of(mode).attr("__name__"))));
  }
}

// Bold, escaped names joined by commas. The refusals and the step's description both use this
// list.
py::str column_list(py::list columns) {
  py::list names;
  for (auto name : columns) names.append(py::str("<b>{}</b>").format(escaped(name)));
  return py::str(", ").attr("join")(names);
}

// Columns without a missing value (numpy's integers and true/false values
// can hold none) would record a step that changes nothing: refused, saying so.
void refuse_without_missing_values(py::object df, py::list columns) {
  for (auto column : columns) {
    // (a frame where the name repeats)
    if (truthy(df.attr("__getitem__")(column).attr("isna")().attr("to_numpy")().attr("any")())) return;
  }
  // One column reads "The column X holds no missing value". More columns read "None of the columns
  // X, Y holds a missing value".
  bool one = py::len(columns) == 1;
  raise_user_error(
      py::str("{}{} {} missing value, so replacing missing values would change nothing. Nothing was "
              "changed. Please choose columns with missing values: the list shows how many each holds.")
          .format(one ? "The column " : "None of the columns ", column_list(columns), one ? "holds no" : "holds a"));
}

// A forward or backward fill, mean or median of columns that hold only
// missing values (and none to fill in the others) would record a step that
// changes nothing: refused, saying so.
void refuse_only_missing_values(py::object df, py::list columns, const Strategy& strategy) {
  py::list empty;
  for (auto column : columns) {
    py::object missing = df.attr("__getitem__")(column).attr("isna")().attr("to_numpy")();
    // Columns without missing values are ignored here, since they are left unchanged anyway.
    if (!truthy(missing.attr("any")())) continue;
    // A column that has both missing and present values makes the fill useful, so the step passes
    // at once.
    if (!truthy(missing.attr("all")())) return;
    empty.append(column);
  }
  // is_valid_transformation calls refuse_without_missing_values first, so at least one column
  // reaches this list and the message always names a column.
  bool one = py::len(empty) == 1;
  raise_user_error(py::str("{}{} {} only missing values, so filling {} with {} would change nothing. Nothing was "
                           "changed. Please fill with a constant, or choose columns that hold values.")
                       .format(one ? "The column " : "The columns ", column_list(empty), one ? "holds" : "hold",
                               one ? "it" : "them", strategy.description));
}

}  // namespace

PYBIND11_MODULE(missing_values_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The dialog that fills missing values.";

  py::list strategy_options;
  // Each option is a (label, value) pair. The select shows the label and returns the key that
  // strategy_named reads.
  for (const auto& strategy : kStrategies) strategy_options.append(py::make_tuple(strategy.label, strategy.value));
  m.attr("STRATEGIES") = strategy_options;

  ClassBuilder(m, "ReplaceMissingValues", {uses::helper.get("Transformation")},
               "Fills the missing values of chosen columns with a constant, the column's mean, "
               "median or most frequent value, or the previous or next value.")
      .attr("modal_title", py::str("Replace missing values"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::object df = self.attr("get_df")();
        // Missing cells are counted once per column. A column price with three missing cells is
        // offered as "price (3 missing)", while the value passed on stays the bare name.
        py::object missing = df.attr("isna")().attr("sum")();
        py::list column_options;
        for (auto column : df.attr("columns")) {
          py::int_ count = missing.attr("__getitem__")(column);
          py::str label = py::str(column);
          if (count.cast<long long>() > 0) label = py::str("{} ({} missing)").format(column, count);
          column_options.append(py::make_tuple(label, column));
        }
        py::object preview = self.attr("_maybe_update_code_preview");
        self.attr("columns_input") =
            uses::widgets.get("Multiselect")("options"_a = column_options, "placeholder"_a = "Choose columns",
                                             "focus_after_init"_a = true, "width"_a = "lg", "on_change"_a = preview);
        self.attr("strategy_input") =
            uses::widgets.get("Singleselect")("options"_a = this_module.get("STRATEGIES"), "set_soft_value"_a = true,
                                              "width"_a = "lg", "on_change"_a = self.attr("_strategy_changed"));
        self.attr("value_input") =
            uses::widgets.get("Text")("description"_a = "Value", "placeholder"_a = "e.g. 0", "width"_a = "lg",
                                      "execute"_a = self.obj, "on_change"_a = preview);
        // Runs once for the initial strategy, to hide or show the value box and to refresh the
        // code preview.
        self.attr("_strategy_changed")();
      })
      .def("_strategy_changed",
           [](Self self, py::args) {
             // The value box is shown only for the constant fill. For the other strategies it is
             // hidden, not removed.
             bool constant = py::str(self.attr("strategy_input").attr("value")).equal(py::str("constant"));
             if (constant) {
               self.attr("value_input").attr("remove_class")("quivera-hidden");
             } else {
               self.attr("value_input").attr("add_class")("quivera-hidden");
             }
             // Switching strategy changes the generated code, so the preview is refreshed here as
             // well.
             self.attr("_maybe_update_code_preview")();
           })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")(self.type().attr("modal_title"));
             // The widgets and the text between them form the sentence "Replace the missing values
             // of … with …", followed by the rename group.
             self.attr("set_content")(html("Replace the missing values of"), self.attr("columns_input"), html("with"),
                                      self.attr("strategy_input"), self.attr("value_input"),
                                      self.attr("rename_df_group"));
           })
      .def("_columns", [](Self self) { return py::list(self.attr("columns_input").attr("value")); })
      .def("_strategy",
           [](Self self) { return py::str(self.attr("strategy_input").attr("value")).cast<std::string>(); })
      .def("is_valid_transformation",
           [](Self self) {
             // The checks run in order and the first refusal ends them. The general
             // no-missing-values check comes before any check of a particular strategy.
             py::list columns = self.attr("_columns")();
             if (py::len(columns) == 0) raise_user_error(py::str("Please choose at least one column."));
             std::string strategy = self.attr("_strategy")().cast<std::string>();
             py::object df = self.attr("get_df")();
             refuse_without_missing_values(df, columns);
             if (strategy == "ffill" || strategy == "bfill")
               refuse_only_missing_values(df, columns, strategy_named(strategy));
             // For a mean or median, non-numeric columns are refused first, then columns holding
             // only missing values, then a fractional statistic for whole-number columns.
             if (strategy == "mean" || strategy == "median") {
               py::list refused;
               for (auto column : columns) {
                 if (!is_number_column(df.attr("__getitem__")(column).attr("dtype"))) refused.append(column);
               }
               // All non-numeric columns are named in one message rather than only the first.
               if (py::len(refused) > 0) {
                 raise_user_error(py::str("The {} needs numeric columns, but {} hold other values.")
                                      .format(strategy, column_list(refused)));
               }
               refuse_only_missing_values(df, columns, strategy_named(strategy));
               refuse_fractional_statistic(df, columns, strategy);
             }
             if (strategy == "mode") {
               // The mode is refused only when every chosen column is entirely missing. One column
               // with values is enough to pass this test.
               bool any_value = false;
               for (auto column : columns)
                 any_value = any_value || truthy(df.attr("__getitem__")(column).attr("notna")().attr("any")());
               if (!any_value) {
                 raise_user_error(
                     py::str("{} hold no values, so there is no most frequent value.").format(column_list(columns)));
               }
               refuse_container_mode(df, columns);
             }
             if (strategy == "constant") self.attr("_fill_values")();  // refuses text that does not fit
             return true;
           })
      .def(
          "_fill_values",
          [](Self self) {
            py::object df = self.attr("get_df")();
            // The same typed text is converted separately for each column, so one text can become
            // an int in one column and a date in another.
            py::str text = self.attr("value_input").attr("value");
            py::dict values;
            for (auto column : py::list(self.attr("_columns")())) {
              py::object name = py::reinterpret_borrow<py::object>(column);
              // Each column's constant is keyed by its name. A refusal for any single column
              // refuses the whole step.
              values[name] = constant_for(name, df.attr("__getitem__")(name), text);
            }
            return values;
          },
          "The constant per chosen column, as the column's kind of value.")
      .def("get_code",
           [](Self self) {
             py::list columns = self.attr("_columns")();
             steps::FillMissingRequest request;
             request.old_frame = utf8(uses::helper.get("DF_OLD"));
             request.new_frame = utf8(uses::helper.get("DF_NEW"));
             request.columns = code_literal(columns);
             // The select's key is turned into the generator's kind, and an unknown key becomes
             // constant.
             request.strategy = strategy_named(self.attr("_strategy")().cast<std::string>()).kind;
             using Strategy = steps::FillMissingRequest::Strategy;
             // Constants are converted again here, in the same way is_valid_transformation checked
             // them, so the code holds values of each column's kind.
             if (request.strategy == Strategy::constant) request.constants = code_literal(self.attr("_fill_values")());
             if (request.strategy == Strategy::ffill || request.strategy == Strategy::bfill) {
               // pandas has no forward or backward fill for half floats: they
               // are filled as float32, which holds each of them exactly.
               py::dict widened, narrowed;
               py::object df = self.attr("get_df")();
               for (auto column : columns) {
                 // Only columns that hold half floats alone are widened to float32 before the fill
                 // and narrowed back to float16 after it.
                 if (!holds_only_half_floats(df.attr("__getitem__")(column))) continue;
                 widened[column] = "float32";
                 narrowed[column] = "float16";
               }
               // widened and narrowed are set only when some column needs them, so other fills
               // carry neither.
               if (py::len(widened) > 0) {
                 request.widened = code_literal(widened);
                 request.narrowed = code_literal(narrowed);
               }
             }
             return from_utf8(steps::fill_missing_code(request));
           })
      .def("get_description",
           [](Self self) {
             // The description reuses the strategy's short phrase, for example "the column
             // median".
             return py::str("<b>Replace missing values</b> of {} with {}")
                 .format(column_list(self.attr("_columns")()),
                         strategy_named(self.attr("_strategy")().cast<std::string>()).description);
           })
      .def("get_metainfos",
           [](Self self) {
             // Only the strategy key and the number of columns are reported, not the column names.
             py::dict properties;
             properties["strategy"] = self.attr("_strategy")();
             properties["column_count"] = py::len(self.attr("_columns")());
             return properties;
           })
      .def("test_set_columns", written::sets_value_of("columns_input"), py::arg("columns"))
      .def("test_set_strategy", written::sets_value_of("strategy_input"), py::arg("strategy"))
      .def("test_set_value", written::sets_value_of("value_input"), py::arg("value"))
      .finish();
}
