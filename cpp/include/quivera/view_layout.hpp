// One Layout (and one HTML style) for the plain widgets of a view while it is
// built. ipywidgets makes a Layout widget of its own for every widget made
// without one, and a style widget for every HTML widget; a view of many small
// widgets spends much of its build on them. The inner boxes, tables and
// notices of a view never change their layout or style, so while a
// SharedViewLayout lives on this thread they share one of each.
//
// Only widgets whose layout and style nobody changes afterwards take these:
// one hidden through `layout.display` would hide its neighbours too. A view
// is closed as a whole, so what it shares closes with the last of its parts.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

// The holder lives on the component module, its attributes one set per thread.
inline py::object view_build_state() { return import("quivera.lookwise.base").attr("_view_build"); }

inline bool building_view(py::handle state) { return py::getattr(state, "active", py::none()).ptr() == Py_True; }

// The part `name` shared by the view being built on this thread, made by
// `make` at its first use; a new one outside a view's build.
template <class Make>
py::object shared_view_part(const char* name, Make make) {
  py::object state = view_build_state();
  if (!building_view(state)) return make();
  py::object part = py::getattr(state, name, py::none());
  if (part.is_none()) {
    part = make();
    state.attr(name) = part;
  }
  return part;
}

// The Layout for a widget whose layout never changes.
inline py::object plain_layout() {
  return shared_view_part("Layout", [] { return ipywidgets().attr("Layout")(); });
}

// The style for an HTML widget whose style never changes.
inline py::object plain_html_style() {
  return shared_view_part("HTMLStyle", [] { return import("ipywidgets.widgets.widget_string").attr("HTMLStyle")(); });
}

// While one lives, plain_layout() and plain_html_style() on this thread give
// one widget each. Nested scopes share the outer one.
class SharedViewLayout {
 public:
  SharedViewLayout() : state_(view_build_state()) {
    owner_ = !building_view(state_);
    if (owner_) state_.attr("active") = py::bool_(true);
  }
  ~SharedViewLayout() {
    if (!owner_) return;
    // Never throws out of the destructor; a failed reset leaves no error set.
    for (const char* name : {"Layout", "HTMLStyle"}) {
      if (PyObject_SetAttrString(state_.ptr(), name, Py_None) != 0) PyErr_Clear();
    }
    if (PyObject_SetAttrString(state_.ptr(), "active", Py_False) != 0) PyErr_Clear();
  }
  SharedViewLayout(const SharedViewLayout&) = delete;
  SharedViewLayout& operator=(const SharedViewLayout&) = delete;

 private:
  py::object state_;
  bool owner_ = false;
};

}  // namespace quivera
