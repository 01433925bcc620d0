// Semantic column classes: the short word that says which plot suits a
// column ("numeric", "cat2", "cat10", "cat300", "datetime") or why none does
// ("empty", "only_nans", "constant", "id"). The pair views are chosen by it.
#include "suite.hpp"

namespace quivera::explore {

namespace {

std::size_t breakpoint() { return suite("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT").cast<std::size_t>(); }

bool is_cat2_for_plot(py::object, std::size_t category_count) { return category_count <= 2; }

bool is_cat10_for_plot(py::object, std::size_t category_count) { return category_count <= breakpoint(); }

bool is_cat300_for_plot(py::object, std::size_t category_count) { return category_count > breakpoint(); }

// Missing values count as rows, so a column with a gap is never an id.
bool is_id_for_plot(py::object series, std::size_t category_count) {
  return !truthy(suite("EXCLUDE_ID_TYPE")) && category_count >= py::len(series);
}

bool is_numeric_for_plot(py::object series, py::object) { return truthy(suite("is_numeric")(series)); }

bool is_datetime_for_plot(py::object series) { return truthy(suite("is_dtype_datetime")(series)); }

py::str semantic_column_class(py::object series, bool exclude_numeric) {
  auto count = suite("category_count")(series).cast<std::size_t>();
  // A categorical column counts its unused categories too; without a single
  // value it is still empty or all missing, not a category column.
  if (count == 0 || series.attr("count")().cast<std::size_t>() == 0) {
    return py::str(py::len(series) == 0 ? "empty" : "only_nans");
  }
  if (count == 1) return py::str("constant");
  if (truthy(suite("is_datetime64_any_dtype")(series))) return py::str("datetime");
  if (truthy(suite("is_bool_dtype")(series))) return py::str("cat2");
  if (!exclude_numeric && truthy(suite("is_numeric_dtype")(series))) return py::str("numeric");
  py::int_ counted(count);
  if (truthy(suite("is_cat2_for_plot")(series, counted))) return py::str("cat2");
  if (truthy(suite("is_cat10_for_plot")(series, counted))) return py::str("cat10");
  if (truthy(suite("is_id_for_plot")(series, counted))) return py::str("id");
  return py::str("cat300");
}

}  // namespace

void define_semantics(py::module_& m) {
  define(m, "semantic_column_class",
         py::cpp_function(semantic_column_class, py::arg("series"), py::arg("exclude_numeric") = false), {},
         "The class of a column that decides its plots: \"empty\", \"only_nans\", \"constant\", \"datetime\",\n"
         "\"cat2\", \"numeric\", \"cat10\", \"id\" or \"cat300\".");
  auto counted = [&](const char* name, bool (*f)(py::object, std::size_t), const char* doc) {
    define(m, name, py::cpp_function(f, py::arg("series"), py::arg("category_count")), {}, doc);
  };
  counted("is_cat2_for_plot", is_cat2_for_plot, "At most two distinct values.");
  counted("is_cat10_for_plot", is_cat10_for_plot,
          "At most CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT distinct values.");
  counted("is_id_for_plot", is_id_for_plot, "As many distinct values as rows (unless EXCLUDE_ID_TYPE).");
  counted("is_cat300_for_plot", is_cat300_for_plot,
          "More than CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT distinct values.");
  define(m, "is_numeric_for_plot", py::cpp_function(is_numeric_for_plot, py::arg("series"), py::arg("category_count")),
         {}, "An integer or float dtype.");
  define(m, "is_datetime_for_plot", py::cpp_function(is_datetime_for_plot, py::arg("series")), {}, "A datetime dtype.");
}

}  // namespace quivera::explore
