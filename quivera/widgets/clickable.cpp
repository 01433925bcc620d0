// A container that reports clicks on it.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(clickable, m) {
  ClassBuilder clickable(m, "ClickableWidget", {ipywidgets().attr("Box")},
                         "A container whose clicks run the callbacks registered with on_click.");
  // The view and model names tie this class to its browser-side counterparts; "click" is the event
  // that on_click callbacks are registered for.
  add_identity_traits(clickable, "QuvClickableView", "QuvClickableModel");
  add_message_events(clickable, {"on_click"});
  add_event_registration(clickable, "click");
  py::object ClickableWidget = clickable
                                   .def_init([](Self self, py::args args, py::kwargs kwargs) {
                                     self.super().attr("__init__")(*args, **kwargs);
                                     self.attr("add_class")("quivera-clickable");
                                     // Every instance starts listening for click events from its
                                     // view as it is built, so registered callbacks can run
                                     // without further setup.
                                     listen_for_events(self, {"click"});
                                   })
                                   .finish();
  register_widget(ClickableWidget);
}
