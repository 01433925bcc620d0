// Changing a column's data type: the table of target types with their
// conversion handlers and option sections, the type selector, the dialog and
// its presets with a fixed target type.
#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/py_values.hpp"
#include "quivera/step_code.hpp"

#include <string>

using namespace quivera;

namespace {

const char* const kModule = "quivera.transformations.type_cast_step";
const char* const kSeparator = "advanced section separator";

py::module_ widgets() { return import("ipywidgets"); }
py::module_ utils() { return import("quivera.helper.utils"); }
py::module_ pandas() { return import("pandas"); }
py::module_ module() { return import(kModule); }

std::string text_of(py::handle value) { return utf8(py::str(value)); }
py::str escaped(py::handle value) { return utils().attr("escape_html")(py::str(value)); }

// ------------------------------------------------------- code-writing cores

steps::SourceKind source_kind(py::object dtype) {
  auto types = pandas().attr("api").attr("types");
  using K = steps::SourceKind;
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return K::category;
  if (truthy(types.attr("is_bool_dtype")(dtype))) return K::boolean;
  if (truthy(types.attr("is_integer_dtype")(dtype))) return K::integer;
  if (truthy(types.attr("is_float_dtype")(dtype))) return K::floating;
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype))) return K::datetime;
  if (truthy(types.attr("is_timedelta64_dtype")(dtype))) return K::timedelta;
  if (truthy(types.attr("is_string_dtype")(dtype)) || truthy(types.attr("is_object_dtype")(dtype))) return K::text;
  return K::other;
}

const char* kind_name(steps::SourceKind kind) {
  using K = steps::SourceKind;
  switch (kind) {
    case K::boolean: return "boolean";
    case K::integer: return "integer";
    case K::floating: return "floating";
    case K::text: return "text";
    case K::datetime: return "datetime";
    case K::timedelta: return "timedelta";
    case K::category: return "category";
    case K::other: break;
  }
  return "other";
}

// numpy converts every value of `dtype` to `target` exactly (by type alone).
bool exact_numpy_cast(py::object dtype, const std::string& target) {
  auto np = import("numpy");
  if (!py::isinstance(dtype, np.attr("dtype"))) return false;
  if (steps::nullable_integer_name(target).empty()) return false;
  return truthy(np.attr("can_cast")(dtype, np.attr("dtype")(target), "casting"_a = "safe"));
}

// Keyword options as call text: booleans bare, texts as Python literals.
py::str kwargs_to_string(py::dict kwargs) {
  std::string out;
  for (auto item : kwargs) {
    std::string value;
    if (py::isinstance<py::bool_>(item.second)) {
      value = truthy(item.second) ? "True" : "False";
    } else if (py::isinstance<py::str>(item.second)) {
      value = code_literal(item.second);
    } else {
      continue;
    }
    if (!out.empty()) out += ", ";
    out += text_of(item.first) + "=" + value;
  }
  return from_utf8(out);
}

// The conversion expression of `column` to `target` with the option
// section's keyword arguments.
py::str cast_code(std::string target, py::object column, py::object source_dtype, bool has_na, py::dict options) {
  py::dict rest(options);
  std::string date_format;
  if (rest.contains("date_format")) {
    py::object format = rest.attr("pop")("date_format");
    if (!py::str("").equal(format)) date_format = code_literal(format);
  }
  rest.attr("pop")("html", py::none());  // explanations, not options
  std::string df_old = utils().attr("DF_OLD").cast<std::string>();
  steps::CastRequest request;
  request.target = target;
  request.column = df_old + "[" + code_literal(column) + "]";
  request.source = source_kind(source_dtype);
  request.exact_numpy_cast = exact_numpy_cast(source_dtype, target);
  request.has_na = has_na;
  request.options = utf8(kwargs_to_string(rest));
  request.date_format = date_format;
  try {
    return from_utf8(steps::cast_expression(request));
  } catch (const std::invalid_argument& error) {
    raise(PyExc_TypeError, std::string(error.what()));
  }
}

