// The header of one tab of the interface's own tab bar: a title, an optional
// close control, and the click and close events it reports.
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(tabs, m) {
  auto widgets = ipywidgets();

  ClassBuilder tab(m, "Tab", {widgets.attr("Box")}, "The header of one tab, with an optional close control.");
  add_identity_traits(tab, "QuvTabView", "QuvTabModel");
  add_message_events(tab, {"on_click", "on_close"});
  add_event_registration(tab, "click");
  add_event_registration(tab, "close");
  py::object Tab = tab.attr("title", synced_unicode(""))
                       .attr("closable", synced(traitlets().attr("Bool")(true)))
                       .def_init(
                           [](Self self, py::object title, py::object closable, py::kwargs kwargs) {
                             self.super().attr("__init__")(**kwargs);
                             self.attr("add_class")("quivera-tab");
                             self.attr("title") = title;
                             self.attr("closable") = closable;
                             listen_for_events(self, {"click", "close"});
                           },
                           py::arg("title") = "", py::arg("closable") = true)
                       .finish();
  register_widget(Tab);
}
