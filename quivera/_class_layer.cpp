// The Python types behind quivera's class-building layer: the method object
// and the token that carries a bound call's instance to the implementation,
// and the record of whose code is running, so that a view knows the widgets
// it made.
#include "quivera/glue.hpp"

#include <optional>
#include <vector>

namespace {

using quivera::Function;
using quivera::SelfToken;

// pybind11's handlers for the instance __dict__, chained after our fields.
traverseproc dynamic_attr_traverse = nullptr;
inquiry dynamic_attr_clear = nullptr;

int traverse_function(PyObject* self, visitproc visit, void* arg) {
  if (py::detail::is_holder_constructed(self)) {
    auto& fn = py::cast<Function&>(py::handle(self));
    Py_VISIT(fn.impl.ptr());
    Py_VISIT(fn.owner_ref.ptr());
  }
  return dynamic_attr_traverse(self, visit, arg);  // the __dict__ and the type
}

int clear_function(PyObject* self) {
  if (py::detail::is_holder_constructed(self)) {
    auto& fn = py::cast<Function&>(py::handle(self));
    fn.impl = py::none();
    fn.owner_ref = py::none();
  }
  return dynamic_attr_clear(self);
}

// ---------------------------------------------------------------- makers
//
// A maker is an object whose class sets `_quivera_makes_widgets` (the view
// base does): the widgets made while its code runs are its own. Every other
// object that the layer's methods run on carries `_quivera_made_by`, set when
// it is built (a widget by the widget module's construction hook, any other
// object when its layer `__init__` starts): a weak reference to the maker
// whose code built it, or None. Code running in its methods makes widgets for
// that same maker, so a form part's callback builds parts of its own view,
// and an object nobody's view made (the interface, a module's widget) makes
// widgets of nobody's.

PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (!name) throw py::error_already_set();
  return name;  // kept for the life of the process
}

PyObject* makes_widgets_name() {
  static PyObject* name = interned("_quivera_makes_widgets");
  return name;
}

PyObject* made_by_name() {
  static PyObject* name = interned("_quivera_made_by");
  return name;
}

bool is_maker(PyObject* object) {
  PyObject* flag = _PyType_Lookup(Py_TYPE(object), makes_widgets_name());  // borrowed
  return flag && flag == Py_True;
}

// The attribute `name` of `object` as a new reference, or nullptr without an
// error when it has none (no AttributeError is made on the common miss).
int optional_attr(PyObject* object, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(object, name, result);
#else
  return _PyObject_LookupAttr(object, name, result);
#endif
}

// Sets `maker` to whose code runs in the methods of `object` (None: nobody's)
// and returns true, or returns false when `object` tells nothing.
bool maker_of(PyObject* object, py::object& maker) {
  if (is_maker(object)) {
    maker = py::reinterpret_borrow<py::object>(object);
    return true;
  }
  PyObject* made_by = nullptr;
  if (optional_attr(object, made_by_name(), &made_by) <= 0) {
    PyErr_Clear();
    return false;
  }
  py::object reference = py::reinterpret_steal<py::object>(made_by);
  maker = py::none();
  if (PyWeakref_Check(made_by)) maker = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(made_by));
  return true;
}

// The makers of the layer's method calls in progress on this thread, each
// with the Python frame the call was made from. The references are borrowed:
// the instance and the frame live while the call runs.
struct Making {
  PyObject* maker;
  PyObject* frame;
};
thread_local std::vector<Making> makings;

class MakingScope {
 public:
  explicit MakingScope(py::handle maker) {
    makings.push_back({maker.ptr(), reinterpret_cast<PyObject*>(PyEval_GetFrame())});
  }
  ~MakingScope() { makings.pop_back(); }
  MakingScope(const MakingScope&) = delete;
  MakingScope& operator=(const MakingScope&) = delete;
};

py::object call_as_nobodys(py::object function, py::args args, py::kwargs kwargs) {
  MakingScope nobody{py::none()};
  return function(*args, **kwargs);
}

bool module_is_loading(PyFrameObject* frame) {
  py::object globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
  PyObject* spec = PyDict_GetItemString(globals.ptr(), "__spec__");  // borrowed
  if (!spec || spec == Py_None) return false;
  py::object initializing = py::getattr(spec, "_initializing", py::none());
  return PyObject_IsTrue(initializing.ptr()) == 1;
}