// What a conversion does beyond the obvious, shown under the type choice.
std::string conversion_note(const std::string& target, py::object source_dtype, bool has_na) {
  std::string nullable = steps::nullable_integer_name(target);
  steps::SourceKind kind = source_kind(source_dtype);
  std::string note;
  if (!nullable.empty()) {
    if (has_na) {
      note += "The column has missing values: the result has the nullable type <b>" + nullable +
              "</b>, which keeps them missing.<br>";
    }
    note += "Values with a fraction, or outside the range of the type, stop the conversion with an "
            "error instead of being cut off or wrapped around.";
    if (kind == steps::SourceKind::text) note += "<br>Text that is not a number stops the conversion with an error.";
  } else if (target == "bool" && has_na) {
    note = "The column has missing values: the result has the nullable type <b>boolean</b>, which keeps "
           "them missing. Values other than 0 and 1 (or True and False) stop the conversion with an error.";
  } else if (target == "bool" && (kind == steps::SourceKind::text || kind == steps::SourceKind::category)) {
    note = "Only True and False values convert: pandas does not read words such as \"False\" as true/false, "
           "so text stops the conversion with an error.";
  } else if (target.rfind("float", 0) == 0 && kind == steps::SourceKind::text) {
    note = "Text that is not a number stops the conversion with an error.";
  }
  if (target == "float32") {
    note += std::string(note.empty() ? "" : "<br>") +
            "Float (32-bit) keeps about 7 significant digits; use <b>Float</b> to keep all of them.";
  } else if (target == "float16") {
    note += std::string(note.empty() ? "" : "<br>") +
            "Float (16-bit) keeps about 3 significant digits, and values beyond 65504 become infinite; "
            "use <b>Float</b> to keep them.";
  }
  return note;
}

bool has_na(py::object series) { return truthy(series.attr("isna")().attr("any")()); }

// ------------------------------------------------------------ option sections

// The typed format as `keyword`; pandas infers the format by itself, so no
// keyword when none is typed.
py::dict typed_format_kwargs(Self self, const char* keyword) {
  py::object text = self.attr("string_format_text").attr("value");
  if (py::str("").equal(text)) return py::dict();
  py::dict kwargs;
  kwargs[keyword] = text;
  return kwargs;
}

