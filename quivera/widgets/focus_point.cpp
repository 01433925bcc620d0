// An invisible point in the page that can take the browser's keyboard focus,
// so a view can move the focus to where the user works next.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(focus_point, m) {
  ClassBuilder point(m, "FocusPoint", {ipywidgets().attr("DOMWidget")},
                     "A point that takes the browser's keyboard focus when focus() is called.");
  add_identity_traits(point, "QuvFocusPointView", "QuvFocusPointModel");
  py::object FocusPoint = point
                              .def_init([](Self self) {
                                self.super().attr("__init__")();
                                self.attr("add_class")("quivera-focus-point");
                              })
                              .def(
                                  "focus",
                                  [](Self self) {
                                    py::dict message;
                                    message["type"] = "focus";
                                    self.attr("send")(message);
                                  },
                                  "Moves the browser's keyboard focus to this point.")
                              .finish();
  register_widget(FocusPoint);
}
