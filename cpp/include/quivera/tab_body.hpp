// Whether a view's outlet still shows one of its widgets. A tab's body is
// handed to the next tab when the tab closes, so work finished on a timer
// thread checks this before it places its result.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

inline bool holds_widget(py::handle container, py::handle widget) {
  if (!py::hasattr(container, "children")) return false;
  for (auto child : container.attr("children")) {
    if (child.is(widget) || holds_widget(child, widget)) return true;
  }
  return false;
}

// A tab's window shows its body; any other outlet (a plain window, or none
// yet) is taken to show the view as it is.
inline bool outlet_still_shows(py::handle view, py::handle widget) {
  py::object window = view.attr("outlet");
  if (!py::hasattr(window, "outlet")) return true;
  return holds_widget(window.attr("outlet"), widget);
}

}  // namespace quivera
