// Reshaping a frame from long to wide format (pivot): the values of one
// column become column headers, filled from another column; the remaining
// columns identify the rows.
#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/reshape_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, merge_step{"quivera.transformations.merge_step"},
    picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// Repeated pairs of row and variable shown in a refusal.
constexpr py::ssize_t kShownRepeats = 3;

// The names in bold, HTML-escaped.
py::list written_html(py::list names) {
  py::list out;
  for (auto name : names) out.append(py::str("<b>{}</b>").format(escaped(name)));
  return out;
}

// _pivot_is_possible needs more than 2 columns: one variable, one value and at least one column
// left to identify rows.
py::ssize_t column_count(Self self) { return py::len(self.attr("get_df")().attr("columns")); }

// The index columns are whatever _remaining_columns returns, in frame order; one request feeds
// both the description and the code.
steps::StepText step_text(Self self) {
  auto helper = uses::helper.module();
  py::object variable = self.attr("variable_dropdown").attr("value");
  py::object value = self.attr("value_dropdown").attr("value");
  // Without this check, _remaining_columns would remove the same name twice, and a Python list
  // raises ValueError on the second remove.
  if (variable.equal(value))
    raise_user_error(std::string("Please choose two different columns for the variable and the values."));
  steps::WidenRequest request;
  request.frame = utf8(helper.attr("DF_OLD"));
  request.result_frame = utf8(helper.attr("DF_NEW"));
  for (auto column : self.attr("_remaining_columns")()) request.index_columns.push_back(code_literal(column));
  request.variable = code_literal(variable);
  request.value = code_literal(value);
  request.variable_html = utf8(escaped(variable));
  request.value_html = utf8(escaped(value));
  // A frame with two columns of this name returns a DataFrame here, not a Series, so is_half_float
  // is only asked about a Series.
  py::object values = self.attr("get_df")().attr("__getitem__")(value);
  request.half_float_values = py::isinstance(values, pandas().attr("Series")) && is_half_float(values);
  return steps::widen_step(request);
}

// "a=1, b='x'" for the index columns and the variable of one repeated row.
py::str pair_text(py::handle row, py::list names) {
  py::list parts;
  for (auto name : names) {
    // row is one row Series from iterrows; repr keeps strings quoted, and escaping stops a value
    // from acting as HTML.
    parts.append(py::str("{}={}").format(escaped(name), escaped(py::repr(row.attr("__getitem__")(name)))));
  }
  return py::str(", ").attr("join")(parts);
}

// A value of the variable column that is also the name of a kept column
// would give the result two columns of that name (pandas refuses to insert
// the second).
void refuse_name_clash(py::handle df, py::list index, py::handle variable) {
  // Distinct values of the variable column, kept only where they equal a kept column's name; for
  // example, kept columns id and b with variable values b and c leave just b.
  py::object values = df.attr("__getitem__")(variable).attr("drop_duplicates")();
  py::object clashing = values.attr("__getitem__")(values.attr("isin")(index));
  if (py::len(clashing) == 0) return;
  // The loop only finds which kept column clashes, so the message can name it; the first kept
  // column with a match is reported.
  for (auto column : index) {
    py::object same =
        clashing.attr("__getitem__")(clashing.attr("isin")(list_of({py::reinterpret_borrow<py::object>(column)})));
    if (py::len(same) == 0) continue;
    // The clashing value as stored in the variable column, so the message shows it as it appears
    // in the data.
    py::object value = same.attr("iloc")[py::int_(0)];
    raise_user_error(py::str("The column <b>{}</b> holds the value <b>{}</b>, which would become a new column beside "
                             "the kept column <b>{}</b>, and a dataframe cannot hold two columns of one name.<br>"
                             "Please rename the column <b>{}</b> first (with <b>Rename columns</b>), or replace that "
                             "value (with <b>Replace value</b>).")
                         .format(escaped(variable), escaped_repr(value), escaped(column), escaped(column)));
  }
}

