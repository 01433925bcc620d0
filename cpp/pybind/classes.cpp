/*
 * Builds Python classes from C++: ClassBuilder gathers a class namespace of Function objects,
 * properties and plain attributes, then finish() creates the class with types.new_class and stores
 * it on the module. Functions added through put_function are kept aside so finish() can give each
 * a weak reference to the finished class. raise and format_exception carry errors between Python's
 * error state and C++ exceptions. The type caster lets a Self parameter accept either a SelfToken,
 * which brings its owner class, or any plain object, which brings none.
 */
#include "quivera/classes.hpp"

namespace quivera {

py::object Self::super() const {
  if (owner.is_none()) {
    // A Self loaded from a plain object has a None owner, so there is no class for super() to
    // search from.
    raise(PyExc_RuntimeError, std::string("super(): the method has no defining class"));
  }
  return import("builtins").attr("super")(owner, obj);
}

[[noreturn]] void raise(py::handle exc_type, const py::object& message) {
  PyErr_SetObject(exc_type.ptr(), message.ptr());
  // The Python error is set first; error_already_set captures it, and pybind11 restores it when
  // the exception leaves a bound call.
  throw py::error_already_set();
}

std::string format_exception(const py::error_already_set& error) {
  // An error raised from C++ has no traceback yet.
  py::object trace = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::none();
  py::list lines = import("traceback").attr("format_exception")(error.type(), error.value(), trace);
  return py::str("").attr("join")(lines).cast<std::string>();
}

py::object make_function(py::object impl, const std::string& name, const std::string& qualname,
                         const std::string& module, py::object doc, Function::Kind kind) {
  import("quivera._class_layer");  // registers the Function type
  bool constructs = name == "__init__";
  py::object fn = py::cast(Function{std::move(impl), py::none(), kind, constructs});
  fn.attr("__name__") = name;
  fn.attr("__qualname__") = qualname;
  fn.attr("__module__") = module;
  fn.attr("__doc__") = doc;
  return fn;
}

py::object make_method_decorator(py::object wrapped, py::object impl) {
  // partial binds wrapped as impl's first argument; update_wrapper then replaces the placeholder
  // name, qualname, module and doc with wrapped's own.
  py::object fn = make_function(partial(std::move(impl), wrapped), "wrapper", "wrapper", "quivera", py::none(),
                                Function::Kind::method);
  import("functools").attr("update_wrapper")(fn, wrapped);
  return fn;
}

ClassBuilder::ClassBuilder(py::module_ module, std::string name, std::vector<py::object> bases, const char* doc)
    : module_(std::move(module)), name_(std::move(name)), bases_(bases.size()) {
  options_.disable_function_signatures();
  for (size_t i = 0; i < bases.size(); ++i) bases_[i] = bases[i];
  namespace_["__module__"] = module_.attr("__name__");
  namespace_["__qualname__"] = name_;
  namespace_["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
}

py::object ClassBuilder::function(const char* name, py::object impl, Function::Kind kind) {
  py::object doc = impl.attr("__doc__");
  // An empty docstring becomes None.
  if (!doc.is_none() && py::len(doc) == 0) doc = py::none();
  // For a class Picker and the name focus, the qualname is Picker.focus.
  return make_function(std::move(impl), name, name_ + "." + name, module_.attr("__name__").cast<std::string>(), doc,
                       kind);
}

void ClassBuilder::refuse_mutable_default(const char* name, const char* argument, py::handle value) const {
  raise(PyExc_TypeError, module_.attr("__name__").cast<std::string>() + "." + name_ + "." + name +
                             ": the default of the argument '" + argument + "' is a mutable " +
                             py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                             ", which every call would share; make it None and build a new one in the "
                             "method");
}

ClassBuilder& ClassBuilder::put_function(const char* name, py::object impl, Function::Kind kind) {
  auto fn = function(name, std::move(impl), kind);
  // Recorded so finish() can give it the class; values passed to attr or def_object are not
  // recorded.
  methods_.push_back(fn);
  return attr(name, fn);
}

ClassBuilder& ClassBuilder::property(const char* name, py::object getter, py::object setter, const char* doc) {
  return attr(
      name, import("builtins")
                .attr("property")(getter, setter, py::none(), doc ? py::object(py::str(doc)) : py::object(py::none())));
}

ClassBuilder& ClassBuilder::def_object(const char* name, py::object callable) {
  return attr(name, std::move(callable));
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
  // A later value under the same name replaces the earlier one.
  namespace_[name] = std::move(value);
  return *this;
}

py::object ClassBuilder::finish() {
  // types.new_class runs what a class statement runs: the most derived
  // metaclass of the bases, __prepare__, __init_subclass__, __set_name__.
  py::dict body = namespace_;
  // body is copied into the lambda, and its contents are copied into the namespace that
  // __prepare__ returns.
  py::object exec_body = py::cpp_function([body](py::dict ns) { ns.attr("update")(body); });
  py::object cls = import("types").attr("new_class")(name_, bases_, py::dict(), exec_body);
  // A weak reference: a strong one would form a cycle class → function → class.
  py::object ref = import("weakref").attr("ref")(cls);
  for (auto& fn : methods_) fn.cast<Function&>().owner_ref = ref;
  methods_.clear();
  module_.attr(name_.c_str()) = cls;
  return cls;
}

}  // namespace quivera

namespace pybind11::detail {
bool type_caster<quivera::Self>::load(handle src, bool) {
  if (!src) return false;
  // false: with SelfToken unregistered the handle is null rather than an error, and every object
  // loads as a plain Self.
  handle token_type = get_type_handle(typeid(quivera::SelfToken), false);
  if (token_type && isinstance(src, token_type)) {
    auto& token = src.cast<quivera::SelfToken&>();
    value = quivera::Self{token.obj, token.owner};
  } else {
    // Any other object loads with a None owner; only a null handle fails to load.
    value = quivera::Self{reinterpret_borrow<object>(src), none()};
  }
  return true;
}
}  // namespace pybind11::detail
