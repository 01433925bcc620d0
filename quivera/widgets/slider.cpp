// ipywidgets' sliders drawn by views of our own, which give the slider handle
// its description as the name screen readers announce (the stock handle has
// none). Everything else is the stock slider.
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

py::object named_slider(py::module_& m, const char* name, const char* base, const char* doc) {
  ClassBuilder builder(m, name, {ipywidgets().attr(base)}, doc);
  add_identity_traits(builder, std::string("Quv") + name + "View", std::string("Quv") + name + "Model");
  return register_widget(builder.finish());
}

}  // namespace

PYBIND11_MODULE(slider, m) {
  named_slider(m, "IntSlider", "IntSlider", "An integer slider whose handle is named by its description.");
  named_slider(m, "FloatSlider", "FloatSlider", "A float slider whose handle is named by its description.");
}
