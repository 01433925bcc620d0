// The view of how two columns relate, as a tab of the interface: what the
// "show details" button of a predictor opens.
#include "quivera/column_lookup.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, explore_suite{"quivera.lookwise.explore_suite"},
    base{"quivera.lookwise.base"};
}  // namespace uses

PYBIND11_MODULE(relate_columns, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The pair view of two columns as a tab.";
  declare_uses(m, {uses::helper, uses::explore_suite, uses::base});
  ClassBuilder(m, "RelateColumns", {uses::helper.get("TabViewable")},
               "The pair view of the columns `x` (the feature) and `y` (the target) of the current frame.")
      .def_init(
          [](Self self, py::args args, py::object x, py::object y, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("x") = x;
            self.attr("y") = y;
          },
          py::arg("x") = py::none(), py::arg("y") = py::none())
      .def("render",
           [](Self self) {
             // The interface's frame may keep labels as their text (3 as "3").
             py::object df = self.attr("get_df")();
             py::object x = resolve_column(df, self.attr("x")), y = resolve_column(df, self.attr("y"));
             self.attr("set_title")(py::str("{} and {}").format(py::str(x), py::str(y)));
             py::object view =
                 uses::explore_suite.get("compare")(df, x, y, "frame_keeper"_a = self.attr("frame_keeper"),
                                                    "parent_tabs"_a = py::getattr(self.obj, "parent_tabs", py::none()));
             self.attr("set_content")(view);
           })
      .finish();
}
