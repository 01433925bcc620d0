// Which view owns the widgets being built (see ownership.hpp): the scopes
// that views open, the record of what each view made and wired, the hooks
// that keep a callback, a thread or a pooled task in the scope it was
// registered, started or submitted in, and the release that closes what a
// view made.
#include "ownership.hpp"

#include "closed_widgets.hpp"

#include <memory>
#include <vector>

namespace quivera::ownership {
namespace {

// ---------------------------------------------------------------- names

// A reference held for the life of the process.
py::handle kept(py::object object) { return object.release(); }

PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (!name) throw py::error_already_set();
  return name;  // kept for the life of the process
}

// The attribute names of the ownership record, interned once.
struct Names {
  // On a class: what its instances' code is.
  PyObject* ownership = interned("_quivera_ownership");
  // On a widget or a view: the record of the view whose code built it.
  PyObject* owner = interned("_quivera_owner");
  // On a view: its own record.
  PyObject* record = interned("_quivera_record");
  PyObject* outlet = interned("outlet");
  PyObject* trait_values = interned("_trait_values");
  PyObject* children = interned("children");
  // On a widget or a dispatcher: a view put handlers on it.
  PyObject* wired = interned("_quivera_wired");
};

const Names& names() {
  static const Names interned_names;
  return interned_names;
}

// ---------------------------------------------------------------- records

// What a view's code made and wired. The view holds its record; widgets it
// made, callbacks it registered and threads it started hold the record, never
// the view, so that they keep no view alive, and what they build after the
// view was released still closes (also when the view itself is gone).
struct Record {
  py::object view;                       // a weak reference to the view
  py::object made_widgets = py::none();  // WeakSet, made on first use
  py::object inner_views = py::none();   // WeakSet of the views built as its parts
  // Observers and callbacks its code put on widgets it did not make, all
  // held weakly: (the widget or dispatcher, the handler, and for an
  // observer the names and type it observes).
  py::list wirings = py::list();
  size_t wirings_pruned_at = 64;  // the size at which dead ones are dropped
  bool released = false;
};

py::handle record_type() {
  static py::handle type = py::detail::get_type_handle(typeid(Record), true);
  return type;
}

Record& record_in(py::handle record) { return record.cast<Record&>(); }

py::object new_weak_set() { return import("weakref").attr("WeakSet")(); }

// The instance dict of `object` (a new reference), or an empty handle
// without an error when it has none.
py::object dict_of(py::handle object) {
  PyObject* dict = PyObject_GenericGetDict(object.ptr(), nullptr);
  if (!dict) {
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(dict);
}

// `dict[name]` as a borrowed reference, or nullptr.
PyObject* dict_item(py::handle dict, PyObject* name) {
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), name);
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// The record of `view`, made on first use; None for an object without an
// instance dict.
py::object record_of(py::handle view, bool make = true) {
  py::object dict = dict_of(view);
  if (!dict) return py::none();
  PyObject* found = dict_item(dict, names().record);
  if (found) return py::reinterpret_borrow<py::object>(found);
  if (!make) return py::none();
  PyObject* reference = PyWeakref_NewRef(view.ptr(), nullptr);
  if (!reference) throw py::error_already_set();
  py::object made = py::cast(Record{py::reinterpret_steal<py::object>(reference)});
  if (PyDict_SetItem(dict.ptr(), names().record, made.ptr()) < 0) throw py::error_already_set();
  return made;
}

// The record of the view whose code built `object`, or None.
py::object maker_record(py::handle object) {
  py::object dict = dict_of(object);
  if (!dict) return py::none();
  PyObject* found = dict_item(dict, names().owner);
  if (!found || !py::isinstance(found, record_type())) return py::none();
  return py::reinterpret_borrow<py::object>(found);
}

py::object owner_of(py::handle object) {
  py::object record = maker_record(object);
  if (record.is_none()) return record;
  return py::reinterpret_borrow<py::object>(PyWeakref_GetObject(record_in(record).view.ptr()));
}

// Whether a view's code built `object`, the view alive or not.
bool made_by_a_view(py::handle object) {
  py::object dict = dict_of(object);
  return dict && dict_item(dict, names().owner) != nullptr;
}

bool is_released(py::handle view) {
  py::object record = record_of(view, false);
  return !record.is_none() && record_in(record).released;
}

void set_owner(py::handle object, py::handle record) {
  py::object dict = dict_of(object);
  if (dict && PyDict_SetItem(dict.ptr(), names().owner, record.ptr()) < 0) throw py::error_already_set();
}

py::object& made_widgets(Record& record) {
  if (record.made_widgets.is_none()) record.made_widgets = new_weak_set();
  return record.made_widgets;
}

// Closes the widgets of `record` that are still open, except `spared`. A
// widget without a comm may be one another thread is still constructing
// (recorded, not yet opened): closing it does nothing, so it stays noted and
// the end of that thread's scope closes it once it is open.
void close_made_widgets(Record& record, const py::set& spared) {
  if (record.made_widgets.is_none()) return;
  py::object made = record.made_widgets;
  std::unique_ptr<py::error_already_set> first_failure;
  py::list closing;
  for (auto widget : py::list(made)) {
    if (spared.contains(widget)) continue;
    if (!py::getattr(widget, "comm", py::none()).is_none()) made.attr("discard")(widget);
    closing.append(widget);
    try {
      widget.attr("close")();
    } catch (py::error_already_set& failure) {
      // One widget that cannot close keeps none of the others open.
      if (!first_failure) first_failure = std::make_unique<py::error_already_set>(std::move(failure));
    }
  }
  closed_widgets::take_out_of_open_widgets(closing);
  if (first_failure) throw std::move(*first_failure);
}

// The observers of `type` on `name` that `widget` holds (traitlets' own
// list), or an empty list.
py::list observers_of(py::handle widget, py::handle name, py::handle type) {
  py::object notifiers = py::getattr(widget, "_trait_notifiers", py::none());
  if (!PyDict_Check(notifiers.ptr())) return py::list();
  PyObject* by_type = dict_item(notifiers, name.ptr());
  PyObject* observers = by_type && PyDict_Check(by_type) ? dict_item(by_type, type.ptr()) : nullptr;
  return observers && PyList_Check(observers) ? py::reinterpret_borrow<py::list>(observers) : py::list();
}

// Whether `handlers` (a widget's observers of one name and type, or a
// dispatcher's callbacks) holds `handler` itself.
bool holds_itself(const py::list& handlers, py::handle handler) {
  for (auto held : handlers) {
    if (held.is(handler)) return true;
  }
  return false;
}

// Takes the observers and callbacks the view put on others' widgets off
// again: a released view's handler would otherwise fire for good.
void unwire(Record& record) {
  py::list wirings = record.wirings;
  record.wirings = py::list();
  for (auto entry : wirings) {
    py::tuple wiring = py::reinterpret_borrow<py::tuple>(entry);
    py::handle target = PyWeakref_GetObject(wiring[0].ptr());
    py::handle handler = PyWeakref_GetObject(wiring[1].ptr());
    if (target.is_none() || handler.is_none()) continue;
    // Only its own: a user's equal handler took its place, or the user took
    // it off and put their own on again.
    if (wiring[2].is_none()) {
      py::list callbacks = py::getattr(target, "callbacks", py::list());
      if (holds_itself(callbacks, handler)) target.attr("register_callback")(handler, py::arg("remove") = true);
      continue;
    }
    for (auto name : wiring[2]) {
      if (holds_itself(observers_of(target, name, wiring[3]), handler)) {
        target.attr("unobserve")(handler, py::arg("names") = name, py::arg("type") = wiring[3]);
      }
    }
  }
}

int traverse_record(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (py::detail::is_holder_constructed(self)) {
    auto& record = record_in(self);
    Py_VISIT(record.made_widgets.ptr());
    Py_VISIT(record.inner_views.ptr());
    Py_VISIT(record.wirings.ptr());
  }
  return 0;
}

int clear_record(PyObject* self) {
  if (py::detail::is_holder_constructed(self)) {
    auto& record = record_in(self);
    record.made_widgets = py::none();
    record.inner_views = py::none();
    record.wirings = py::list();
  }
  return 0;
}

// ---------------------------------------------------------------- scopes

// The records of the view scopes open on this thread, innermost last; None
// is a scope of nobody. Borrowed: each Scope holds its entry.
thread_local std::vector<PyObject*> scopes;

// The record of the innermost scope when it is a view's, else nullptr.
PyObject* innermost_record() { return scopes.empty() || scopes.back() == Py_None ? nullptr : scopes.back(); }

}  // namespace

