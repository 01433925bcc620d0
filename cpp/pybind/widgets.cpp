#include "quivera/widgets.hpp"

namespace quivera {

py::object synced(py::object trait) { return trait.attr("tag")("sync"_a = true); }

py::object synced_unicode(const std::string& value) {
  return synced(import("traitlets").attr("Unicode")(value));
}

ClassBuilder& add_identity_traits(ClassBuilder& builder, const std::string& view_name,
                                  const std::string& model_name) {
  std::string version = import("quivera._release").attr("__widgets_version__").cast<std::string>();
  return builder.attr("_view_name", synced_unicode(view_name))
      .attr("_model_name", synced_unicode(model_name))
      .attr("_view_module", synced_unicode("quivera"))
      .attr("_model_module", synced_unicode("quivera"))
      .attr("_view_module_version", synced_unicode(version))
      .attr("_model_module_version", synced_unicode(version));
}

ClassBuilder& add_event_registration(ClassBuilder& builder, const std::string& event) {
  std::string dispatcher = "_" + event + "_callbacks";
  return builder.def(
      ("on_" + event).c_str(),
      [dispatcher](Self self, py::object callback, py::object remove) {
        self.attr(dispatcher.c_str()).attr("register_callback")(callback, "remove"_a = remove);
      },
      py::arg("callback"), py::arg("remove") = false);
}

ClassBuilder& add_message_events(ClassBuilder& builder, std::vector<std::string> events) {
  return builder.def(
      "_handle_message_from_js",
      [events](Self self, py::object, py::object content, py::object) {
        py::object type = content.attr("get")("type", "");
        for (const auto& event : events) {
          if (type.equal(py::str(event))) {
            self.attr(("_" + event.substr(3) + "_callbacks").c_str())(self.obj);
          }
        }
      },
      py::arg("widget"), py::arg("content"), py::arg("buffers") = py::none());
}

py::object register_widget(py::object cls) { return import("ipywidgets").attr("register")(cls); }

}  // namespace quivera