// pandas pivots complex numbers only where every row has a value for every
// variable: it has no empty cell for them (nor a pivot of no rows).
void refuse_complex_gaps(py::handle df, py::handle value, double given, double cells) {
  if (!is_complex_series(df.attr("__getitem__")(value))) return;
  // given is the row count and cells is distinct rows × distinct variables; after the repeat check
  // each pair occurs at most once, so cells == given means no gap, e.g. 6 rows into 3 × 2 cells
  // passes, 5 rows leave 1 of 6 empty. given > 0 rejects an empty frame, where 0 <= 0 would pass.
  if (given > 0 && cells <= given) return;
  // {:,.0f} prints a count with thousands separators and no decimals, e.g. 1234.0 as 1,234.
  py::str situation =
      given == 0 ? py::str("the dataframe has no rows")
                 : py::str("{:,.0f} of the {:,.0f} cells of the result would be empty").format(cells - given, cells);
  raise_user_error(py::str("The column <b>{}</b> holds complex numbers, and pandas can pivot them only when every "
                           "row has a value for every variable, but {}.<br>Please convert <b>{}</b> to "
                           "<b>Object</b> first (with <b>Change data type</b>), or make columns of real numbers from "
                           "it (with <b>New column formula</b>).")
                       .format(escaped(value), situation, escaped(value)));
}

// Refuses a pivot that pandas cannot make (a row and a variable value that
// occur together more than once) or that would not fit into memory: the
// result holds one cell per distinct row and distinct variable value, which
// grows with the square of the rows when every row is its own.
bool check_pivot(Self self) {
  // The checks run in order: half-float labels, unhashable labels and repeated pairs, name
  // clashes, complex gaps, then size.
  py::object df = self.attr("get_df")();
  py::object variable = self.attr("variable_dropdown").attr("value");
  py::object value = self.attr("value_dropdown").attr("value");
  if (variable.equal(value))
    raise_user_error(std::string("Please choose two different columns for the variable and the values."));
  py::list index = self.attr("_remaining_columns")();
  // Every column but the values becomes a label of rows or of columns.
  py::list labels;  // a list of its own: the index stays as it is
  for (auto column : index) labels.append(column);
  labels.append(variable);
  refuse_half_float_columns(df, labels, "use as row or column labels");
  py::list keys;  // a list of its own: the index stays as it is
  for (auto column : index) keys.append(column);
  keys.append(variable);
  py::object repeated;
  try {
    // keep=False marks every row of a repeated group, not only the later ones: rows (a=1, v=x),
    // (a=1, v=x), (a=2, v=y) mark the first two.
    repeated = df.attr("duplicated")("subset"_a = keys, "keep"_a = false);
  } catch (py::error_already_set& error) {
    // Lists or dicts in a label column make duplicated fail; the bare throw passes the pandas
    // error on whenever refuse_container_columns returns.
    if (is_unhashable_error(error)) refuse_container_columns(df, keys, "use as row or column labels", error.value());
    throw;
  }
  // Counts repeated combinations, not rows: in the example above, 1.
  py::ssize_t repeats = py::len(df.attr("__getitem__")(repeated).attr("drop_duplicates")("subset"_a = keys));
  if (repeats > 0) {
    // loc with the mask and the keys keeps only the key columns of the repeated rows; after
    // removing duplicates, at most kShownRepeats are listed.
    py::object examples = df.attr("loc")
                              .attr("__getitem__")(py::make_tuple(repeated, keys))
                              .attr("drop_duplicates")()
                              .attr("head")(kShownRepeats);
    py::list shown;
    // iterrows yields pairs of label and row; item 1 is the row Series.
    for (auto row : examples.attr("iterrows")())
      shown.append(py::str("<li>{}</li>").format(pair_text(row[py::int_(1)], keys)));
    raise_user_error(
        py::str("Pivoting needs one value per row and variable, but {:,} combinations of {} occur more than "
                "once, for example:<ul>{}</ul>Please combine their values first: <b>Group by and aggregate</b> "
                "with the group columns {} and an aggregation (such as the sum or the mean) of <b>{}</b>, then "
                "pivot the result. Or choose other columns.")
            .format(repeats, py::str(", ").attr("join")(written_html(keys)), py::str("").attr("join")(shown),
                    py::str(", ").attr("join")(written_html(keys)), escaped(value)));
  }
  // Called with the index alone: a variable value that equals the variable column's own name is
  // not checked here.
  refuse_name_clash(df, index, variable);
  double rows = static_cast<double>(py::len(df.attr("__getitem__")(index).attr("drop_duplicates")()));
  // dropna=False counts a missing value as one more distinct value.
  double variables = df.attr("__getitem__")(variable).attr("nunique")("dropna"_a = false).cast<double>();
  // The estimate counts each kept column plus one per distinct variable value: 1000 distinct rows,
  // 2 kept columns and 50 variables give 1000 × 52 = 52,000 cells against MAX_RESULT_CELLS.
  double columns = static_cast<double>(py::len(index)) + variables;
  // cells here counts only the value cells, rows × variables, without the kept columns.
  refuse_complex_gaps(df, value, static_cast<double>(py::len(df)), rows * variables);
  // Counts are held as double, so the product of two large counts cannot overflow an integer.
  if (rows * columns > uses::merge_step.get("MAX_RESULT_CELLS").cast<double>()) {
    raise_user_error(
        py::str("This pivot would create <b>{:,.0f} rows \u00d7 {:,.0f} columns</b> ({:,.0f} cells), "
                "more than the memory can be expected to hold: every distinct combination of {} becomes "
                "a row and every distinct value of <b>{}</b> a column. Please choose a variable column "
                "with fewer distinct values, or remove columns that make every row distinct.")
            .format(rows, columns, rows * columns, py::str(", ").attr("join")(written_html(index)), escaped(variable)));
  }
  return true;
}

}  // namespace

