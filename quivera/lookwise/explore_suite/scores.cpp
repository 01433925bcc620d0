// Feature scores from the kxrank library: the score list of a target, the
// sentence above a pair's plots, the predictors list with its focus rows,
// and the clickable heatmap of scores or correlations. The library is looked
// up as the module's `kxr` at each call, so tests can stand in for it.
#include "suite.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quivera::explore {

namespace {

// Looks up a widget class on the ipywidgets module by name at every call, so nothing is held
// between calls.
py::object w(const char* name) { return ipywidgets().attr(name); }

// Formats the number with Python's built-in format and the ".3f" spec, so 0.12345 becomes "0.123"
// and 1 becomes "1.000".
py::str three_decimals(py::handle number) { return builtins().attr("format")(number, ".3f"); }

// Reads the seed from the suite's options at every call, so a changed option applies to the next
// score without reloading anything.
py::object random_seed() { return suite("get_option")("global.random_seed"); }

// Highest score first; equal scores keep their order and scores that are not
// numbers (NaN, None) go last, so a failed pair never scrambles the list.
py::list sorted_by_score(py::list items, const char* key) {
  // Holds one value per item, at the same index as the item, so the sort below can order indices
  // instead of the Python objects.
  std::vector<double> scores;
  for (auto item : items) {
    double value = std::nan("");
    try {
      // A missing key or a value that float() rejects, such as None, raises into the empty catch,
      // and the item keeps NaN.
      value = py::float_(item[key]).cast<double>();
    } catch (py::error_already_set&) {
    }
    scores.push_back(value);
  }
  std::vector<std::size_t> order(scores.size());
  // Sorting the indices 0..n-1 leaves the list's objects untouched, and the result holds the same
  // items.
  std::iota(order.begin(), order.end(), 0);
  // A NaN never goes before anything, and any number goes before a NaN. Otherwise the higher score
  // goes first. With scores [0.2, NaN, 0.9, 0.2] the order is [2, 0, 3, 1], and the stable sort
  // keeps the two 0.2 in their old order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (std::isnan(scores[a])) return false;
    return std::isnan(scores[b]) || scores[a] > scores[b];
  });
  py::list sorted;
  for (auto i : order) sorted.append(items[i]);
  return sorted;
}

// --- feature scores -------------------------------------------------------------

py::list kx_score_features(py::object df, py::object target, py::object progress) {
  py::list scores;
  // Every column is scored against the target, including the target itself.
  py::list labels = df.attr("columns").attr("tolist")();
  const auto n = py::len(labels);
  for (std::size_t i = 0; i < n; ++i) {
    // With catch_errors and invalid_score, a pair that fails is given the error score instead of
    // raising, so one bad column does not stop the loop.
    py::object result = suite("kxr").attr("score")(df, "x"_a = labels[i], "y"_a = target,
                                                   "invalid_score"_a = suite("KXRANK_ERROR_SCORE"),
                                                   "random_seed"_a = random_seed(), "catch_errors"_a = true);
    py::dict entry;
    entry["score"] = result["kxrank"];
    entry["feature"] = labels[i];
    scores.append(entry);
    // The bar is set after each column to i/n. For four columns it shows 0, 0.25, 0.5 and 0.75.
    if (truthy(progress)) progress.attr("value") = static_cast<double>(i) / static_cast<double>(n);
  }
  return sorted_by_score(scores, "score");
}

// --- score sentences --------------------------------------------------------------