void build_option_sections(py::module_& m) {
  py::object VBox = widgets().attr("VBox");
  m.attr("RAISE_ERRORS") = py::make_tuple("Raise errors", "raise");
  m.attr("IGNORE_ERRORS") = py::make_tuple("Ignore errors", "ignore");
  m.attr("ADVANCED_SECTION_SEPARATOR") = kSeparator;

  ClassBuilder(m, "StandardOptionsEmbeddable", {VBox}, "The choice of how a conversion treats errors.")
      .def_init(
          [](Self self, py::object error_options, py::object focus_after_init, py::kwargs) {
            self.super().attr("__init__")();
            if (error_options.is_none()) {
              error_options = list_of({module().attr("RAISE_ERRORS"), module().attr("IGNORE_ERRORS")});
            }
            self.attr("error_dropdown") = import("quivera.widgets").attr("Singleselect")(
                "placeholder"_a = "Error behavior", "options"_a = error_options, "set_soft_value"_a = true,
                "focus_after_init"_a = focus_after_init, "width"_a = "sm");
            self.attr("_update_options_section")();
          },
          py::arg("error_options") = py::none(), py::arg("focus_after_init") = false)
      .def("_update_options_section",
           [](Self self) {
             self.attr("children") = list_of({widgets().attr("HTML")("value"_a = "and"), self.attr("error_dropdown")});
           })
      .def("get_kwargs", [](Self self) { return py::dict("errors"_a = self.attr("error_dropdown").attr("value")); })
      .finish();

  ClassBuilder(m, "NoOptionsEmbeddable", {VBox}, "The section of conversions without options.")
      .def_init([](Self self, py::kwargs) { self.super().attr("__init__")(); })
      .def("get_kwargs", [](Self) { return py::dict(); })
      .finish();

  ClassBuilder(m, "HTMLEmbeddable", {VBox}, "A section that shows one HTML text.")
      .def_init(
          [](Self self, py::object html, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("html") = html;
            self.attr("children") = list_of({widgets().attr("HTML")("value"_a = html)});
          },
          py::arg("html") = "")
      .def("get_kwargs", [](Self self) { return py::dict("html"_a = self.attr("html")); })
      .finish();

  ClassBuilder(m, "DatetimeOptionsEmbeddable", {VBox}, "The optional format of text read as dates.")
      .def_init(
          [](Self self, py::object focus_after_init, py::object transformation, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("string_format_text") = import("quivera.widgets").attr("Text")(
                "value"_a = "", "placeholder"_a = "Format string (optional)", "width"_a = "lg",
                "focus_after_init"_a = focus_after_init, "execute"_a = transformation);
            py::object help = widgets().attr("HTML")(
                "value"_a =
                    "<u>Format string examples:</u> <a class='quivera-link' target='_blank' "
                    "href='https://docs.python.org/3/library/datetime.html#strftime-and-strptime-format-codes'>"
                    "(see full documentation)</a><br>"
                    "2020-12-30 23:59:59 - %Y-%m-%d %H:%M:%S<br>"
                    "Sunday 27 December 2020, UTC - %A %d %B %Y, %z<br>"
                    "Sun 27 Dec 20, 11 AM, -0400 - %a %d %b %y, %I %p, %z<br>");
            self.attr("children") = list_of({self.attr("string_format_text"), help});
          },
          py::arg("focus_after_init") = false, py::arg("transformation") = py::none())
      .def("get_kwargs", [](Self self) { return typed_format_kwargs(self, "format"); })
      .finish();

  ClassBuilder(m, "DatetimeToStringOptionsEmbeddable", {m.attr("DatetimeOptionsEmbeddable")},
               "The optional format of dates written as text.")
      .def("get_kwargs", [](Self self) { return typed_format_kwargs(self, "date_format"); })
      .finish();
}

// ------------------------------------------------------------------ handlers

