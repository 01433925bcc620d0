// Closed widgets taken out of the open widgets that refer to them (see
// closed_widgets.hpp). A widget placed into a widget-valued trait of another
// notes that one as a holder; the sweep visits only the holders of what it
// closed, so its cost follows what a release closes. A closed widget may be
// shown by a container its view never made (the side window, an error
// modal): the note is taken wherever a widget is placed.
#include "closed_widgets.hpp"

#include "ownership.hpp"

#include <unordered_set>
#include <vector>

namespace quivera::closed_widgets {
namespace {

bool is_closed(py::handle widget) { return py::getattr(widget, "comm", py::none()).is_none(); }

// What the notes and the sweep need of ipywidgets, looked up once.
struct Registry {
  py::handle widget_class;
  // The serializer of the traits whose values the page reads as widget references.
  py::handle to_widget_ids;
  // A link between two widgets: with one end closed it links nothing.
  py::handle link_class;
  // type -> frozenset of the names of its widget-valued traits
  py::handle names_by_type;
  // On a widget: {id(holder): weak reference to holder} of the widgets it was placed into.
  PyObject* held_by = PyUnicode_InternFromString("_quivera_held_by");
  PyObject* name = PyUnicode_InternFromString("name");
  PyObject* new_value = PyUnicode_InternFromString("new");

  Registry() {
    py::module_ module = import("ipywidgets.widgets.widget");
    widget_class = py::object(module.attr("Widget")).release();
    to_widget_ids = py::object(module.attr("_widget_to_json")).release();
    link_class = py::object(import("ipywidgets.widgets.widget_link").attr("Link")).release();
    names_by_type = py::dict().release();
  }

  // The names of the traits of `widget`'s class that refer to widgets.
  py::handle widget_traits(py::handle widget) {
    py::handle type = py::type::of(widget);
    PyObject* known = PyDict_GetItemWithError(names_by_type.ptr(), type.ptr());
    if (known) return known;
    if (PyErr_Occurred()) throw py::error_already_set();
    py::set names;
    for (auto item : py::dict(type.attr("class_traits")())) {
      py::object metadata = item.second.attr("metadata");
      if (metadata.attr("get")("to_json").is(to_widget_ids)) names.add(item.first);
    }
    py::frozenset frozen(names);
    if (PyDict_SetItem(names_by_type.ptr(), type.ptr(), frozen.ptr()) < 0) throw py::error_already_set();
    return PyDict_GetItem(names_by_type.ptr(), type.ptr());
  }

