// The analysis suite: every analysis function of the glimpse, the column
// summaries and the column-pair views in one namespace. This file binds the
// switches, the imports, the constants and the colour scales, then runs the
// groups of definitions (explore_suite/*.cpp) in their order.
#include "explore_suite/numeric_plots.hpp"
#include "explore_suite/suite.hpp"

#include <string>

namespace quivera::explore {

namespace uses {
constexpr QuiveraModule base{"quivera.lookwise.base"};
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule config{"quivera.config"};
constexpr QuiveraModule widgets{"quivera.widgets"};
constexpr QuiveraModule widget_combinations{"quivera.widget_combinations"};
constexpr QuiveraModule lookwise_utils{"quivera.lookwise.utils"};
constexpr QuiveraModule viz{"quivera.viz"};
constexpr QuiveraModule grid{"quivera.grid"};
constexpr QuiveraModule frame_keeper{"quivera.frame_keeper"};
constexpr QuiveraModule live_histogram{"quivera.lookwise.live_histogram"};
constexpr QuiveraModule time_chart{"quivera.lookwise.time_chart"};
}  // namespace uses

py::object define(py::module_& m, const char* name, py::object impl, std::initializer_list<const char*> decorators,
                  const char* doc) {
  py::object function = make_function(std::move(impl), name, name, kModule, doc ? py::object(py::str(doc)) : py::none(),
                                      Function::Kind::plain);
  std::vector<const char*> stack(decorators);
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) function = m.attr(*it)(function);
  m.attr(name) = function;
  return function;
}