py::str model_score_sentence(py::object score) {
  // The case string chooses the sentence. Only regression and classification report the model
  // score and the baseline.
  std::string case_ = py::str(score["case"]).cast<std::string>();
  py::str x = escaped(score["x"]), y = escaped(score["y"]);
  py::object link = suite("_link")(suite("KXRANK_REPO_LINK"), "KXR");
  if (case_ == "regression" || case_ == "classification") {
    return py::str("{} predicts {} with {} {} ({} {} with {} baseline) ")
        .format(x, y, three_decimals(score["kxrank"]), link, three_decimals(score["model_score"]),
                escaped(score["metric"]), three_decimals(score["baseline_score"]));
  }
  // A column scored against itself gives no sentence at all.
  if (case_ == "predict_itself") return py::str("");
  if (case_ == "feature_is_id") return py::str("{} cannot predict {} because {} is an ID column").format(x, y, x);
  if (case_ == "target_is_id") return py::str("{} cannot predict {} because {} is an ID column").format(x, y, y);
  if (case_ == "target_is_constant") {
    return py::str("{} can always be predicted perfectly because it only has a single value").format(y);
  }
  // Any other case uses the generic sentence and shows the case name in brackets in place of the
  // model numbers.
  return py::str("{} predicts {} with {} {} ({}) ")
      .format(x, y, three_decimals(score["kxrank"]), link, escaped(score["case"]));
}

py::object model_score_html_statement(py::object df, py::object target, py::object feature, py::kwargs) {
  // catch_errors turns a failure into a result whose is_valid_score is false, and the line below
  // checks that flag.
  py::object result = suite("kxr").attr("score")(df, "x"_a = feature, "y"_a = target, "random_seed"_a = random_seed(),
                                                 "catch_errors"_a = true);
  // The sentence is fetched through the module, so a replaced model_score_sentence is used here
  // too.
  if (truthy(result["is_valid_score"])) return w("HTML")(suite("model_score_sentence")(result));
  return w("HTML")(py::str("<p>We could not compute a score for '{}' predicting '{}'</p>")
                       .format(escaped(feature), escaped(target)));
}

// --- focus row and predictors list --------------------------------------------------

void open_relation(py::object relate_columns, py::object feature, py::object target, py::object frame_keeper,
                   py::object parent_tabs, py::object /*button*/) {
  // The click's button is ignored. The pair's view is built and rendered into the same tabs that
  // hold the list.
  py::object view =
      relate_columns("x"_a = feature, "y"_a = target, "frame_keeper"_a = frame_keeper, "parent_tabs"_a = parent_tabs);
  view.attr("render_in")(parent_tabs);
}

py::object create_dt_score_focus_row(py::object /*df*/, py::object feature, py::object score, py::object target,
                                     py::object frame_keeper, py::object parent_tabs, py::kwargs) {
  // The score leads, for example "0.812 using 'age'". The feature name is escaped because the text
  // goes into HTML.
  py::str text = py::str("{} using '{}'").format(three_decimals(score), escaped(feature));
  py::object label = w("HTML")(text, "layout"_a = w("Layout")("width"_a = "300px"));
  py::object relate_columns = import("quivera.viz").attr("RelateColumns");
  // partial binds every argument except the button, which the click handler passes last to
  // open_relation.
  py::object on_click =
      partial(py::cpp_function(open_relation), relate_columns, feature, target, frame_keeper, parent_tabs);
  py::object button =
      suite("Button")("description"_a = "show details", "icon"_a = "external-link", "on_click"_a = on_click);
  return w("HBox")(list_of({label, button}));
}

// Each predictors list gets an event of its own. Setting it tells the kxrank matrix call to stop.
py::object new_cancel_event() { return threading().attr("Event")(); }