  bool is_widget(py::handle value) const { return PyObject_IsInstance(value.ptr(), widget_class.ptr()) == 1; }
};

Registry& registry() {
  static Registry* made = new Registry();  // for the life of the process
  return *made;
}

bool is_container(py::handle value) {
  return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyDict_Check(value.ptr());
}

// Calls `visit` on every widget in `value`, at any depth of lists, tuples and
// dicts; each container is walked once, so that user data holding itself
// (a list that contains itself) ends, and without recursion, so that any
// depth does.
template <typename Visit>
void for_each_widget(py::handle value, Visit&& visit) {
  auto& known = registry();
  std::vector<py::handle> pending{value};
  std::unordered_set<PyObject*> walked;
  while (!pending.empty()) {
    py::handle item = pending.back();
    pending.pop_back();
    if (is_container(item)) {
      if (!walked.insert(item.ptr()).second) continue;
      if (PyDict_Check(item.ptr())) {
        PyObject *key, *entry;
        Py_ssize_t position = 0;
        while (PyDict_Next(item.ptr(), &position, &key, &entry)) pending.push_back(entry);
      } else {
        // The container is held by the trait's value while it is walked.
        PyObject* fast = item.ptr();
        Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        for (Py_ssize_t i = 0; i < size; ++i) pending.push_back(PySequence_Fast_GET_ITEM(fast, i));
      }
    } else if (known.is_widget(item)) {
      if (!visit(item)) return;
    }
  }
}

bool refers_to(py::handle value, const py::set& closed) {
  bool found = false;
  for_each_widget(value, [&](py::handle widget) {
    found = closed.contains(widget);
    return !found;
  });
  return found;
}

// Nesting deeper than this is left as it is: a user's structure, not a form.
constexpr int kDeepest = 200;
struct TooDeep {};

// A copy of the lists, tuples and dicts of `value` without the closed widgets
// they hold, at any depth; whatever else they hold is kept as it is. A
// container that holds itself is copied into one that holds its copy.
py::object without(py::handle value, const py::set& closed, py::dict& copies, int depth) {
  if (!is_container(value)) return py::reinterpret_borrow<py::object>(value);
  if (depth > kDeepest) throw TooDeep{};
  py::int_ key(reinterpret_cast<uintptr_t>(value.ptr()));
  if (copies.contains(key)) return copies[key];
  auto& known = registry();
  auto kept = [&](py::handle item) { return !known.is_widget(item) || !closed.contains(item); };
  if (PyDict_Check(value.ptr())) {
    py::dict items;
    copies[key] = items;
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      if (kept(item.second)) items[item.first] = without(item.second, closed, copies, depth + 1);
    }
    return std::move(items);
  }
  py::list items;
  if (PyList_Check(value.ptr())) copies[key] = items;
  for (auto item : value) {
    if (kept(item)) items.append(without(item, closed, copies, depth + 1));
  }
  if (PyList_Check(value.ptr())) return std::move(items);
  // A tuple on a cycle was copied on the way round.
  if (copies.contains(key)) return copies[key];
  py::tuple copy(items);
  copies[key] = copy;
  return std::move(copy);
}

// The value `widget`'s trait `name` takes without the closed widgets of
// `value`, or an empty object when there is none: a part that is one widget
// (a layout, a style) is replaced by a new default one.
py::object replacement_for(py::handle widget, py::handle name, py::handle value, const py::set& closed) {
  if (registry().is_widget(value)) return widget.attr("trait_defaults")(name);
  try {
    py::dict copies;
    return without(value, closed, copies, 0);
  } catch (TooDeep&) {
    return py::object();
  }
}

// Takes the widgets of `closed` out of `widget`, as far as its traits take
// that; what it refuses (a trait that takes no None, a container that does
// not shrink) stays as it is. Returns true when `widget` is a link that
// links a closed widget, and so was closed too.
bool let_go(py::handle widget, const py::set& closed) {
  auto& known = registry();
  py::handle names = known.widget_traits(widget);
  if (py::len(names) == 0) return false;
  bool is_link = PyObject_IsInstance(widget.ptr(), known.link_class.ptr()) == 1;
  for (auto name : names) {
    py::object value = widget.attr(name);
    if (!refers_to(value, closed)) continue;
    if (is_link) {
      widget.attr("close")();
      return true;
    }
    py::object replacement;
    try {
      replacement = replacement_for(widget, name, value, closed);
      if (replacement) py::setattr(widget, name, replacement);
    } catch (py::error_already_set& refused) {
      if (!refused.matches(PyExc_Exception)) throw;
      // A stand-in part it refused is nobody's: it closes again.
      if (replacement && known.is_widget(replacement) && !replacement.is(py::getattr(widget, name, py::none()))) {
        replacement.attr("close")();
      }
    }
  }
  return false;
}

// The open widgets that `widget` was placed into, and no longer notes them.
void take_holders(py::handle widget, const py::set& closed, py::list& holders) {
  PyObject* dict = PyObject_GenericGetDict(widget.ptr(), nullptr);
  if (!dict) {
    PyErr_Clear();
    return;
  }
  py::object own = py::reinterpret_steal<py::object>(dict);
  PyObject* noted = PyDict_GetItemWithError(dict, registry().held_by);
  if (!noted) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;
  }
  py::object kept = py::reinterpret_borrow<py::object>(noted);
  if (PyDict_DelItem(dict, registry().held_by) < 0) throw py::error_already_set();
  PyObject *key, *reference;
  Py_ssize_t position = 0;
  while (PyDict_Next(kept.ptr(), &position, &key, &reference)) {
    py::handle holder = PyWeakref_GetObject(reference);
    if (holder.is_none() || closed.contains(holder) || is_closed(holder)) continue;
    holders.append(holder);
  }
}

}  // namespace

