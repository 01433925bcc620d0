// The suite's core: the wrapper of the user-level functions and their call
// hints, lazily filled tabs and accordions, and the small column predicates.
#include "suite.hpp"

#include <string>

namespace quivera::explore {

namespace {

// --- wrappers and hints -----------------------------------------------------

py::object pass_through(py::object original_function, py::args args, py::kwargs kwargs) {
  // Forwards the call unchanged. partial binds `original_function` first, so the wrapper built
  // from it takes any arguments.
  return original_function(*args, **kwargs);
}

// Wraps the function in a plain function that only forwards the call. It then copies the
// original's metadata onto the wrapper before handing it to the suite's log_function, so the
// logger already receives a wrapper that carries the original's name and docstring.
py::object high_level_function(py::object original_function) {
  py::object impl = py::cpp_function(pass_through, py::arg("original_function"));
  py::object patched = make_function(partial(impl, original_function), "patched_function", "patched_function", kModule,
                                     py::none(), Function::Kind::plain);
  functools().attr("update_wrapper")(patched, original_function);
  return suite("log_function")(patched);
}

// Only Python exceptions (error_already_set) are caught here. The original's return value is
// dropped, so the wrapper gives None both on success and on failure.
py::object swallow_errors(py::object original_function, py::args args, py::kwargs kwargs) {
  try {
    original_function(*args, **kwargs);
  } catch (py::error_already_set&) {
    // Failures of such a function must never reach its caller.
  }
  return py::none();
}

// Unlike high_level_function, the wrapper gets no copied metadata and is not passed to the logger.
py::object catch_any_errors(py::object original_function) {
  py::object impl = py::cpp_function(swallow_errors, py::arg("original_function"));
  return make_function(partial(impl, original_function), "patched_function", "patched_function", kModule, py::none(),
                       Function::Kind::plain);
}

// Returns [frame, other positional arguments, keyword arguments]. A keyword `df` wins over
// positional frames: when it is given, every positional argument goes to the rest, even a
// DataFrame. Example: f(frame, 3, x=1) gives [frame, [3], {'x': 1}].
py::object extract_single_df_argument(py::args args, py::kwargs kwargs) {
  py::object DataFrame = pandas().attr("DataFrame");
  py::list rest;
  py::object df = py::none();
  bool found = false;
  if (kwargs.contains("df")) {
    // pop removes `df` from kwargs, so the keyword dict returned below no longer holds the frame.
    df = kwargs.attr("pop")("df");
    found = true;
    for (auto arg : args) rest.append(arg);
  } else {
    for (auto arg : args) {
      if (py::isinstance(arg, DataFrame)) {
        // Two frames among the positional arguments are ambiguous, so the call fails rather than
        // picking one.
        if (found) raise(PyExc_Exception, "Identified more than one dataframe in function call");
        df = py::reinterpret_borrow<py::object>(arg);
        found = true;
      } else {
        rest.append(arg);
      }
    }
  }
  if (!found) raise(PyExc_Exception, "No data frame passed to function");
  return list_of({df, rest, py::dict(kwargs)});
}

// The clicked button arrives as the second argument and is not needed. The hint is bound in
// advance with partial.
void log_hint_copy(py::object hint, py::object /*button*/) {
  suite("log_action")("viz", "function_hint", "copied function hint", "function_hint"_a = hint);
}

// Returns None instead of a button when function hints are switched off, so callers must accept
// either.
py::object get_function_hint(py::object hint_string, py::object frame_keeper, py::kwargs) {
  if (!truthy(suite("SHOW_FUNCTION_HINTS"))) return py::none();
  // A view opened outside a frame keeper (a drilldown's subset) names the frame df.
  py::object name = frame_keeper.is_none() ? py::str("df") : frame_keeper.attr("get_current_df_name")();
  // Only the frame's placeholder is replaced: the arguments after it are
  // literals, and a column may well be named like the placeholder.
  py::str text(hint_string);
  py::str token(suite("DF_OLD"));
  auto end = text.attr("find")(token).cast<py::ssize_t>();
  // Moves `end` past the placeholder so the head ends with it. Example: a 5-character placeholder
  // found at index 6 gives end 11, head text[0:11] and tail text[11:]. If the placeholder is
  // absent, the whole text is the head and the tail is empty.
  if (end >= 0) end += static_cast<py::ssize_t>(py::len(token));
  py::object head = end >= 0 ? slice_of(text, 0, end) : py::object(text);
  py::object tail = end >= 0 ? slice_of(text, end, py::len(text)) : py::object(py::str(""));
  py::object hint = suite("replace_code_placeholder")(head, "old_df_name"_a = name).attr("__add__")(tail);
  // on_click calls this with the button, which reaches log_hint_copy as its ignored second
  // argument.
  py::object callback = partial(py::cpp_function(log_hint_copy), hint);
  return suite("ClipboardButton")("description"_a = hint, "copy_string"_a = hint, "style"_a = py::none(),
                                  "css_classes"_a = list_of({py::str("quivera-button-function-hint")}),
                                  "on_click"_a = callback);
}

py::str link(py::object href, py::object label) {
  // format(value, "") turns any object into text through its own __format__, so href and label
  // need not be strings.
  auto text = [](py::handle value) { return builtins().attr("format")(value, ""); };
  return py::str("<a href='{}' target='_blank' class='quivera-link'>{}</a>").format(text(href), text(label));
}

// A call hint's text: `prefix` and the placeholder, then each argument as a
// Python literal, so any column name gives a call that runs.
py::str call_hint(const char* function, py::list arguments, py::dict keywords) {
  // Example: function "plot", arguments ['a b'] and keywords {'bins': 10} give
  // quv.plot(<placeholder>, <literal of 'a b'>, bins=<literal of 10>). Keyword names are written
  // with str, not as literals.
  std::string text = std::string("quv.") + function + "(" + py::str(suite("DF_OLD")).cast<std::string>();
  for (auto argument : arguments) text += ", " + utf8(literal_str(argument));
  for (auto item : keywords) {
    text += ", " + py::str(item.first).cast<std::string>() + "=" + utf8(literal_str(item.second));
  }
  return from_utf8(text + ")");
}

// --- lazy collections -------------------------------------------------------

// Builds page `index` once: the flag is set only after its callable returned.
void maybe_load_content(py::list loaded, py::list callbacks, py::object index) {
  // selected_index is None for an accordion with every page closed, and before lazy_collection
  // selects a page.
  if (index.is_none()) return;  // an accordion with its page closed
  auto i = index.cast<py::ssize_t>();
  // An index outside the page list is ignored rather than raising.
  if (i < 0 || i >= static_cast<py::ssize_t>(py::len(callbacks))) return;
  // A non-None flag means the page was already built, so a reselected page is never rebuilt.
  if (!loaded[i].is_none()) return;
  callbacks[i]();
  // If the callable raised, this line is skipped and the flag stays None, so the next selection of
  // that page tries again.
  loaded[i] = py::bool_(true);
}

// change["new"] is the new selected_index. It may be None when an accordion page closes.
void selected_index_change(py::object load, py::object change) { load(change["new"]); }

// Each entry's "content" is a pair: a widget shown at once and a callable that fills it. The three
// lists run in parallel by page position, and `load` shares the flag and callable lists with every
// later selection event.
py::object lazy_collection(py::object collection_object, py::object contents, py::object render_first_content,
                           py::kwargs) {
  py::list initial_contents, loaded_contents, callbacks, titles;
  for (auto entry : contents) {
    initial_contents.append(entry["content"][py::int_(0)]);
    callbacks.append(entry["content"][py::int_(1)]);
    loaded_contents.append(py::none());
  }
  for (auto entry : contents) titles.append(entry["title"]);
  py::object load = partial(py::cpp_function(maybe_load_content), loaded_contents, callbacks);
  py::object collection = collection_object();
  collection.attr("add_class")("quivera-sub-tabs");
  // Children and titles go in before the observer exists: ipywidgets' Tab
  // selects page 0 by itself when it gets children, and that must neither
  // build the page early nor before its title is set.
  collection.attr("children") = py::tuple(initial_contents);
  collection.attr("titles") = py::tuple(titles);
  // Clearing the index here means that setting it to 0 below is a change the observer sees, which
  // builds page 0.
  collection.attr("selected_index") = py::none();
  collection.attr("observe")(partial(py::cpp_function(selected_index_change), load), "names"_a = "selected_index");
  // Selecting page 0 only after the observer is attached makes page 0 build before this returns.
  // With render_first_content false, nothing is built yet.
  if (truthy(render_first_content) && py::len(initial_contents) > 0) collection.attr("selected_index") = 0;
  return collection;
}

py::object lazy_tabs(py::object contents, py::object render_first_content, py::kwargs kwargs) {
  // Goes through the module's registered lazy_collection. Extra keyword arguments are accepted
  // there and ignored.
  return suite("lazy_collection")(ipywidgets().attr("Tab"), contents, render_first_content, **kwargs);
}

py::object lazy_accordion(py::object contents, py::kwargs kwargs) {
  // An accordion always starts with every page closed, since render_first_content is fixed to
  // false.
  return suite("lazy_collection")(ipywidgets().attr("Accordion"), contents, false, **kwargs);
}

// Pages here are finished widgets, so nothing is deferred and no selection observer is attached.
py::object tabs(py::object contents, py::kwargs) {
  py::list children, titles;
  for (auto entry : contents) {
    children.append(entry["content"]);
    titles.append(entry["title"]);
  }
  py::object tabbed_widget = ipywidgets().attr("Tab")();
  tabbed_widget.attr("add_class")("quivera-sub-tabs");
  tabbed_widget.attr("children") = py::tuple(children);
  tabbed_widget.attr("titles") = py::tuple(titles);
  return tabbed_widget;
}

py::object vstack_embeddables(py::object top_embeddable, py::object bottom_embeddable) {
  py::object box = ipywidgets().attr("VBox")();
  box.attr("children") = py::make_tuple(top_embeddable, bottom_embeddable);
  return box;
}

py::object get_background_loading_widget() {
  // The spinner's markup comes first, then the notice text in the same HTML widget.
  py::str spinner(suite("css_spinner")());
  return ipywidgets().attr("HTML")(
      "value"_a = spinner + py::str(" Loading ...<br>You can continue coding in other notebook cells"));
}

// --- column predicates --------------------------------------------------------

bool is_datetime_kind(py::handle dtype) { return py::str(py::getattr(dtype, "kind", py::str(""))).equal(py::str("M")); }

py::int_ number_of_datetime_columns(py::object df) {
  // Time-zone-aware and naive datetimes of every unit; dtype kind, not text,
  // since pandas keeps several units.
  std::size_t count = 0;
  // Each matching dtype adds 1 and every other adds 0.
  for (auto dtype : df.attr("dtypes")) count += is_datetime_kind(dtype);
  return py::int_(count);
}

py::list get_datetime_column_names(py::object df) {
  py::list names;
  py::object numpy_dtype = numpy().attr("dtype");
  // Labels and dtypes are paired by position, so duplicate column labels still each meet their own
  // dtype.
  py::list labels = df.attr("columns").attr("tolist")();
  py::list dtypes = df.attr("dtypes").attr("tolist")();
  for (std::size_t i = 0; i < py::len(labels); ++i) {
    // Naive datetimes only: a time-zone-aware column is not a numpy dtype.
    if (is_datetime_kind(dtypes[i]) && py::isinstance(dtypes[i], numpy_dtype)) names.append(labels[i]);
  }
  return names;
}

py::str features_list_to_string(py::object x, py::object sep) {
  // Example: x ['a', 'b'] with sep ',' gives inner "</b>, <b>" and the result <b>a</b>, <b>b</b>.
  // An empty x gives <b></b>.
  py::str inner = py::str("</b>") + builtins().attr("format")(sep, "") + py::str(" <b>");
  return py::str("<b>") + py::str(inner.attr("join")(x)) + py::str("</b>");
}

py::object series_of(py::object df_or_series, py::object series_name) {
  // A None name means the first argument is already the series.
  return series_name.is_none() ? df_or_series : df_or_series[series_name];
}

py::object has_missing_values(py::object df_or_series, py::object series_name, py::kwargs) {
  py::object missing = series_of(df_or_series, series_name).attr("isnull")().attr("sum")();
  // Returns pandas' comparison result rather than a Python bool, so callers test its truth.
  return missing.attr("__gt__")(0);
}

bool has_no_missing_values(py::object df_or_series, py::object series_name, py::kwargs) {
  // Calls the registered has_missing_values and negates its truth.
  return !truthy(suite("has_missing_values")(df_or_series, series_name));
}

py::object series_has_valid_values(py::object series) {
  // Counts the non-missing values. An empty or all-missing series gives False.
  return series[series.attr("notna")()].attr("count")().attr("__gt__")(0);
}

py::object maybe_sample_for_scores(py::object df, py::kwargs) {
  py::object limit = suite("SAMPLE_FOR_SCORES");
  // A frame of at most SAMPLE_FOR_SCORES rows comes back as the same object. Example: with a limit
  // of 1,000, a 5,000-row frame yields 1,000 rows, and the seeded random_state makes repeated
  // calls draw the same rows.
  if (py::len(df) <= limit.cast<std::size_t>()) return df;
  return df.attr("sample")(limit, "random_state"_a = suite("get_option")("global.random_seed"));
}

}  // namespace

// Registers each helper under its Python name, with named parameters and defaults and a one-line
// docstring.
void define_core(py::module_& m) {
  define(m, "_link", py::cpp_function(link, py::arg("href"), py::arg("label")), {},
         "An anchor that opens `href` in a new browser tab.");
  define(m, "catch_any_errors", py::cpp_function(catch_any_errors, py::arg("original_function")), {},
         "Wraps a function so that it returns None and never raises.");
  define(m, "high_level_function", py::cpp_function(high_level_function, py::arg("original_function")), {},
         "Logs each call of a user-level analysis function, then runs it.");
  define(m, "extract_single_df_argument", py::cpp_function(extract_single_df_argument), {},
         "[the frame, the other positional arguments, the keyword arguments].");
  define(m, "get_function_hint", py::cpp_function(get_function_hint, py::arg("hint_string"), py::arg("frame_keeper")),
         {}, "A button that shows the call that reproduces a view and copies it.");
  define(m, "_call_hint", py::cpp_function(call_hint, py::arg("function"), py::arg("arguments"), py::arg("keywords")),
         {}, "The hint text of `quv.<function>(<frame>, ...)` with every argument written as a literal.");

  define(m, "vstack_embeddables",
         py::cpp_function(vstack_embeddables, py::arg("top_embeddable"), py::arg("bottom_embeddable")), {},
         "A VBox of the two widgets, top first.");
  define(m, "get_background_loading_widget", py::cpp_function(get_background_loading_widget), {},
         "The notice shown while a calculation runs in the background.");
  define(m, "tabs", py::cpp_function(tabs, py::arg("contents")), {}, "A Tab of ready pages.");
  define(m, "lazy_collection",
         py::cpp_function(lazy_collection, py::arg("collection_object"), py::arg("contents"),
                          py::arg("render_first_content")),
         {}, "A Tab or Accordion whose pages are built when first selected, never twice.");
  define(m, "lazy_accordion", py::cpp_function(lazy_accordion, py::arg("contents")), {},
         "An Accordion of lazily built pages; nothing is built until a page is opened.");
  // render_first_content defaults to true here, which is why page 0 is built before lazy_tabs
  // returns.
  define(m, "lazy_tabs", py::cpp_function(lazy_tabs, py::arg("contents"), py::arg("render_first_content") = true), {},
         "A Tab of lazily built pages; page 0 is built before it returns.");

  define(m, "has_any_datetime_columns",
         py::cpp_function([](py::object df) { return number_of_datetime_columns(df).cast<long>() > 0; }, py::arg("df")),
         {}, "Whether any column holds datetimes.");
  define(m, "number_of_datetime_columns", py::cpp_function(number_of_datetime_columns, py::arg("df")), {},
         "How many columns hold datetimes, with or without a time zone.");
  define(m, "get_datetime_column_names", py::cpp_function(get_datetime_column_names, py::arg("df")), {},
         "The labels of the time-zone-naive datetime columns.");
  // sep defaults to a comma, so the names come out as "a, b" with each name bold.
  define(m, "features_list_to_string", py::cpp_function(features_list_to_string, py::arg("x"), py::arg("sep") = ","),
         {}, "The texts in bold, joined by `sep`.");
  define(m, "has_missing_values",
         py::cpp_function(has_missing_values, py::arg("df_or_series"), py::arg("series_name") = py::none()), {},
         "Whether the series (or the frame's column `series_name`) has a missing value.");
  define(m, "has_no_missing_values",
         py::cpp_function(has_no_missing_values, py::arg("df_or_series"), py::arg("series_name") = py::none()), {},
         "Whether the series (or the frame's column `series_name`) has no missing value.");
  define(m, "series_has_valid_values", py::cpp_function(series_has_valid_values, py::arg("series")), {},
         "Whether at least one value is not missing.");
  define(m, "maybe_sample_for_scores", py::cpp_function(maybe_sample_for_scores, py::arg("df")), {},
         "A seeded sample of SAMPLE_FOR_SCORES rows of a longer frame, else the frame itself.");
}

}  // namespace quivera::explore
