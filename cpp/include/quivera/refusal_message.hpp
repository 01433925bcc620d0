// A refusal written for the user: what is wrong and what to do, in HTML, with
// pandas' own text after it for those who want it.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

inline py::str with_pandas_text(const std::string& message_html, py::handle exception) {
  return from_utf8(message_html + "<br><br>pandas says: <code>" + utf8(escaped(exception)) + "</code>");
}

// The error notification a dialog's get_exception_message returns.
inline py::object pandas_refusal(const std::string& message_html, py::handle exception) {
  return import("quivera.helper").attr("notification")(with_pandas_text(message_html, exception), "type"_a = "error");
}

// Whether str(exception) holds `text`.
inline bool says(py::handle exception, const char* text) {
  return utf8(py::str(exception)).find(text) != std::string::npos;
}

}  // namespace quivera