void note_placement(py::handle widget, py::handle change) {
  auto& known = registry();
  if (!PyDict_Check(change.ptr())) return;
  PyObject* name = PyDict_GetItemWithError(change.ptr(), known.name);
  if (!name) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;
  }
  int is_reference = PySet_Contains(known.widget_traits(widget).ptr(), name);
  if (is_reference < 0) throw py::error_already_set();
  if (!is_reference) return;
  PyObject* value = PyDict_GetItemWithError(change.ptr(), known.new_value);
  if (!value) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;
  }
  py::object holder_reference;
  py::int_ holder_id(reinterpret_cast<uintptr_t>(widget.ptr()));
  for_each_widget(value, [&](py::handle placed) {
    PyObject* dict = PyObject_GenericGetDict(placed.ptr(), nullptr);
    if (!dict) {
      PyErr_Clear();
      return true;
    }
    py::object own = py::reinterpret_steal<py::object>(dict);
    PyObject* noted = PyDict_GetItemWithError(dict, known.held_by);
    if (!noted && PyErr_Occurred()) throw py::error_already_set();
    py::object holders = noted ? py::reinterpret_borrow<py::object>(noted) : py::dict();
    if (!noted && PyDict_SetItem(dict, known.held_by, holders.ptr()) < 0) throw py::error_already_set();
    if (!holder_reference) {
      PyObject* reference = PyWeakref_NewRef(widget.ptr(), nullptr);
      if (!reference) throw py::error_already_set();
      holder_reference = py::reinterpret_steal<py::object>(reference);
    }
    if (PyDict_SetItem(holders.ptr(), holder_id.ptr(), holder_reference.ptr()) < 0) throw py::error_already_set();
    // A widget that many short-lived boxes showed drops the notes of those gone.
    Py_ssize_t size = PyDict_GET_SIZE(holders.ptr());
    if (size >= 64 && (size & (size - 1)) == 0) {
      py::list gone;
      PyObject *key, *reference;
      Py_ssize_t position = 0;
      while (PyDict_Next(holders.ptr(), &position, &key, &reference)) {
        if (PyWeakref_GetObject(reference) == Py_None) gone.append(key);
      }
      for (auto key_gone : gone) PyDict_DelItem(holders.ptr(), key_gone.ptr());
    }
    return true;
  });
}

void take_out_of_open_widgets(py::handle widgets) {
  py::set closed;
  py::list pending;
  for (auto widget : widgets) {
    if (is_closed(widget) && !closed.contains(widget)) {
      closed.add(widget);
      pending.append(widget);
    }
  }
  if (py::len(pending) == 0) return;
  // Whatever stands in for a closed part belongs to no view: the view being
  // released would close it again.
  ownership::Scope nobody{py::none()};
  while (py::len(pending) > 0) {
    py::list holders;
    for (auto widget : pending) take_holders(widget, closed, holders);
    pending = py::list();
    py::set visited;
    for (auto holder : holders) {
      if (visited.contains(holder) || closed.contains(holder)) continue;
      visited.add(holder);
      if (!let_go(holder, closed)) continue;
      closed.add(holder);
      pending.append(holder);
    }
  }
}

void define(py::module_& m) {
  m.def(
      "_take_out_of_open_widgets", [](py::args widgets) { take_out_of_open_widgets(widgets); },
      "Takes each of `widgets` that is closed out of every open widget it was placed into: out of the "
      "children of a container, a closed layout or style replaced by a new one, as far as the container "
      "takes that; a link to it is closed too.");
}

}  // namespace quivera::closed_widgets
