// A short summary of one column: its data type, counts, missing values and
// pandas' describe(), as a tab of the interface.
#include "quivera/classes.hpp"

using namespace quivera;

namespace {

py::str escaped(py::handle text) { return import("quivera.helper").attr("escape_html")(py::str(text)); }

py::str row(const char* label, py::handle value) {
  return py::str("<tr><th>{}</th><td>{}</td></tr>").format(label, escaped(value));
}

py::str summary_html(py::object df, py::object column) {
  py::object series = df.attr("__getitem__")(column);
  py::ssize_t rows = py::len(series);
  py::int_ missing = series.attr("isna")().attr("sum")();
  py::str missing_text = py::str(missing);
  if (rows > 0) {
    double share = 100.0 * missing.cast<double>() / static_cast<double>(rows);
    missing_text = py::str("{} ({:.1f}%)").format(missing, share);
  }
  std::string html = "<table class=\"quivera-column-summary\">";
  html += py::str(row("Data type", py::str(series.attr("dtype")))).cast<std::string>();
  html += py::str(row("Rows", py::int_(rows))).cast<std::string>();
  html += py::str(row("Values", series.attr("count")())).cast<std::string>();
  html += py::str(row("Missing values", missing_text)).cast<std::string>();
  html += py::str(row("Unique values", series.attr("nunique")())).cast<std::string>();
  html += "</table><br><b>Statistics</b>";
  // to_html escapes the cells: values such as the most frequent text come from the data.
  py::object described = series.attr("describe")().attr("to_frame")();
  html += py::str(described.attr("to_html")("escape"_a = true, "header"_a = false)).cast<std::string>();
  return py::str(html);
}

}  // namespace

PYBIND11_MODULE(column_summary, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The summary tab of one column.";
  ClassBuilder(m, "ColumnSummary", {import("quivera.helper").attr("TabViewable")},
               "Data type, counts, missing values and statistics of the column `column` of the "
               "current frame.")
      .def_init(
          [](Self self, py::args args, py::object column, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("column") = column;
          },
          py::arg("column") = py::none())
      .def("render",
           [](Self self) {
             py::object column = self.attr("column");
             py::object df = self.attr("get_df")();
             self.attr("set_title")(py::str("Column: {}").format(column));
             auto w = import("ipywidgets");
             if (!df.attr("columns").attr("__contains__")(column).cast<bool>()) {
               self.attr("set_content")(import("quivera.helper").attr("notification")(
                   py::str("The column <b>{}</b> is not part of the current dataframe.").format(escaped(column)),
                   "type"_a = "warning"));
               return;
             }
             self.attr("set_content")(w.attr("HTML")("value"_a = summary_html(df, column)));
           })
      .finish();
}
