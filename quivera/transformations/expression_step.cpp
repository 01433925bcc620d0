// Formulas with bare column names, such as `Age + Fare`, turned into pandas
// code that reads those columns of the step's input frame.
#include "quivera/classes.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/formula_names.hpp"
#include "quivera/text.hpp"

namespace uses {
constexpr quivera::QuiveraModule helper_utils{"quivera.helper.utils"};
}  // namespace uses

namespace {

using quivera::from_utf8;
using quivera::builtins;
using quivera::import;

std::string reference_to(py::handle name) {
  std::string df_old = uses::helper_utils.get("DF_OLD").cast<std::string>();
  return df_old + "[" + quivera::code_literal(name) + "]";
}

void require_text_names(py::list column_names) {
  for (auto name : column_names) {
    if (!py::isinstance<py::str>(name)) {
      quivera::raise(PyExc_TypeError, py::str("column names must be text, not {!r}").format(name));
    }
  }
}

// Every bare column name of `column_names` in `formula` becomes
// DF_OLD['name']. The list is sorted in place, longest name first (stable),
// and the caller keeps that order.
py::str replace_column_names(py::str formula, py::list column_names) {
  require_text_names(column_names);
  column_names.attr("sort")("key"_a = builtins().attr("len"), "reverse"_a = true);
  std::vector<std::string> names, references;
  for (auto name : column_names) {
    names.push_back(quivera::utf8(name));
    references.push_back(reference_to(name));
  }
  return from_utf8(quivera::formula::rewrite_column_names(quivera::utf8(formula), names, references));
}

// The token replaced wherever no quote stands directly before it.
py::str replace_token_not_after_quote(py::str text, py::str token, py::str replacement) {
  auto re = import("re");
  py::str pattern = py::str("(^|[^'\"])({})").format(re.attr("escape")(token));
  // The replacement goes in literally: its backslashes are escaped for re.
  py::str literal = replacement.attr("replace")("\\", "\\\\");
  return re.attr("sub")(pattern, py::str("\\g<1>") + literal, text);
}

py::tuple first_replacement_step(py::str formula, py::list column_names) {
  require_text_names(column_names);
  py::dict translation;
  int counter = 0;
  for (auto name : column_names) {
    if (!formula.attr("__contains__")(name).cast<bool>()) continue;
    py::str placeholder = py::str("QUV_PLACEHOLDER_{}_").format(counter++);
    formula = replace_token_not_after_quote(formula, py::reinterpret_borrow<py::str>(name), placeholder);
    translation[placeholder] = from_utf8(reference_to(name));
  }
  return py::make_tuple(formula, translation);
}

py::str second_replacement_step(py::str formula, py::dict translation_dict) {
  for (auto item : translation_dict) {
    formula = replace_token_not_after_quote(formula, py::reinterpret_borrow<py::str>(item.first),
                                            py::reinterpret_borrow<py::str>(item.second));
  }
  return formula;
}

}  // namespace

PYBIND11_MODULE(expression_step, m) {
  quivera::declare_uses(m, {uses::helper_utils});
  m.def("_replace_column_names", replace_column_names, py::arg("formula"), py::arg("column_names"),
        "The formula with every bare column name turned into a reference to its column.");
  m.def("_first_replacement_step", first_replacement_step, py::arg("formula"), py::arg("column_names"),
        "The formula with the names found replaced by numbered placeholders, and the table "
        "from placeholder to column reference.");
  m.def("_replace_token_that_is_not_prefixed_with_quotation", replace_token_not_after_quote,
        py::arg("string"), py::arg("token"), py::arg("replacement"),
        "The text with every occurrence of `token` that does not follow a quote replaced.");
  m.def("_second_replacement_step", second_replacement_step, py::arg("formula"),
        py::arg("translation_dict"), "The placeholders of the formula replaced by their references.");
}