Scope::Scope(py::object owner) {
  if (owner.is_none() || py::isinstance(owner, record_type())) {
    owner_ = std::move(owner);
  } else {
    owner_ = record_of(owner);
  }
  scopes.push_back(owner_.ptr());
}

// Code of a view that was released for good may still run (a timer it
// started, a late callback): what it built closes as soon as the view's
// outermost scope on this thread ends.
Scope::~Scope() {
  scopes.pop_back();
  if (owner_.is_none()) return;
  for (PyObject* open : scopes) {
    if (open == owner_.ptr()) return;
  }
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  try {
    auto& record = record_in(owner_);
    if (record.released) close_made_widgets(record, py::set());
  } catch (py::error_already_set& failure) {
    failure.discard_as_unraisable("closing the widgets of a released view");
  } catch (...) {
  }
  PyErr_Restore(type, value, trace);
}

Kind kind_of(PyTypeObject* type) {
  PyObject* value = _PyType_Lookup(type, names().ownership);  // borrowed
  if (!value || !PyUnicode_Check(value)) return Kind::plain;
  if (PyUnicode_CompareWithASCIIString(value, "own") == 0) return Kind::own;
  if (PyUnicode_CompareWithASCIIString(value, "nobody") == 0) return Kind::nobody;
  if (PyUnicode_CompareWithASCIIString(value, "maker") == 0) return Kind::maker;
  return Kind::plain;
}

