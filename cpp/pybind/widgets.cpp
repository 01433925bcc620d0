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

py::object register_widget(py::object cls) { return import("ipywidgets").attr("register")(cls); }

}  // namespace quivera