void predictors_init(Self self, py::object df, py::object target, py::object df_column_indices, py::object cancel,
                     py::kwargs kwargs) {
  // The progress bar is shown at once, before any scoring, in the loading state.
  py::object progress = w("FloatProgress")("value"_a = 0.0, "min"_a = 0.0, "max"_a = 1.0);
  self.attr("set_content")(progress, self.attr("loading"));
  py::list features;
  // The target is removed from the chosen labels, so it is never scored as its own feature.
  for (auto entry : df_column_indices) {
    if (!py::reinterpret_borrow<py::object>(entry).equal(target)) features.append(entry);
  }
  // n counts the target as well. With the target and three features, the bar stops at 3/4 once
  // every pair is done.
  const double n = static_cast<double>(py::len(df_column_indices));
  py::list done;
  // Pairs are scored in parallel; the bar moves as each one finishes.
  py::object on_pair = partial(py::cpp_function([n](py::object progress, py::list done, py::object) {
                                 done.append(py::none());
                                 progress.attr("value") = static_cast<double>(py::len(done)) / n;
                               }),
                               progress, done);
  // Only the one target is given, so results hold one entry per feature. Below, results[i] is
  // paired with features[i] by position.
  py::list results = suite("kxr").attr("matrix")(df, "features"_a = features, "targets"_a = list_of({target}),
                                                 "random_seed"_a = random_seed(), "catch_errors"_a = true,
                                                 "on_pair"_a = on_pair, "cancel"_a = cancel);
  // If a newer list set this event, the method returns without writing any content over the bar.
  if (!cancel.is_none() && truthy(cancel.attr("is_set")())) return;  // a newer list took this one's place
  py::list valid, failed;
  for (std::size_t i = 0; i < py::len(results); ++i) {
    py::object result = results[i];
    // A None result and an invalid score both count as failed and are named at the end.
    if (!result.is_none() && truthy(result["is_valid_score"])) {
      valid.append(result);
    } else {
      failed.append(features[i]);
    }
  }
  valid = sorted_by_score(valid, "kxrank");
  py::dict keywords;
  keywords["target"] = target;
  // The hint shows the call that rebuilds this list for the target.
  py::object hint = suite("get_function_hint")(suite("_call_hint")("predictors", py::list(), keywords), **kwargs);
  py::str header("It was not possible to calculate predictors.");
  // Plural by count: one valid result gives "1 feature", two give "2 features".
  if (py::len(valid) > 0) {
    const char* noun = py::len(valid) == 1 ? "feature" : "features";
    header =
        py::str("<h3>'{}' is predicted with {} {}</h3><p>Score metric: <b>{}</b></p>")
            .format(escaped(target), py::len(valid), noun, suite("_link")(suite("KXRANK_REPO_LINK"), "Kxrank Score"));
  }
  py::list shown;
  if (!hint.is_none()) shown.append(hint);
  shown.append(w("HTML")(header));
  // The content is set again after each row, so the rows appear one by one as they are built.
  self.attr("set_content")(*shown);
  for (auto result : valid) {
    shown.append(suite("create_dt_score_focus_row")(df, result["x"], result["kxrank"], target, **kwargs));
    self.attr("set_content")(*shown);
  }
  if (py::len(failed) > 0) {
    py::list names;
    // Labels are escaped before they are joined, because they go inside bold HTML tags.
    for (auto label : failed) names.append(escaped(label));
    py::str text = py::str("It was not possible to calculate a score for the following columns: <b>{}</b>")
                       .format(py::str("</b>, <b>").attr("join")(names));
    shown.append(w("HTML")(text));
    self.attr("set_content")(*shown);
  }
}

// A newer list cancels the one it replaces: its scoring stops early.
py::object render_predictors_list(py::object df, py::object target, py::dict kwargs, py::list current,
                                  py::object df_column_indices) {
  // current is the one-element list that predictors binds once. Setting its event cancels the list
  // it holds, before the new one takes its place.
  if (py::len(current) > 0) current[0].attr("set")();
  py::object cancel = new_cancel_event();
  if (py::len(current) > 0) {
    current[0] = cancel;
  } else {
    current.append(cancel);
  }
  // The target comes first and the chosen labels follow. predictors_init drops the target again
  // before scoring.
  py::list chosen = list_of({target});
  for (auto label : df_column_indices) chosen.append(label);
  return suite("PredictorsList")(df, target, "df_column_indices"_a = chosen, "cancel"_a = cancel, **kwargs);
}

