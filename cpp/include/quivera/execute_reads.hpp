// What a dialog reads of the whole frame, read once per Execute: Execute
// asks for the checks, then the code three times and the description, and
// the form cannot change meanwhile. Outside an Execute (the code preview on
// every form change) each call reads afresh.
#pragma once

#include "quivera/glue.hpp"

namespace quivera::execute_reads {

inline constexpr const char* kStore = "_execute_reads";

// The base class's Execute, with a store of reads that lives as long as it.
inline py::object execute_reading_once(Self self, py::args args, py::kwargs kwargs) {
  self.obj.attr(kStore) = py::dict();
  try {
    py::object done = self.super().attr("_execute_internal")(*args, **kwargs);
    self.obj.attr(kStore) = py::none();
    return done;
  } catch (...) {
    self.obj.attr(kStore) = py::none();
    throw;
  }
}

// `read()` under `key`: once per Execute, every time outside one. A read
// that raises stores nothing.
template <class Read>
py::object read_once(py::handle dialog, py::handle key, Read read) {
  py::object store = py::getattr(dialog, kStore, py::none());
  if (store.is_none()) return read();
  py::dict reads = py::reinterpret_borrow<py::dict>(store);
  if (reads.contains(key)) return reads[key];
  py::object value = read();
  reads[key] = value;
  return value;
}

// A step's code and description (a Text of `code` and `description`), as
// `write()` writes them: once per Execute.
template <class Text, class Write>
Text text_once(py::handle dialog, Write write) {
  py::object text = read_once(dialog, py::str("text"), [&] {
    Text written = write();
    return py::object(py::make_tuple(from_utf8(written.code), from_utf8(written.description)));
  });
  return {utf8(text[py::int_(0)]), utf8(text[py::int_(1)])};
}

}  // namespace quivera::execute_reads