py::object scope_owner(py::handle instance, Kind kind, bool constructing) {
  PyObject* enclosing = innermost_record();
  switch (kind) {
    case Kind::own: {
      if (constructing && enclosing && !record_of(instance, false).is(py::handle(enclosing))) {
        // A view built while another view's code runs is part of that view.
        set_owner(instance, enclosing);
        auto& record = record_in(enclosing);
        if (record.inner_views.is_none()) record.inner_views = new_weak_set();
        record.inner_views.attr("add")(instance);
      }
      return py::reinterpret_borrow<py::object>(instance);
    }
    case Kind::maker:
      // Whoever builds the part is its maker.
      if (constructing) return py::reinterpret_borrow<py::object>(enclosing ? enclosing : Py_None);
      return maker_record(instance);
    default: return py::none();
  }
}

namespace {

// ---------------------------------------------------------------- recording

// Whether this thread runs a module's top-level code: a module imported
// while a view's code runs makes the module's own widgets, no view's.
bool importing_here() {
  static py::handle locks = [] {
    try {
      return kept(import("importlib._bootstrap").attr("_module_locks"));
    } catch (py::error_already_set&) {
      return py::handle();
    }
  }();
  if (!locks || !PyDict_Check(locks.ptr()) || PyDict_GET_SIZE(locks.ptr()) == 0) return false;
  py::int_ me(PyThread_get_thread_ident());
  for (auto item : py::reinterpret_borrow<py::dict>(locks)) {
    if (!PyWeakref_Check(item.second.ptr())) continue;
    py::handle lock = PyWeakref_GetObject(item.second.ptr());
    if (lock.is_none()) continue;
    if (py::getattr(lock, "owner", py::none()).equal(me)) return true;
  }
  return false;
}

// The record whose view the code running now builds widgets for, or nullptr.
PyObject* building_for() {
  PyObject* record = innermost_record();
  return record && !importing_here() ? record : nullptr;
}

// A widget shown again after a released view closed it was kept beyond the
// view that made it (a plugin's cache without `shared`): refused in a
// sentence, where ipywidgets would fail on its missing comm.
void refuse_closed(py::handle widgets) {
  for (auto widget : widgets) {
    py::object maker = maker_record(widget);
    if (maker.is_none() || !record_in(maker).released || !py::getattr(widget, "comm", py::none()).is_none()) continue;
    py::object description = py::getattr(widget, "description", py::str(""));
    py::str named = py::isinstance<py::str>(description) && py::len(description) > 0
                        ? py::str("{} '{}'").format(py::type::of(widget).attr("__name__"), escaped(description))
                        : py::str(py::type::of(widget).attr("__name__"));
    raise_user_error(py::str("The {} was closed with the dialog or view that made it, so it cannot be shown again. "
                             "A widget that a plugin keeps for later dialogs or views (cached at module level) is "
                             "made inside quivera.plugins.shared: @shared on the function that makes it, or in a "
                             "block <code>with shared():</code>.")
                         .format(named));
  }
}

// A box made with such a widget among its children.
void refuse_closed_children(PyObject* box) {
  py::object dict = dict_of(box);
  PyObject* values = dict ? dict_item(dict, names().trait_values) : nullptr;
  PyObject* children = values && PyDict_Check(values) ? dict_item(values, names().children) : nullptr;
  if (children && PyTuple_Check(children)) refuse_closed(children);
}

// Widget._call_widget_constructed, which calls the construction hook that
// the widget module holds: the new widget is recorded in the innermost
// scope's view first. The hook itself stays the libraries' own: one a
// library takes out is called no more.
PyObject* original_call_constructed = nullptr;  // strong, for the life of the process

PyObject* widget_constructed(PyObject*, PyObject* widget) {
  try {
    if (PyObject* record = building_for()) {
      refuse_closed_children(widget);
      set_owner(widget, record);
      made_widgets(record_in(record)).attr("add")(py::handle(widget));
    }
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  return PyObject_CallOneArg(original_call_constructed, widget);
}

PyMethodDef constructed_definition = {"_call_widget_constructed", widget_constructed, METH_O,
                                      "Records the new widget as made by the view whose scope is open, then calls "
                                      "the widget module's construction hook."};

py::handle widget_class() {
  static py::handle cls = kept(ipywidgets().attr("Widget"));
  return cls;
}

// ---------------------------------------------------------------- callbacks

// A callback with the scope it was registered in: a view's record, or None
// for nobody. Equal to the callback it wraps, so that unregistering works.
// `target` is what runs: the callback itself, or for a handler a widget class
// declares (traitlets' @observe), that handler bound to the widget.
struct ScopedCallback {
  py::object callback;
  py::object target;
  py::object owner;  // a Record, or None: nobody
};

ScopedCallback* scoped_of(py::handle object) {
  static py::handle type = py::detail::get_type_handle(typeid(ScopedCallback), true);
  if (!type || !py::isinstance(object, type)) return nullptr;
  return &object.cast<ScopedCallback&>();
}

// `callback` in the scope open now on this thread.
py::object capture(py::object callback) {
  PyObject* record = innermost_record();
  py::object owner = py::reinterpret_borrow<py::object>(record ? record : Py_None);
  py::object target = callback;
  return py::cast(ScopedCallback{std::move(callback), std::move(target), std::move(owner)});
}

py::object call_scoped(py::object self, py::args args, py::kwargs kwargs) {
  auto& scoped = self.cast<ScopedCallback&>();
  py::object target = scoped.target;
  if (scoped.owner.is_none() && scopes.empty()) return target(*args, **kwargs);
  Scope scope(scoped.owner);
  return target(*args, **kwargs);
}

py::object unwrapped(py::handle object) {
  ScopedCallback* scoped = scoped_of(object);
  return scoped ? scoped->callback : py::reinterpret_borrow<py::object>(object);
}

int traverse_scoped(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (py::detail::is_holder_constructed(self)) {
    auto& scoped = py::cast<ScopedCallback&>(py::handle(self));
    Py_VISIT(scoped.callback.ptr());
    Py_VISIT(scoped.target.ptr());
    Py_VISIT(scoped.owner.ptr());
  }
  return 0;
}

int clear_scoped(PyObject* self) {
  if (py::detail::is_holder_constructed(self)) {
    auto& scoped = py::cast<ScopedCallback&>(py::handle(self));
    scoped.callback = py::none();
    scoped.target = py::none();
    scoped.owner = py::none();
  }
  return 0;
}

bool dead(py::handle wiring) {
  return PyWeakref_GetObject(PyTuple_GET_ITEM(wiring.ptr(), 0)) == Py_None ||
         PyWeakref_GetObject(PyTuple_GET_ITEM(wiring.ptr(), 1)) == Py_None;
}

// Whether a view put a handler on `target`, a widget or dispatcher it did
// not make: only there may a user's registration take one over.
bool wired_by_a_view(py::handle target) {
  py::object dict = dict_of(target);
  return dict && dict_item(dict, names().wired) != nullptr;
}

void mark_wired(py::handle target) {
  py::object dict = dict_of(target);
  if (dict && PyDict_SetItem(dict.ptr(), names().wired, Py_True) < 0) throw py::error_already_set();
}

// Notes that the view of `record` put `handler` on `target`, a widget or a
// dispatcher it did not make (for an observer, with the `names` and `type`
// it observes; None for a callback): its release takes it off again.
void add_wiring(PyObject* record, py::handle target, py::handle handler, py::handle names, py::handle type) {
  if (maker_record(target).ptr() == record) return;  // closed with the view
  PyObject* weak_target = PyWeakref_NewRef(target.ptr(), nullptr);
  if (!weak_target) {
    PyErr_Clear();  // one that takes no weak reference is not noted
    return;
  }
  py::object target_reference = py::reinterpret_steal<py::object>(weak_target);
  mark_wired(target);
  PyObject* weak_handler = PyWeakref_NewRef(handler.ptr(), nullptr);
  if (!weak_handler) throw py::error_already_set();
  auto& wirings = record_in(record).wirings;
  wirings.append(py::make_tuple(target_reference, py::reinterpret_steal<py::object>(weak_handler), names, type));
  // Handlers come and go with the widgets of a long-lived view.
  size_t& prune_at = record_in(record).wirings_pruned_at;
  if (wirings.size() < prune_at) return;
  py::list alive;
  for (auto wiring : wirings) {
    if (!dead(wiring)) alive.append(wiring);
  }
  wirings = alive;
  prune_at = 2 * alive.size() + 64;
}

// The hooks below stand in front of methods that every widget and thread
// runs, so they are C functions: outside a view's scope they cost a check
// and a call. Each receives the instance as its first argument; to Python
// they look like the method they stand in front of (its signature, name and
// documentation, and `__wrapped__`).

// The originals they pass on to (strong, for the life of the process).
PyObject* original_observe = nullptr;
PyObject* original_register_callback = nullptr;
PyObject* original_thread_start = nullptr;
PyObject* original_submit = nullptr;
PyObject* original_notify_change = nullptr;

// Where argument `position` after the instance (or the keyword `name`)
// stands in a vectorcall's arguments, or -1 when it was not given.
Py_ssize_t argument_at(Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t position, const char* name) {
  if (position + 1 < nargs) return position + 1;
  Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; name && i < keywords; ++i) {
    if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i), name) == 0) return nargs + i;
  }
  return -1;
}