namespace {

// k/19 written to 15 significant digits, 0 and 1 as integers.
py::list colour_scale(std::initializer_list<const char*> colours) {
  py::list scale;
  int k = 0;
  for (const char* colour : colours) {
    py::object stop;
    if (k == 0) {
      stop = py::int_(0);
    } else if (k == 19) {
      stop = py::int_(1);
    } else {
      stop = builtins().attr("float")(py::str("{:.15g}").format(k / 19.0));
    }
    scale.append(list_of({stop, py::str(colour)}));
    ++k;
  }
  return scale;
}

void bind_imports(py::module_& m) {
  // The base module's public names, as a star import binds them.
  py::module_ base = uses::base.module();
  for (auto name : base.attr("__all__")) m.attr(name) = base.attr(name);
  auto take = [&](const QuiveraModule& from, std::initializer_list<const char*> names) {
    for (const char* name : names) m.attr(name) = from.get(name);
  };
  take(uses::helper,
       {"return_styled_df_as_widget", "log_action", "DF_OLD", "replace_code_placeholder", "notification", "VSpace"});
  take(uses::config, {"get_option"});
  take(uses::widgets, {"ClipboardButton", "VadezudRow", "VadezudHeader", "Singleselect", "Button", "LiveFigure"});
  take(uses::widget_combinations, {"VisibleFieldPicker"});
  take(uses::live_histogram, {"LiveHistogram"});
  take(uses::time_chart, {"UnivariateTimeChart", "BivariateTimeChart"});
  take(uses::lookwise_utils, {"_user_info_when_one_column_is_id"});
  m.attr("wraps") = functools().attr("wraps");
  m.attr("interactive") = ipywidgets().attr("interactive");
  py::module_ multiprocessing = import("multiprocessing");
  m.attr("Process") = multiprocessing.attr("Process");
  m.attr("Value") = multiprocessing.attr("Value");
  m.attr("Manager") = multiprocessing.attr("Manager");
  m.attr("np") = numpy();
  m.attr("pd") = pandas();
  py::module_ types = import("pandas.api.types");
  for (const char* name : {"is_numeric_dtype", "is_bool_dtype", "is_datetime64_any_dtype"})
    m.attr(name) = types.attr(name);
  m.attr("go") = import("plotly.graph_objs");
  m.attr("widgets") = ipywidgets();
  // The interactive grid of the preview and drilldown tables.
  m.attr("qgrid") = uses::grid.module();
  m.attr("time") = import("time");
  m.attr("threading") = threading();
}

void bind_constants(py::module_& m) {
  m.attr("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT") = 20;
  m.attr("KXRANK_REPO_LINK") = "https://github.com/quivera-project/kxrank";
  // The datetime dtype's text at the default unit. Columns are recognised by
  // dtype kind, since pandas keeps other units too.
  m.attr("PANDAS_DATETIME") = "datetime64[ns]";
  // Colours of the bars and gauges in styled tables: the front end's CSS
  // variables, light bars under dark text in the light theme and dark bars
  // under light text in the dark one; the tables themselves take the page's
  // colours.
  m.attr("COLOR_GREEN") = "var(--quivera-table-bar-good, #5fba7d)";
  m.attr("COLOR_RED") = "var(--quivera-table-bar-bad, #d65f5f)";
  m.attr("COLOR_BLUE_LIGHT") = "var(--quivera-table-bar, #a1d8ff)";
  m.attr("TABLE_BACKGROUND") = "transparent";
  m.attr("MARGINAL_DENSITY_COLOR") = "#3C78D8";
  m.attr("MAX_COLUMN_LIMIT_SMALL") = 1000000;
  m.attr("MAX_COLUMN_LIMIT_LARGE") = 1000000;

  m.attr("CORRELATION_HEATMAP_COLORSCALE") = colour_scale(
      {"rgb(151, 20, 38)",   "rgb(161, 44, 60)",   "rgb(172, 69, 83)",   "rgb(183, 94, 106)",  "rgb(194, 118, 129)",
       "rgb(205, 143, 152)", "rgb(216, 168, 175)", "rgb(227, 193, 197)", "rgb(238, 217, 220)", "rgb(249, 242, 243)",
       "rgb(241, 244, 246)", "rgb(215, 222, 230)", "rgb(189, 200, 213)", "rgb(162, 178, 196)", "rgb(136, 156, 180)",
       "rgb(110, 135, 163)", "rgb(83, 113, 146)",  "rgb(57, 91, 130)",   "rgb(31, 69, 113)",   "rgb(5, 48, 97)"});
  m.attr("PATTERNS_HEATMAP_COLORSCALE") = colour_scale(
      {"rgb(255, 255, 255)", "rgb(249, 242, 243)", "rgb(244, 230, 232)", "rgb(238, 217, 220)", "rgb(233, 205, 209)",
       "rgb(227, 193, 197)", "rgb(222, 180, 186)", "rgb(216, 168, 175)", "rgb(211, 156, 163)", "rgb(205, 143, 152)",
       "rgb(200, 131, 140)", "rgb(194, 118, 129)", "rgb(189, 106, 117)", "rgb(183, 94, 106)",  "rgb(178, 81, 95)",
       "rgb(172, 69, 83)",   "rgb(167, 57, 72)",   "rgb(161, 44, 60)",   "rgb(156, 32, 49)",   "rgb(151, 20, 38)"});

  m.attr("BAR_OPACITY") = 0.8;
  m.attr("DEFAULT_N_BINS") = 10;
  m.attr("HEATMAP_TILE_PADDING") = 0.5;
  m.attr("MULTIPLOT_FIGURE_HEIGHT") = 500;
  m.attr("MIN_N_BINS") = 1;
  m.attr("MAX_N_BINS") = 100;
  m.attr("PLOTLY_BACKGROUND") = figure_look();
}

}  // namespace

void define_categorical_pairs(py::module_& m);  // plots and relation tabs of categorical pairs
void define_drilldowns(py::module_& m);         // drilldown tables, dropdown comparison, table previews

}  // namespace quivera::explore

PYBIND11_MODULE(explore_suite, m) {
  using namespace quivera::explore;
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The analysis suite: glimpse, column summaries and the views built from them.";
  quivera::declare_uses(
      m, {uses::base, uses::helper, uses::config, uses::widgets, uses::widget_combinations, uses::lookwise_utils,
          uses::viz, uses::grid, uses::frame_keeper, uses::live_histogram, uses::time_chart});

  m.attr("SAMPLE_FOR_SCORES") = 5000;
  m.attr("SHOW_FUNCTION_HINTS") = true;
  m.attr("SHOW_SUBSET_ON_VALUE_COUNTS") = false;
  m.attr("KXRANK_ERROR_SCORE") = 0;
  m.attr("EXCLUDE_ID_TYPE") = false;

  bind_imports(m);
  bind_constants(m);

  define_core(m);
  define_abortable(m);
  define_profiling(m);
  define_glimpse(m);
  define_summaries(m);
  define_semantics(m);
  define_pairs(m);
  define_scores(m);
  define_patterns(m);
  define_over_time(m);
  define_bins(m);
  define_heatmap_figure(m);
  define_numeric_pairs(m);
  define_numeric_classes(m);
  define_categorical_pairs(m);
  define_drilldowns(m);
}