// The `self` of a frame of a method or of a closure inside one, if any.
py::object frame_self(PyFrameObject* frame) {
  py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  py::str self_name("self");
  bool has_self = false;
  for (const char* names : {"co_varnames", "co_freevars"}) {
    py::tuple local_names = code.attr(names);
    if (local_names.contains(self_name)) has_self = true;
  }
  if (!has_self) return py::object();
  py::object locals = py::reinterpret_steal<py::object>(PyFrame_GetLocals(frame));
  if (!locals) throw py::error_already_set();
  PyObject* self = PyMapping_Check(locals.ptr()) ? PyObject_GetItem(locals.ptr(), self_name.ptr()) : nullptr;
  if (!self) {
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(self);
}

// The maker of a widget built now: the innermost code on this thread's stack
// that speaks for one, a Python method (a subclass's, a plugin's) as much as
// a layer method. Module code that runs while its module loads makes the
// module's own widgets, nobody's view's, whoever imports it.
py::object current_maker() {
  PyObject* stop = makings.empty() ? nullptr : makings.back().frame;
  PyFrameObject* frame = PyEval_GetFrame();
  Py_XINCREF(frame);
  py::object walking = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(frame));
  while (frame) {
    if (stop && reinterpret_cast<PyObject*>(frame) == stop) break;
    py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    if (py::str(code.attr("co_name")).equal(py::str("<module>")) && module_is_loading(frame)) return py::none();
    py::object self = frame_self(frame);
    py::object maker;
    if (self && maker_of(self.ptr(), maker)) return maker;
    frame = PyFrame_GetBack(frame);
    walking = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(frame));
  }
  if (makings.empty()) return py::none();
  return py::reinterpret_borrow<py::object>(makings.back().maker);
}

// Gives an object its maker when its layer __init__ starts.
void note_maker(PyObject* object) {
  if (is_maker(object)) return;
  PyObject* made_by = nullptr;
  int found = optional_attr(object, made_by_name(), &made_by);
  Py_XDECREF(made_by);
  if (found != 0) {
    PyErr_Clear();
    return;
  }
  py::object maker = current_maker();
  py::object record = maker.is_none() ? py::object(py::none()) : quivera::import("weakref").attr("ref")(maker);
  if (PyObject_SetAttr(object, made_by_name(), record.ptr()) < 0) PyErr_Clear();
}

bool is_init(py::handle fn) {
  PyObject* dict = PyObject_GenericGetDict(fn.ptr(), nullptr);
  if (!dict) {
    PyErr_Clear();
    return false;
  }
  PyObject* name = PyDict_GetItemString(dict, "__name__");  // borrowed
  bool init = name && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__init__") == 0;
  Py_DECREF(dict);
  return init;
}

py::object call(py::object self, py::args args, py::kwargs kwargs) {
  auto& fn = self.cast<Function&>();
  if (fn.kind == Function::Kind::plain) return fn.impl(*args, **kwargs);
  if (args.empty()) {
    quivera::raise(PyExc_TypeError,
                   py::str("{}() missing 1 required positional argument: 'self'").format(self.attr("__qualname__")));
  }
  py::object owner = fn.owner_ref.is_none() ? py::object(py::none()) : fn.owner_ref();
  py::object instance = args[0];
  if (is_init(self)) note_maker(instance.ptr());
  py::object maker;
  std::optional<MakingScope> scope;
  if (maker_of(instance.ptr(), maker)) scope.emplace(maker);
  py::tuple forwarded(args.size());
  forwarded[0] = py::cast(SelfToken{instance, owner});
  for (size_t i = 1; i < args.size(); ++i) forwarded[i] = args[i];
  return fn.impl(*forwarded, **kwargs);
}

py::object get(py::object self, py::object instance, py::object) {
  if (instance.is_none()) return self;
  return py::reinterpret_steal<py::object>(PyMethod_New(self.ptr(), instance.ptr()));
}

}  // namespace

PYBIND11_MODULE(_class_layer, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Types behind the class-building layer.";

  py::class_<SelfToken>(m, "_SelfToken");

  py::class_<Function>(m, "Function", py::dynamic_attr(), py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                         auto* type = &heap_type->ht_type;
                         dynamic_attr_traverse = type->tp_traverse;
                         dynamic_attr_clear = type->tp_clear;
                         type->tp_traverse = traverse_function;
                         type->tp_clear = clear_function;
                       }),
                       "A method or function defined in C++ that behaves like a Python function.")
      .def("__call__", call)
      .def("__get__", get, py::arg("instance"), py::arg("owner") = py::none())
      .def("__repr__", [](py::object self) { return py::str("<function {}>").format(self.attr("__qualname__")); });

  m.def("current_maker", current_maker,
        "The view whose code runs now on this thread and so makes the widgets built now, or None.");
  m.def(
      "maker_of",
      [](py::object object) {
        py::object maker;
        return maker_of(object.ptr(), maker) ? maker : py::object(py::none());
      },
      py::arg("object"), "The view that made `object` (a view is its own), or None.");
  m.def("call_as_nobodys", call_as_nobodys, py::arg("function"),
        "Calls `function(*args, **kwargs)` as code of no view: what it builds (a new interface) belongs "
        "to no view that happens to run it.");
}