// Calls `original(*args)` with the argument at `at` replaced by
// `replacement` when one is given.
PyObject* pass_on(PyObject* original, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t at,
                  PyObject* replacement) {
  if (!replacement) return PyObject_Vectorcall(original, args, nargs, kwnames);
  Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
  std::vector<PyObject*> forwarded(args, args + total);
  forwarded[at] = replacement;
  return PyObject_Vectorcall(original, forwarded.data(), nargs, kwnames);
}

bool has_instance(Py_ssize_t nargs, const char* method) {
  if (nargs > 0) return true;
  PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'self'", method);
  return false;
}

// The names of `names`, traitlets' argument: a name, a list of names, All
// (None or empty: All).
py::list observed_names(py::handle names) {
  py::object all = traitlets().attr("All");
  py::list parsed;
  if (!names || names.is_none() || names.is(all) || py::isinstance<py::str>(names)) {
    parsed.append(names && !names.is_none() ? names : all);
    return parsed;
  }
  for (auto name : names) parsed.append(name);
  if (py::len(parsed) > 0 && !parsed.contains(all)) return parsed;
  parsed = py::list();
  parsed.append(all);
  return parsed;
}

// The names of `names` on which `widget` has no observer of `type` equal to
// `handler` yet. traitlets keeps one of equal observers: an observer there
// before the view registered its equal stays whoever put it there.
py::list newly_observed(py::handle widget, py::handle handler, py::handle names, py::handle type) {
  py::list added;
  for (auto name : observed_names(names)) {
    if (!observers_of(widget, name, type).contains(handler)) added.append(name);
  }
  return added;
}

