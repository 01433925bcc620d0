// What the dialogs around the plain code writers (edit_code.hpp,
// group_code.hpp) share: names turned into the writers' literals and texts,
// and a writer's refusal shown to the user as the dialog's message.
#pragma once

#include "quivera/glue.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quivera::written {

// The literals of the items of `values` (any iterable), in order.
inline std::vector<std::string> literals(py::handle values) {
  std::vector<std::string> out;
  for (auto value : values) out.push_back(code_literal(value));
  return out;
}

// The HTML-escaped texts of the items of `values` (any iterable), in order,
// for descriptions.
inline std::vector<std::string> escaped_texts(py::handle values) {
  std::vector<std::string> out;
  for (auto value : values) out.push_back(utf8(escaped(value)));
  return out;
}

inline std::string text_of(py::handle value) { return utf8(py::str(value)); }

// Whether `name` can be a keyword argument that names a column exactly
// `name`: an identifier, no keyword, and unchanged by the NFKC normalisation
// that Python applies to identifiers ("ﬁle" would become "file").
inline bool is_keyword_name(py::handle name) {
  if (!py::isinstance<py::str>(name)) return false;
  if (!truthy(import("quivera.helper.utils").attr("is_identifier")(name))) return false;
  // The placeholders would be filled in with frame names, and __debug__ is no
  // keyword argument Python accepts: such names go into a dictionary instead.
  for (const char* word : {"DF_OLD", "DF_NEW", "__debug__"}) {
    if (py::str(name).equal(py::str(word))) return false;
  }
  return py::str(name).equal(import("unicodedata").attr("normalize")("NFKC", name));
}

// Runs a writer; its refusal becomes the QuiveraError the user sees.
template <class Writer>
auto code_of(Writer&& writer) -> decltype(writer()) {
  try {
    return writer();
  } catch (const std::invalid_argument& refusal) {
    raise_user_error(std::string(refusal.what()));
  }
}

inline py::str as_str(const std::string& text) { return from_utf8(text); }

inline py::object html(const char* text) { return ipywidgets().attr("HTML")("value"_a = text); }

// The bases of a section of rows that users add and remove: the row-group
// mixin in a VBox.
inline std::vector<py::object> row_section_bases() {
  return {import("quivera.transformations.picker_parts").attr("SelectorGroupMixin"), ipywidgets().attr("VBox")};
}

// A section of rows: builds its first row and add button, then shows the
// heading (if any), the rows and the button.
inline void show_rows(Self section, const char* add_button_text, const char* heading = nullptr) {
  section.attr("init_selector_group")(add_button_text);
  py::list children;
  if (heading) children.append(html(heading));
  children.append(section.attr("selector_group"));
  children.append(section.attr("add_selector_button"));
  section.attr("children") = children;
}

// A test hook that sets the values of the widgets in the attributes
// `widgets`, one argument each, in order:
// `.def("test_set_code", written::sets_value_of("code_input"), py::arg("code"))`.
template <class... Names>
auto sets_value_of(Names... widgets) {
  return [widgets...](Self self, std::conditional_t<true, py::object, Names>... values) {
    ((self.attr(widgets).attr("value") = values), ...);
  };
}

// The row a section's test hooks fill: the one added last.
inline py::object last_row(py::handle section) {
  py::list rows(section.attr("get_selectors")());
  return rows[py::len(rows) - 1];
}

}  // namespace quivera::written
