// Closed widgets taken out of the open widgets that refer to them (see
// closed_widgets.hpp). Every open widget is looked at: a closed widget may be
// shown by a container its view never made (the side window, an error modal).
#include "closed_widgets.hpp"

#include "ownership.hpp"

namespace quivera::closed_widgets {
namespace {

bool is_closed(py::handle widget) { return py::getattr(widget, "comm", py::none()).is_none(); }

// What the sweep needs of ipywidgets, looked up once per sweep.
struct Registry {
  py::module_ module = import("ipywidgets.widgets.widget");
  py::object widget_class = module.attr("Widget");
  // The serializer of the traits whose values the page reads as widget references.
  py::object to_widget_ids = module.attr("_widget_to_json");
  py::dict names_by_type;

  // The names of the traits of `widget`'s class that refer to widgets.
  py::list widget_traits(py::handle widget) {
    py::handle type = py::type::of(widget);
    PyObject* known = PyDict_GetItemWithError(names_by_type.ptr(), type.ptr());
    if (known) return py::reinterpret_borrow<py::list>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::list names;
    for (auto item : py::dict(type.attr("class_traits")())) {
      py::object metadata = item.second.attr("metadata");
      if (metadata.attr("get")("to_json").is(to_widget_ids)) names.append(item.first);
    }
    names_by_type[type] = names;
    return names;
  }

  bool refers_to(py::handle value, const py::set& closed) const {
    if (py::isinstance(value, widget_class)) return closed.contains(value);
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
      for (auto item : value) {
        if (refers_to(item, closed)) return true;
      }
    }
    if (py::isinstance<py::dict>(value)) {
      for (auto item : py::reinterpret_borrow<py::dict>(value)) {
        if (refers_to(item.second, closed)) return true;
      }
    }
    return false;
  }

  // A list, tuple or dict without the closed widgets it holds, at any depth.
  py::object without(py::handle value, const py::set& closed) const {
    auto kept = [&](py::handle item) { return !py::isinstance(item, widget_class) || !closed.contains(item); };
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
      py::list items;
      for (auto item : value) {
        if (kept(item)) items.append(without(item, closed));
      }
      if (py::isinstance<py::tuple>(value)) return py::tuple(items);
      return std::move(items);
    }
    if (py::isinstance<py::dict>(value)) {
      py::dict items;
      for (auto item : py::reinterpret_borrow<py::dict>(value)) {
        if (kept(item.second)) items[item.first] = without(item.second, closed);
      }
      return std::move(items);
    }
    return py::reinterpret_borrow<py::object>(value);
  }
};

// Takes the widgets of `closed` out of `widget`; returns false when `widget`
// cannot be without one of them (a link between two widgets), and so was closed.
bool let_go(Registry& registry, py::handle widget, const py::set& closed) {
  for (auto name : registry.widget_traits(widget)) {
    py::object value = widget.attr(name);
    if (!registry.refers_to(value, closed)) continue;
    // A part that is one widget (a layout, a style) is replaced by a new default one.
    py::object replacement = py::isinstance(value, registry.widget_class)
                                 ? py::object(widget.attr("trait_defaults")(name))
                                 : registry.without(value, closed);
    bool taken_out = false;
    if (!registry.refers_to(replacement, closed)) {
      try {
        py::setattr(widget, name, replacement);
        taken_out = true;
      } catch (py::error_already_set& refused) {
        if (!refused.matches(traitlets().attr("TraitError"))) throw;
      }
    }
    if (!taken_out) {
      widget.attr("close")();
      return false;
    }
  }
  return true;
}

}  // namespace

void take_out_of_open_widgets(py::handle widgets) {
  py::set closed;
  for (auto widget : widgets) {
    if (is_closed(widget)) closed.add(widget);
  }
  if (py::len(closed) == 0) return;
  // Whatever stands in for a closed part belongs to no view: the view being
  // released would close it again.
  ownership::Scope nobody{py::none()};
  Registry registry;
  for (bool closed_more = true; closed_more;) {
    closed_more = false;
    py::list open_widgets = registry.module.attr("_instances").attr("values")();
    for (auto widget : open_widgets) {
      if (closed.contains(widget) || let_go(registry, widget, closed)) continue;
      closed.add(widget);
      closed_more = true;
    }
  }
}

void define(py::module_& m) {
  m.def(
      "_take_out_of_open_widgets", [](py::args widgets) { take_out_of_open_widgets(widgets); },
      "Takes each of `widgets` that is closed out of every open widget that refers to it: out of the "
      "children of a container, a closed layout or style replaced by a new one; a widget that cannot "
      "be without it (a link) is closed too.");
}

}  // namespace quivera::closed_widgets