// A registration outside every view's scope of a handler equal to one a view
// put there: the dispatcher or traitlets keeps one of equal handlers, so the
// user's `replacement` takes the view's place, runs in no view's scope, and
// the view's release (which takes off only its own) leaves it.
void take_over(py::list handlers, py::handle handler, py::handle replacement) {
  for (size_t i = 0; i < handlers.size(); ++i) {
    py::handle held = handlers[i];
    ScopedCallback* scoped = scoped_of(held);
    if (!scoped || scoped->owner.is_none() || !unwrapped(held).equal(unwrapped(handler))) continue;
    handlers[i] = replacement;
    return;
  }
}

// Widget.observe: an observer registered inside a scope, or on a widget a
// view made, keeps the scope of its registration; one a view puts on a
// widget it did not make, the view's release takes off again. A handler the
// widget's class declares (traitlets' @observe) runs in the scope of the
// view that made the widget.
PyObject* observe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static PyTypeObject* event_handler = reinterpret_cast<PyTypeObject*>(kept(traitlets().attr("EventHandler")).ptr());
  if (!has_instance(nargs, "observe")) return nullptr;
  try {
    py::handle widget = args[0];
    Py_ssize_t at = argument_at(nargs, kwnames, 0, "handler");
    py::object captured;
    if (at >= 0 && !scoped_of(args[at])) {
      py::handle handler = args[at];
      if (PyObject_TypeCheck(handler.ptr(), event_handler)) {
        PyObject* record = building_for();
        py::object name = py::getattr(handler, "name", py::none());
        if (record && !name.is_none()) {
          captured = py::cast(ScopedCallback{py::reinterpret_borrow<py::object>(handler), widget.attr(name),
                                             py::reinterpret_borrow<py::object>(record)});
        }
      } else {
        if (!scopes.empty() || made_by_a_view(widget)) captured = capture(py::reinterpret_borrow<py::object>(handler));
        PyObject* record = innermost_record();
        if (record || wired_by_a_view(widget)) {
          Py_ssize_t names_at = argument_at(nargs, kwnames, 1, "names");
          Py_ssize_t type_at = argument_at(nargs, kwnames, 2, "type");
          py::handle names = names_at >= 0 ? args[names_at] : py::handle();
          py::object type = type_at >= 0 ? py::reinterpret_borrow<py::object>(args[type_at]) : py::str("change");
          if (record) {
            py::list added = newly_observed(widget, handler, names, type);
            if (py::len(added) > 0) add_wiring(record, widget, captured, added, type);
          } else {
            for (auto name : observed_names(names)) {
              take_over(observers_of(widget, name, type), handler, captured ? py::handle(captured) : handler);
            }
          }
        }
      }
    }
    return pass_on(original_observe, args, nargs, kwnames, at, captured.ptr());
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
}

