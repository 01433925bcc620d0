// A step written as Python code over the frame's variable name: an expression
// whose value is the new frame, or statements that change the frame.
//
// The code is compiled as an expression first, so it runs exactly once:
// evaluated when it is an expression, executed when it is statements. Both
// run with the notebook's names as globals, so lambdas and functions in the
// code see them.
#include "quivera/glue.hpp"
#include "quivera/value_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// Each module here is looked up by name at run time through get, and the same three are handed to
// declare_uses when the Python module is created.
constexpr QuiveraModule helper{"quivera.helper"}, grid{"quivera.grid"}, output_panel{"quivera.views.output_panel"};
}  // namespace uses

namespace {

// HTML shown in the info notification under the input of FreeCodeStep; the &lt; entities keep the
// sample comparisons from being read as tags.
const char* const kFreeCodeHelp =
    "All pandas operations are possible. For example:<br>\n"
    "                        <ul>\n"
    "                            <li><code>df[df[\"Age\"] &lt; 18]</code></li>\n"
    "                            <li><code>df.loc[df[\"Age\"] &lt; 18, \"is_adult\"] = False</code></li>\n"
    "                        </ul>\n"
    "                        In addition, there is auto-completion for column names.<br>\n"
    "                        And, you can use variables from the notebook.";
// HTML help for ColumnFormula, shown the same way as kFreeCodeHelp.
const char* const kFormulaHelp =
    "Write any valid formula (including lambdas).<br>\n"
    "                                    There is autocompletion for column names.<br>\n"
    "                                    You can also use variables from the notebook.";
// Default description template: step_text hands it to free_code_step together with the
// HTML-escaped code, which presumably fills the %s.
const char* const kCodeTemplate = "<b>Python code:</b> <code>%s</code>";

// The notebook's names, as the exported program sees them before this step,
// with the frame's name bound to a copy of the input.
py::dict namespace_with_copy(Self self) {
  // Binding a copy means an expression or statements that change the frame in place work on the
  // copy, not on the object get_df returned.
  py::dict names = self.attr("_notebook_names")();
  names[self.attr("frame_keeper").attr("get_current_df_name")()] = self.attr("get_df")().attr("copy")();
  return names;
}

// A Series counts as a frame here, so code such as df["Age"] passes every check that uses this.
bool is_dataframe_like(py::handle value) {
  return py::isinstance(value, pandas().attr("DataFrame")) || py::isinstance(value, pandas().attr("Series"));
}

// Builds the message from the prefix, e.g. "Your Python code returned a <b>int</b>, not ...",
// escaping the type name because the message is HTML.
void refuse_non_frame(py::handle value, py::str what) {
  raise_user_error(py::str("{} a <b>{}</b>, not a pd.DataFrame or a pd.Series, so there is no frame to keep.")
                       .format(what, escaped(py::type::of(value).attr("__name__"))));
}

// Must run after the Transformation constructor, since it reads get_df and frame_keeper; column
// labels are turned into strings for the autocomplete, so an integer label 3 is offered as "3".
py::object setup(Self self, py::object title, py::object value, py::object notification_text,
                 py::object description_template) {
  self.attr("description_template") = description_template;
  self.attr("title") = title;
  self.attr("notification_text") = notification_text;
  py::list names;
  for (auto column : self.attr("get_df")().attr("columns")) names.append(py::str(column));
  self.attr("input_") =
      uses::grid.get("QuvAutocompleteTextV0")("placeholder"_a = "Enter Python code", "show_symbol_completions"_a = true,
                                              "symbols"_a = dict_copy(self.attr("frame_keeper").attr("symbols")),
                                              "column_names"_a = names, "focus_after_init"_a = true);
  self.attr("input_").attr("value") = value;
  py::object dialog = self.obj;
  self.attr("input_").attr("on_submit")(
      partial(py::cpp_function([](py::object dialog, py::object) { dialog.attr("execute")(); }), dialog));
  // Starts on the statement path; only a successful expression check in is_valid_transformation
  // switches get_result_df to the stored value.
  self.attr("code_is_expression") = false;
  return py::none();
}

// Description and code both come from this one call, and the expression flag reflects whatever the
// last is_valid_transformation decided, so both change after a new validation.
steps::StepText step_text(Self self) {
  py::str code = self.attr("input_").attr("value");
  return steps::free_code_step({utf8(uses::helper.get("DF_OLD")), utf8(code), truthy(self.attr("code_is_expression")),
                                utf8(self.attr("description_template")), utf8(escaped(code))});
}

void build_base(py::module_& m) {
  ClassBuilder(m, "FreeCodeStepBase", {uses::helper.get("Transformation")},
               "A step written as Python code over the frame's variable name. Subclasses call "
               "`_setup` after the base constructor.")
      // The code is the user's, run against the notebook's names: the program
      // keeps its np and pd as the notebook holds them.
      .attr("code_reads_notebook_names", py::bool_(true))
      .def(
          "_setup",
          [](Self self, py::args, py::object column, py::object title, py::object value, py::object notification_text,
             py::object description_template,
             py::kwargs) { return setup(self, title, value, notification_text, description_template); },
          py::kw_only(), py::arg("column") = py::none(), py::arg("title") = "Custom Python Code", py::arg("value") = "",
          py::arg("notification_text") = "", py::arg("description_template") = kCodeTemplate)
      .def("render",
           [](Self self, py::kwargs) {
             // Content order: the code input, a blank HTML spacer, then the help notification
             // built from notification_text.
             self.attr("set_title")(self.attr("title"));
             self.attr("set_content")(
                 self.attr("input_"), ipywidgets().attr("HTML")("value"_a = "<br>"),
                 uses::helper.get("notification")(self.attr("notification_text"), "type"_a = "info"));
           })
      .def(
          "_is_dataframe_like", [](Self, py::object value) { return is_dataframe_like(value); }, py::arg("result"))
      .def(
          "_display_result",
          [](Self self, py::object result) {
            // The panel shows the given value under the fixed message and is rendered into the
            // keeper's full-parent modal outlet rather than inside the dialog.
            py::object keeper = self.attr("frame_keeper");
            py::object message = uses::helper.get("notification")(
                "Your Python code did not return a pd.DataFrame or a pd.Series. Your code returned:");
            uses::output_panel.get("OutputPanel")(result, message, "frame_keeper"_a = keeper)
                .attr("render_in")(keeper.attr("radozava").attr("full_parent_modal_outlet"));
          },
          py::arg("result"), "Shows a value that is no frame in an output panel over the interface.")
      .def("is_valid_transformation",
           [](Self self) {
             py::str code = self.attr("input_").attr("value");
             // Whitespace-only input is treated as empty.
             if (py::len(code.attr("strip")()) == 0)
               raise_user_error(std::string("The input is empty.<br>Please insert Python code"));
             // The exported program fills these words in with frame names, so a
             // notebook variable of that name would be read as another frame.
             if (truthy(uses::helper.get("names_placeholder")(code))) {
               raise_user_error(std::string(
                   "Your code uses the name <b>DF_OLD</b> or <b>DF_NEW</b>, which the exported code reserves for the "
                   "frames of each step. Please bind that dataframe to another variable name and use that one."));
             }
             py::object compiled;
             try {
               // Compiling in "eval" mode splits the two cases: df[df["Age"] < 18] compiles as an
               // expression, while df.loc[...] = False is an assignment and raises SyntaxError.
               compiled = builtins().attr("compile")(code.attr("strip")(), "<quivera code>", "eval");
             } catch (py::error_already_set& error) {
               // Only SyntaxError means "statements"; any other failure from compile propagates
               // unchanged.
               if (!error.matches(PyExc_SyntaxError)) throw;
               // Statements are not run or checked here, so their errors first appear when
               // get_result_df executes them.
               self.attr("code_is_expression") = false;  // statements: they run once, for the result
               return true;
             }
             // The expression runs exactly once, here; its value is kept in _result_df so
             // get_result_df does not evaluate it again.
             py::object value = builtins().attr("eval")(compiled, namespace_with_copy(self));
             // Raises before the flag is set, so a non-frame result never reaches _result_df.
             if (!is_dataframe_like(value)) refuse_non_frame(value, py::str("Your Python code returned"));
             self.attr("_result_df") = value;
             self.attr("code_is_expression") = true;
             return true;
           })
      .def("get_result_df",
           [](Self self) -> py::object {
             // This relies on is_valid_transformation having run first; otherwise _result_df would
             // not have been set by this code.
             if (truthy(self.attr("code_is_expression"))) return self.attr("_result_df");
             py::dict names = namespace_with_copy(self);
             // Runs the unstripped input in a fresh namespace with the frame's name bound to a
             // copy, so either an in-place change (df.loc[...] = False) or a rebinding (df =
             // df.head()) becomes the result.
             builtins().attr("exec")(self.attr("input_").attr("value"), names);
             py::object name = self.attr("frame_keeper").attr("get_current_df_name")();
             // Reached, for example, when the code runs del df.
             if (!names.contains(name)) {
               raise_user_error(
                   py::str("After your code, the name <b>{}</b> no longer holds a frame.").format(escaped(name)));
             }
             py::object value = names[name];
             // Catches code that rebinds the name to a non-frame, e.g. df = 5.
             if (!is_dataframe_like(value))
               refuse_non_frame(value, py::str("After your code, <b>{}</b> holds").format(escaped(name)));
             return value;
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_code", written::sets_value_of("input_"), py::arg("code"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(free_code_step, m) {
  // The module needs its uses declared and the base class built before the two subclasses, which
  // inherit from the registered Python class.
  declare_uses(m, {uses::helper, uses::grid, uses::output_panel});
  m.doc() = "The dialogs that take Python code as a step.";
  build_base(m);
  py::object base = m.attr("FreeCodeStepBase");

  ClassBuilder(m, "FreeCodeStep", {base}, "Python code over the frame, starting with the frame's name.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // column is taken out so the base constructor never receives it; _setup accepts it but
        // setup does not use it.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        // The input starts with just the frame's name, e.g. "df", for the user to continue.
        self.attr("_setup")("column"_a = column, "value"_a = self.attr("frame_keeper").attr("get_current_df_name")(),
                            "notification_text"_a = kFreeCodeHelp);
      })
      .finish();

  ClassBuilder(m, "ColumnFormula", {base}, "A new column from a formula over the frame.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        // With a frame named df the input starts as df["new_column"] = , an assignment, so unless
        // the user replaces it with an expression it runs on the statement path.
        py::str name = self.attr("frame_keeper").attr("get_current_df_name")();
        self.attr("_setup")("column"_a = column, "title"_a = "Create new column from formula",
                            "value"_a = name + py::str("[\"new_column\"] = "), "notification_text"_a = kFormulaHelp,
                            "description_template"_a = "<b>Create column</b> via formula <code>%s</code>");
      })
      .finish();
}
