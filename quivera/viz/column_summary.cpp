// The summary of one column as a tab of the interface: what a click on a
// column name in the grid or on a glimpse row opens.
#include "quivera/column_lookup.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, explore_suite{"quivera.lookwise.explore_suite"},
    base{"quivera.lookwise.base"};
}  // namespace uses

PYBIND11_MODULE(column_summary, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The summary tab of one column.";
  declare_uses(m, {uses::helper, uses::explore_suite, uses::base});
  ClassBuilder(m, "ColumnSummary", {uses::helper.get("TabViewable")},
               "The summary of the column `column` of the current frame, as a tab.")
      .def_init(
          [](Self self, py::args args, py::object column, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("column") = column;
          },
          py::arg("column") = py::none())
      .def("render",
           [](Self self) {
             py::object df = self.attr("get_df")();
             py::object column = resolve_column(df, self.attr("column"));
             self.attr("set_title")(py::str("Column: {}").format(column));
             // The tab shows at once; the figures are computed on a timer thread.
             self.attr("set_content")(uses::base.get("get_loading_widget")());
             uses::base.get("execute_asynchronously")(self.attr("_show_summary"), df, column);
           })
      .def(
          "_show_summary",
          [](Self self, py::object df, py::object column) {
            py::object summary = uses::explore_suite.get("_column_summary")(
                df, column, "frame_keeper"_a = self.attr("frame_keeper"),
                "parent_tabs"_a = py::getattr(self.obj, "parent_tabs", py::none()));
            self.attr("set_content")(summary);
          },
          py::arg("df"), py::arg("column"), "Builds the summary of `column` and shows it.")
      .finish();
}