py::object predictors(py::object df, py::object target, py::kwargs kwargs) {
  // The reducer gets only the first ten rows and no target column, so the target can't be chosen
  // as a feature.
  py::object reducer_df = df.attr("head")(10).attr("drop")("columns"_a = list_of({target}));
  // The empty list bound here lasts as long as the reducer, so every render shares it and sees the
  // last cancel event.
  py::object render_list = partial(py::cpp_function(render_predictors_list), df, target, py::dict(kwargs), py::list());
  return suite("ColumnsReducer")("df"_a = reducer_df, "max_columns"_a = 100, "on_render"_a = render_list, **kwargs);
}

// --- score heatmap ---------------------------------------------------------------------

py::list scores_for_kx_scores_heatmap(py::object df, py::object df_column_indices, py::object progress,
                                      py::kwargs kwargs) {
  py::list records;
  // list() makes the labels indexable and reusable across the nested loops.
  py::list labels = builtins().attr("list")(df_column_indices);
  const auto n = py::len(labels);
  for (std::size_t i = 0; i < n; ++i) {
    // Each listed column is scored as a target against every column of the frame, and only the
    // listed ones are then picked. The work grows with the number of listed columns times all
    // columns.
    py::list feature_scores = suite("kx_score_features")(df, labels[i], **kwargs);
    py::list picked;
    for (auto label : labels) {
      py::object found;
      for (auto entry : feature_scores) {
        // This is a linear search, and the first entry whose feature equals the label wins.
        if (py::reinterpret_borrow<py::object>(entry["feature"]).equal(label)) {
          found = py::reinterpret_borrow<py::object>(entry);
          break;
        }
      }
      // A label with no entry raises IndexError, which stops the whole heatmap.
      if (!found) raise(PyExc_IndexError, "No score for a listed column: it is not a column of the frame.");
      picked.append(found);
    }
    py::dict record;
    record["target"] = labels[i];
    record["scores"] = picked;
    records.append(record);
    // The bar shows i/n after each target, the same as in kx_score_features.
    if (!progress.is_none()) progress.attr("value") = static_cast<double>(i) / static_cast<double>(n);
  }
  return records;
}

py::tuple coordinates_for_kx_scores_heatmap(py::object /*df*/, py::list heatmap_scores, py::object df_column_indices,
                                            py::kwargs) {
  py::list heatmap_z;
  for (auto record : heatmap_scores) {
    py::list row;
    // The scores of each record are already in listed order, so column j of every row belongs to
    // feature x[j].
    for (auto entry : record["scores"]) row.append(entry["score"]);
    heatmap_z.append(row);
  }
  // The rows and y are both reversed, so row k still matches y[k]. For labels [a, b, c], y is [c,
  // b, a] and the first row holds c's scores.
  heatmap_z.attr("reverse")();
  py::list x = builtins().attr("list")(df_column_indices);
  py::list y = builtins().attr("list")(df_column_indices);
  y.attr("reverse")();
  return py::make_tuple(x, y, heatmap_z);
}

// Plotly gets the cells' positions as categories and shows the escaped labels
// as tick texts: labels may repeat their text (1 and "1"), be tuples or hold
// mark-up, and a click must still find the column it shows.
py::list positions(std::size_t n) {
  py::list categories;
  // The categories are the strings "0" to "n-1". They are unique even when two labels print the
  // same.
  for (std::size_t i = 0; i < n; ++i) categories.append(py::str(std::to_string(i)));
  return categories;
}

py::list tick_texts(py::list labels) {
  py::list texts;
  for (auto label : labels) texts.append(escaped(label));
  return texts;
}

// One row per y label and one entry per x label, the same shape as z, so %{text} gives each cell
// its own labels.
py::list hover_texts(py::list x, py::list y, py::object feature_word, py::object target_word) {
  py::list rows;
  for (auto target : y) {
    py::list row;
    for (auto feature : x) {
      row.append(py::str("{}: {}<br>{}: {}").format(feature_word, escaped(feature), target_word, escaped(target)));
    }
    rows.append(row);
  }
  return rows;
}

