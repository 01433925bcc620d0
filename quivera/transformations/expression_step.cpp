// Formulas with bare column names, such as `Age + Fare`, turned into pandas
// code that reads those columns of the step's input frame.
#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/formula_names.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"
#include "quivera/text.hpp"
#include "quivera/value_code.hpp"

// The quivera modules this file uses.
namespace uses {
// Turns a formula that names columns bare, such as Age + Fare, into pandas code that reads those
// columns from DF_OLD, and offers it as a new-column dialog. The module exposes the rewriting to
// Python in two forms: replace_column_names does it in one pass through
// formula::rewrite_column_names, and the pair first_replacement_step and second_replacement_step
// does it through numbered placeholders. The dialog parses the formula on execute, stores the
// result in parsed_formula, and step_text builds code and description from that and the name
// input.
constexpr quivera::QuiveraModule helper_utils{"quivera.helper.utils"}, helper{"quivera.helper"}, grid{"quivera.grid"},
    widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Used to call _replace_column_names through its Python binding at run time.
constexpr quivera::QuiveraModule this_module{"quivera.transformations.expression_step"};

using quivera::builtins;
using quivera::from_utf8;
using quivera::import;

std::string reference_to(py::handle name) {
  // DF_OLD is read from quivera.helper.utils on every call.
  std::string df_old = uses::helper_utils.get("DF_OLD").cast<std::string>();
  // The result is DF_OLD followed by the name's code literal in square brackets.
  return df_old + "[" + quivera::code_literal(name) + "]";
}

void require_text_names(py::list column_names) {
  for (auto name : column_names) {
    // A non-str entry raises TypeError showing its repr, before anything is replaced.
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
  // With len as key and reverse, Age, Sex and Age_group become Age_group, Age, Sex: equal lengths
  // keep their given order because the sort is stable.
  column_names.attr("sort")("key"_a = builtins().attr("len"), "reverse"_a = true);
  std::vector<std::string> names, references;
  for (auto name : column_names) {
    names.push_back(quivera::utf8(name));
    references.push_back(reference_to(name));
  }
  // Names and references go in as parallel vectors, matched index for index.
  return from_utf8(quivera::formula::rewrite_column_names(quivera::utf8(formula), names, references));
}

// The token replaced wherever no quote stands directly before it.
py::str replace_token_not_after_quote(py::str text, py::str token, py::str replacement) {
  auto re = import("re");
  // Group 1 is the character before the token, or the start of text; a quote there stops the
  // match. For text Age+'Age', token Age and replacement X the result is X+'Age'.
  py::str pattern = py::str("(^|[^'\"])({})").format(re.attr("escape")(token));
  // The replacement goes in literally: its backslashes are escaped for re.
  py::str literal = replacement.attr("replace")("\\", "\\\\");
  // \g<1> puts the character consumed by group 1 back in front of the replacement.
  return re.attr("sub")(pattern, py::str("\\g<1>") + literal, text);
}

py::tuple first_replacement_step(py::str formula, py::list column_names) {
  require_text_names(column_names);
  py::dict translation;
  int counter = 0;
  for (auto name : column_names) {
    // Names absent from the formula are skipped and use up no number.
    if (!formula.attr("__contains__")(name).cast<bool>()) continue;
    // The trailing underscore keeps placeholder 1 from matching inside placeholder 10.
    py::str placeholder = py::str("QUV_PLACEHOLDER_{}_").format(counter++);
    formula = replace_token_not_after_quote(formula, py::reinterpret_borrow<py::str>(name), placeholder);
    // The table maps each placeholder to its column reference in insertion order, which
    // second_replacement_step follows.
    translation[placeholder] = from_utf8(reference_to(name));
  }
  return py::make_tuple(formula, translation);
}

py::str second_replacement_step(py::str formula, py::dict translation_dict) {
  // Each placeholder is replaced in the table's order, again only where no quote stands right
  // before it.
  for (auto item : translation_dict) {
    formula = replace_token_not_after_quote(formula, py::reinterpret_borrow<py::str>(item.first),
                                            py::reinterpret_borrow<py::str>(item.second));
  }
  return formula;
}

}  // namespace

// ----------------------------------------------------------- the dialog

namespace expression_dialog {

using namespace quivera;

const char* const kHelp =
    "<p>Write any valid python code (including lambdas). You can call columns directly by their name.</p><br>"
    "<p><b>Example</b></p><ul>"
    "<li><code>(num_col_1 + num_col_2) / (num_col_3 ** 2)</code></li>"
    "<li><code>bool_col_1 &amp; ~bool_col_2 | bool_col_3</code></li>"
    "<li><code>str_col.apply(lambda x: x[:2])</code></li>"
    "<li><code>str_col_1 + \"_\" + str_col_2</code></li></ul>";

steps::StepText step_text(Self self) {
  py::object name = self.attr("new_column_input").attr("value");
  py::object formula = self.attr("formula_input").attr("value");
  return steps::expression_step({utf8(uses::helper.get("DF_OLD")), code_literal(name), utf8(escaped(name)),
                                 utf8(self.attr("parsed_formula")), utf8(escaped(formula))});
}

}  // namespace expression_dialog

void build_expression_step(py::module_& m) {
  using namespace expression_dialog;
  ClassBuilder(m, "ExpressionStep", {uses::helper.get("Transformation")},
               "A new column from a formula that calls columns by their bare names.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("new_column_input") = uses::widgets.get("Text")(
            "description"_a = "New column name", "width"_a = "lg", "focus_after_init"_a = true,
            "css_classes"_a = list_of({py::str("quivera-new-column-name")}), "execute"_a = self.obj);
        py::list names;
        // Names are stored as str, so require_text_names passes for every column of the frame.
        for (auto column : self.attr("get_df")().attr("columns")) names.append(py::str(column));
        self.attr("column_names") = names;
        // Starts empty, and an empty parsed_formula makes is_valid_transformation refuse.
        self.attr("parsed_formula") = py::str("");
        self.attr("formula_input") = uses::grid.get("QuvAutocompleteTextV1")("column_names"_a = names);
        // Submitting the formula box runs execute.
        self.attr("formula_input").attr("on_submit")(self.attr("_execute_on_submit"));
      })
      .def("_execute_on_submit", [](Self self, py::object /*formula_input*/) { self.attr("execute")(); })
      .def("render",
           [](Self self, py::kwargs) {
             auto helper = uses::helper.module();
             self.attr("set_title")("Create new column from formula");
             self.attr("set_content")(self.attr("new_column_input"), helper.attr("VSpace")("sm"),
                                      ipywidgets().attr("HTML")("value"_a = "Column formula"),
                                      self.attr("formula_input"), helper.attr("VSpace")("lg"),
                                      helper.attr("notification")(kHelp, "type"_a = "info"));
           })
      .def("execute",
           [](Self self, py::args, py::kwargs) {
             // Parsing comes first, so the base execute sees parsed_formula for the formula now in
             // the box.
             self.attr("_parse_formula")();
             self.super().attr("execute")();
           })
      .def("_parse_formula",
           [](Self self, py::args) {
             // Goes through the Python binding with self.column_names, so that stored list is the
             // one sorted in place.
             self.attr("parsed_formula") = this_module.get("_replace_column_names")(
                 self.attr("formula_input").attr("value"), self.attr("column_names"));
           })
      .def("_transformation_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("get_code", [](Self self) { return self.attr("_transformation_code")(); })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("is_valid_transformation",
           [](Self self) {
             // Both checks read the name input and parsed_formula, not the raw formula text.
             if (py::len(self.attr("new_column_input").attr("value")) == 0) {
               raise_user_error(
                   std::string("The name for the new column is empty.<br>Please enter a 'New column name'"));
             }
             if (py::len(self.attr("parsed_formula")) == 0) {
               raise_user_error(std::string("The formula is empty.<br>Please enter a 'Column formula'"));
             }
             return true;
           })
      .finish();
}

PYBIND11_MODULE(expression_step, m) {
  quivera::declare_uses(m, {uses::helper_utils, uses::helper, uses::grid, uses::widgets});
  m.def("_replace_column_names", replace_column_names, py::arg("formula"), py::arg("column_names"),
        "The formula with every bare column name turned into a reference to its column.");
  m.def("_first_replacement_step", first_replacement_step, py::arg("formula"), py::arg("column_names"),
        "The formula with the names found replaced by numbered placeholders, and the table "
        "from placeholder to column reference.");
  m.def("_replace_token_that_is_not_prefixed_with_quotation", replace_token_not_after_quote, py::arg("string"),
        py::arg("token"), py::arg("replacement"),
        "The text with every occurrence of `token` that does not follow a quote replaced.");
  m.def("_second_replacement_step", second_replacement_step, py::arg("formula"), py::arg("translation_dict"),
        "The placeholders of the formula replaced by their references.");

  build_expression_step(m);
}