void build_handlers(py::module_& m) {
  ClassBuilder(m, "DefaultHandler", {}, "Writes the pandas expression that converts one column.")
      .attr("default_code_template", py::str("TO BE OVERRIDEN"))
      .attr("target_key", py::none())
      .def_init(
          [](Self self, py::object column, py::object source_dtype, py::object has_na) {
            self.attr("column") = column;
            self.attr("source_dtype") = source_dtype;
            self.attr("has_na") = has_na;
            self.attr("embeddable_kwargs") = py::dict();
            std::string target = self.attr("target_key").is_none() ? "" : text_of(self.attr("target_key"));
            std::string note = conversion_note(target, source_dtype, truthy(has_na));
            if (!note.empty()) self.attr("embeddable_kwargs")["html"] = note;
          },
          py::arg("column"), py::arg("source_dtype"), py::arg("has_na"))
      .def("kwargs_to_string", [](Self, py::dict kwargs) { return kwargs_to_string(kwargs); }, py::arg("kwargs"))
      .def("get_options_embeddable",
           [](Self self) -> py::object {
             if (py::dict(self.attr("embeddable_kwargs")).contains("html")) return module().attr("HTMLEmbeddable");
             return module().attr("NoOptionsEmbeddable");
           })
      .def("get_code",
           [](Self self, py::object option_section, py::args, py::kwargs) -> py::object {
             py::object target = self.attr("target_key");
             if (target.is_none()) raise(PyExc_TypeError, std::string("this choice has no conversion code"));
             return cast_code(text_of(target), self.attr("column"), self.attr("source_dtype"),
                              truthy(self.attr("has_na")), py::dict(option_section.attr("get_kwargs")()));
           },
           py::arg("option_section"))
      .finish();

  py::object Default = m.attr("DefaultHandler");
  auto handler = [&m](const char* name, const char* target, py::object base, py::object bit_size = py::none()) {
    ClassBuilder builder(m, name, {base});
    builder.attr("target_key", py::str(target));
    if (!bit_size.is_none()) builder.attr("bit_size", bit_size);
    builder.finish();
  };
  ClassBuilder(m, "ToString", {Default})
      .attr("target_key", py::str("string"))
      .def("get_options_embeddable",
           [](Self self) -> py::object {
             if (truthy(pandas().attr("api").attr("types").attr("is_datetime64_any_dtype")(self.attr("source_dtype")))) {
               return module().attr("DatetimeToStringOptionsEmbeddable");
             }
             return module().attr("NoOptionsEmbeddable");
           })
      .def("_get_datetime_code",
           [](Self self, py::object date_format) {
             return cast_code("string", self.attr("column"), self.attr("source_dtype"), false,
                              py::dict("date_format"_a = date_format));
           },
           py::arg("date_format"))
      .finish();
  handler("ToInt64", "int64", Default);
  handler("ToFloat64", "float64", Default);
  handler("ToBool", "bool", Default);
  handler("ToCategory", "category", Default);
  ClassBuilder(m, "ToDatetime", {Default})
      .attr("target_key", py::str("datetime64[ns]"))
      .def("get_options_embeddable", [](Self) { return module().attr("DatetimeOptionsEmbeddable"); })
      .finish();
  handler("ToTimedelta", "timedelta64[ns]", Default);
  ClassBuilder(m, "AdvancedSection", {Default}, "The separator row: no conversion.")
      .def_init(
          [](Self self, py::object column, py::object source_dtype, py::object has_na) {
            self.super().attr("__init__")(column, source_dtype, has_na);
            self.attr("embeddable_kwargs") = py::dict("html"_a = "This is a separator. Please select another data type");
          },
          py::arg("column"), py::arg("source_dtype"), py::arg("has_na"))
      .def("get_options_embeddable", [](Self) { return module().attr("HTMLEmbeddable"); })
      .finish();
  handler("ToObject", "object", Default);
  ClassBuilder(m, "ToNullableInt", {Default},
               "Integers of a given bit size; columns with missing values get the nullable type.")
      .attr("bit_size", py::str("TO BE OVERRIDDEN"))
      .finish();
  py::object Nullable = m.attr("ToNullableInt");
  handler("ToInt32", "int32", Nullable, py::int_(32));
  handler("ToInt16", "int16", Nullable, py::int_(16));
  handler("ToInt8", "int8", Nullable, py::int_(8));
  handler("ToFloat32", "float32", Default);
  handler("ToFloat16", "float16", Default);
  handler("ToUnsignedInt64", "uint64", Default);
  handler("ToUnsignedInt32", "uint32", Default);
  handler("ToUnsignedInt16", "uint16", Default);
  handler("ToUnsignedInt8", "uint8", Default);

  const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
      {"string", {"String/Text", "ToString"}},
      {"int64", {"Integer", "ToInt64"}},
      {"float64", {"Float", "ToFloat64"}},
      {"bool", {"Boolean", "ToBool"}},
      {"category", {"Categorical/Factor", "ToCategory"}},
      {"datetime64[ns]", {"Datetime", "ToDatetime"}},
      {"timedelta64[ns]", {"Timedelta", "ToTimedelta"}},
      {kSeparator, {"---- advanced options ----", "AdvancedSection"}},
      {"object", {"Object", "ToObject"}},
      {"int32", {"Integer (32-bit)", "ToInt32"}},
      {"int16", {"Integer (16-bit)", "ToInt16"}},
      {"int8", {"Integer (8-bit)", "ToInt8"}},
      {"float32", {"Float (32-bit)", "ToFloat32"}},
      {"float16", {"Float (16-bit)", "ToFloat16"}},
      {"uint64", {"Unsigned integer (64-bit)", "ToUnsignedInt64"}},
      {"uint32", {"Unsigned integer (32-bit)", "ToUnsignedInt32"}},
      {"uint16", {"Unsigned integer (16-bit)", "ToUnsignedInt16"}},
      {"uint8", {"Unsigned integer (8-bit)", "ToUnsignedInt8"}},
  };
  py::dict table;
  py::list choices;
  for (const auto& [key, record] : rows) {
    table[key] = py::dict("name"_a = record.first, "handler"_a = m.attr(record.second));
    choices.append(py::make_tuple(record.first, key));
  }
  m.attr("DTYPE_TRANSFORMATION") = table;
  m.attr("DTYPE_CHOICES") = choices;
}

