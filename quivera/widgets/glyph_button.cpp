// Buttons that show a small SVG icon instead of a label: GlyphButton, drawn
// from its size, view box and path, and the fixed close and back buttons.
#include "quivera/glue.hpp"
#include "quivera/widgets.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule button{"quivera.widgets.button"};
}  // namespace uses

namespace {

const char* const kClosePath =
    "M-160.4 434.2l-37.2-37.2 37.1-37.1-7-7-37.1 37.1-37.1-37.1-7 7 37.1 37.1-37.2 37.2 7.1 7 "
    "37.1-37.2 37.2 37.2";
const char* const kBackPath = "M30.83 32.67l-9.17-9.17 9.17-9.17L28 11.5l-12 12 12 12z";

py::object glyph_trait(const char* value, const char* help) {
  return synced(traitlets().attr("Unicode")(value, "help"_a = help));
}

// The fixed drawing keywords first, then the caller's; a caller may not
// repeat one of the fixed names, as a Python call would refuse it too. The
// tooltip names the action for screen readers unless the caller names it.
py::dict glyph_keywords(const char* svg_size, const char* path, const char* view_box, py::list css_classes,
                        const char* action, const py::kwargs& extra) {
  py::dict keywords;
  keywords["tooltip"] = action;
  keywords["svg_size"] = svg_size;
  keywords["path"] = path;
  keywords["view_box"] = view_box;
  keywords["css_classes"] = css_classes;
  for (auto item : extra) {
    if (keywords.contains(item.first) && !py::str(item.first).equal(py::str("tooltip"))) {
      raise(PyExc_TypeError, py::str("__init__() got multiple values for keyword argument '{}'").format(item.first));
    }
    keywords[item.first] = item.second;
  }
  return keywords;
}

py::list classes(std::initializer_list<const char*> names) {
  py::list list;
  for (auto name : names) list.append(name);
  return list;
}

}  // namespace

PYBIND11_MODULE(glyph_button, m) {
  declare_uses(m, {uses::button});
  py::object BaseButton = uses::button.get("BaseButton");

  ClassBuilder glyph(m, "GlyphButton", {BaseButton}, "A button drawn as an SVG icon.");
  add_identity_traits(glyph, "GlyphButtonView", "GlyphButtonModel");
  py::object GlyphButton = glyph.attr("svg_size", glyph_trait("12", "Size of the svg in pixes. e.g. '12'"))
                               .attr("view_box", glyph_trait("", ""))
                               .attr("path", glyph_trait("", ""))
                               .def_init([](Self self, py::kwargs kwargs) { self.super().attr("__init__")(**kwargs); })
                               .finish();
  register_widget(GlyphButton);

  ClassBuilder(m, "CloseButton", {GlyphButton}, "A glyph button showing a cross.")
      .def_init([](Self self, py::kwargs kwargs) {
        py::dict keywords =
            glyph_keywords("12", kClosePath, "-255 340 100 100",
                           classes({"quivera-glyph-button", "quivera-close-button-cypress-id"}), "Close", kwargs);
        self.super().attr("__init__")(**keywords);
      })
      .finish();

  ClassBuilder(m, "BackButton", {GlyphButton}, "A glyph button showing a chevron pointing left.")
      .def_init([](Self self, py::kwargs kwargs) {
        py::dict keywords =
            glyph_keywords("20", kBackPath, "0 -8 48 48", classes({"quivera-glyph-button"}), "Back", kwargs);
        self.super().attr("__init__")(**keywords);
      })
      .finish();
}