// CallbackDispatcher.register_callback (on_click, on_submit, on_msg, ...):
// every callback keeps the scope of its registration; one a view registers,
// the view's release takes off again.
PyObject* register_callback(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!has_instance(nargs, "register_callback")) return nullptr;
  try {
    Py_ssize_t at = argument_at(nargs, kwnames, 0, "callback");
    Py_ssize_t remove_at = argument_at(nargs, kwnames, 1, "remove");
    bool remove = remove_at >= 0 && PyObject_IsTrue(args[remove_at]) == 1;
    py::object captured;
    if (at >= 0 && !remove && !scoped_of(args[at])) {
      captured = capture(py::reinterpret_borrow<py::object>(args[at]));
      PyObject* record = innermost_record();
      py::list callbacks = py::getattr(args[0], "callbacks", py::list());
      // The dispatcher keeps one of equal callbacks: one registered before stays theirs.
      if (record && !callbacks.contains(py::handle(args[at]))) {
        add_wiring(record, args[0], captured, py::none(), py::none());
      } else if (!record && wired_by_a_view(args[0])) {
        take_over(callbacks, args[at], captured);
      }
    }
    return pass_on(original_register_callback, args, nargs, kwnames, at, captured.ptr());
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
}

// Thread.start: a thread started inside a scope runs in that scope.
PyObject* start_thread(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!has_instance(nargs, "start")) return nullptr;
  try {
    if (!scopes.empty()) {
      py::handle started(args[0]);
      started.attr("run") = capture(started.attr("run"));
    }
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  return PyObject_Vectorcall(original_thread_start, args, nargs, kwnames);
}

// ThreadPoolExecutor.submit: a pooled task runs in the scope it was
// submitted in. The pool's workers, which the first tasks start, serve every
// later task: they run in no scope.
PyObject* submit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (scopes.empty()) return PyObject_Vectorcall(original_submit, args, nargs, kwnames);
  if (!has_instance(nargs, "submit")) return nullptr;
  py::object captured;
  try {
    if (nargs > 1 && !scoped_of(args[1])) captured = capture(py::reinterpret_borrow<py::object>(args[1]));
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  std::vector<PyObject*> open;
  open.swap(scopes);
  PyObject* result = pass_on(original_submit, args, nargs, kwnames, 1, captured.ptr());
  open.swap(scopes);
  return result;
}

// Widget.notify_change: a widget placed into another's widget-valued trait
// notes it, so that the release that closes it visits that one alone.
PyObject* notify_change(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs == 2 && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
    try {
      closed_widgets::note_placement(args[0], args[1]);
    } catch (py::error_already_set& error) {
      error.restore();
      return nullptr;
    }
  }
  return PyObject_Vectorcall(original_notify_change, args, nargs, kwnames);
}

constexpr int kFastMethod = METH_FASTCALL | METH_KEYWORDS;
PyMethodDef observe_definition = {"observe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(observe)),
                                  kFastMethod, nullptr};