// -------------------------------------------------------------- type selector

py::object record_of(py::object key) { return module().attr("DTYPE_TRANSFORMATION")[key]; }

void build_dtype_selector(py::module_& m) {
  ClassBuilder(m, "DtypeSelector", {widgets().attr("VBox")},
               "The choice of the target type and the options of its conversion.")
      .def_init(
          [](Self self, py::object transformation, py::object df, py::object column, py::object target_dtype,
             py::object focus_after_init) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("column") = column;
            self.attr("target_dtype") = target_dtype;
            py::object series = df.attr("__getitem__")(column);
            self.attr("has_na") = py::bool_(has_na(series));
            self.attr("old_column_dtype") = series.attr("dtype");
            if (source_kind(series.attr("dtype")) == steps::SourceKind::other) {
              utils().attr("log_error")("missing feature", self.obj,
                                        "unavailable column dtype: " + text_of(series.attr("dtype")));
            }
            self.attr("dropdown") = import("quivera.widgets").attr("Singleselect")(
                "options"_a = module().attr("DTYPE_CHOICES"), "set_soft_value"_a = true,
                "focus_after_init"_a = focus_after_init, "width"_a = "md", "on_change"_a = self.attr("_type_changed"));
            self.attr("dropdown").attr("value") = target_dtype;
            self.attr("_update_options_section")("focus_after_init"_a = false);
          },
          py::arg("transformation"), py::arg("df"), py::arg("column"), py::arg("target_dtype"),
          py::arg("focus_after_init") = true)
      .def("_type_changed", [](Self self, py::object) { self.attr("_update_options_section")("focus_after_init"_a = true); },
           py::arg("widget"))
      .def(
          "_update_options_section",
          [](Self self, py::object focus_after_init) {
            py::object handler_class = record_of(self.attr("dropdown").attr("value"))["handler"];
            self.attr("dtype_change_handler") =
                handler_class("column"_a = self.attr("column"), "source_dtype"_a = self.attr("old_column_dtype"),
                              "has_na"_a = self.attr("has_na"));
            py::object handler = self.attr("dtype_change_handler");
            py::dict kwargs(handler.attr("embeddable_kwargs"));
            self.attr("option_section") = handler.attr("get_options_embeddable")()(
                "transformation"_a = self.attr("transformation"), "focus_after_init"_a = focus_after_init, **kwargs);
            py::object target = self.attr("target_dtype");
            if (truthy(target)) {
              py::object caption = widgets().attr("HTML")(
                  "value"_a = py::str("<b>{}</b>").format(record_of(target)["name"]));
              self.attr("children") = list_of({caption, self.attr("option_section")});
            } else {
              self.attr("children") = list_of({self.attr("dropdown"), self.attr("option_section")});
            }
          },
          py::arg("focus_after_init") = py::none())
      .def("get_description",
           [](Self self) {
             return py::str("<b>Change data type</b> of {} to {}")
                 .format(escaped(self.attr("column")), record_of(self.attr("dropdown").attr("value"))["name"]);
           })
      .def("get_code", [](Self self) { return self.attr("dtype_change_handler").attr("get_code")(self.attr("option_section")); })
      .def("get_metainfos",
           [](Self self) {
             py::str old_dtype = py::str(self.attr("old_column_dtype"));
             py::object target = self.attr("dropdown").attr("value");
             py::dict infos;
             infos[py::str("dtype_change_from_{}").format(old_dtype)] = true;
             infos[py::str("dtype_change_to_{}").format(target)] = true;
             infos["dtype_change_pair"] = py::str("{} to {}").format(old_dtype, target);
             return infos;
           })
      .finish();
}

// -------------------------------------------------------------------- dialog

