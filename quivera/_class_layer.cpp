// The Python types behind quivera's class-building layer: the method object
// and the token that carries a bound call's instance to the implementation.
// A method call opens the ownership scope its class declares
// (_class_layer/ownership.hpp), so that a view knows the widgets it made.
#include "_class_layer/closed_widgets.hpp"
#include "_class_layer/ownership.hpp"
#include "quivera/glue.hpp"

#include <optional>

namespace {

namespace ownership = quivera::ownership;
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

py::object call(py::object self, py::args args, py::kwargs kwargs) {
  auto& fn = self.cast<Function&>();
  if (fn.kind == Function::Kind::plain) return fn.impl(*args, **kwargs);
  if (args.empty()) {
    quivera::raise(PyExc_TypeError,
                   py::str("{}() missing 1 required positional argument: 'self'").format(self.attr("__qualname__")));
  }
  py::object owner = fn.owner_ref.is_none() ? py::object(py::none()) : fn.owner_ref();
  py::object instance = args[0];
  // A view's methods run in its scope, those of the interface in nobody's,
  // a window's in its maker's; any other method in its caller's.
  std::optional<ownership::Scope> scope;
  ownership::Kind kind = ownership::kind_of(Py_TYPE(instance.ptr()));
  if (kind != ownership::Kind::plain) scope.emplace(ownership::scope_owner(instance, kind, fn.constructs));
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

  quivera::ownership::define(m);
  quivera::closed_widgets::define(m);
}