PyMethodDef register_callback_definition = {
    "register_callback", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(register_callback)), kFastMethod,
    nullptr};
PyMethodDef start_definition = {"start", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(start_thread)),
                                kFastMethod, nullptr};
PyMethodDef submit_definition = {"submit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(submit)),
                                 kFastMethod, nullptr};
PyMethodDef notify_change_definition = {
    "notify_change", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(notify_change)), kFastMethod, nullptr};

// Puts the C function `definition` on `cls` in front of the method of that
// name, and returns the method it stands in front of.
PyObject* stand_in_front(py::handle cls, PyMethodDef* definition) {
  py::object original = py::getattr(cls, definition->ml_name);
  PyObject* function = PyCFunction_New(definition, nullptr);
  if (!function) throw py::error_already_set();
  py::object stand_in = make_function(py::reinterpret_steal<py::object>(function), definition->ml_name,
                                      definition->ml_name, "quivera._class_layer", py::none(), Function::Kind::plain);
  functools().attr("update_wrapper")(stand_in, original);
  py::setattr(cls, definition->ml_name, stand_in);
  return original.release().ptr();
}

void install_hooks(py::module_& m) {
  if (original_observe) return;
  py::object pool = import("concurrent.futures").attr("ThreadPoolExecutor");
  original_observe = stand_in_front(widget_class(), &observe_definition);
  original_register_callback = stand_in_front(ipywidgets().attr("CallbackDispatcher"), &register_callback_definition);
  original_thread_start = stand_in_front(threading().attr("Thread"), &start_definition);
  original_submit = stand_in_front(pool, &submit_definition);
  original_notify_change = stand_in_front(widget_class(), &notify_change_definition);
  // A static method: it stands in front of the function the class holds.
  py::object constructed = widget_class().attr("__dict__")["_call_widget_constructed"];
  original_call_constructed = py::object(widget_class().attr("_call_widget_constructed")).release().ptr();
  PyObject* function = PyCFunction_New(&constructed_definition, nullptr);
  if (!function) throw py::error_already_set();
  py::object stand_in = py::reinterpret_steal<py::object>(function);
  widget_class().attr("_call_widget_constructed") = builtins().attr("staticmethod")(stand_in);
  py::dict originals;
  originals["Widget.observe"] = py::handle(original_observe);
  originals["CallbackDispatcher.register_callback"] = py::handle(original_register_callback);
  originals["Thread.start"] = py::handle(original_thread_start);
  originals["ThreadPoolExecutor.submit"] = py::handle(original_submit);
  originals["Widget.notify_change"] = py::handle(original_notify_change);
  originals["Widget._call_widget_constructed"] = constructed;
  m.attr("_originals") = originals;
}

// ---------------------------------------------------------------- release

// Whether `view` shows in an outlet that neither it nor `releasing` made (a
// tab, the main tab's side window): then it lives on its own.
bool shown_elsewhere(py::handle view, py::handle releasing) {
  py::object dict = dict_of(view);
  if (!dict) return false;
  PyObject* outlet = dict_item(dict, names().outlet);
  if (!outlet) return false;
  py::object maker = owner_of(outlet);
  return !maker.is(releasing) && !maker.is(view);
}

void release(py::object view, py::iterable keep) {
  py::object handle = record_of(view);
  if (handle.is_none()) return;
  auto& record = record_in(handle);
  record.released = true;
  py::set spared;
  for (auto widget : keep) spared.add(widget);
  close_made_widgets(record, spared);
  unwire(record);
  if (record.inner_views.is_none()) return;
  for (auto inner : py::list(record.inner_views)) {
    if (is_released(inner) || shown_elsewhere(inner, view)) continue;
    // Through the view's own release, which a view may extend.
    if (py::hasattr(inner, "_release")) {
      inner.attr("_release")(spared);
    } else {
      release(py::reinterpret_borrow<py::object>(inner), spared);
    }
  }
}

py::object run_as_nobodys(py::object function, py::args args, py::kwargs kwargs) {
  Scope nobody{py::none()};
  return function(*args, **kwargs);
}

// `with shared():` ... : the block builds widgets of no view.
struct SharedBlock {
  std::unique_ptr<Scope> scope;
};

// A method of a view subclass written in Python runs in the view's scope
// like the base's methods: it becomes a class-layer method around it.
py::object call_view_method(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  return wrapped(self.obj, *args, **kwargs);
}

