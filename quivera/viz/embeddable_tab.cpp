// The tab view that shows one analysis component, as an analysis function
// called by itself in a notebook cell opens it.
#include "quivera/classes.hpp"

using namespace quivera;

PYBIND11_MODULE(embeddable_tab, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The tab view around an analysis component.";
  ClassBuilder(m, "EmbeddableToTabviewable", {import("quivera.helper").attr("TabViewable")},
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
