// The two button classes every button of the interface rests on: BaseButton,
// the ipywidgets button drawn by quivera's own view, and Button, the form
// button with a label, an optional icon and a primary or secondary look.
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

// Exactly str (not a subclass) or None, as the Button arguments must be.
void require_text_or_none(const char* argument, const py::object& value) {
  if (value.is_none() || PyUnicode_CheckExact(value.ptr())) return;
  std::string given = py::str(py::type::of(value).attr("__name__"));
  raise(PyExc_TypeError, std::string("The '") + argument + "' argument has to be of type str, not " + given);
}

}  // namespace

PYBIND11_MODULE(button, m) {
  auto widgets = import("ipywidgets");

  ClassBuilder base(m, "BaseButton", {widgets.attr("Button")},
                    "An ipywidgets button drawn by quivera's view, with a click callback and CSS "
                    "classes given at construction.");
  add_identity_traits(base, "ButtonView", "ButtonModel");
  py::object BaseButton =
      base.def_init(
              [](Self self, py::object on_click, py::object css_classes, py::kwargs kwargs) {
                self.super().attr("__init__")(**kwargs);
                for (auto name : css_classes) self.attr("add_class")(name);
                if (!on_click.is_none()) self.attr("on_click")(on_click);
              },
              py::arg("on_click") = py::none(), py::arg("css_classes") = py::tuple())
          .finish();
  register_widget(BaseButton);

  ClassBuilder(m, "Button", {BaseButton},
               "This class will be exposed to plugin users via an adapter in quivera.plugins")
      .def_init(
          [](Self self, py::object description, py::object icon, py::object style, py::kwargs kwargs) {
            require_text_or_none("description", description);
            require_text_or_none("icon", icon);
            require_text_or_none("style", style);
            // `style` is our look; ipywidgets' own `style` is a style trait and must not see it.
            self.super().attr("__init__")("description"_a = description, "icon"_a = icon, **kwargs);
            if (!icon.equal(py::str("")) && description.equal(py::str(""))) {
              self.attr("add_class")("quivera-icon-button");
            }
            py::list valid_styles;
            valid_styles.append("primary");
            valid_styles.append("secondary");
            if (style.is_none()) return;
            if (style.equal(py::str("primary"))) {
              self.attr("add_class")("quivera-button-primary");
            } else if (style.equal(py::str("secondary"))) {
              self.attr("add_class")("quivera-button-secondary");
            } else {
              raise(PyExc_ValueError, py::str("The 'style' argument has to be one of {}").format(valid_styles));
            }
          },
          py::arg("description") = "", py::arg("icon") = "", py::arg("style") = "secondary")
      .finish();
}
