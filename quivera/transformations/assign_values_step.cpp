// Setting the cells of one column to a value where a condition holds, and
// optionally to another value everywhere else.
#include "quivera/condition_dialog.hpp"
#include "quivera/execute_reads.hpp"
#include "quivera/glue.hpp"
#include "quivera/value_code.hpp"
#include "quivera/value_fit.hpp"
#include "quivera/written_code.hpp"

#include <utility>

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, picker_parts{"quivera.transformations.picker_parts"},
    row_filter_step{"quivera.transformations.row_filter_step"};
}  // namespace uses

namespace {

bool has_else(Self self) { return truthy(self.attr("add_else_checkbox").attr("value")); }

bool is_source_column(py::handle selector) {
  return py::str("value of column").equal(selector.attr("type_dropdown").attr("value"));
}

// A missing value makes the column nullable first (its nullable twin), or "".
std::string nullable_type_of(Self self, py::handle series) {
  py::str missing("missing value");
  if (missing.equal(self.attr("positive_value_selector").attr("type_dropdown").attr("value")) ||
      (has_else(self) && missing.equal(self.attr("negative_value_selector").attr("type_dropdown").attr("value")))) {
    return steps::nullable_twin(utf8(py::str(series.attr("dtype"))));
  }
  return "";
}

// The condition's rows as a numpy bool array over `values`' own rows, or
// None where the condition is no plain mask of them.
py::object plain_mask(py::handle values, py::handle condition) {
  if (!py::isinstance(condition, pandas().attr("Series")) || !py::str(condition.attr("dtype")).equal(py::str("bool")))
    return py::none();
  py::object own = values.attr("index"), index = condition.attr("index");
  if (!index.is(own) && !truthy(index.attr("equals")(own))) return py::none();
  return condition.attr("to_numpy")();
}

// Where a column of `dtype` keeps its numbers: numpy's own type, or the
// numpy buffer of pandas' nullable numbers (int64 for Int64), which holds
// exactly the numbers that type holds, a missing value beside them.
py::object numbers_storage(py::handle dtype) {
  auto type = value_fit::type_of_dtype(dtype);
  bool nullable_numbers = type.nullable && !type.arrow &&
                          (type.kind == column_fit::ValueKind::whole || type.kind == column_fit::ValueKind::fraction);
  return nullable_numbers ? column_fit::storage_of(dtype) : py::reinterpret_borrow<py::object>(dtype);
}

// The other column `source` in the rows that take its values, those the
// condition meets (`where_true`) or the others, as the checks for a column
// of `dtype` read them. Where one pass over the buffer finds every number
// taken exact in the column's numpy number type (whole numbers: none
// missing), the checks have nothing left to find: no rows are handed on.
// Else the rows are picked by position, as the checks read them, without
// building their index.
py::object rows_taking(Self self, py::handle source, py::handle condition, bool where_true, py::handle dtype) {
  return execute_reads::read_once(self, py::make_tuple("rows", source, where_true), [&] {
    py::object values = self.attr("df")[source];
    py::object mask = plain_mask(values, condition);
    if (mask.is_none()) {
      return py::object(values.attr("__getitem__")(where_true ? py::reinterpret_borrow<py::object>(condition)
                                                              : condition.attr("__invert__")()));
    }
    py::object storage = numbers_storage(dtype);
    auto target = exact_numbers::number_type_of(storage);
    bool missing_fits = target && target->kind == exact_numbers::NumberType::Kind::fraction;
    if (target && exact_numbers::holds_every_number(values, storage, mask, where_true, missing_fits) == true)
      return py::object(values.attr("iloc")[py::slice(0, 0, 1)]);
    py::object picked = where_true ? mask : numpy().attr("logical_not")(mask);
    return pandas().attr("Series")(values.attr("array")[picked], "name"_a = values.attr("name"), "copy"_a = false);
  });
}

// The rows the condition `code` meets; a code that cannot be evaluated raises.
py::object condition_rows(Self self, const std::string& code) {
  return execute_reads::read_once(self, py::str("condition"), [&] { return self.attr("eval_code")(code); });
}

// The rows the condition `code` meets, or Ellipsis (every row) while it
// cannot be evaluated yet (the code is shown as it is typed).
py::object rows_met(Self self, const std::string& code) {
  try {
    return condition_rows(self, code);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::ellipsis();
  }
}

// Another column's values go in only in the rows that take them, and only
// where the column keeps its type for them (value_fit says which). Checked at
// Execute only: it reads the whole column.
void refuse_unfit_column_values(Self self, py::handle condition) {
  py::object column = self.attr("target_column_dropdown").attr("value");
  py::object series = self.attr("df")[column];
  std::string nullable = nullable_type_of(self, series);
  py::object dtype =
      nullable.empty() ? series.attr("dtype") : pandas().attr("api").attr("types").attr("pandas_dtype")(nullable);
  // (the column's cells read once, for both values)
  auto target = nullable.empty() ? value_fit::type_of(series) : value_fit::type_of_dtype(dtype);
  for (auto [selector, where_true] : {std::pair{self.attr("positive_value_selector"), true},
                                      std::pair{self.attr("negative_value_selector"), false}}) {
    if (!where_true && !has_else(self)) continue;
    py::object source = selector.attr("value_input").attr("value");
    if (!is_source_column(selector) || source.is_none()) continue;
    // pandas checks every value of a category column's source, in every row.
    py::object values = py::isinstance(dtype, pandas().attr("CategoricalDtype"))
                            ? py::object(self.attr("df")[source])
                            : rows_taking(self, source, condition, where_true, dtype);
    value_fit::refuse_column_of_other_kind(target, dtype, column, values, source);
  }
}

// Without an 'else' value, a condition that no row meets would record a
// step that changes nothing: refused, saying so. Checked at Execute only:
// it reads the whole frame.
void refuse_when_no_row_is_set(Self self, py::handle condition) {
  if (has_else(self) || truthy(condition.attr("any")())) return;
  raise_user_error("No row meets the condition " + utf8(self.attr("condition_section").attr("get_description")()) +
                   ", so setting the values of the column " +
                   value_fit::bold(self.attr("target_column_dropdown").attr("value")) +
                   " would change nothing. Nothing was changed. Please check the condition, or add an 'else' value.");
}

steps::StepText written_step_text(Self self) {
  py::object column = self.attr("target_column_dropdown").attr("value");
  py::object value = self.attr("positive_value_selector");
  py::object other = self.attr("negative_value_selector");
  steps::AssignValuesRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  request.column = code_literal(column);
  request.column_html = utf8(escaped(column));
  request.condition = utf8(self.attr("condition_section").attr("get_code")());
  request.condition_html = utf8(self.attr("condition_section").attr("get_description")());
  request.value_code = utf8(value.attr("get_value_code")());
  request.value_html = utf8(escaped(value.attr("get_value_description")()));
  request.has_else = has_else(self);
  py::object series = self.attr("df")[column];
  request.nullable_type = nullable_type_of(self, series);
  if (request.has_else) {
    request.else_code = utf8(other.attr("get_value_code")());
    request.else_html = utf8(escaped(other.attr("get_value_description")()));
  }
  // A missing value makes the column nullable first: the values go into that.
  py::object target = request.nullable_type.empty() ? series : series.attr("astype")(request.nullable_type);
  // Each value goes in exactly, or the step is refused; preparing the
  // column for one value prepares it for both.
  struct Slot {
    py::object selector;
    std::string* code;
    std::string* html;
  };
  std::vector<value_fit::OtherColumn> sources;
  py::object condition = py::none();  // the rows the condition meets, read once where another column goes in
  for (auto [selector, code, html] :
       {Slot{value, &request.value_code, &request.value_html}, Slot{other, &request.else_code, &request.else_html}}) {
    bool where_true = code == &request.value_code;
    if (!where_true && !request.has_else) continue;
    if (is_source_column(selector)) {
      py::object source = selector.attr("value_input").attr("value");
      if (source.is_none()) continue;
      if (condition.is_none()) condition = rows_met(self, request.condition);
      py::object values = self.attr("df")[source];
      sources.push_back({values, source, code,
                         condition.is(py::ellipsis())
                             ? values
                             : rows_taking(self, source, condition, where_true, target.attr("dtype")),
                         where_true});
      continue;
    }
    py::object evaluated = value_fit::evaluated(self, *code, series, column);
    auto fit = value_fit::fit(target, column, evaluated, *code, utf8(selector.attr("type_dropdown").attr("value")));
    *code = fit.value_code;
    if (!fit.value_html.empty()) *html = fit.value_html;
    if (!fit.prepare.empty() && request.prepare.find(fit.prepare) == std::string::npos) request.prepare += fit.prepare;
    if (!fit.new_type.empty()) request.new_type = fit.new_type;
  }
  // Other columns' values, read in the rows that take them: where pandas
  // would change the column's unit for them, the code does, and the step
  // says so; numbers of a wider type or another storage are written in the
  // column's.
  auto fit = value_fit::other_columns_fit(target, column, sources);
  request.names_condition = fit.names_condition;
  request.prepare += fit.prepare;
  if (!fit.new_type.empty()) request.new_type = fit.new_type;
  if (request.new_type.empty()) request.new_type = request.nullable_type;
  return steps::assign_values_step(request);
}

steps::StepText step_text(Self self) {
  return execute_reads::text_once<steps::StepText>(self, [&] { return written_step_text(self); });
}

}  // namespace

