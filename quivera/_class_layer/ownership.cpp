// Which view owns the widgets being built (see ownership.hpp): the scopes
// that views open, the record of what each view made, the hooks that keep a
// callback or a thread in the scope it was registered or started in, and
// the release that closes what a view made.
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
  // On a widget or a view: a weak reference to the view whose code built it.
  PyObject* owner = interned("_quivera_owner");
  // On a view: the widgets it made and its inner views (WeakSets), and
  // whether it was released for good.
  PyObject* made_widgets = interned("_quivera_made_widgets");
  PyObject* inner_views = interned("_quivera_inner_views");
  PyObject* released = interned("_quivera_released");
  PyObject* outlet = interned("outlet");
};

const Names& names() {
  static const Names interned_names;
  return interned_names;
}

// ---------------------------------------------------------------- scopes

// The owners of the scopes open on this thread, innermost last; None is a
// scope of nobody. Borrowed: each Scope holds its owner.
thread_local std::vector<PyObject*> scopes;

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

py::object owner_of(py::handle object) {
  py::object dict = dict_of(object);
  if (!dict) return py::none();
  PyObject* reference = dict_item(dict, names().owner);
  if (!reference || !PyWeakref_Check(reference)) return py::none();
  return py::reinterpret_borrow<py::object>(PyWeakref_GetObject(reference));
}

// Whether a view's code built `object`, the view alive or not.
bool made_by_a_view(py::handle object) {
  py::object dict = dict_of(object);
  return dict && dict_item(dict, names().owner) != nullptr;
}

bool is_released(py::handle view) {
  py::object dict = dict_of(view);
  if (!dict) return false;
  PyObject* flag = dict_item(dict, names().released);
  return flag && PyObject_IsTrue(flag) == 1;
}

// The WeakSet `name` in the view's dict, made on first use.
py::object weak_set_of(py::handle view, PyObject* name) {
  py::object dict = dict_of(view);
  if (!dict) return py::none();
  PyObject* found = dict_item(dict, name);
  if (found) return py::reinterpret_borrow<py::object>(found);
  py::object made = import("weakref").attr("WeakSet")();
  if (PyDict_SetItem(dict.ptr(), name, made.ptr()) < 0) throw py::error_already_set();
  return made;
}

void set_owner(py::handle object, py::handle owner) {
  py::object dict = dict_of(object);
  if (!dict) return;
  PyObject* reference = PyWeakref_NewRef(owner.ptr(), nullptr);
  if (!reference) {
    PyErr_Clear();  // an owner that takes no weak reference records nothing
    return;
  }
  int failed = PyDict_SetItem(dict.ptr(), names().owner, reference);
  Py_DECREF(reference);
  if (failed < 0) throw py::error_already_set();
}

