// Filling the missing values of chosen columns with a constant, a statistic of
// the column, or the neighbouring value.
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/value_fit.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.transformations.missing_values_step"};
py::object types(const char* name) { return import("pandas.api.types").attr(name); }

struct Strategy {
  const char* value;
  const char* label;
  const char* description;
};

const Strategy kStrategies[] = {
    {"constant", "a constant value", "a constant value"},
    {"mean", "the mean of the column", "the column mean"},
    {"median", "the median of the column", "the column median"},
    {"mode", "the most frequent value of the column (mode)", "the most frequent value"},
    {"ffill", "the previous value (forward fill)", "the previous value"},
    {"bfill", "the next value (backward fill)", "the next value"},
};

const Strategy& strategy_named(const std::string& value) {
  for (const auto& strategy : kStrategies) {
    if (value == strategy.value) return strategy;
  }
  return kStrategies[0];
}

bool is_number_column(py::handle dtype) {
  return truthy(types("is_numeric_dtype")(dtype)) && !truthy(types("is_bool_dtype")(dtype));
}

// A date or duration in the unit of the column's ticks, or a user error when
// the unit cannot hold it: "5" reads as 5 nanoseconds, and pandas warns as it
// drops them from a column of microseconds.
py::object in_column_unit(py::object value, py::object dtype, py::object column_name, py::str text) {
  py::object unit = builtins().attr("getattr")(dtype, "unit", py::none());
  if (unit.is_none() && py::isinstance(dtype, numpy().attr("dtype")))
    unit = numpy().attr("datetime_data")(dtype)[py::int_(0)];
  if (unit.is_none()) return value;
  try {
    return value.attr("as_unit")(unit, "round_ok"_a = false);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError)) throw;
  }
  raise_user_error(py::str("The value <b>{}</b> reads as <b>{}</b>, finer than the column <b>{}</b> holds ({}). "
                           "Nothing was changed. Please type the value with its unit, such as <b>5 days</b> "
                           "or <b>00:05:00</b> for a duration.")
                       .format(escaped(text), escaped(value), escaped(column_name), escaped(dtype)));
}

// The typed text as a value of the column's kind, so that filling keeps the
// column's data type.
py::object constant_for(py::object column_name, py::object dtype, py::str text) {
  py::str stripped = text.attr("strip")();
  // pandas fills a category column only with one of its categories.
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    py::object typed = value_fit::as_category_value(dtype, column_name, text);
    if (truthy(dtype.attr("categories").attr("__contains__")(typed))) return typed;
    py::list examples;
    for (auto category : dtype.attr("categories")[py::slice(0, 5, 1)])
      examples.append(py::str("<b>{}</b>").format(escaped(category)));
    raise_user_error(
        py::str("The value <b>{}</b> is not a category of the column <b>{}</b>, whose categories are {}{}. "
                "Nothing was changed. Please type one of its categories, or add the value as a category "
                "first (with <b>Set values</b> or <b>Replace value</b>, which add it).")
            .format(escaped(text), escaped(column_name), py::str(", ").attr("join")(examples),
                    py::len(dtype.attr("categories")) > 5 ? py::str(", …") : py::str("")));
  }
  auto refuse = [&](const char* kind) {
    raise_user_error(py::str("The value <b>{}</b> is not {}, but the column <b>{}</b> holds {}.")
                         .format(escaped(text), kind, escaped(column_name), py::str(kind).attr("replace")("a ", "")));
  };
  if (truthy(types("is_bool_dtype")(dtype))) {
    py::str lower = stripped.attr("lower")();
    // 0 and 1 are exactly False and True.
    if (lower.equal(py::str("true")) || lower.equal(py::str("1"))) return py::bool_(true);
    if (lower.equal(py::str("false")) || lower.equal(py::str("0"))) return py::bool_(false);
    refuse("a truth value");
  }
  if (is_number_column(dtype)) {
    py::object number;
    try {
      number = builtins().attr("int")(stripped);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError)) throw;
    }
    if (!number) {
      try {
        number = builtins().attr("float")(stripped);
      } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        refuse("a number");
      }
    }
    if (truthy(types("is_integer_dtype")(dtype)) && py::isinstance<py::float_>(number)) {
      // 2.0 is the whole number 2; a fraction does not fit whole numbers.
      if (!truthy(number.attr("is_integer")())) {
        raise_user_error(py::str("The value <b>{}</b> has a fraction, but the column <b>{}</b> holds whole numbers "
                                 "({}). Nothing was changed. Please type a whole number, or convert the column "
                                 "to <b>Float</b> first.")
                             .format(escaped(text), escaped(column_name), escaped(dtype)));
      }
      number = builtins().attr("int")(number);
    }
    value_fit::refuse_unless_it_fits(dtype, column_name, number);
    return number;
  }
  if (truthy(types("is_datetime64_any_dtype")(dtype))) {
    py::object timestamp;
    try {
      timestamp = pandas().attr("Timestamp")(stripped);
      py::object tz = builtins().attr("getattr")(dtype, "tz", py::none());
      if (!tz.is_none() && timestamp.attr("tzinfo").is_none()) timestamp = timestamp.attr("tz_localize")(tz);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError)) throw;
      refuse("a date");
    }
    return in_column_unit(timestamp, dtype, column_name, text);
  }
  if (truthy(types("is_timedelta64_dtype")(dtype))) {
    py::object duration;
    try {
      duration = pandas().attr("Timedelta")(stripped);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError)) throw;
      refuse("a duration");
    }
    return in_column_unit(duration, dtype, column_name, text);
  }
  return std::move(text);
}

