// Small conversions and checks on Python values that many modules need.
#pragma once

#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"

#include <initializer_list>
#include <string>

namespace quivera {

// A str from UTF-8 text; lone surrogates (as utf8() writes them) come back.
inline py::str from_utf8(const std::string& text) { return py::bytes(text).attr("decode")("utf-8", "surrogatepass"); }

// `text` with each lone surrogate replaced by U+FFFD: what may be sent to a
// browser, which cannot encode them (the real text stays for code).
inline py::str shown_text(py::str text) {
  PyObject* source = text.ptr();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(source);
  py::object shown;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(source, i);
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (!shown) {
      const Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(source) > 0xFFFD ? PyUnicode_MAX_CHAR_VALUE(source) : 0xFFFD;
      shown = py::reinterpret_steal<py::object>(PyUnicode_New(length, widest));
      if (!shown || PyUnicode_CopyCharacters(shown.ptr(), 0, source, 0, length) < 0) throw py::error_already_set();
    }
    PyUnicode_WriteChar(shown.ptr(), i, 0xFFFD);
  }
  return shown ? py::str(shown) : text;
}

// The Python literal of `value` (through the shared literal writer) as a str.
inline py::str literal_str(py::handle value) { return from_utf8(code_literal(value)); }

// Python truth (bool(value)); an error raised by __bool__ propagates.
inline bool truthy(py::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

inline py::list list_of(std::initializer_list<py::object> items) {
  py::list list;
  for (const auto& item : items) list.append(item);
  return list;
}

// kwargs.pop(name, fallback).
inline py::object pop(py::kwargs& kwargs, const char* name, py::object fallback = py::none()) {
  if (!kwargs.contains(name)) return fallback;
  return kwargs.attr("pop")(name);
}

// NotImplementedError without a message, as abstract hooks raise it.
[[noreturn]] inline void raise_not_implemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

}  // namespace quivera