PYBIND11_MODULE(widen_step, m) {
  declare_uses(m, {uses::helper, uses::merge_step, uses::picker_parts});
  m.doc() = "The dialog that reshapes a frame from long to wide format.";

  ClassBuilder(m, "WidenStep", {uses::helper.get("Transformation")},
               "Pivots a variable column and a value column into one column per variable.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // _pivot_is_possible and _init_UI read the frame through get_df, so they follow the base
        // constructor.
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("explanation_image") = hint_image("long_to_wide.png");
        // The dropdowns exist only when a pivot is possible; render checks the same condition and
        // only then calls _show_UI, which reads them.
        if (truthy(self.attr("_pivot_is_possible")())) self.attr("_init_UI")();
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Pivot long to wide format");
             if (truthy(self.attr("_pivot_is_possible")())) {
               self.attr("_show_UI")();
             } else {
               self.attr("_show_too_few_columns_error")();
             }
           })
      .def("_pivot_is_possible", [](Self self) { return column_count(self) > 2; })
      .def("_init_UI",
           [](Self self) {
             py::list columns(self.attr("get_df")().attr("columns"));
             py::object selector = uses::picker_parts.get("SingleColumnSelector");
             // The defaults are the second-to-last column as variable and the last as value; with
             // more than 2 columns these differ and leave at least one kept column.
             self.attr("variable_dropdown") = selector(
                 "placeholder"_a = "Variable column", "options"_a = columns, "value"_a = columns[py::len(columns) - 2],
                 "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "md");
             self.attr("value_dropdown") =
                 selector("placeholder"_a = "Value column", "options"_a = py::list(columns),
                          "value"_a = columns[py::len(columns) - 1], "set_soft_value"_a = true, "width"_a = "md");
           })
      .def("_show_UI",
           [](Self self) {
             self.attr("set_content")(self.attr("explanation_image"),
                                      ipywidgets().attr("HTML")("value"_a = "Pivot the variable and value columns."),
                                      self.attr("variable_dropdown"), self.attr("value_dropdown"),
                                      self.attr("rename_df_group"));
           })
      .def("_show_too_few_columns_error",
           [](Self self) {
             py::str message = py::str(
                                   "Pivoting is only possible if the dataframe has <b>at least 3 columns</b>. "
                                   "Currently, the dataframe has only {} columns.")
                                   .format(column_count(self));
             // The warning replaces the outlet's content with the image and a warning
             // notification, showing no pickers.
             self.attr("outlet").attr("set_content")(ipywidgets().attr("VBox")(list_of(
                 {self.attr("explanation_image"), uses::helper.get("notification")(message, "type"_a = "warning")})));
           })
      .def("_remaining_columns",
           [](Self self) {
             py::list columns(self.attr("get_df")().attr("columns"));
             // list.remove drops the first column of that name and raises ValueError if none is
             // left.
             columns.attr("remove")(self.attr("variable_dropdown").attr("value"));
             columns.attr("remove")(self.attr("value_dropdown").attr("value"));
             // The remaining columns keep frame order; step_text and check_pivot both use them as
             // the row-identifying index.
             return columns;
           })
      .def("is_valid_transformation", check_pivot)
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_columns", written::sets_value_of("variable_dropdown", "value_dropdown"), py::arg("variable"),
           py::arg("value"))
      .finish();
}