// Whether a picked column (a frame when its name repeats) holds only half
// floats, so that widening and narrowing it again changes no value.
bool holds_only_half_floats(py::object picked) {
  if (!py::isinstance(picked, pandas().attr("DataFrame"))) return is_half_float(picked);
  for (auto dtype : picked.attr("dtypes")) {
    if (!py::str(dtype).equal(py::str("float16"))) return false;
  }
  return py::len(picked.attr("columns")) > 0;
}

// A mean or median with a fraction cannot fill a column of whole numbers
// (pandas refuses to write it into a nullable integer column).
void refuse_fractional_statistic(py::object df, py::list columns, const std::string& strategy) {
  for (auto column : columns) {
    py::object series = df.attr("__getitem__")(column);
    py::object dtype = series.attr("dtype");
    if (!truthy(types("is_integer_dtype")(dtype)) || !truthy(series.attr("isna")().attr("any")())) continue;
    py::object statistic = series.attr(strategy.c_str())();
    if (value_fit::is_missing_scalar(statistic) || !py::isinstance<py::float_>(statistic) ||
        truthy(statistic.attr("is_integer")()))
      continue;
    try {
      py::object cell = series.attr("array")[py::slice(0, 1, 1)].attr("copy")();
      cell.attr("__setitem__")(0, statistic);
    } catch (py::error_already_set& error) {
      if (!value_fit::is_unfit_error(error)) throw;
      raise_user_error(py::str("The {} of <b>{}</b> is <b>{}</b>, which has a fraction, but the column holds whole "
                               "numbers ({}). Nothing was changed. Please fill it with the most frequent value or a "
                               "constant, or convert the column to <b>Float</b> first.")
                           .format(strategy, escaped(column), statistic, escaped(dtype)),
                       error.value());
    }
  }
}

py::str column_list(py::list columns) {
  py::list names;
  for (auto name : columns) names.append(py::str("<b>{}</b>").format(escaped(name)));
  return py::str(", ").attr("join")(names);
}

}  // namespace

