// Lets code on another thread have callbacks run on the kernel's message
// thread: trigger() sends an empty message to the browser, and the browser's
// answer arrives as a widget message, on that thread, like any other.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(ui_thread_relay, m) {
  ClassBuilder relay(m, "UiThreadRelay", {ipywidgets().attr("Box")},
                     "Runs the on_trigger callbacks on the kernel's message thread after trigger().");
  add_identity_traits(relay, "QuvUiThreadRelayView", "QuvUiThreadRelayModel");
  add_event_registration(relay, "trigger");
  py::object UiThreadRelay =
      relay
          .def_init([](Self self, py::args args, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            listen_for_events(self, {"trigger"});
          })
          .def(
              "_handle_message_from_js",
              // Every message from the browser is an answer to a trigger.
              [](Self self, py::object, py::object, py::object) { self.attr("_trigger_callbacks")(self.obj); },
              py::arg("widget"), py::arg("content"), py::arg("buffers") = py::none())
          .def("trigger", [](Self self) { self.attr("send")(py::dict()); })
          .finish();
  register_widget(UiThreadRelay);
}
