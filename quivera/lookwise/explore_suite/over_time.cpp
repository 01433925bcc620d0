// The values of one column over time: its chart against the frame's datetime
// column, or one toggle per datetime column when there are several, so that
// no chart is built before the user asks for it.
#include "suite.hpp"

namespace quivera::explore {

namespace {

py::object text_form(py::handle value) { return builtins().attr("format")(value, ""); }

py::list datetime_columns(py::object df) {
  py::list found;
  for (auto label : df.attr("columns")) {
    if (truthy(suite("is_dtype_datetime")(df[label]))) found.append(label);
  }
  return found;
}

py::object over_time(py::object df, py::object x, py::kwargs kwargs) {
  if (!truthy(df.attr("columns").attr("__contains__")(x))) {
    raise(PyExc_Exception, py::str("Column {} is not included in the dataframe columns {}")
                               .format(text_form(x), text_form(df.attr("columns"))));
  }
  py::list columns = datetime_columns(df);
  if (py::len(columns) == 1) return suite("plot")(df, columns[0], x, "border"_a = false, **kwargs);

  py::list blocks;
  for (auto column : columns) {
    py::object lazy = suite("new_lazy_widget_decorator")(suite("plot"), df, column, x, "border"_a = false, **kwargs);
    py::tuple toggle = suite("create_toggle_output")(text_form(column), lazy);
    blocks.append(ipywidgets().attr("VBox")(toggle));
  }
  py::object hint = suite("get_function_hint")(suite("_call_hint")("over_time", list_of({x}), py::dict()), **kwargs);
  py::list shown;
  if (!hint.is_none()) shown.append(hint);
  shown.append(ipywidgets().attr("VBox")(blocks));
  return shown;
}

}  // namespace

void define_over_time(py::module_& m) {
  define(m, "over_time", py::cpp_function(over_time, py::arg("df"), py::arg("x")),
         {"high_level_function", "embeddable_plain_async"},
         "Column `x` charted against the frame's datetime columns, one toggle each when there are several.");
}

}  // namespace quivera::explore