PYBIND11_MODULE(missing_values_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The dialog that fills missing values.";

  py::list strategy_options;
  for (const auto& strategy : kStrategies) strategy_options.append(py::make_tuple(strategy.label, strategy.value));
  m.attr("STRATEGIES") = strategy_options;

  ClassBuilder(m, "ReplaceMissingValues", {uses::helper.get("Transformation")},
               "Fills the missing values of chosen columns with a constant, the column's mean, "
               "median or most frequent value, or the previous or next value.")
      .attr("modal_title", py::str("Replace missing values"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::object df = self.attr("get_df")();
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
        self.attr("_strategy_changed")();
      })
      .def("_strategy_changed",
           [](Self self, py::args) {
             bool constant = py::str(self.attr("strategy_input").attr("value")).equal(py::str("constant"));
             if (constant) {
               self.attr("value_input").attr("remove_class")("quivera-hidden");
             } else {
               self.attr("value_input").attr("add_class")("quivera-hidden");
             }
             self.attr("_maybe_update_code_preview")();
           })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")(self.type().attr("modal_title"));
             self.attr("set_content")(html("Replace the missing values of"), self.attr("columns_input"), html("with"),
                                      self.attr("strategy_input"), self.attr("value_input"),
                                      self.attr("rename_df_group"));
           })
      .def("_columns", [](Self self) { return py::list(self.attr("columns_input").attr("value")); })
      .def("_strategy",
           [](Self self) { return py::str(self.attr("strategy_input").attr("value")).cast<std::string>(); })
      .def("is_valid_transformation",
           [](Self self) {
             py::list columns = self.attr("_columns")();
             if (py::len(columns) == 0) raise_user_error(py::str("Please choose at least one column."));
             std::string strategy = self.attr("_strategy")().cast<std::string>();
             py::object df = self.attr("get_df")();
             if (strategy == "mean" || strategy == "median") {
               py::list refused;
               for (auto column : columns) {
                 if (!is_number_column(df.attr("__getitem__")(column).attr("dtype"))) refused.append(column);
               }
               if (py::len(refused) > 0) {
                 raise_user_error(py::str("The {} needs numeric columns, but {} hold other values.")
                                      .format(strategy, column_list(refused)));
               }
               refuse_fractional_statistic(df, columns, strategy);
             }
             if (strategy == "mode") {
               bool any_value = false;
               for (auto column : columns)
                 any_value = any_value || truthy(df.attr("__getitem__")(column).attr("notna")().attr("any")());
               if (!any_value) {
                 raise_user_error(
                     py::str("{} hold no values, so there is no most frequent value.").format(column_list(columns)));
               }
             }
             if (strategy == "constant") self.attr("_fill_values")();  // refuses text that does not fit
             return true;
           })
      .def(
          "_fill_values",
          [](Self self) {
            py::object df = self.attr("get_df")();
            py::str text = self.attr("value_input").attr("value");
            py::dict values;
            for (auto column : py::list(self.attr("_columns")())) {
              py::object name = py::reinterpret_borrow<py::object>(column);
              values[name] = constant_for(name, df.attr("__getitem__")(name).attr("dtype"), text);
            }
            return values;
          },
          "The constant per chosen column, as the column's kind of value.")
      .def("get_code",
           [](Self self) {
             py::list columns = self.attr("_columns")();
             std::string selection = "DF_NEW[" + code_literal(columns) + "]";
             std::string strategy = self.attr("_strategy")().cast<std::string>();
             std::string filled;
             if (strategy == "constant") {
               filled = selection + ".fillna(" + code_literal(self.attr("_fill_values")()) + ")";
             } else if (strategy == "mean" || strategy == "median") {
               filled = selection + ".fillna(" + selection + "." + strategy + "())";
             } else if (strategy == "mode") {
               filled = selection + ".fillna(" + selection + ".mode().iloc[0])";
             } else {
               // pandas has no forward or backward fill for half floats: they
               // are filled as float32, which holds each of them exactly.
               py::dict widened, narrowed;
               py::object df = self.attr("get_df")();
               for (auto column : columns) {
                 if (!holds_only_half_floats(df.attr("__getitem__")(column))) continue;
                 widened[column] = "float32";
                 narrowed[column] = "float16";
               }
               if (py::len(widened) == 0) {
                 filled = selection + "." + strategy + "()";
               } else {
                 filled = selection + ".astype(" + code_literal(widened) + ")." + strategy + "().astype(" +
                          code_literal(narrowed) + ")";
               }
             }
             return from_utf8("DF_NEW = DF_OLD.copy()\n" + selection + " = " + filled);
           })
      .def("get_description",
           [](Self self) {
             return py::str("<b>Replace missing values</b> of {} with {}")
                 .format(column_list(self.attr("_columns")()),
                         strategy_named(self.attr("_strategy")().cast<std::string>()).description);
           })
      .def("get_metainfos",
           [](Self self) {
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
