// The tab view that shows one analysis component, as an analysis function
// called by itself in a notebook cell opens it.
#include "quivera/glue.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
}  // namespace uses

PYBIND11_MODULE(embeddable_tab, m) {
  declare_uses(m, {uses::helper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The tab view around an analysis component.";
  ClassBuilder(m, "EmbeddableToTabviewable", {uses::helper.get("TabViewable")},
               "A tab titled `title` that shows the widget `embeddable`.")
      .def_init(
          [](Self self, py::args args, py::object title, py::object embeddable, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("title") = title;
            self.attr("embeddable") = embeddable;
          },
          py::arg("title") = "", py::arg("embeddable") = py::none())
      .def("render",
           [](Self self) {
             self.attr("set_title")(self.attr("title"));
             py::object embeddable = self.attr("embeddable");
             if (embeddable.is_none()) {
               self.attr("set_content")();
             } else {
               self.attr("set_content")(embeddable);
             }
           })
      .finish();
}
