/*
 * Helpers that fill in a pybind class builder for Python widget classes: synced traitlets, the
 * view and model identity traits, per-event callback dispatchers, on_<event> registration methods,
 * and a handler that routes front-end messages to those dispatchers. They all share one naming
 * rule, an attribute "_<event>_callbacks" per event. So listen_for_events must have run on an
 * instance before its registration methods or its message handler touch that attribute.
 */
#include "quivera/widgets.hpp"

namespace quivera {

namespace {
constexpr QuiveraModule release{"quivera._release"};
}  // namespace

py::object synced(py::object trait) { return trait.attr("tag")("sync"_a = true); }

py::object synced_unicode(const std::string& value) { return synced(traitlets().attr("Unicode")(value)); }

ClassBuilder& add_identity_traits(ClassBuilder& builder, const std::string& view_name, const std::string& model_name) {
  // Both module versions carry this one value, read from the release module each time identities
  // are added.
  std::string version = release.get("__widgets_version__").cast<std::string>();
  return builder.attr("_view_name", synced_unicode(view_name))
      .attr("_model_name", synced_unicode(model_name))
      .attr("_view_module", synced_unicode("quivera"))
      .attr("_model_module", synced_unicode("quivera"))
      .attr("_view_module_version", synced_unicode(version))
      .attr("_model_module_version", synced_unicode(version));
}

void listen_for_events(Self self, std::initializer_list<const char*> events) {
  py::object dispatcher = ipywidgets().attr("CallbackDispatcher");
  // Each event gets its own new dispatcher, so callbacks registered for one event never reach
  // another.
  for (const char* event : events) self.attr(("_" + std::string(event) + "_callbacks").c_str()) = dispatcher();
  self.attr("on_msg")(self.attr("_handle_message_from_js"));
}

ClassBuilder& add_event_registration(ClassBuilder& builder, const std::string& event, const char* doc) {
  std::string dispatcher = "_" + event + "_callbacks";
  auto registration = [dispatcher](Self self, py::object callback, py::object remove) {
    self.attr(dispatcher.c_str()).attr("register_callback")(callback, "remove"_a = remove);
  };
  std::string name = "on_" + event;
  if (doc == nullptr) {
    return builder.def(name.c_str(), registration, py::arg("callback"), py::arg("remove") = false);
  }
  return builder.def(name.c_str(), registration, py::arg("callback"), py::arg("remove") = false, doc);
}

ClassBuilder& add_message_events(ClassBuilder& builder, std::vector<std::string> events) {
  std::vector<std::pair<std::string, std::string>> type_to_event;
  // Each entry is the message type as it stands, and the event name is what follows its first
  // three characters; an entry shorter than three characters makes substr throw.
  for (const auto& event : events) type_to_event.emplace_back(event, event.substr(3));
  return add_message_dispatch(builder, std::move(type_to_event));
}

ClassBuilder& add_message_dispatch(ClassBuilder& builder,
                                   std::vector<std::pair<std::string, std::string>> type_to_event) {
  return builder.def(
      "_handle_message_from_js",
      [type_to_event](Self self, py::object, py::object content, py::object) {
        // A message without a type reads as the empty string, so only an empty message type
        // matches it; every matching pair fires, so a type listed twice calls two dispatchers.
        py::object type = content.attr("get")("type", "");
        for (const auto& [message_type, event] : type_to_event) {
          if (type.equal(py::str(message_type))) self.attr(("_" + event + "_callbacks").c_str())(self.obj);
        }
      },
      py::arg("widget"), py::arg("content"), py::arg("buffers") = py::none());
}

py::object register_widget(py::object cls) { return ipywidgets().attr("register")(cls); }

}  // namespace quivera