void handle_click(py::object df, py::list x, py::list y, py::object compare_outlet, py::dict kwargs,
                  py::object /*figure*/, py::list points) {
  // A click with no points does nothing, and only the first point is used.
  if (py::len(points) == 0) return;
  py::object point = points[0];
  // The loading widget stays in place while the pair's plot is built.
  compare_outlet.attr("children") = list_of({suite("get_loading_widget")()});
  // The point's x is a position string such as "2", which is turned back into the index of the
  // clicked label.
  py::object feature = x[py::int_(py::str(point["x"]))];
  py::object target = y[py::int_(py::str(point["y"]))];
  compare_outlet.attr("children") = list_of({suite("plot")(df, feature, target, **kwargs)});
}

void bivariate_scores_heatmap(py::object x, py::object y, py::object heatmap_z, py::object colorscale, py::object zmin,
                              py::object zmax, py::object df, py::object compare_outlet, py::object outlet,
                              py::object /*loading*/, py::object x_axis_title, py::object y_axis_autorange,
                              py::object title, py::kwargs kwargs) {
  py::object go = suite("go");
  // The labels are listed once, because they are used for lengths, hover texts and the click
  // handler.
  py::list x_labels = builtins().attr("list")(x), y_labels = builtins().attr("list")(y);
  // No colorscale given means the suite's pattern colorscale is used.
  if (colorscale.is_none()) colorscale = suite("PATTERNS_HEATMAP_COLORSCALE");
  py::object trace =
      go.attr("Heatmap")("x"_a = positions(py::len(x_labels)), "y"_a = positions(py::len(y_labels)), "z"_a = heatmap_z,
                         "colorscale"_a = colorscale, "zmin"_a = zmin, "zmax"_a = zmax, "reversescale"_a = false,
                         "text"_a = hover_texts(x_labels, y_labels, py::str("x"), py::str("y")),
                         "hovertemplate"_a = "%{text}<br>value: %{z:.3f}<extra></extra>");
  py::dict xaxis, yaxis;
  xaxis["title"] = escaped(x_axis_title);
  xaxis["type"] = "category";
  // tickvals are the same position strings as the trace's x, so each tick shows the escaped label
  // at its own position.
  xaxis["tickvals"] = positions(py::len(x_labels));
  xaxis["ticktext"] = tick_texts(x_labels);
  yaxis["autorange"] = y_axis_autorange;
  yaxis["type"] = "category";
  yaxis["tickvals"] = positions(py::len(y_labels));
  yaxis["ticktext"] = tick_texts(y_labels);
  py::dict layout_settings;
  layout_settings["xaxis"] = xaxis;
  layout_settings["yaxis"] = yaxis;
  layout_settings["autosize"] = true;
  layout_settings["height"] = 300;
  // The top margin grows from 30 to 50 only when there is a title to make room for.
  layout_settings["margin"] = go.attr("layout").attr("Margin")("t"_a = title.is_none() ? 30 : 50);
  if (!title.is_none()) {
    py::dict title_settings;
    title_settings["text"] = escaped(title);
    title_settings["font"] = py::dict("size"_a = 12);
    layout_settings["title"] = title_settings;
  }
  // The background settings are copied in last and replace any key of the same name set above.
  for (auto item : py::dict(suite("PLOTLY_BACKGROUND"))) layout_settings[item.first] = item.second;
  py::object layout = go.attr("Layout")(**layout_settings);
  py::object figure = suite("LiveFigure")(go.attr("Figure")("data"_a = list_of({trace}), "layout"_a = layout));
  figure.attr("on_click")(
      partial(py::cpp_function(handle_click), df, x_labels, y_labels, compare_outlet, py::dict(kwargs)));
  // The figure replaces the outlet's children and does not add to them.
  outlet.attr("children") = list_of({figure});
}

// --- correlations ------------------------------------------------------------------------