void build_type_cast_step(py::module_& m) {
  ClassBuilder(m, "TypeCastStep", {import("quivera.helper.view_units").attr("Transformation")},
               "Converts one column to another data type.")
      .attr("target_dtype", py::none())
      .attr("modal_title", py::str("Change data type"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("column") = column;
        bool focus = truthy(column);
        self.attr("old_dtype_output") = widgets().attr("HTML")();
        self.attr("dtype_selector_wrapper") = widgets().attr("VBox")();
        self.attr("_setup_column_header")();
        self.attr("_update_old_dtype_output")();
        self.attr("_update_dtype_selector")("focus_after_init"_a = focus);
      })
      .def(
          "_update_dtype_selector",
          [](Self self, py::object focus_after_init) {
            self.attr("dtype_selector") = module().attr("DtypeSelector")(
                self.obj, self.attr("get_df")(), self.attr("column"),
                "target_dtype"_a = self.type().attr("target_dtype"), "focus_after_init"_a = focus_after_init);
            self.attr("dtype_selector_wrapper").attr("children") = list_of({self.attr("dtype_selector")});
          },
          py::arg("focus_after_init") = true)
      .def("_update_old_dtype_output",
           [](Self self) {
             py::object dtype = self.attr("get_df")().attr("__getitem__")(self.attr("column")).attr("dtype");
             self.attr("old_dtype_output").attr("value") = py::str("Old data type: <b>{}</b>").format(escaped(dtype));
           })
      .def("_setup_column_header",
           [](Self self) {
             auto w = widgets();
             py::object column = self.attr("column");
             if (column.is_none()) {
               py::list columns(self.attr("get_df")().attr("columns").attr("tolist")());
               if (py::len(columns) == 0) {
                 raise(import("quivera.helper.error").attr("QuiveraError"),
                       std::string("The dataframe has no columns whose data type could change."));
               }
               self.attr("set_column")(columns[0]);
               self.attr("column_selector") = import("quivera.widgets").attr("Singleselect")(
                   "options"_a = columns, "focus_after_init"_a = true, "set_soft_value"_a = true,
                   "placeholder"_a = "Choose column", "width"_a = "lg", "on_change"_a = self.attr("update_column"));
               self.attr("column_header") = w.attr("VBox")(list_of({w.attr("HTML")("value"_a = "Change data type of column"),
                                                                   self.attr("column_selector"),
                                                                   w.attr("HTML")("value"_a = "to")}));
             } else {
               self.attr("new_column_name_input").attr("value") = column;
               self.attr("column_header") = w.attr("VBox")(list_of(
                   {self.attr("old_dtype_output"),
                    w.attr("HTML")("value"_a = py::str("Change '{}' to").format(escaped(column)))}));
             }
           })
      .def("update_column",
           [](Self self, py::object column_selector) {
             self.attr("set_column")(column_selector.attr("value"));
             self.attr("_update_old_dtype_output")();
             self.attr("_update_dtype_selector")();
           },
           py::arg("column_selector"))
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")(self.type().attr("modal_title"));
             self.attr("set_content")(self.attr("column_header"), self.attr("dtype_selector_wrapper"),
                                      self.attr("relabel_step_group"));
           })
      .def("is_valid_transformation",
           [](Self self) { return !py::str(kSeparator).equal(self.attr("dtype_selector").attr("dropdown").attr("value")); })
      .def("get_description", [](Self self) { return self.attr("dtype_selector").attr("get_description")(); })
      .def("get_code",
           [](Self self) {
             py::object name = self.attr("new_column_name_input").attr("value");
             return py::str("{}[{}] = {}").format(utils().attr("DF_OLD"), from_utf8(code_literal(name)),
                                                 self.attr("dtype_selector").attr("get_code")());
           })
      .def("get_metainfos", [](Self self) { return self.attr("dtype_selector").attr("get_metainfos")(); })
      .def(
          "get_exception_message",
          [](Self self, py::object exception) -> py::object {
            std::string message = text_of(exception);
            py::object target = self.attr("dtype_selector").attr("dropdown").attr("value");
            if (message.find("Need to pass bool-like values") != std::string::npos) {
              return utils().attr("notification")(
                  py::str("The values of <b>{}</b> cannot be read as true/false: only True, False, 0, 1 "
                          "and missing values convert to <b>Boolean</b>. Nothing was changed.")
                      .format(escaped(self.attr("column"))),
                  "type"_a = "error");
            }
            if (message.find("cannot safely cast non-equivalent") == std::string::npos) return py::none();
            return utils().attr("notification")(
                py::str("Some values of <b>{}</b> do not fit into <b>{}</b>: values with a fraction, values "
                        "outside the range of the type, or negative values for an unsigned type. Nothing "
                        "was changed. Convert to <b>Float</b> to keep such values.")
                    .format(escaped(self.attr("column")), record_of(target)["name"]),
                "type"_a = "error");
          },
          py::arg("exception"))
      .def("test_set_column_name",
           [](Self self, py::object name) { self.attr("column_selector").attr("value") = name; },
           py::arg("column_name"))
      .def("test_set_target_dtype",
           [](Self self, py::object target) { self.attr("dtype_selector").attr("dropdown").attr("value") = target; },
           py::arg("target_dtype"))
      .def("test_set_string_format",
           [](Self self, py::object format) {
             self.attr("dtype_selector").attr("option_section").attr("string_format_text").attr("value") = format;
           },
           py::arg("string_format"))
      .finish();

  const std::pair<const char*, std::pair<const char*, const char*>> presets[] = {
      {"ToIntegerTransformer", {"int64", "To Integer"}},
      {"ToInteger32Transformer", {"int32", "To Integer (32-bit)"}},
      {"ToInteger16Transformer", {"int16", "To Integer (16-bit)"}},
      {"ToInteger8Transformer", {"int8", "To Integer (8-bit)"}},
      {"ToUnsignedIntegerTransformer", {"uint64", "To Unsigned Integer"}},
      {"ToUnsignedInteger32Transformer", {"uint32", "To Unsigned Integer (32-bit)"}},
      {"ToUnsignedInteger16Transformer", {"uint16", "To Unsigned Integer (16-bit)"}},
      {"ToUnsignedInteger8Transformer", {"uint8", "To Unsigned Integer (8-bit)"}},
      {"ToFloatTransformer", {"float64", "To Float"}},
      {"ToFloat32Transformer", {"float32", "To Float (32-bit)"}},
      {"ToFloat16Transformer", {"float16", "To Float (16-bit)"}},
      {"ToBoolTransformer", {"bool", "To Boolean"}},
      {"ToCategoryTransformer", {"category", "To Category"}},
      {"ToTextOpsStep", {"string", "To String"}},
      {"ToObjectTransformer", {"object", "To Object"}},
      {"ToDatetimeTransformer", {"datetime64[ns]", "To Datetime"}},
      {"ToTimedeltaTransformer", {"timedelta64[ns]", "To Timedelta"}},
  };
  for (const auto& [name, preset] : presets) {
    ClassBuilder(m, name, {m.attr("TypeCastStep")})
        .attr("target_dtype", py::str(preset.first))
        .attr("modal_title", py::str(preset.second))
        .finish();
  }
}

}  // namespace

PYBIND11_MODULE(type_cast_step, m) {
  m.doc() = "The data-type dialog, its target types, conversion handlers, option sections and presets.";
  build_option_sections(m);
  build_handlers(m);
  build_dtype_selector(m);
  build_type_cast_step(m);
  m.def("has_na", [](py::object series) { return has_na(series); }, py::arg("series"),
        "Whether the series holds at least one missing value.");
  m.def("_cast_code", cast_code, py::arg("target"), py::arg("column"), py::arg("source_dtype"), py::arg("has_na"),
        py::arg("options") = py::dict(),
        "The expression that converts `column` (of `source_dtype`) to the target type key.");
  m.def("_source_kind", [](py::object dtype) { return kind_name(source_kind(dtype)); }, py::arg("dtype"),
        "What a column of `dtype` holds, as far as conversions care.");
}