void own_methods(py::object cls) {
  py::object FunctionType = import("types").attr("FunctionType");
  py::object impl = py::cpp_function(call_view_method);
  for (auto entry : py::list(cls.attr("__dict__").attr("items")())) {
    py::tuple item = py::reinterpret_borrow<py::tuple>(entry);
    std::string name = py::str(item[0]);
    bool dunder = name.size() > 4 && name.rfind("__", 0) == 0 && name.compare(name.size() - 2, 2, "__") == 0;
    if (dunder && name != "__init__" && name != "__call__") continue;
    if (!py::isinstance(item[1], FunctionType)) continue;
    py::object method = make_method_decorator(item[1], impl);
    method.cast<Function&>().constructs = name == "__init__";
    py::setattr(cls, item[0], method);
  }
}

}  // namespace

void define(py::module_& m) {
  py::class_<Record>(m, "_Record", py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                       auto* type = &heap_type->ht_type;
                       type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                       type->tp_traverse = traverse_record;
                       type->tp_clear = clear_record;
                     }),
                     "What a view's code made and wired; the view, its widgets, callbacks and threads hold it.");

  py::class_<ScopedCallback>(m, "_ScopedCallback", py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                               auto* type = &heap_type->ht_type;
                               type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                               type->tp_traverse = traverse_scoped;
                               type->tp_clear = clear_scoped;
                             }),
                             "A callback that runs in the view scope it was registered in.")
      .def("__call__", call_scoped)
      .def("__eq__", [](py::object self, py::object other) { return unwrapped(self).equal(unwrapped(other)); })
      .def("__hash__", [](py::object self) { return py::hash(unwrapped(self)); })
      .def("__repr__", [](py::object self) { return py::repr(unwrapped(self)); })
      .def_property_readonly("__wrapped__", [](py::object self) { return unwrapped(self); });

  py::class_<SharedBlock>(m, "_SharedBlock", "The context manager of `shared()`.")
      .def(py::init<>())
      .def("__enter__",
           [](SharedBlock& block) {
             block.scope = std::make_unique<Scope>(py::none());
             return py::none();
           })
      .def("__exit__", [](SharedBlock& block, py::args) {
        block.scope.reset();
        return false;
      });

  m.def(
      "owner_of", [](py::object object) { return owner_of(object); }, py::arg("object"),
      "The view whose code built `object` (a widget or a view), or None.");
  m.def("release", release, py::arg("view"), py::arg("keep") = py::tuple(),
        "Closes every widget `view` made that is still open, except those of `keep`, takes the observers "
        "and callbacks it put on other widgets off again, and releases the inner views it built that "
        "show nowhere else; what its code builds later closes as soon as it is built.");
  m.def(
      "is_released", [](py::object view) { return is_released(view); }, py::arg("view"),
      "Whether `view` was released for good.");
  m.def("run_as_nobodys", run_as_nobodys, py::arg("function"),
        "Calls `function(*args, **kwargs)` as code of no view: what it builds no view closes.");
  m.def(
      "shared",
      [](py::object function) -> py::object {
        if (function.is_none()) return py::cast(SharedBlock{});
        py::object runner = py::cpp_function(run_as_nobodys, py::arg("function"));
        py::object fn = make_function(partial(runner, function), "shared", "shared", "quivera._class_layer", py::none(),
                                      Function::Kind::plain);
        import("functools").attr("update_wrapper")(fn, function);
        return fn;
      },
      py::arg("function") = py::none(),
      "Widgets that a plugin keeps for all its dialogs and views.\n\n"
      "A dialog or view closes every widget its code made when it is closed for good. A widget that a "
      "plugin keeps and shows again in later dialogs (a settings dropdown cached at module level) is "
      "made inside `shared`, or the first dialog that shows it closes it and later ones refuse to show "
      "it:\n\n"
      "    @functools.cache\n"
      "    @shared\n"
      "    def settings():\n"
      "        return widgets.Dropdown(options=[\"fast\", \"exact\"])\n\n"
      "    with shared():\n"
      "        CACHE[\"unit\"] = widgets.Dropdown(options=[\"m\", \"km\"])\n\n"
      "Widgets made at the top level of a module while it is imported are shared already.");
  m.def(
      "refuse_closed", [](py::iterable widgets) { refuse_closed(widgets); }, py::arg("widgets"),
      "Raises a QuiveraError naming `shared` when one of `widgets` was closed by the release of the view "
      "that made it.");
  m.def("_own_methods", own_methods, py::arg("cls"),
        "Makes the Python methods that `cls` defines run in the scope of the view they run on.");

  install_hooks(m);
}

}  // namespace quivera::ownership