py::str sample_note(std::size_t shown, std::size_t total) {
  // The counts get thousands separators, so 12000 becomes "12,000".
  auto count = [](std::size_t n) { return builtins().attr("format")(py::int_(n), ","); };
  return py::str("Computed on a random sample of {} of {} rows").format(count(shown), count(total));
}

void correlation_heatmap(py::object df, py::object df_column_indices, py::object compare_outlet, py::object outlet,
                         py::object /*loading*/, py::kwargs kwargs) {
  // Correlations are computed on the sample that maybe_sample_for_scores returns.
  py::object sample = suite("maybe_sample_for_scores")(df);
  py::object chosen =
      sample.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::list(df_column_indices))];
  // Rows and then columns that are all NaN are dropped, for example a constant column that has no
  // correlation with anything.
  py::object df_corr =
      chosen.attr("corr")().attr("dropna")("axis"_a = 0, "how"_a = "all").attr("dropna")("axis"_a = 1, "how"_a = "all");
  // The labels come from the reduced matrix, so the axes match its rows and columns.
  py::list labels = df_corr.attr("columns").attr("tolist")();
  // The title appears only when the sample is smaller than the frame.
  py::object title =
      py::len(sample) < py::len(df) ? py::object(sample_note(py::len(sample), py::len(df))) : py::object(py::none());
  // x and y are the same labels in the same order. With y reversed on screen, the first column
  // sits at the top and the diagonal runs from top-left to bottom-right.
  py::object heatmap = suite("bivariate_scores_heatmap")(
      labels, labels, df_corr.attr("to_numpy")().attr("tolist")(), "zmin"_a = -1, "zmax"_a = 1,
      "colorscale"_a = suite("CORRELATION_HEATMAP_COLORSCALE"), "df"_a = df, "compare_outlet"_a = compare_outlet,
      "x_axis_title"_a = "", "y_axis_autorange"_a = "reversed", "title"_a = title, **kwargs);
  outlet.attr("children") = list_of({w("HTML")("Pearson correlation"), heatmap});
}

py::object render_correlation_heatmap(py::object df, py::object compare_outlet, py::dict kwargs,
                                      py::object df_column_indices) {
  // The reducer passes the chosen columns last. The frame, the outlet and the options come from
  // partial.
  return suite("correlation_heatmap")(df, "df_column_indices"_a = df_column_indices,
                                      "compare_outlet"_a = compare_outlet, **kwargs);
}

// Extra positional arguments are accepted and ignored.
py::list correlations(py::object df, py::args, py::kwargs kwargs) {
  py::object hint = suite("get_function_hint")(suite("_call_hint")("correlations", py::list(), py::dict()), **kwargs);
  py::object compare_outlet = w("VBox")();
  // Only numeric columns are offered to the reducer, and the correlations are computed only on
  // those.
  py::object numeric = df.attr("select_dtypes")("number");
  py::object on_render =
      partial(py::cpp_function(render_correlation_heatmap), numeric, compare_outlet, py::dict(kwargs));
  py::object reducer =
      suite("ColumnsReducer")("df"_a = numeric, "max_columns"_a = 100, "columns_name"_a = "numeric columns",
                              "on_render"_a = on_render, **kwargs);
  // The compare outlet shows a hint until the first click replaces it with the pair's plot.
  compare_outlet.attr("children") =
      list_of({suite("notification")("Click on a heatmap cell to inspect the relationship", "type"_a = "info")});
  py::list shown;
  if (!hint.is_none()) shown.append(hint);
  shown.append(reducer);
  shown.append(compare_outlet);
  // Returns the hint if there is one, then the column chooser, then the outlet for clicked pairs.
  return shown;
}

}  // namespace