PYBIND11_MODULE(assign_values_step, m) {
  declare_uses(m, {uses::helper, uses::picker_parts, uses::row_filter_step});
  m.doc() = "The dialog that sets values where a condition holds.";

  ClassBuilder dialog(m, "AssignValuesStep", {uses::helper.get("Transformation")},
                      "Sets the cells of one column to a value in the rows where the conditions hold, and "
                      "optionally to another value in all other rows.");
  condition_dialog::add_section_hooks(dialog)
      .def("is_valid_transformation",
           [](Self self) {
             if (!truthy(self.attr("condition_section").attr("is_valid_condition")())) return false;
             // The rows the condition meets, read once for both checks.
             py::object condition = condition_rows(self, utf8(self.attr("condition_section").attr("get_code")()));
             refuse_when_no_row_is_set(self, condition);
             refuse_unfit_column_values(self, condition);
             return true;
           })
      .def("_execute_internal", execute_reads::execute_reading_once)
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("column") = py::none();
        self.attr("df") = self.attr("get_df")();
        self.attr("condition_section") = uses::row_filter_step.get("ConditionSection")(
            self.obj, self.attr("df"), self.attr("column"), "focus_after_init"_a = true);
        self.attr("target_column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
            "options"_a = py::list(self.attr("df").attr("columns")), "set_soft_value"_a = true, "width"_a = "md",
            "on_change"_a = self.attr("_update_value_selectors"));
        self.attr("positive_value_box") = ipywidgets().attr("VBox")();
        self.attr("negative_value_box") = ipywidgets().attr("VBox")();
        self.attr("add_else_checkbox") =
            ipywidgets().attr("Checkbox")("value"_a = false, "description"_a = "add 'else' value");
        py::object dialog = self.obj;
        self.attr("add_else_checkbox")
            .attr("observe")(
                partial(py::cpp_function([](py::object dialog, py::object) { dialog.attr("_update_else_section")(); }),
                        dialog),
                "names"_a = "value");
        self.attr("add_else_checkbox").attr("add_class")("quivera-checkbox");
        self.attr("else_section") = ipywidgets().attr("VBox")();
        self.attr("_update_value_selectors")();
      })
      .def("_update_value_selectors",
           [](Self self, py::args, py::kwargs) {
             py::object df = self.attr("df");
             py::object column = self.attr("target_column_dropdown").attr("value");
             py::object series = df[column];
             // (the column's kind is read here once, for the pickers and the Execute)
             value_fit::type_of(series, df, column);
             py::list columns(df.attr("columns"));
             py::object selector = uses::picker_parts.get("ValueSelector");
             for (auto [name, box] : {std::pair{"positive_value_selector", "positive_value_box"},
                                      std::pair{"negative_value_selector", "negative_value_box"}}) {
               py::object before = py::getattr(self.obj, name, py::none());
               py::setattr(self.obj, name,
                           selector(self.obj, "series"_a = series, "columns"_a = columns, "text_from"_a = before));
               replace_children(self.attr(box), list_of({py::getattr(self.obj, name)}));
             }
           })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")("Set values by conditions");
             self.attr("set_content")(html("<h4>If</h4>"), self.attr("condition_section"),
                                      html("<h4>Set value of column</h4>"), self.attr("target_column_dropdown"),
                                      html("<h4>To</h4>"), self.attr("positive_value_box"),
                                      self.attr("add_else_checkbox"), self.attr("else_section"));
           })
      .def("_update_else_section",
           [](Self self) {
             py::list children;
             if (truthy(self.attr("add_else_checkbox").attr("value"))) {
               children.append(ipywidgets().attr("HTML")("value"_a = "<h4>and otherwise to</h4>"));
               children.append(self.attr("negative_value_box"));
             }
             self.attr("else_section").attr("children") = children;
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_target", written::sets_value_of("target_column_dropdown"), py::arg("column"))
      .finish();
}
