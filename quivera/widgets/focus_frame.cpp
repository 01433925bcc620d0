// A plain container with a view of its own, which sets a dialog's content
// apart from the containers around it.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(focus_frame, m) {
  ClassBuilder frame(m, "FocusFrame", {ipywidgets().attr("Box")}, "A container that frames the content of a dialog.");
  add_identity_traits(frame, "QuvFocusFrameView", "QuvFocusFrameModel");
  py::object FocusFrame = frame
                              .def_init([](Self self, py::args args, py::kwargs kwargs) {
                                self.super().attr("__init__")(*args, **kwargs);
                                self.attr("add_class")("quivera-focusframe");
                              })
                              .finish();
  register_widget(FocusFrame);
}