void define_scores(py::module_& m) {
  // kxr is set once, when the module is built. Every scoring call reads it back through suite, so
  // a replaced attribute takes effect at the next call.
  m.attr("kxr") = import("kxrank");

  define(m, "_sorted_by_score", py::cpp_function(sorted_by_score, py::arg("items"), py::arg("key")), {},
         "The mappings by their `key`, highest first; ties keep their order, NaN and None go last.");
  define(m, "kx_score_features",
         py::cpp_function(kx_score_features, py::arg("df"), py::arg("target"), py::arg("progress") = py::none()), {},
         "The score of every column for `target`, best first: [{\"score\": ..., \"feature\": ...}, ...].");
  define(m, "model_score_sentence", py::cpp_function(model_score_sentence, py::arg("score")), {},
         "How well the score result's x predicts its y, in words (HTML; labels escaped).");
  define(m, "_model_score_html_statement",
         py::cpp_function(model_score_html_statement, py::arg("df"), py::arg("target"), py::arg("feature")),
         {"embeddable_plain_async"}, "The score sentence of `feature` for `target`, computed off the kernel thread.");
  define(m, "create_dt_score_focus_row",
         py::cpp_function(create_dt_score_focus_row, py::arg("df"), py::arg("feature"), py::arg("score"),
                          py::arg("target"), py::arg("frame_keeper"), py::arg("parent_tabs")),
         {}, "A feature's score for the target and a button that opens the pair's view in a tab.");

  // AsyncEmbeddable must already be defined on the module before this line, because PredictorsList
  // is built on it.
  py::object AsyncEmbeddable = m.attr("AsyncEmbeddable");
  ClassBuilder(m, "PredictorsList", {AsyncEmbeddable},
               "The features of a target from the best score to the worst, scored in parallel.")
      .def("init_embeddable", predictors_init, py::arg("df") = py::none(), py::arg("target") = py::none(),
           py::arg("df_column_indices") = py::none(), py::arg("cancel") = py::none())
      .finish();
  define(m, "predictors", py::cpp_function(predictors, py::arg("df"), py::arg("target")),
         {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_plain_blocking"},
         "The columns that predict `target` best, behind a choice of the columns to score.");

  define(m, "_scores_for_kx_scores_heatmap_",
         py::cpp_function(scores_for_kx_scores_heatmap, py::arg("df"), py::arg("df_column_indices") = py::none(),
                          py::arg("progress") = py::none()),
         {}, "[{\"target\": label, \"scores\": feature scores in the listed order}] per listed column.");
  define(m, "_coordinates_for_kx_scores_heatmap_",
         py::cpp_function(coordinates_for_kx_scores_heatmap, py::arg("df"), py::arg("heatmap_scores"),
                          py::arg("df_column_indices") = py::none()),
         {}, "(x, y, z) of the score heatmap: features, targets reversed, one row per target.");
  // Correlations use this same heatmap, which is why the x axis title, the y direction and the
  // colour range are all parameters.
  define(m, "bivariate_scores_heatmap",
         py::cpp_function(bivariate_scores_heatmap, py::arg("x"), py::arg("y"), py::arg("heatmap_z"),
                          py::arg("colorscale") = py::none(), py::arg("zmin") = py::none(),
                          py::arg("zmax") = py::none(), py::arg("df") = py::none(),
                          py::arg("compare_outlet") = py::none(), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none(), py::arg("x_axis_title") = "features",
                          py::arg("y_axis_autorange") = py::none(), py::arg("title") = py::none()),
         {"embeddable_with_outlet_blocking"},
         "A heatmap of column pairs; a click shows the clicked pair's view in `compare_outlet`.");
  define(m, "correlation_heatmap",
         py::cpp_function(correlation_heatmap, py::arg("df"), py::arg("df_column_indices") = py::none(),
                          py::arg("compare_outlet") = py::none(), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none()),
         {"embeddable_with_outlet_blocking"}, "The Pearson correlations of the chosen columns as a clickable heatmap.");
  define(m, "correlations", py::cpp_function(correlations, py::arg("df")),
         {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_plain_async"},
         "The correlation matrix of the numeric columns; a click on a cell shows that pair.");
}

}  // namespace quivera::explore