// Closes the widgets `view` made that are still open, except `spared`.
void close_made_widgets(py::handle view, const py::set& spared) {
  py::object dict = dict_of(view);
  if (!dict || !dict_item(dict, names().made_widgets)) return;
  py::object made = weak_set_of(view, names().made_widgets);
  std::unique_ptr<py::error_already_set> first_failure;
  py::list closing;
  for (auto widget : py::list(made)) {
    if (spared.contains(widget)) continue;
    made.attr("discard")(widget);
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

void ensure_construction_hook();

}  // namespace

Scope::Scope(py::object owner) : owner_(std::move(owner)) {
  if (scopes.empty()) ensure_construction_hook();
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
    if (is_released(owner_)) close_made_widgets(owner_, py::set());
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
  PyObject* enclosing = scopes.empty() ? Py_None : scopes.back();
  switch (kind) {
    case Kind::own: {
      if (constructing && enclosing != Py_None && enclosing != instance.ptr()) {
        // A view built while another view's code runs is part of that view.
        set_owner(instance, enclosing);
        weak_set_of(enclosing, names().inner_views).attr("add")(instance);
      }
      return py::reinterpret_borrow<py::object>(instance);
    }
    case Kind::maker:
      // Whoever builds the part is its maker.
      if (constructing) return py::reinterpret_borrow<py::object>(enclosing);
      return owner_of(instance);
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

void record(PyObject* owner, py::handle widget) {
  if (importing_here()) return;
  py::handle view(owner);
  set_owner(widget, view);
  weak_set_of(view, names().made_widgets).attr("add")(widget);
}

// The widget module has a single construction hook. Ours records the widget
// in the innermost scope's view, then calls the hook that was there before.
// Another library may put its own hook in place later: every view scope that
// opens on a thread with no scope puts ours back in front of it.
PyObject* our_hook = nullptr;                // strong, for the life of the process
PyObject* previous_hook = nullptr;           // strong, or nullptr
thread_local PyObject* forwarded = nullptr;  // the widget we pass on right now

PyObject* on_widget_constructed(PyObject*, PyObject* widget) {
  // A hook that calls the one it replaced (ours) hands the widget back.
  if (widget == forwarded) Py_RETURN_NONE;
  if (!scopes.empty() && scopes.back() != Py_None) {
    try {
      record(scopes.back(), widget);
    } catch (py::error_already_set& error) {
      error.restore();
      return nullptr;
    }
  }
  if (!previous_hook) Py_RETURN_NONE;
  PyObject* hook = previous_hook;
  Py_INCREF(hook);
  PyObject* outer = forwarded;
  forwarded = widget;
  PyObject* result = PyObject_CallOneArg(hook, widget);
  forwarded = outer;
  Py_DECREF(hook);
  if (!result) return nullptr;
  Py_DECREF(result);
  Py_RETURN_NONE;
}

PyMethodDef hook_definition = {"_record_widget_owner", on_widget_constructed, METH_O,
                               "Records the new widget as made by the view whose scope is open, then calls the "
                               "construction hook that was in place before."};

py::handle widget_class() {
  static py::handle cls = kept(ipywidgets().attr("Widget"));
  return cls;
}

void ensure_construction_hook() {
  py::object current = py::getattr(widget_class(), "_widget_construction_callback", py::none());
  if (current.ptr() == our_hook) return;
  PyObject* replaced = current.is_none() ? nullptr : current.release().ptr();
  Py_XSETREF(previous_hook, replaced);
  widget_class().attr("_widget_construction_callback") = py::handle(our_hook);
}

// ---------------------------------------------------------------- callbacks

// A callback with the scope it was registered in: a view (weakly), or
// nobody. Equal to the callback it wraps, so that unregistering works.
struct ScopedCallback {
  py::object callback;
  py::object owner;  // a weak reference to the view, or None: nobody
};

ScopedCallback* scoped_of(py::handle object) {
  static py::handle type = py::detail::get_type_handle(typeid(ScopedCallback), true);
  if (!type || !py::isinstance(object, type)) return nullptr;
  return &object.cast<ScopedCallback&>();
}

// `callback` in the scope open now on this thread.
py::object capture(py::object callback) {
  py::object owner = py::none();
  if (!scopes.empty() && scopes.back() != Py_None) {
    PyObject* reference = PyWeakref_NewRef(scopes.back(), nullptr);
    if (!reference) throw py::error_already_set();
    owner = py::reinterpret_steal<py::object>(reference);
  }
  return py::cast(ScopedCallback{std::move(callback), std::move(owner)});
}

py::object call_scoped(py::object self, py::args args, py::kwargs kwargs) {
  auto& scoped = self.cast<ScopedCallback&>();
  py::object callback = scoped.callback;
  py::object owner = scoped.owner.is_none() ? py::none() : scoped.owner();
  if (owner.is_none() && scopes.empty()) return callback(*args, **kwargs);
  Scope scope(owner);
  return callback(*args, **kwargs);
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
    Py_VISIT(scoped.owner.ptr());
  }
  return 0;
}

int clear_scoped(PyObject* self) {
  if (py::detail::is_holder_constructed(self)) {
    auto& scoped = py::cast<ScopedCallback&>(py::handle(self));
    scoped.callback = py::none();
    scoped.owner = py::none();
  }
  return 0;
}

// The hooks below stand in front of methods that every widget and thread
// runs, so they are plain C methods: outside a view's scope they cost a
// check and a call.

// The originals they pass on to (strong, for the life of the process).
PyObject* original_observe = nullptr;
PyObject* original_register_callback = nullptr;
PyObject* original_thread_start = nullptr;

// Where argument `position` (or the keyword `name`) stands in a vectorcall's
// arguments, or -1 when it was not given.
Py_ssize_t argument_at(Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t position, const char* name) {
  if (position < nargs) return position;
  Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i), name) == 0) return nargs + i;
  }
  return -1;
}

// Calls `original(self, *args)` with the argument at `at` replaced by
// `replacement` when one is given.
PyObject* pass_on(PyObject* original, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  Py_ssize_t at, PyObject* replacement) {
  Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
  std::vector<PyObject*> forwarded;
  forwarded.reserve(total + 1);
  forwarded.push_back(self);
  for (Py_ssize_t i = 0; i < total; ++i) forwarded.push_back(i == at && replacement ? replacement : args[i]);
  return PyObject_Vectorcall(original, forwarded.data(), nargs + 1, kwnames);
}

