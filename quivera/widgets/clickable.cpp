// A container that reports clicks on it.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(clickable, m) {
  ClassBuilder clickable(m, "ClickableWidget", {import("ipywidgets").attr("Box")},
                         "A container whose clicks run the callbacks registered with on_click.");
  add_identity_traits(clickable, "QuvClickableView", "QuvClickableModel");
  py::object ClickableWidget =
      clickable
          .def_init([](Self self, py::args args, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("add_class")("quivera-clickable");
            self.attr("_click_callbacks") = import("ipywidgets").attr("CallbackDispatcher")();
            self.attr("on_msg")(self.attr("_handle_message_from_js"));
          })
          .def(
              "_handle_message_from_js",
              [](Self self, py::object, py::object content, py::object) {
                if (content.attr("get")("type", "").equal(py::str("on_click"))) {
                  self.attr("_click_callbacks")(self.obj);
                }
              },
              py::arg("widget"), py::arg("content"), py::arg("buffers") = py::none())
          .def(
              "on_click",
              [](Self self, py::object callback, py::object remove) {
                self.attr("_click_callbacks").attr("register_callback")(callback, "remove"_a = remove);
              },
              py::arg("callback"), py::arg("remove") = false)
          .finish();
  register_widget(ClickableWidget);
}
