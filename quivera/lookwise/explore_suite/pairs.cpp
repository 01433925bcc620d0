// Column pairs: the dispatch by semantic class to the relation functions,
// `compare` and `plot`, the notices of special columns, the datetime pair
// view and the two-dropdown chooser. Relation functions are found by name
// at call time, so a later definition (or a test) can replace any of them.
#include "suite.hpp"

#include <array>
#include <string>

namespace quivera::explore {

namespace {

// Looks the widget class up on the ipywidgets module at each call, so w("HTML")(...) builds a new
// HTML widget.
py::object w(const char* name) { return ipywidgets().attr(name); }

// Builds one tab entry for lazy_tabs: the title is turned into text, so a column labelled 0 gets
// the tab title "0", and the content stays the unrendered lazy widget.
py::dict titled(py::object title, py::object lazy) {
  py::dict entry;
  entry["title"] = py::str(title);
  entry["content"] = lazy;
  return entry;
}

// The plain decorator shows each returned widget; a hint switched off is None.
py::list without_none(std::initializer_list<py::object> items) {
  py::list shown;
  for (const auto& item : items) {
    // Order is kept: {None, sampler} gives [sampler], and {hint, sampler} gives both in that
    // order.
    if (!item.is_none()) shown.append(item);
  }
  return shown;
}

// Classes that decide a pair on their own: a pair with one of them goes to a one-sided relation
// whatever the other column's class is.
constexpr std::array<const char*, 4> kSpecialClasses = {"id", "constant", "empty", "only_nans"};

// Exact, case-sensitive match against the four names; any other class text, such as "numeric", is
// not special.
bool is_special(const std::string& desc) {
  for (const char* special : kSpecialClasses) {
    if (desc == special) return true;
  }
  return false;
}

// --- dispatch ------------------------------------------------------------------

py::tuple get_compare_functions(const std::string& col_a_desc, const std::string& col_b_desc) {
  // The first column is checked first, so when both are special it wins: ("id", "constant") gives
  // relation_id_to_any and relation_any_to_id. ("numeric", "constant") gives
  // relation_any_to_constant and relation_constant_to_any. Two plain classes, ("numeric", "cat2"),
  // give relation_numeric_to_cat2 and relation_cat2_to_numeric.
  std::string forward, backward;
  if (is_special(col_a_desc)) {
    forward = "relation_" + col_a_desc + "_to_any";
    backward = "relation_any_to_" + col_a_desc;
  } else if (is_special(col_b_desc)) {
    forward = "relation_any_to_" + col_b_desc;
    backward = "relation_" + col_b_desc + "_to_any";
  } else {
    forward = "relation_" + col_a_desc + "_to_" + col_b_desc;
    backward = "relation_" + col_b_desc + "_to_" + col_a_desc;
  }
  return py::make_tuple(suite(forward.c_str()), suite(backward.c_str()));
}

// The frame and any keyword arguments are ignored; only the two labels go into the info notice.
py::object relation_has_no_visualization_yet(py::object /*df*/, py::object x, py::object y, py::kwargs) {
  py::str message = py::str(
                        "So far, we don't provide a visualization of '{}' and '{}' yet. If you need this kind of "
                        "visualization, please contact us via support@quivera.dev")
                        .format(escaped(x), escaped(y));
  // The message holds the labels after passing them through escaped, and the notice is of type
  // info.
  return suite("notification")(message, "type"_a = "info");
}

// Stands in for a pair plot whose builder is not part of the suite yet.
py::object view_not_available_yet(py::object /*df*/, py::object x, py::object y, py::kwargs) {
  // Same shape as the notice above: the frame and keyword arguments are unused, and the two labels
  // are formatted into an info notification.
  py::str message = py::str("This view of '{}' and '{}' is not available yet.").format(escaped(x), escaped(y));
  return suite("notification")(message, "type"_a = "info");
}

// --- special columns -------------------------------------------------------------

void id_view(py::object df, py::object id_col, py::object any_col, py::object outlet) {
  // The notice and the table replace everything in the outlet. The frame is reordered with the id
  // column first, so the table always leads with it.
  py::object notice = suite("_user_info_when_one_column_is_id")(id_col);
  py::object reordered = suite("change_df_column_order")(df, list_of({id_col, any_col}));
  outlet.attr("children") = list_of({notice, suite("qgrid_widget")(reordered)});
}

void relation_id_to_any_view(py::object df, py::object id_col, py::object any_col, py::object outlet,
                             py::object /*loading*/, py::kwargs) {
  // The id column arrives first here and is handed on as the id column.
  id_view(df, id_col, any_col, outlet);
}

void relation_any_to_id_view(py::object df, py::object any_col, py::object id_col, py::object outlet,
                             py::object /*loading*/, py::kwargs) {
  // The id column arrives second here, but it is still passed to id_view as the id column, so both
  // directions show the same table.
  id_view(df, id_col, any_col, outlet);
}

void relation_constant_to_any_view(py::object df, py::object constant_col, py::object /*any_col*/, py::object outlet,
                                   py::object /*loading*/, py::kwargs) {
  // Missing values are dropped first. If none remain, ValueError is raised before the outlet is
  // touched.
  py::object values = df[constant_col].attr("dropna")();
  if (py::len(values) == 0) raise(PyExc_ValueError, "The column has no value that is not missing.");
  // iloc takes the first remaining value by position, so a frame whose index does not start at 0
  // still gives its first present value.
  py::object value = values.attr("iloc")[py::int_(0)];
  py::str text = py::str(
                     "There are no reasonable visualizations because the column '{}' only has a single, "
                     "constant value:<br>{}<br>")
                     .format(escaped(constant_col), escaped(value));
  outlet.attr("children") = list_of({w("HTML")("value"_a = text)});
}

void relation_empty_to_any_view(py::object /*df*/, py::object empty_col, py::object /*any_col*/, py::object outlet,
                                py::object /*loading*/, py::kwargs) {
  py::str text = py::str(
                     "There are no reasonable visualizations because the column '{}' is empty. It contains no "
                     "values.")
                     .format(escaped(empty_col));
  outlet.attr("children") = list_of({w("HTML")("value"_a = text)});
}

void relation_only_nans_to_any_view(py::object /*df*/, py::object only_nans_col, py::object /*any_col*/,
                                    py::object outlet, py::object /*loading*/, py::kwargs) {
  py::str text = py::str(
                     "There are no reasonable visualizations because the column '{}' only contains missing "
                     "values.")
                     .format(escaped(only_nans_col));
  outlet.attr("children") = list_of({w("HTML")("value"_a = text)});
}

// --- relation functions ------------------------------------------------------------

// A forwarding member: `callee` with the columns kept or swapped.
py::object forward_to(const std::string& callee, bool swap, py::object df, py::object x, py::object y,
                      py::kwargs kwargs) {
  // With swap set, the callee gets y as its first column. For example,
  // relation_any_to_constant(df, "a", "k") calls _relation_constant_to_any(df, "k", "a"). Keyword
  // arguments pass through unchanged either way.
  return swap ? suite(callee.c_str())(df, y, x, **kwargs) : suite(callee.c_str())(df, x, y, **kwargs);
}

// A score member: the sentence of how the first column predicts the second,
// above the plots of the builder named like the member with a leading "_".
void score_member(const std::string& builder, py::object df, py::object first, py::object second, py::object outlet,
                  py::object /*loading*/, py::kwargs kwargs) {
  // The second column is the target and the first is passed as the feature, so the sentence reads
  // "first predicts second". The builder gets the columns in the same order.
  py::object statement = suite("_model_score_html_statement")(df, second, "feature"_a = first);
  py::object plots = suite(builder.c_str())(df, first, second, **kwargs);
  // The outlet's previous children are replaced by the statement, with the plots below it.
  outlet.attr("children") = list_of({statement, plots});
}

// A time-chart member: the second column over the periods of the first.
void time_chart_member(py::object df, py::object x, py::object y, py::object outlet, py::object /*loading*/,
                       py::kwargs kwargs) {
  // Keyword arguments go on to the chart, and the chart alone becomes the outlet's content.
  py::object chart = suite("BivariateTimeChart")(df, x, y, **kwargs);
  outlet.attr("children") = list_of({chart});
}

// One module function that only forwards: `member` is the name it is bound under, `callee` is
// looked up by name when it is called, and `swap` exchanges the two columns.
struct Forwarding {
  const char* member;
  const char* callee;
  bool swap;
};

// In the module's order of definition.
constexpr std::array<Forwarding, 10> kSpecialMembers = {{
    {"relation_id_to_id", "_relation_any_to_id", false},
    {"relation_id_to_any", "_relation_id_to_any", false},
    {"relation_any_to_id", "_relation_id_to_any", true},
    {"relation_constant_to_any", "_relation_constant_to_any", false},
    {"relation_constant_to_id", "_relation_constant_to_any", true},
    {"relation_any_to_constant", "_relation_constant_to_any", true},
    {"relation_empty_to_any", "_relation_empty_to_any", false},
    {"relation_any_to_empty", "_relation_empty_to_any", true},
    {"relation_only_nans_to_any", "_relation_only_nans_to_any", false},
    {"relation_any_to_only_nans", "_relation_only_nans_to_any", true},
}};

// Every ordered pair of these classes gets a score member, which makes sixteen; each class also
// gets a member towards datetime.
constexpr std::array<const char*, 4> kScoredClasses = {"numeric", "cat2", "cat10", "cat300"};

// The member's column parameters: the class, or the class with _a and _b.
std::pair<std::string, std::string> column_parameters(const std::string& a, const std::string& b) {
  // Python parameter names must differ. ("cat2", "cat2") gives cat2_a and cat2_b, while
  // ("numeric", "cat10") keeps numeric and cat10. Callers that pass the columns by keyword must
  // use these names.
  if (a == b) return {a + "_a", b + "_b"};
  return {a, b};
}

void define_relation_members(py::module_& m) {
  // Both decorators are read from the module when this runs, so they must already be defined on
  // it.
  py::object plain = m.attr("embeddable_plain_blocking");
  py::object with_outlet = m.attr("embeddable_with_outlet_blocking");
  // The name is given to make_function twice before the decorator wraps the function. The
  // decorated result is what ends up under that name on the module.
  auto bind = [&](const std::string& name, py::object impl, py::object decorator) {
    py::object function =
        make_function(std::move(impl), name.c_str(), name.c_str(), kModule, py::none(), Function::Kind::plain);
    m.attr(name.c_str()) = decorator(function);
  };
  // callee and swap are captured by value, so each forwarding member keeps its own target after
  // the loop moves on.
  auto forwarding = [&](const std::string& name, const std::string& callee, bool swap) {
    bind(name,
         py::cpp_function([callee, swap](py::object df, py::object x, py::object y,
                                         py::kwargs kwargs) { return forward_to(callee, swap, df, x, y, kwargs); },
                          py::arg("df"), py::arg("x"), py::arg("y")),
         plain);
  };
  // Defined before the score members, in the table's order; a name defined twice would keep the
  // later definition.
  for (const auto& member : kSpecialMembers) forwarding(member.member, member.callee, member.swap);
  for (const char* a : kScoredClasses) {
    for (const char* b : kScoredClasses) {
      std::string name = std::string("relation_") + a + "_to_" + b;
      auto [first, second] = column_parameters(a, b);
      // For relation_numeric_to_cat2 this is _relation_numeric_to_cat2, which score_member looks
      // up only when the member is called.
      std::string builder = "_" + name;
      // The lambda's own parameter names do not matter to Python callers: they see the names from
      // column_parameters. Outlet and loading default to None.
      bind(name,
           py::cpp_function(
               [builder](py::object df, py::object first, py::object second, py::object outlet, py::object loading,
                         py::kwargs kwargs) { score_member(builder, df, first, second, outlet, loading, kwargs); },
               py::arg("df"), py::arg(first.c_str()), py::arg(second.c_str()), py::arg("outlet") = py::none(),
               py::arg("loading") = py::none()),
           with_outlet);
    }
    std::string to_datetime = std::string("relation_") + a + "_to_datetime";
    // A number over time has no view of its own: it is shown like an id column.
    if (std::string(a) == "numeric") {
      // A numeric column is passed as id_col, so it gets the id notice and heads the table.
      // relation_cat2_to_datetime and the other categorical classes get the notice that no
      // visualization exists yet.
      forwarding(to_datetime, "_relation_id_to_any", false);
    } else {
      forwarding(to_datetime, "_relation_has_no_visualization_yet", false);
    }
  }
  // The datetime pair is bound only here, with the same time chart as the others; the scored loop
  // never builds a name with datetime first.
  for (const char* b : {"numeric", "cat2", "cat10", "cat300", "datetime"}) {
    bind(std::string("relation_datetime_to_") + b,
         py::cpp_function(time_chart_member, py::arg("df"), py::arg("x"), py::arg("y"), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none()),
         with_outlet);
  }
}

// The pair plots of the plottable classes; the suite's plot builders replace
// these stand-ins where they are defined.
void define_plot_builder_stand_ins(py::module_& m) {
  for (const char* a : kScoredClasses) {
    for (const char* b : kScoredClasses) {
      std::string name = std::string("_relation_") + a + "_to_" + b;
      if (py::hasattr(m, name.c_str())) continue;
      define(m, name.c_str(), py::cpp_function(view_not_available_yet, py::arg("df"), py::arg("x"), py::arg("y")),
             {"embeddable_plain_blocking"}, "The plots of this pair of column classes (not available yet).");
    }
  }
}

// --- datetime pair view ------------------------------------------------------------

py::object datetime_bivariate_plot(py::object df, py::object x, py::object y, py::object x_desc, py::object y_desc,
                                   py::kwargs kwargs) {
  // The datetime column is moved into x. Callers only come here when at least one class is
  // datetime; with both datetime, nothing is swapped.
  if (!py::str(x_desc).equal(py::str("datetime"))) {
    std::swap(x, y);
    std::swap(x_desc, y_desc);
  }
  // Only the forward function is used. With x datetime this is relation_datetime_to_<class of y>,
  // unless y's class is special: then it is relation_any_to_<that class>.
  py::object compare_to_func = get_compare_functions(py::str(x_desc), py::str(y_desc))[py::int_(0)];
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list tab_contents;
  // With two datetime columns, the one forward function serves both directions, with the columns
  // exchanged.
  if (py::str(y_desc).equal(py::str("datetime"))) {
    tab_contents.append(titled(py::str("A predicts B"), lazy(compare_to_func, df, x, y, **kwargs)));
    tab_contents.append(titled(py::str("B predicts A"), lazy(compare_to_func, df, y, x, **kwargs)));
  } else {
    // With one datetime column, a single tab shows the other column over the periods of the
    // datetime one.
    tab_contents.append(titled(py::str("Over time"), lazy(compare_to_func, df, x, y, **kwargs)));
  }
  // The summary tabs follow the swapped order, so the datetime column's summary comes first. Their
  // titles are the column labels as text.
  tab_contents.append(titled(x, lazy(suite("_column_summary"), df, x, **kwargs)));
  tab_contents.append(titled(y, lazy(suite("_column_summary"), df, y, **kwargs)));
  return suite("lazy_tabs")(tab_contents);
}

// --- compare and plot ----------------------------------------------------------------

// What the row sampler shows for one pair, on the sample it hands over.
py::object pair_content(py::object x, py::object y, py::object x_desc, py::object y_desc, bool directional,
                        py::dict kwargs, py::object sample) {
  // Datetime pairs are checked before dispatch, because they get their own view. Everything below
  // works on the sample the row sampler hands over, never on the full frame.
  if (py::str(x_desc).equal(py::str("datetime")) || py::str(y_desc).equal(py::str("datetime"))) {
    return suite("_datetime_bivariate_plot")(sample, x, y, x_desc, y_desc, **kwargs);
  }
  // Called through the module rather than directly, so a replaced get_compare_functions takes
  // effect here.
  py::tuple functions = suite("get_compare_functions")(x_desc, y_desc);
  // A directional request returns just the forward view: no tabs and no summaries.
  if (directional) return functions[0](sample, x, y, **kwargs);
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list tab_contents;
  tab_contents.append(titled(py::str("A predicts B"), lazy(functions[0], sample, x, y, **kwargs)));
  // The backward function is called with y first, so its first column matches its first class. For
  // x numeric and y cat2, this is relation_cat2_to_numeric(sample, y, x).
  tab_contents.append(titled(py::str("B predicts A"), lazy(functions[1], sample, y, x, **kwargs)));
  tab_contents.append(titled(x, lazy(suite("_column_summary"), sample, x, **kwargs)));
  tab_contents.append(titled(y, lazy(suite("_column_summary"), sample, y, **kwargs)));
  return suite("lazy_tabs")(tab_contents);
}

py::object compare(py::object df, py::object x, py::object y, bool directional, bool x_not_numeric, bool y_not_numeric,
                   py::kwargs kwargs) {
  // The hint is built first but is only shown on the final path; the error and summary returns
  // below leave it out.
  py::object hint = suite("get_function_hint")(suite("_call_hint")("plot", list_of({x, y}), py::dict()), **kwargs);
  py::list columns = list_of({x, y});
  // A label missing from the frame ends here with an error widget, before any column is read.
  if (truthy(suite("columns_do_not_exist")(df, columns))) {
    return suite("columns_missing_error")(df, columns, "Error when trying to show the Bivariate Plot:");
  }
  // Asking for a column against itself gives that column's summary instead of a pair view.
  if (x.equal(y)) return suite("_column_summary")(df, x, **kwargs);
  for (const auto& label : {x, y}) {
    // A duplicated label makes df[label] a DataFrame rather than a series, which the class
    // detection below cannot take.
    if (py::isinstance(df[label], pandas().attr("DataFrame"))) {
      return suite("notification")(py::str("<b>Error when trying to show the Bivariate Plot:</b><br>The name '{}' "
                                           "belongs to more than one column; please give the columns unique names.")
                                       .format(escaped(label)),
                                   "type"_a = "error");
    }
  }
  // Setting x_not_numeric passes exclude_numeric to the class detection for x only; y is governed
  // by its own flag.
  py::object x_desc = suite("semantic_column_class")(df[x], "exclude_numeric"_a = x_not_numeric);
  py::object y_desc = suite("semantic_column_class")(df[y], "exclude_numeric"_a = y_not_numeric);
  // Everything except the sample is bound now. Keyword arguments are copied into a dict, so the
  // sampler can call the partial with just the sample.
  py::object content = partial(py::cpp_function(pair_content), x, y, x_desc, y_desc, directional, py::dict(kwargs));
  // Every row reaches the views: their tables, counts, binned heatmaps and
  // time charts count all rows, and the plots that send every value to the
  // browser (scatter, boxes, histograms) draw a sample and say so on the chart.
  py::object max_rows = py::int_(py::len(df));
  py::object sampler = suite("RowsSampler")("df"_a = df, "max_rows"_a = max_rows, "on_render"_a = content);
  return without_none({hint, sampler});
}

// A column is given when it is not None: 0 and "" are labels like any other.
py::object plot(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // Both given: the pair view. One given: its summary. Neither: the frame's overview.
  if (!x.is_none() && !y.is_none()) return suite("compare")(df, x, y, **kwargs);
  if (!x.is_none()) return suite("_column_summary")(df, x, **kwargs);
  if (!y.is_none()) return suite("_column_summary")(df, y, **kwargs);
  return suite("overview")(df, **kwargs);
}

// --- two-column chooser --------------------------------------------------------------

py::object first_column_other_than(py::list values, py::object other) {
  // Labels are scanned in column order. For columns [a, b, c] and other a, the result is b.
  for (auto value : values) {
    // A rich comparison, not __ne__: a text and a number answer NotImplemented there.
    if (!py::reinterpret_borrow<py::object>(value).equal(other)) {
      return py::reinterpret_borrow<py::object>(value);
    }
  }
  // Reached when every label equals `other`, as in a one-column frame.
  raise(PyExc_IndexError, "The frame has no other column to compare with.");
}

void update_comparison_outlet(py::object df, py::dict kwargs, py::object comparison_outlet, py::object col_a,
                              py::object col_b) {
  // lazy_widget_old returns a pair: the first element is placed in the outlet, replacing the
  // previous comparison, before the second element is called.
  py::tuple pair = suite("lazy_widget_old")(suite("compare"), py::make_tuple(df, col_a, col_b), kwargs);
  comparison_outlet.attr("children") = list_of({pair[0]});
  pair[1]();
}

void dropdown_changed(py::object update, py::object dd_col_a, py::object dd_col_b, py::object /*dropdown*/) {
  // The changed dropdown is ignored; both current values are read, so a change to either one
  // re-renders the pair.
  update(dd_col_a.attr("value"), dd_col_b.attr("value"));
}

py::object labelled_row(const char* text, py::object dropdown) {
  // The fixed 40px label width lines the two dropdowns up under each other.
  py::object label = w("HTML")(text, "layout"_a = w("Layout")("width"_a = "40px"));
  py::object row = w("HBox")(list_of({label, dropdown}));
  row.attr("add_class")("quivera-overflow-visible");
  return row;
}

py::object bivariate_plot(py::object df, py::object col_a, py::object col_b, py::kwargs kwargs) {
  py::list arguments;
  py::dict keywords;
  // The hint repeats the call as given. A col_b given alone becomes the keyword col_b, because as
  // the only positional argument it would read as col_a.
  if (!col_a.is_none()) arguments.append(col_a);
  if (!col_b.is_none()) {
    if (col_a.is_none()) {
      keywords["col_b"] = col_b;
    } else {
      arguments.append(col_b);
    }
  }
  py::object hint = suite("get_function_hint")(suite("_call_hint")("bivariate_plot", arguments, keywords), **kwargs);
  py::list values = df.attr("columns").attr("tolist")();
  // Neither column given: col_a is the first column and col_b the first other one, so [a, b, c]
  // gives a and b. An empty frame raises IndexError here.
  if (col_a.is_none() && col_b.is_none()) {
    if (py::len(values) == 0) raise(PyExc_IndexError, "The frame has no columns.");
    col_a = values[0];
  } else if (col_a.is_none()) {
    // Only col_b given: col_a becomes the first other column, so col_b = a over [a, b, c] gives
    // col_a = b.
    col_a = first_column_other_than(values, col_b);
  }
  // A one-column frame without col_b raises IndexError, because no other column exists.
  if (col_b.is_none()) col_b = first_column_other_than(values, col_a);
  py::object comparison_outlet = w("VBox")();
  // (text, label) pairs: a tuple label must not be read as a pair itself.
  py::list options;
  // Each option shows the label as text and keeps the label itself as its value.
  for (auto value : values) options.append(py::make_tuple(py::str(value), value));
  // Both dropdowns share the one options list and allow a soft value.
  auto dropdown = [&](py::object value) {
    return suite("Singleselect")("value"_a = value, "options"_a = options, "placeholder"_a = "Choose column",
                                 "width"_a = "md", "set_soft_value"_a = true);
  };
  py::object dd_col_a = dropdown(col_a);
  py::object dd_col_b = dropdown(col_b);
  // The frame, a copy of the keyword arguments and the outlet are bound, leaving the two columns
  // for each call.
  py::object update = partial(py::cpp_function(update_comparison_outlet), df, py::dict(kwargs), comparison_outlet);
  py::object changed = partial(py::cpp_function(dropdown_changed), update, dd_col_a, dd_col_b);
  // Both dropdowns use one handler, which reads both values on every change.
  dd_col_a.attr("on_change")(changed);
  dd_col_b.attr("on_change")(changed);
  // The first pair is rendered now, so the view shows a comparison before any dropdown changes.
  update(dd_col_a.attr("value"), dd_col_b.attr("value"));
  py::object spacer = w("HTML")("<br>");
  // The dropdown rows sit above a line break and the outlet, and a hint switched off is dropped.
  return without_none({hint, labelled_row("Plot", dd_col_a), labelled_row("and", dd_col_b), spacer, comparison_outlet});
}

}  // namespace

void define_pairs(py::module_& m) {
  define(m, "get_compare_functions",
         py::cpp_function(get_compare_functions, py::arg("col_a_desc"), py::arg("col_b_desc")), {},
         "(forward, backward): the relation functions of two column classes, looked up by name.");
  define(m, "_relation_has_no_visualization_yet",
         py::cpp_function(relation_has_no_visualization_yet, py::arg("df"), py::arg("x"), py::arg("y")),
         {"embeddable_plain_blocking"}, "The notice for a pair of column classes without a plot.");
  define(m, "_view_not_available_yet",
         py::cpp_function(view_not_available_yet, py::arg("df"), py::arg("x"), py::arg("y")),
         {"embeddable_plain_blocking"}, "The notice for a pair view that is not part of the suite yet.");

  // All five notice views share one form: the frame, two named columns, and outlet and loading
  // defaulting to None, under the outlet-blocking decorator.
  const std::initializer_list<const char*> outlet_blocking = {"embeddable_with_outlet_blocking"};
  auto special = [&](const char* name, auto f, const char* first, const char* second, const char* doc) {
    define(m, name,
           py::cpp_function(f, py::arg("df"), py::arg(first), py::arg(second), py::arg("outlet") = py::none(),
                            py::arg("loading") = py::none()),
           outlet_blocking, doc);
  };
  special("_relation_id_to_any", relation_id_to_any_view, "id_col", "any_col",
          "The notice of an id column above the rows, the id column first.");
  special("_relation_any_to_id", relation_any_to_id_view, "any_col", "id_col",
          "The notice of an id column above the rows, the id column first.");
  special("_relation_constant_to_any", relation_constant_to_any_view, "constant_col", "any_col",
          "The notice of a column with a single value, and that value.");
  special("_relation_empty_to_any", relation_empty_to_any_view, "empty_col", "any_col",
          "The notice of a column without rows.");
  special("_relation_only_nans_to_any", relation_only_nans_to_any_view, "only_nans_col", "any_col",
          "The notice of a column of missing values only.");

  define_plot_builder_stand_ins(m);
  define_relation_members(m);

  define(m, "_datetime_bivariate_plot",
         py::cpp_function(datetime_bivariate_plot, py::arg("df"), py::arg("x"), py::arg("y"), py::arg("x_desc"),
                          py::arg("y_desc")),
         {"embeddable_plain_blocking"},
         "A datetime column with another column: the view over time and both summaries.");
  // By default both directions are shown, and neither column is kept out of the numeric class.
  define(m, "compare",
         py::cpp_function(compare, py::arg("df"), py::arg("x"), py::arg("y"), py::arg("directional") = false,
                          py::arg("x_not_numeric") = false, py::arg("y_not_numeric") = false),
         {"log_function", "embeddable_plain_blocking"},
         "The pair view of two columns: both directions and both summaries, on a sample of long frames.");
  // Both columns default to None, which gives the frame's overview.
  define(m, "plot", py::cpp_function(plot, py::arg("df"), py::arg("x") = py::none(), py::arg("y") = py::none()),
         {"user_exposed_function", "catch_empty_df", "embeddable_plain_blocking"},
         "The overview (no column), a column's summary (one) or the pair view (two).");
  // Leaving both columns out starts the chooser on the frame's first two columns.
  define(m, "bivariate_plot",
         py::cpp_function(bivariate_plot, py::arg("df"), py::arg("col_a") = py::none(), py::arg("col_b") = py::none()),
         {"log_function", "user_exposed_function", "catch_empty_df", "embeddable_plain_blocking"},
         "Two dropdowns choose the columns whose pair view is shown below them.");
}

}  // namespace quivera::explore