// Widget.observe: an observer registered inside a scope, or on a widget a
// view made, keeps the scope of its registration. traitlets' own handlers
// (declared with @observe on a class) stay as they are.
PyObject* observe(PyObject* widget, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static PyTypeObject* event_handler = reinterpret_cast<PyTypeObject*>(kept(traitlets().attr("EventHandler")).ptr());
  try {
    Py_ssize_t at = argument_at(nargs, kwnames, 0, "handler");
    py::object captured;
    if (at >= 0) {
      PyObject* handler = args[at];
      if (!PyObject_TypeCheck(handler, event_handler) && !scoped_of(handler) &&
          (!scopes.empty() || made_by_a_view(widget))) {
        captured = capture(py::reinterpret_borrow<py::object>(handler));
      }
    }
    return pass_on(original_observe, widget, args, nargs, kwnames, at, captured.ptr());
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
}

// CallbackDispatcher.register_callback (on_click, on_submit, on_msg, ...):
// every callback keeps the scope of its registration.
PyObject* register_callback(PyObject* dispatcher, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    Py_ssize_t at = argument_at(nargs, kwnames, 0, "callback");
    Py_ssize_t remove_at = argument_at(nargs, kwnames, 1, "remove");
    bool remove = remove_at >= 0 && PyObject_IsTrue(args[remove_at]) == 1;
    py::object captured;
    if (at >= 0 && !remove && !scoped_of(args[at])) captured = capture(py::reinterpret_borrow<py::object>(args[at]));
    return pass_on(original_register_callback, dispatcher, args, nargs, kwnames, at, captured.ptr());
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
}

// Thread.start: a thread started inside a scope runs in that scope.
PyObject* start_thread(PyObject* thread, PyObject*) {
  try {
    if (!scopes.empty()) {
      py::handle started(thread);
      started.attr("run") = capture(started.attr("run"));
    }
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  return PyObject_CallOneArg(original_thread_start, thread);
}

PyMethodDef observe_definition = {
    "observe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(observe)), METH_FASTCALL | METH_KEYWORDS,
    "Registers a handler of trait changes (traitlets' observe); it runs in the view scope it was registered in."};
PyMethodDef register_callback_definition = {
    "register_callback", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(register_callback)),
    METH_FASTCALL | METH_KEYWORDS,
    "(Un)registers a callback (ipywidgets' register_callback); it runs in the view scope it was registered in."};
PyMethodDef start_definition = {"start", start_thread, METH_NOARGS,
                                "Starts the thread (threading's start); started inside a view's scope, it runs "
                                "in that scope."};

// Puts the C method `definition` on `cls` in front of the method of that
// name, and returns the method it stands in front of.
PyObject* stand_in_front(py::handle cls, PyMethodDef* definition) {
  PyObject* original = py::getattr(cls, definition->ml_name).release().ptr();
  PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), definition);
  if (!method) throw py::error_already_set();
  int failed = PyObject_SetAttrString(cls.ptr(), definition->ml_name, method);
  Py_DECREF(method);
  if (failed < 0) throw py::error_already_set();
  return original;
}

void install_hooks(py::module_& m) {
  if (original_observe) return;
  original_observe = stand_in_front(widget_class(), &observe_definition);
  original_register_callback = stand_in_front(ipywidgets().attr("CallbackDispatcher"), &register_callback_definition);
  original_thread_start = stand_in_front(threading().attr("Thread"), &start_definition);
  py::dict originals;
  originals["Widget.observe"] = py::handle(original_observe);
  originals["CallbackDispatcher.register_callback"] = py::handle(original_register_callback);
  originals["Thread.start"] = py::handle(original_thread_start);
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
  py::object dict = dict_of(view);
  if (!dict) return;
  if (PyDict_SetItem(dict.ptr(), names().released, Py_True) < 0) throw py::error_already_set();
  py::set spared;
  for (auto widget : keep) spared.add(widget);
  close_made_widgets(view, spared);
  if (!dict_item(dict, names().inner_views)) return;
  for (auto inner : py::list(weak_set_of(view, names().inner_views))) {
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
        "Closes every widget `view` made that is still open, except those of `keep`, and releases the "
        "inner views it built that show nowhere else; what its code builds later closes as soon as it "
        "is built.");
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
      "made inside `shared`, or the first dialog that shows it closes it:\n\n"
      "    @functools.cache\n"
      "    @shared\n"
      "    def settings():\n"
      "        return widgets.Dropdown(options=[\"fast\", \"exact\"])\n\n"
      "    with shared():\n"
      "        CACHE[\"unit\"] = widgets.Dropdown(options=[\"m\", \"km\"])\n\n"
      "Widgets made at the top level of a module while it is imported are shared already.");
  m.def("_own_methods", own_methods, py::arg("cls"),
        "Makes the Python methods that `cls` defines run in the scope of the view they run on.");

  our_hook = PyCFunction_New(&hook_definition, nullptr);
  if (!our_hook) throw py::error_already_set();
  m.attr("_record_widget_owner") = py::handle(our_hook);
  install_hooks(m);
  ensure_construction_hook();
}

}  // namespace quivera::ownership
