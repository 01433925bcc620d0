// The glimpse of a whole frame: vadezud (one row per column with its dtype,
// distinct and missing values), the column-count and row-sampling gates,
// the column list and the preview grid.
#include "suite.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quivera::explore {

namespace {

// Frames with more rows than this are sampled. table_init draws this many row positions for the
// first figures, and count_early starts an early count only above it, so a frame of exactly 10000
// rows is counted whole at once.
constexpr std::size_t kSampleRows = 10000;
constexpr std::size_t kFirstBatch = 12;  // the first rows show at once
constexpr std::size_t kBatch = 200;      // then rows are sent in batches
// The counting of a long frame holds at most this share of the frame's bytes
// at once: with the sample's counting beside it, the rows and their widgets
// and the threads' own allocations, the glimpse stays below a tenth.
constexpr double kWorkingShare = 1.0 / 20;

// Looks up an ipywidgets class by its name, so w("VBox")() builds a VBox and
// w("Layout")("min_height"_a = ...) builds a layout.
py::object w(const char* name) { return ipywidgets().attr(name); }

// Returns part as a percent of whole, and 0 instead of a division by zero for an empty whole; for
// example, share(25, 200) gives 12.5.
double share(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// Uses Python's format with the "," spec, so 1234567 becomes "1,234,567"; it works for any Python
// number the frame's shape holds.
py::str thousands(py::handle number) { return builtins().attr("format")(number, ","); }

// --- the glimpse table ------------------------------------------------------

// Positions of the chosen labels; a repeated label takes its next column.
std::vector<py::ssize_t> positions_of(py::object df, py::object labels) {
  // Counts how often each label has been asked for so far, so the nth request for a repeated label
  // can take the nth column with that label.
  py::dict seen;
  // Each label maps to the list of its column positions in frame order; for example, columns [a,
  // b, a] give a -> [0, 2] and b -> [1].
  py::list columns = df.attr("columns").attr("tolist")();
  py::dict positions;
  for (std::size_t i = 0; i < py::len(columns); ++i) {
    py::object label = columns[i];
    if (!positions.contains(label)) positions[label] = py::list();
    positions[label].cast<py::list>().append(py::int_(i));
  }
  std::vector<py::ssize_t> out;
  for (auto label : labels) {
    // A label that names no column stops the whole table with a KeyError carrying the label's
    // repr.
    if (!positions.contains(label)) raise(PyExc_KeyError, py::repr(label));
    py::list candidates = positions[label];
    std::size_t used = seen.contains(label) ? seen[label].cast<std::size_t>() : 0;
    seen[label] = py::int_(used + 1);
    // Requests past the number of columns with a label keep taking its last column; for example,
    // with columns [a, b, a], labels [a, a, a] give positions 0, 2, 2.
    out.push_back(candidates[std::min(used, py::len(candidates) - 1)].cast<py::ssize_t>());
  }
  return out;
}

// The figures of the columns at positions[begin, end), of the sample's rows
// when `sample` holds them (as df.take(sample) would give them).
py::list batch_of(const std::vector<py::ssize_t>& positions, std::size_t begin, std::size_t end) {
  py::list batch;
  // Builds the Python list of column positions that profile_frame and BackgroundProfiles take as
  // their batch.
  for (std::size_t i = begin; i < end; ++i) batch.append(py::int_(positions[i]));
  return batch;
}

// Returns one dict per column in [begin, end), in that order; callers read entry i - begin for its
// "unique" and "missing" counts. A None `sample` counts the whole frame, and numeric figures are
// never asked for.
py::list figures(py::object df, const std::vector<py::ssize_t>& positions, std::size_t begin, std::size_t end,
                 py::object sample) {
  return suite("profile_frame")(df, batch_of(positions, begin, end), "numeric_figures"_a = false,
                                "memory_share"_a = kWorkingShare, "rows"_a = sample)
      .cast<py::list>();
}

// The exact figures of a long frame's first columns, counted from the
// moment its glimpse is asked for, while the view around the table is built.
struct EarlyCount {
  // positions is declared before profiles, so it is filled first and batch_of can read it while
  // profiles is built; swapping the two fields would hand profiles an empty vector.
  EarlyCount(py::object df, std::vector<py::ssize_t> counted)
      : positions(std::move(counted)), profiles(df, batch_of(positions, 0, positions.size()), kWorkingShare) {}
  std::vector<py::ssize_t> positions;
  BackgroundProfiles profiles;
};

// The keyword under which glimpse_table hands the capsule to VadezudTable, and under which
// EarlyClaim looks for it.
constexpr const char* kEarlyCount = "counted_figures";

// What the glimpse hands its tables: the early count, until a table that
// held it ends without taking it (replaced before its exact figures). Then
// no later table takes it, and the columns it laid out are let go once the
// tables that still hold it end.
using EarlyOffer = std::shared_ptr<EarlyCount>;

// Returns None, meaning no early count, when the frame would not be sampled or has more columns
// than the gate lets through at once; in that case the columns to count are only known after the
// picker. Otherwise the count starts on positions 0 to min(columns, 200) - 1.
py::object count_early(py::object df, std::size_t most_columns) {
  const std::size_t columns = py::len(df.attr("columns"));
  if (py::len(df) <= kSampleRows || columns > most_columns) return py::none();
  std::vector<py::ssize_t> first(std::min(columns, kBatch));
  std::iota(first.begin(), first.end(), py::ssize_t{0});
  // The capsule owns a heap copy of the shared pointer and deletes it when Python collects the
  // capsule. Each table that claims the count also holds the capsule, so the pointer stays valid
  // for it.
  auto* offer = new EarlyOffer(std::make_shared<EarlyCount>(df, std::move(first)));
  return py::capsule(offer, [](void* held) { delete static_cast<EarlyOffer*>(held); });
}

// A table's hold on the early count, when the glimpse counted its first batch.
class EarlyClaim {
 public:
  // The claim stays empty unless four things hold: the keyword is there, it holds a capsule, the
  // offer has not been reset, and the table's first min(n, 200) positions equal the counted ones.
  // For example, a table over positions 0..249 matches a count of 0..199, while a table starting
  // [5, 0, ...] does not.
  EarlyClaim(const py::kwargs& kwargs, const std::vector<py::ssize_t>& positions) {
    if (!kwargs.contains(kEarlyCount)) return;
    py::object held = kwargs[kEarlyCount];
    if (!py::isinstance<py::capsule>(held)) return;
    auto* offer = held.cast<py::capsule>().get_pointer<EarlyOffer>();
    if (!*offer) return;
    const std::size_t first = std::min(positions.size(), kBatch);
    const auto& counted = (*offer)->positions;
    // A table with fewer columns than were counted never claims: its `first` is smaller than
    // counted.size().
    if (counted.size() != first || !std::equal(positions.begin(), positions.begin() + first, counted.begin())) return;
    capsule_ = held;
    offer_ = offer;
    // The claim's own shared pointer keeps the count and its threads alive even after the offer is
    // reset by another claim.
    count_ = *offer;
  }
  ~EarlyClaim() {
    // The offer is reset only if it still points at this claim's count, so a claim that ends late
    // never clears an offer that was already reset.
    if (count_ && !taken_ && *offer_ == count_) offer_->reset();
  }
  EarlyClaim(const EarlyClaim&) = delete;
  EarlyClaim& operator=(const EarlyClaim&) = delete;

  // Returns null for a table with no claim; table_init then counts its own first batch or, when
  // not sampled, none at all.
  BackgroundProfiles* profiles() { return count_ ? &count_->profiles : nullptr; }
  // Called just before the exact first batch is read, so the destructor leaves the offer in place.
  void take() { taken_ = true; }

 private:
  py::object capsule_;  // keeps the offer alive
  EarlyOffer* offer_ = nullptr;
  std::shared_ptr<EarlyCount> count_;
  bool taken_ = false;
};

// Reads the flag that cancel_computation sets. The table's loops check it between batches, so a
// replaced table stops at its next batch boundary.
bool cancelled(Self self) { return truthy(self.attr("_cancelled")); }

void table_init(Self self, py::object df, py::object df_column_indices, py::object frame_keeper, py::object parent_tabs,
                py::kwargs kwargs) {
  // Percentages of the sampled figures use sample_rows, and those of the exact pass use rows.
  std::size_t rows = py::len(df);
  bool sampled = rows > kSampleRows;
  py::list labels(df_column_indices);
  std::vector<py::ssize_t> positions = positions_of(df, labels);
  // An unsampled table is given empty kwargs, so it never claims the early count and never resets
  // the offer.
  EarlyClaim early(sampled ? kwargs : py::kwargs(), positions);
  // Replaced before its work started: nothing to show, and the early count
  // it would have taken is let go with the claim.
  if (cancelled(self)) return;
  py::object VadezudRow = suite("VadezudRow");
  py::list rows_shown;
  rows_shown.append(suite("VadezudHeader")());
  // The sample's figures are those of df.take(drawn), counted from the
  // frame's own buffers at the drawn rows.
  py::object drawn = py::none();
  if (sampled) {
    py::object seed = suite("get_option")("global.random_seed");
    // RandomState.choice draws kSampleRows positions with replacement. The draw is seeded by the
    // global.random_seed option, so the same seed gives the same sample.
    drawn = numpy().attr("random").attr("RandomState")(seed).attr("choice")(rows, "size"_a = kSampleRows);
  }
  std::size_t sample_rows = sampled ? kSampleRows : rows;
  py::list dtypes = df.attr("dtypes").attr("tolist")();
  // The rows share one layout: each would otherwise make a widget of its own.
  py::object row_layout = w("Layout")();
  // Keeps each row widget in column order, so the exact pass can update made[i] in place instead
  // of rebuilding the rows.
  std::vector<py::object> made;
  auto open_summary = suite("open_univariate_summary_callback");
  // The exact figures of the first columns are counted meanwhile, on threads
  // of their own (the early count, or the table's own): the sampled rows and
  // their widgets do not wait for them.
  std::optional<BackgroundProfiles> own;
  // Own threads are started only for a sampled table without a claim, on the same first min(n,
  // 200) positions that the exact pass reads as its first batch.
  if (sampled && !early.profiles())
    own.emplace(df, batch_of(positions, 0, std::min(positions.size(), kBatch)), kWorkingShare);
  // Stays null when the frame is not sampled; it is only read in the exact pass, which runs only
  // for sampled frames.
  BackgroundProfiles* exact_first = early.profiles() ? early.profiles() : own ? &*own : nullptr;
  std::size_t begin = 0;
  while (begin < positions.size()) {
    if (cancelled(self)) return;
    // The first pass shows 12 columns and then 200 at a time; for example, 250 columns give [0,
    // 12), [12, 212) and [212, 250).
    std::size_t end = std::min(positions.size(), begin + (begin == 0 ? kFirstBatch : kBatch));
    py::list batch = figures(df, positions, begin, end, drawn);
    for (std::size_t i = begin; i < end; ++i) {
      py::dict f = batch[i - begin];
      std::size_t unique = f["unique"].cast<std::size_t>(), missing = f["missing"].cast<std::size_t>();
      py::str name(labels[i]);
      // sample_size is always kSampleRows. The loading flag is set only on sampled rows, whose
      // figures the exact pass will replace.
      py::object row = VadezudRow("name"_a = name, "dtype"_a = py::str(dtypes[positions[i]]), "unique_count"_a = unique,
                                  "unique_percent"_a = share(unique, sample_rows), "missings_count"_a = missing,
                                  "missings_percent"_a = share(missing, sample_rows), "sample_size"_a = kSampleRows,
                                  "loading"_a = sampled, "layout"_a = row_layout);
      // The summary gets the label itself: an integer or tuple label is not its text.
      row.attr("on_click")(open_summary(labels[i], frame_keeper, parent_tabs));
      rows_shown.append(row);
      made.push_back(row);
    }
    // One children message per batch, not one per column.
    self.attr("set_content")(*rows_shown);
    begin = end;
  }
  // An unsampled frame was already counted whole, so its rows are final.
  if (!sampled) return;
  // The exact figures of the whole frame replace the sampled ones in place.
  begin = 0;
  while (begin < positions.size()) {
    if (cancelled(self)) return;
    // Every exact batch is 200 columns wide, so the first one, [0, min(n, 200)), is exactly the
    // range counted in the background.
    std::size_t end = std::min(positions.size(), begin + kBatch);
    if (begin == 0) early.take();
    // The first batch waits on the background count's result; later batches are counted now over
    // all rows, since a None sample means the whole frame.
    py::list batch = begin == 0 ? exact_first->result() : figures(df, positions, begin, end, py::none());
    for (std::size_t i = begin; i < end; ++i) {
      py::dict f = batch[i - begin];
      std::size_t unique = f["unique"].cast<std::size_t>(), missing = f["missing"].cast<std::size_t>();
      py::object row = made[i];
      // hold_sync is entered and exited by hand around the figure update and the cleared loading
      // flag, so each row's changes go out together.
      py::object hold = row.attr("hold_sync")();
      hold.attr("__enter__")();
      row.attr("set_unique_and_missings")("unique_count"_a = unique, "unique_percent"_a = share(unique, rows),
                                          "missings_count"_a = missing, "missings_percent"_a = share(missing, rows));
      row.attr("loading") = false;
      hold.attr("__exit__")(py::none(), py::none(), py::none());
    }
    begin = end;
  }
}

// Profiles the single column over the whole frame and returns (count, percent of all rows); for
// example, 30 missing cells in 600 rows give (30, 5.0).
py::tuple column_figure(py::object df, py::object column, const char* key) {
  py::dict f = suite("profile_series")(df[column], "numeric_figures"_a = false);
  std::size_t part = f[key].cast<std::size_t>();
  return py::make_tuple(part, share(part, py::len(df)));
}

// --- open a column's summary ---------------------------------------------------

void open_summary(py::object ColumnSummary, py::object column, py::object frame_keeper, py::object parent_tabs,
                  py::object /*clicked*/) {
  // The clicked widget is ignored; each click builds a new ColumnSummary and renders it into
  // parent_tabs.
  py::object summary =
      ColumnSummary("column"_a = column, "frame_keeper"_a = frame_keeper, "parent_tabs"_a = parent_tabs);
  summary.attr("render_in")(parent_tabs);
}

py::object open_univariate_summary_callback(py::object column, py::object frame_keeper, py::object parent_tabs) {
  py::object ColumnSummary = import("quivera.viz").attr("ColumnSummary");
  // Binds everything but the clicked widget, so a button's on_click, which passes the widget,
  // supplies the last argument of open_summary.
  return partial(py::cpp_function(open_summary), ColumnSummary, column, frame_keeper, parent_tabs);
}

// --- vadezud ---------------------------------------------------------------------

py::object glimpse_table(py::object df, py::dict kwargs, py::object early, py::object labels) {
  // glimpse_table is the gate's on_render, with df, the keywords and the early capsule bound in
  // advance. The gate supplies the chosen labels. Without an early count the keywords pass on
  // unchanged.
  if (early.is_none()) return suite("VadezudTable")(df, "df_column_indices"_a = labels, **kwargs);
  py::dict keywords(kwargs);
  // Adds the capsule under kEarlyCount to a copy of the keywords, which table_init then looks for.
  keywords[kEarlyCount] = early;
  return suite("VadezudTable")(df, "df_column_indices"_a = labels, **keywords);
}

void vadezud(py::object df, py::object outlet, py::object /*loading*/, py::kwargs kwargs) {
  constexpr std::size_t kMostColumns = 100;  // more: the column gate asks which ones first
  // The counting of a long frame starts at once, beside the building of the view.
  py::object early = count_early(df, kMostColumns);
  py::list children;
  py::object hint = suite("get_function_hint")(suite("_call_hint")("vadezud", py::list(), py::dict()), **kwargs);
  if (!hint.is_none()) children.append(hint);
  py::object spacer = suite("VSpace")("md");
  py::object shape = df.attr("shape");
  children.append(w("HTML")(
      py::str("<h4>{} rows and {} columns</h4>").format(thousands(shape[py::int_(0)]), thousands(shape[py::int_(1)]))));
  children.append(spacer);
  py::dict keywords(kwargs);
  children.append(suite("ColumnsReducer")("df"_a = df, "max_columns"_a = kMostColumns,
                                          "on_render"_a = partial(py::cpp_function(glimpse_table), df, keywords, early),
                                          **kwargs));
  children.append(spacer);
  children.append(suite("notification")("Click on a row for column details.", "type"_a = "info"));
  outlet.attr("children") = children;
}

// --- column-count gate --------------------------------------------------------------

void reducer_selection_changed(Self self) {
  // While show_update_button is truthy, a changed selection waits for the button. reducer_init
  // sets it to true.
  if (truthy(self.attr("show_update_button"))) return;
  self.attr("_render_content")();
}

void reducer_render_content(Self self) {
  py::object outlet = self.attr("content_outlet");
  py::object value = self.attr("selected_columns").attr("value");
  // A newer render supersedes the view it replaces: its work stops.
  for (auto shown : py::list(outlet.attr("children"))) {
    if (py::hasattr(shown, "cancel_computation")) shown.attr("cancel_computation")();
  }
  // A cleared or empty selection shows a prompt and does not call on_render.
  if (value.is_none() || py::len(value) == 0) {
    outlet.attr("children") = py::make_tuple(w("HTML")("value"_a = "Please select some columns"));
    return;
  }
  // The loading widget stands in while on_render runs, and its result then replaces it.
  outlet.attr("children") = py::make_tuple(suite("get_loading_widget")());
  py::object content = self.attr("on_render")(value);
  outlet.attr("children") = py::make_tuple(content);
}

// Adapts on_click and on_change callbacks, which pass a widget, to methods that take no argument.
void call_method(py::object method, py::object /*widget*/) { method(); }

void reducer_init(Self self, py::object df, py::object max_columns, py::object preview_columns_selection,
                  py::object on_render, py::object columns_name, py::object render_content_after_init, py::kwargs) {
  self.attr("df") = df;
  self.attr("on_render") = on_render;
  self.attr("show_update_button") = true;
  self.attr("content_outlet") = w("VBox")("layout"_a = w("Layout")("min_height"_a = "250px"));
  // Only a frame with more columns than max_columns gets the first-and-last picker mode and the
  // long-loading warning.
  bool wide = py::len(df.attr("columns")) > max_columns.cast<std::size_t>();
  self.attr("selected_columns") = suite("VisibleFieldPicker")(
      "df"_a = df, "show_all_columns"_a = true, "show_first_and_last"_a = wide,
      "selection"_a = preview_columns_selection,
      "on_change"_a = partial(py::cpp_function(call_method), self.attr("_selection_changed")), "width"_a = "sm",
      "multi_select_width"_a = "xl");
  py::list children;
  if (wide) {
    children.append(
        suite("notification")(py::str("<b>Please note:</b> This component has a long loading time for more than {} {}.")
                                  .format(max_columns, escaped(columns_name)),
                              "type"_a = "warning"));
    children.append(suite("VSpace")("sm"));
  }
  // Rendering at once labels the button "Update" in secondary style; otherwise it is a primary
  // "Execute" that the user must press first.
  bool at_once = truthy(render_content_after_init);
  py::object button =
      suite("Button")("description"_a = at_once ? "Update" : "Execute", "style"_a = at_once ? "secondary" : "primary",
                      "css_classes"_a = list_of({py::str("quivera-element-next-to-pick-list")}),
                      "on_click"_a = partial(py::cpp_function(call_method), self.attr("_render_content")));
  py::object label = w("HTML")("value"_a = "Show");
  label.attr("add_class")("quivera-element-next-to-pick-list");
  py::object row = w("HBox")(list_of({label, self.attr("selected_columns"), button}));
  row.attr("add_class")("quivera-overflow-visible");
  children.append(row);
  children.append(suite("VSpace")("md"));
  children.append(self.attr("content_outlet"));
  self.attr("set_content")(*children);
  if (at_once) self.attr("_render_content")();
}

// --- row-sampling gate ------------------------------------------------------------------

void sampler_init(Self self, py::object df, py::object max_rows, py::object notification_text, py::object on_render,
                  py::kwargs) {
  self.attr("df") = df;
  self.attr("max_rows") = max_rows;
  self.attr("on_render") = on_render;
  if (notification_text.is_none()) {
    notification_text = py::str(
                            "Your dataframe has more than {} rows which leads to long loading times. "
                            "Therefore, we randomly sampled {} rows.")
                            .format(thousands(max_rows), thousands(max_rows));
  }
  self.attr("notification_text") = notification_text;
  self.attr("wrapped_content_outlet") = w("VBox")("layout"_a = w("Layout")("min_height"_a = "250px"));
  // Sampling applies only above max_rows. _render then draws the wrapper first and the view
  // second.
  self.attr("sample_df") = py::len(df) > max_rows.cast<std::size_t>();
  self.attr("_render")();
}

void sampler_render_wrapping(Self self) {
  py::list children;
  // The notice and the remove button show only while sampling is on, so after _remove_sampling the
  // wrapper holds just the outlet.
  if (truthy(self.attr("sample_df"))) {
    children.append(suite("notification")(self.attr("notification_text"), "type"_a = "warning"));
    children.append(
        suite("Button")("description"_a = "Remove sampling",
                        "on_click"_a = partial(py::cpp_function(call_method), self.attr("_remove_sampling"))));
    children.append(w("HTML")("value"_a = "<br>"));
  }
  children.append(self.attr("wrapped_content_outlet"));
  self.attr("set_content")(*children);
}

void sampler_render_wrapped(Self self) {
  py::object outlet = self.attr("wrapped_content_outlet");
  outlet.attr("children") = py::make_tuple(suite("get_loading_widget")());
  py::object df = self.attr("df");
  if (truthy(self.attr("sample_df"))) {
    // Unlike the glimpse's draw, this sample takes distinct rows (replace false), seeded by the
    // same global.random_seed option.
    df = df.attr("sample")("n"_a = self.attr("max_rows"), "replace"_a = false,
                           "random_state"_a = suite("get_option")("global.random_seed"));
  }
  outlet.attr("children") = py::make_tuple(self.attr("on_render")(df));
}

// --- column list --------------------------------------------------------------------------

py::object columns_list(py::object df, py::dict kwargs, py::object labels) {
  // The gate's on_render for columns, with df and a copy of the keywords bound in advance.
  return suite("ColumnsList")(df, "df_column_indices"_a = labels, **kwargs);
}

void columns(py::object df, py::object target, py::object outlet, py::object /*loading*/, py::kwargs kwargs) {
  py::dict keywords;
  bool has_target = truthy(target);
  if (has_target) keywords["target"] = target;
  py::object hint = suite("get_function_hint")(suite("_call_hint")("columns", py::list(), keywords), **kwargs);
  // The hint is built first, and then a target that is not a column raises before the gate is
  // made.
  if (has_target && !truthy(df.attr("columns").attr("__contains__")(target))) {
    raise(PyExc_Exception,
          py::str("Target column {} is not included in the dataframe columns {}").format(target, df.attr("columns")));
  }
  py::object gate =
      suite("ColumnsReducer")("df"_a = df, "max_columns"_a = 100,
                              "on_render"_a = partial(py::cpp_function(columns_list), df, py::dict(kwargs)), **kwargs);
  py::list children;
  if (!hint.is_none()) children.append(hint);
  children.append(gate);
  outlet.attr("children") = children;
}

void columns_list_init(Self self, py::object /*df*/, py::object df_column_indices, py::object frame_keeper,
                       py::object parent_tabs, py::kwargs) {
  py::object progress = w("FloatProgress")("value"_a = 0.0, "min"_a = 0.0, "max"_a = 1.0);
  self.attr("set_content")(progress, self.attr("loading"));
  py::list buttons;
  // An empty selection skips the loop, so the progress division never sees n equal to 0.
  std::size_t n = py::len(df_column_indices);
  std::size_t index = 0;
  for (auto label : df_column_indices) {
    py::object object_label = py::reinterpret_borrow<py::object>(label);
    py::object button = suite("Button")(
        "description"_a = py::str("show '{}'").format(builtins().attr("format")(object_label, "")),
        "icon"_a = "external-link", "layout"_a = w("Layout")("width"_a = "200px"),
        "on_click"_a = suite("open_univariate_summary_callback")(object_label, frame_keeper, parent_tabs));
    buttons.append(button);
    // Progress is index/n before the increment, so it reaches (n-1)/n and never 1.0; the final
    // set_content then drops the bar.
    progress.attr("value") = static_cast<double>(index) / static_cast<double>(n);
    // The bar and the buttons so far are republished after every tenth button (index 9, 19, ...).
    if (index % 10 == 9) self.attr("set_content")(progress, w("VBox")(buttons));
    ++index;
  }
  self.attr("set_content")(w("VBox")(buttons));
}

// --- preview grid -------------------------------------------------------------------------

py::object qgrid_widget(py::object df, py::object show_rows, py::kwargs) {
  // Without show_rows, the grid shows up to 10 rows; both visible-row options are that count plus
  // 2, for example 10 gives 12.
  std::size_t rows = show_rows.is_none() ? std::min<std::size_t>(py::len(df), 10) : show_rows.cast<std::size_t>();
  py::dict options;
  options["forceFitColumns"] = false;
  options["editable"] = true;
  options["enableColumnReorder"] = true;
  options["minVisibleRows"] = rows + 2;
  options["maxVisibleRows"] = rows + 2;
  return suite("qgrid").attr("show_grid")(df, "show_toolbar"_a = false, "grid_options"_a = options);
}

py::object preview(py::object df, py::kwargs kwargs) {
  // show_rows is passed on only when given, so qgrid_widget's own default applies otherwise.
  if (kwargs.contains("show_rows")) return suite("qgrid_widget")(df, "show_rows"_a = kwargs["show_rows"]);
  return suite("qgrid_widget")(df);
}

py::list get_semantic_type(py::object df) {
  py::list kinds;
  for (auto dtype : df.attr("dtypes")) {
    std::string text = py::str(dtype);
    // Dtypes without a kind attribute get "", so they can never match the datetime case.
    std::string kind = py::str(py::getattr(dtype, "kind", py::str("")));
    bool naive = py::isinstance(dtype, numpy().attr("dtype"));
    // Durations are not among the numeric texts: a timedelta column is categorical.
    if (text == "int64" || text == "float64") {
      kinds.append("numeric");
    } else if (kind == "M" && naive) {
      kinds.append("datetime");
    } else {
      kinds.append("categorical");
    }
  }
  return kinds;
}

// --- overview tab sets ------------------------------------------------------------------

// The score and correlation views join the overviews once the module has them.
void add_pair_tabs(py::list& contents, py::object df, py::kwargs& kwargs, bool old_style) {
  // Each pair view is added only if the module has a function of that name, in the order patterns,
  // then correlations.
  py::module_ module = import(kModule);
  for (auto [title, name] :
       {std::pair{"Predictor patterns", "patterns"}, std::pair{"Correlation Matrix", "correlations"}}) {
    if (!py::hasattr(module, name)) continue;
    // The old style passes the frame in a list and a copy of the kwargs, while the new style
    // forwards them as arguments.
    contents.append(tab(title, old_style ? suite("lazy_widget_old")(suite(name), list_of({df}), py::dict(kwargs))
                                         : suite("new_lazy_widget_decorator")(suite(name), df, **kwargs)));
  }
}

// Tab order is Preview, Vadezud, Columns, then the pair views; without a preview only Vadezud and
// the pair views remain.
py::list overview_pages(py::object df, bool with_preview, py::kwargs kwargs) {
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list contents;
  if (with_preview) contents.append(tab("Preview", lazy(suite("preview"), df, **kwargs)));
  contents.append(tab("Vadezud", lazy(suite("vadezud"), df, **kwargs)));
  if (with_preview) contents.append(tab("Columns", lazy(suite("columns"), df, **kwargs)));
  add_pair_tabs(contents, df, kwargs, false);
  return contents;
}

// Without a frame keeper (a subset shown by a drilldown) the overview makes
// one, as the tabs' own wrapper would, and hands it to every tab: its hint
// and theirs then name the frame alike.
void share_a_frame_keeper(py::object df, py::kwargs& kwargs) {
  // A frame_keeper that is already given and not None is kept, so callers can share their own.
  if (kwargs.contains("frame_keeper") && !py::object(kwargs["frame_keeper"]).is_none()) return;
  kwargs["frame_keeper"] = import("quivera.frame_keeper").attr("FrameKeeper")(df);
}

// with_preview is ignored here; a truthy target goes to overview_with_target, which sets up its
// own tabs.
py::object overview(py::object df, py::object /*with_preview*/, py::object target, py::kwargs kwargs) {
  if (truthy(target)) return suite("overview_with_target")(df, "target"_a = target, **kwargs);
  share_a_frame_keeper(df, kwargs);
  py::object hint = suite("get_function_hint")(suite("_call_hint")("plot", py::list(), py::dict()), **kwargs);
  py::object tabs = suite("lazy_tabs")(overview_pages(df, false, kwargs), **kwargs);
  // The hint, when there is one, comes before the tabs.
  return hint.is_none() ? list_of({tabs}) : list_of({hint, tabs});
}

py::object overview_with_preview(py::object df, py::kwargs kwargs) {
  share_a_frame_keeper(df, kwargs);
  py::object hint = suite("get_function_hint")(suite("_call_hint")("plot", py::list(), py::dict()), **kwargs);
  py::object tabs = suite("lazy_tabs")(overview_pages(df, true, kwargs), **kwargs);
  return hint.is_none() ? list_of({tabs}) : list_of({hint, tabs});
}

void overview_with_target(py::object df, py::object target, py::object outlet, py::object /*loading*/,
                          py::kwargs kwargs) {
  // The target column is moved first, so the glimpse lists it at the top.
  df = suite("change_df_column_order")(df, list_of({target}));
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list contents;
  // Only this tab set builds the glimpse through lazy_widget_old, with the frame in a list and a
  // copy of the kwargs.
  contents.append(tab("Vadezud", suite("lazy_widget_old")(suite("vadezud"), list_of({df}), py::dict(kwargs))));
  contents.append(tab("Target", lazy(suite("_column_summary"), df, target, **kwargs)));
  contents.append(tab("Columns", lazy(suite("columns"), df, **kwargs)));
  add_pair_tabs(contents, df, kwargs, true);
  outlet.attr("children") = list_of({w("HTML")(""), suite("lazy_tabs")(contents, **kwargs)});
}

}  // namespace

void define_glimpse(py::module_& m) {
  py::object AsyncEmbeddable = m.attr("AsyncEmbeddable");

  define(m, "vadezud",
         py::cpp_function(vadezud, py::arg("df"), py::arg("outlet") = py::none(), py::arg("loading") = py::none()),
         {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_with_outlet_async"},
         "The glimpse of a frame: one row per column with its data type, distinct and missing values.");
  define(m, "columns",
         py::cpp_function(columns, py::arg("df"), py::arg("target") = py::none(), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none()),
         {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_with_outlet_async"},
         "One button per column that opens the column's summary.");
  define(m, "preview", py::cpp_function(preview, py::arg("df")), {"high_level_function", "embeddable_plain_async"},
         "The rows of a frame in a small grid.");
  define(m, "qgrid_widget", py::cpp_function(qgrid_widget, py::arg("df"), py::arg("show_rows") = py::none()), {},
         "A grid of at most 12 rows' height (show_rows + 2) without a toolbar.");
  define(m, "open_univariate_summary_callback",
         py::cpp_function(open_univariate_summary_callback, py::arg("column"), py::arg("frame_keeper"),
                          py::arg("parent_tabs")),
         {}, "A click callback that opens the summary of `column` as a tab of `parent_tabs`.");
  define(m, "get_semantic_type", py::cpp_function(get_semantic_type, py::arg("df")), {},
         "\"numeric\", \"datetime\" or \"categorical\" per column.");
  define(m, "percent_of_max",
         py::cpp_function(
             [](py::object value_list, py::object max_value, py::kwargs) {
               // Truncates toward zero; for example, a largest value of 37 against 200 gives 18.
               // An empty value_list makes Python's max raise.
               double top = max_value.cast<double>();
               double largest = builtins().attr("max")(value_list).cast<double>();
               // No rows: nothing is missing, so the share is 0, not an error.
               return py::int_(top == 0 ? 0LL : static_cast<long long>(largest / top * 100.0));
             },
             py::arg("value_list"), py::arg("max_value")),
         {}, "The largest value as a whole percent of `max_value`, truncated.");

  define(m, "overview_with_target",
         py::cpp_function(overview_with_target, py::arg("df"), py::arg("target"), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none()),
         {"embeddable_with_outlet_blocking"}, "The overview around a target column, which comes first.");
  define(m, "overview_with_preview", py::cpp_function(overview_with_preview, py::arg("df")),
         {"high_level_function", "embeddable_plain_blocking"}, "The overview with a preview of the rows first.");
  define(m, "overview",
         py::cpp_function(overview, py::arg("df"), py::arg("with_preview") = false, py::arg("target") = py::none()),
         {"high_level_function", "embeddable_plain_blocking"}, "The glimpse and the frame's score views in lazy tabs.");

  // _cancelled defaults to false on the class; cancel_computation shadows it on the instance.
  ClassBuilder(m, "VadezudTable", {AsyncEmbeddable}, "The glimpse table: a header and one row per chosen column.")
      .attr("_cancelled", py::bool_(false))  // until a newer table replaces it, maybe before its work starts
      .def(
          "missings", [](Self, py::object df, py::object column) { return column_figure(df, column, "missing"); },
          py::arg("df"), py::arg("column"), "(missing cells, their share of the rows in percent).")
      .def(
          "uniques", [](Self, py::object df, py::object column) { return column_figure(df, column, "unique"); },
          py::arg("df"), py::arg("column"), "(distinct values, their share of the rows in percent).")
      .def("init_embeddable", table_init, py::arg("df"), py::arg("df_column_indices"),
           py::arg("frame_keeper") = py::none(), py::arg("parent_tabs") = py::none())
      .def(
          "cancel_computation", [](Self self) { self.attr("_cancelled") = true; },
          "Stops the computation: a newer table has replaced this one.")
      .finish();

  // max_rows defaults to 100. _remove_sampling turns sampling off and redraws both the wrapper and
  // the view on the whole frame.
  ClassBuilder(m, "RowsSampler", {AsyncEmbeddable}, "Shows a view on a random sample of a long frame.")
      .def("init_embeddable", sampler_init, py::arg("df") = py::none(), py::arg("max_rows") = 100,
           py::arg("notification_text") = py::none(), py::arg("on_render") = py::none())
      .def("_remove_sampling",
           [](Self self) {
             self.attr("sample_df") = false;
             self.attr("_render")();
           })
      .def("_render",
           [](Self self) {
             self.attr("_render_wrapping_content")();
             self.attr("_render_wrapped_content")();
           })
      .def("_render_wrapping_content", sampler_render_wrapping)
      .def("_render_wrapped_content", sampler_render_wrapped)
      .finish();

  // By default the content renders right after init; a selection change on its own renders nothing
  // while show_update_button is true.
  ClassBuilder(m, "ColumnsReducer", {AsyncEmbeddable},
               "A column picker in front of a view whose cost grows with the number of columns.")
      .def("init_embeddable", reducer_init, py::arg("df") = py::none(), py::arg("max_columns") = 100,
           py::arg("preview_columns_selection") = py::none(), py::arg("on_render") = py::none(),
           py::arg("columns_name") = "columns", py::arg("render_content_after_init") = true)
      .def("_selection_changed", reducer_selection_changed)
      .def("_render_content", reducer_render_content)
      .finish();

  // Each button opens its column's summary through open_univariate_summary_callback.
  ClassBuilder(m, "ColumnsList", {AsyncEmbeddable}, "One button per column, published ten at a time.")
      .def("init_embeddable", columns_list_init, py::arg("df") = py::none(), py::arg("df_column_indices") = py::none(),
           py::arg("frame_keeper") = py::none(), py::arg("parent_tabs") = py::none())
      .finish();
}

}  // namespace quivera::explore
