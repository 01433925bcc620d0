// The Python face of the kxrank engine: reads the columns of a pandas frame
// into plain buffers, draws the seeded row order, and turns each pair's
// score into the result mapping. Scoring runs without the GIL.
#include "quivera/kxrank.hpp"
#include "quivera/glue.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;
namespace kx = quivera::kxrank;
using quivera::from_utf8;
using quivera::numpy;
using quivera::pandas;
using quivera::truthy;

namespace {

// Bridges pandas frames and the kxrank scorer. Each requested column is read once into a
// kx::Column: numbers, dates and durations become numeric, while booleans, complex numbers and
// everything else become categorical codes; a column that cannot be read carries its reason
// instead. A seeded numpy permutation fixes the row order that both entry points pass to the
// scorer. `score` reads one pair and scores it with the GIL released. `matrix` shares columns
// between pairs and hands the pairs to a Runner thread, while the caller's thread drains the
// shared Finished queue into result dicts, `on_pair` calls and checks for signals and
// cancellation.
std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// Gives the form "TypeError: message": the exception type's name, then the str of its value.
std::string error_text(const py::error_already_set& error) {
  return text_of(error.type().attr("__name__")) + ": " + text_of(error.value());
}

// Only ordinary errors become invalid scores; KeyboardInterrupt and the like pass.
bool is_ordinary(const py::error_already_set& error) { return error.matches(PyExc_Exception); }

// forcecast converts any numeric array to contiguous float64; a null result means conversion
// failed with a Python error set, which is rethrown. The values are copied into a std::vector, so
// scoring later reads no numpy memory.
kx::Column numeric_column(py::handle values) {
  auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!numbers) throw py::error_already_set();
  return kx::Column::numeric(std::vector<double>(numbers.data(), numbers.data() + numbers.size()));
}

// Dates and durations are scored as numbers: their integer ticks.
kx::Column time_column(py::handle series) {
  // asi8 is the integer tick of each entry, but a missing entry's tick is not a usable number. The
  // isna mask below is therefore what turns those entries into NaN.
  auto ticks =
      py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(series.attr("array").attr("asi8"));
  auto missing =
      py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(series.attr("isna")().attr("to_numpy")());
  if (!ticks || !missing) throw py::error_already_set();
  // ticks and missing come from the same series, so both have one entry per row.
  std::vector<double> numbers(static_cast<std::size_t>(ticks.size()));
  for (std::size_t i = 0; i < numbers.size(); ++i)
    numbers[i] = missing.data()[i] ? std::nan("") : static_cast<double>(ticks.data()[i]);
  return kx::Column::numeric(std::move(numbers));
}

// Categories are numbered in the order their labels sort (so ties between
// classes go to the smaller label); labels that do not sort keep the order
// they first appear in.
kx::Column categorical_column(py::handle series) {
  py::object factorized;
  // Sorting raises TypeError when the labels cannot be compared with each other, for example texts
  // mixed with numbers. Only that error falls back to unsorted factorize; any other error
  // propagates.
  try {
    factorized = pandas().attr("factorize")(series, py::arg("sort") = true);
  } catch (const py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    factorized = pandas().attr("factorize")(series);
  }
  // factorize returns (codes, uniques). Missing values get code -1, and the category count is
  // len(uniques). For example, ["b", "a", "b", None] sorted gives codes [1, 0, 1, -1] and 2
  // categories.
  auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(factorized[py::int_(0)]);
  if (!codes) throw py::error_already_set();
  // Each int64 code is narrowed to int32 element by element.
  std::vector<std::int32_t> converted(codes.data(), codes.data() + codes.size());
  return kx::Column::categorical(std::move(converted), static_cast<std::int32_t>(py::len(factorized[py::int_(1)])));
}

// The order of the checks matters. pandas counts bool and complex dtypes as numeric, so they are
// caught first and become categories; complex values could not become float64 anyway.
kx::Column read_column(py::handle series) {
  const auto types = pandas().attr("api").attr("types");
  const py::object dtype = series.attr("dtype");
  if (truthy(types.attr("is_bool_dtype")(dtype)) || truthy(types.attr("is_complex_dtype")(dtype)))
    return categorical_column(series);
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype)) || truthy(types.attr("is_timedelta64_dtype")(dtype)))
    return time_column(series);
  if (truthy(types.attr("is_numeric_dtype")(dtype)))
    return numeric_column(
        series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = numpy().attr("nan")));
  return categorical_column(series);
}

// The column with label `label`, or an unreadable column saying why not.
kx::Column column_of(py::handle df, py::handle label) {
  try {
    // get_loc returns an int only for a unique label; a repeated label gives a slice or a boolean
    // mask instead.
    const py::object position = df.attr("columns").attr("get_loc")(label);
    if (!py::isinstance<py::int_>(position))
      return kx::Column::unreadable("the column label " + text_of(py::repr(label)) + " is not unique");
    // Selecting by position yields the single Series even when other labels would be ambiguous.
    return read_column(df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)]);
  } catch (py::error_already_set& error) {
    // Non-Exception errors such as KeyboardInterrupt propagate. A missing label gives KeyError,
    // and any other failure keeps its type name in the reason.
    if (!is_ordinary(error)) throw;
    if (error.matches(PyExc_KeyError))
      return kx::Column::unreadable(text_of(py::repr(label)) + " is not a column of the frame");
    return kx::Column::unreadable("column " + text_of(py::repr(label)) + ": " + error_text(error));
  }
}

// The seeded random order in which rows are drawn for the sample.
std::vector<std::int64_t> row_order(std::size_t rows, py::handle random_seed) {
  // Only Python ints are reduced modulo 2**64, so -1 becomes 2**64 - 1; other seed objects go to
  // default_rng unchanged.
  py::object seed = py::reinterpret_borrow<py::object>(random_seed);
  // Any integer is a seed: numpy's generator takes only non-negative ones.
  if (py::isinstance<py::int_>(seed)) seed = seed.attr("__mod__")(py::int_(1).attr("__lshift__")(64));
  auto order = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
      numpy().attr("random").attr("default_rng")(seed).attr("permutation")(rows));
  if (!order) throw py::error_already_set();
  return {order.data(), order.data() + order.size()};
}

// Whether labels `x` and `y` name one and the same column.
bool same_column(py::handle df, py::handle x, py::handle y) {
  try {
    const py::object columns = df.attr("columns");
    const py::object x_position = columns.attr("get_loc")(x), y_position = columns.attr("get_loc")(y);
    // Gives true only when both labels resolve to the same unique position; a repeated label gives
    // false, and column_of then reports it as not unique.
    return py::isinstance<py::int_>(x_position) && x_position.equal(y_position);
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    return false;  // reading the column tells why
  }
}

void check_frame(py::handle df) {
  if (!py::isinstance(df, pandas().attr("DataFrame")))
    throw py::type_error("kxrank scores the columns of a pandas DataFrame, not a " +
                         text_of(py::type::of(df).attr("__name__")));
}

kx::Settings settings_of(std::size_t sample, std::size_t folds) {
  // Zero is rejected here so that the scorer always receives at least one sample row and two
  // folds.
  if (sample < 1) throw py::value_error("sample must be at least 1 row");
  if (folds < 2) throw py::value_error("cross_validation must be at least 2 folds");
  return {sample, folds};
}

// An absent number becomes None rather than NaN.
py::object number_or_none(bool present, double value) {
  return present ? py::object(py::float_(value)) : py::object(py::none());
}

// The dict always holds the same ten keys. For an invalid pair, "kxrank" is the caller's
// invalid_score object as given and "case" is "error".
py::dict result_of(py::handle x, py::handle y, const kx::PairScore& score, py::handle invalid_score) {
  py::dict result;
  result["x"] = x;
  result["y"] = y;
  result["kxrank"] =
      score.valid ? py::object(py::float_(score.score)) : py::reinterpret_borrow<py::object>(invalid_score);
  result["is_valid_score"] = score.valid;
  result["case"] = score.valid ? from_utf8(score.case_name) : py::str("error");
  result["metric"] = score.has_model ? py::object(from_utf8(score.metric)) : py::object(py::none());
  result["baseline_score"] = number_or_none(score.has_model, score.baseline_score);
  result["model_score"] = number_or_none(score.has_model, score.model_score);
  result["model"] = score.has_model ? py::object(from_utf8(score.model)) : py::object(py::none());
  result["error"] = score.valid ? py::object(py::none()) : py::object(from_utf8(score.error));
  return result;
}

// The scorer's reason becomes a ValueError.
[[noreturn]] void raise_invalid(const kx::PairScore& score) { throw py::value_error(score.error); }

py::dict score(py::object df, py::object x, py::object y, std::size_t sample, std::size_t cross_validation,
               py::object random_seed, py::object invalid_score, bool catch_errors) {
  kx::PairScore result;
  try {
    check_frame(df);
    const auto settings = settings_of(sample, cross_validation);
    const kx::Column feature = column_of(df, x);
    const bool same = same_column(df, x, y);
    // When x and y name one column, the target is not read a second time: the feature is passed as
    // both, with `same` set.
    const kx::Column target = same ? kx::Column() : column_of(df, y);
    const auto order = row_order(static_cast<std::size_t>(py::len(df)), random_seed);
    // Only the scoring runs without the GIL, since columns and order are plain C++ buffers. The
    // GIL is taken back when this scope ends, before any handler below runs.
    py::gil_scoped_release release;
    result = kx::score_pair(feature, same ? feature : target, same, order, settings);
  } catch (py::error_already_set& error) {
    // Without catch_errors every exception propagates; with it, only non-Exception errors such as
    // KeyboardInterrupt still do.
    if (!catch_errors || !is_ordinary(error)) throw;
    result.error = error_text(error);
  } catch (const std::exception& error) {  // our own checks (TypeError, ValueError) and C++ failures
    if (!catch_errors) throw;
    result.error = error.what();
  }
  // Covers the pairs the scorer itself could not score, such as an unreadable column, when errors
  // are not caught.
  if (!result.valid && !catch_errors) raise_invalid(result);
  return result_of(x, y, result, invalid_score);
}

// Pairs finished on the worker threads, waiting for the caller's thread.
struct Finished {
  // Guards scores and all_done. scores holds (pair index, score) entries in the order the pairs
  // finish, and all_done is set once, after score_pairs returns.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<std::size_t, kx::PairScore>> scores;
  bool all_done = false;
};

// Runs the pairs on a thread of its own; stopping it (on return or on an
// exception) cancels what is left and waits without holding the GIL.
class Runner {
 public:
  // The thread starts in the constructor and holds columns, pairs, order and finished by
  // reference, so they must outlive the Runner; in matrix they are declared before it. cancelled_
  // is declared before thread_, so it exists before the thread first reads it.
  Runner(const std::vector<kx::Column>& columns, const std::vector<kx::Pair>& pairs,
         const std::vector<std::int64_t>& order, kx::Settings settings, std::size_t threads, Finished& finished)
      : thread_([&, settings, threads] {
          kx::score_pairs(columns, pairs, order, settings, threads, cancelled_,
                          [&](std::size_t index, kx::PairScore score) {
                            // This callback runs on the scorer's worker threads, so each push
                            // happens under the lock before the waiting caller is woken.
                            std::lock_guard guard(finished.lock);
                            finished.scores.emplace_back(index, std::move(score));
                            finished.changed.notify_one();
                          });
          std::lock_guard guard(finished.lock);
          finished.all_done = true;
          finished.changed.notify_one();
        }) {}
  // Runs on return and on unwinding, for example from raise_invalid or a KeyboardInterrupt. It
  // stops new pairs and releases the GIL while joining, so other Python threads can run during the
  // wait.
  ~Runner() {
    cancelled_ = true;
    py::gil_scoped_release release;
    thread_.join();
  }
  void cancel() { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

py::list matrix(py::object df, py::object features, py::object targets, std::size_t sample,
                std::size_t cross_validation, py::object random_seed, py::object invalid_score, bool catch_errors,
                py::object on_pair, py::object cancel, std::optional<std::size_t> threads) {
  check_frame(df);
  const auto settings = settings_of(sample, cross_validation);
  // With features None, every column of the frame is a feature; with targets None, the targets are
  // that same list.
  const py::list feature_labels = features.is_none() ? py::list(df.attr("columns")) : py::list(features);
  const py::list target_labels = targets.is_none() ? feature_labels : py::list(targets);

  // Each column is read once; pairs refer to it by its place in `columns`.
  py::dict place_of_position;  // column position -> place
  std::vector<kx::Column> columns;
  // Gives the index in `columns` for a label. A unique position read earlier is reused: features
  // [a, b] with targets [b] read two columns. A label with no unique position gets a fresh
  // unreadable entry each time it appears.
  auto place = [&](py::handle label) {
    py::object position = py::none();
    try {
      position = df.attr("columns").attr("get_loc")(label);
    } catch (py::error_already_set& error) {
      if (!is_ordinary(error)) throw;
    }
    const bool readable = py::isinstance<py::int_>(position);  // else reading it tells why not
    if (readable && place_of_position.contains(position)) return place_of_position[position].cast<std::size_t>();
    const std::size_t index = columns.size();
    columns.push_back(column_of(df, label));
    if (readable) place_of_position[position] = index;
    return index;
  };
  std::vector<std::size_t> feature_places, target_places;
  for (const auto label : feature_labels) feature_places.push_back(place(label));
  for (const auto label : target_labels) target_places.push_back(place(label));
  // Without catch_errors, the first unreadable column raises before any scoring starts.
  if (!catch_errors)
    for (const auto& column : columns)
      if (!column.error.empty()) throw py::value_error(column.error);

  // Target by target, as the rows of a heatmap.
  std::vector<kx::Pair> pairs;
  // Pair index i is target_place_index * features_count + feature_index. With 3 features, index 7
  // is target 2 and feature 1, which is how the results are relabelled below.
  for (const auto y : target_places)
    for (const auto x : feature_places) pairs.push_back({x, y});
  const auto order = row_order(static_cast<std::size_t>(py::len(df)), random_seed);

  py::list results;
  // These slots are placeholders, so pairs that are cancelled before they are scored stay None.
  for (std::size_t i = 0; i < pairs.size(); ++i) results.append(py::none());
  Finished finished;
  // hardware_concurrency may return 0, so at least one thread is used.
  Runner runner(columns, pairs, order, settings, threads.value_or(std::max(1u, std::thread::hardware_concurrency())),
                finished);
  const std::size_t features_count = feature_places.size();
  for (bool done = false; !done;) {
    std::deque<std::pair<std::size_t, kx::PairScore>> batch;
    {
      // The wait gives up the GIL, and its 50 ms limit means signals and the cancel flag are
      // checked even while no pair finishes.
      py::gil_scoped_release release;
      std::unique_lock guard(finished.lock);
      finished.changed.wait_for(guard, std::chrono::milliseconds(50),
                                [&] { return !finished.scores.empty() || finished.all_done; });
      batch.swap(finished.scores);
      // The swap empties the queue, so all_done seen under the lock means every score has reached
      // this batch.
      done = finished.all_done && finished.scores.empty();
    }
    for (auto& [index, pair_score] : batch) {
      // Raising here destroys the runner on the way out, which cancels and joins it.
      if (!pair_score.valid && !catch_errors) raise_invalid(pair_score);
      py::dict result = result_of(feature_labels[index % features_count], target_labels[index / features_count],
                                  pair_score, invalid_score);
      results[index] = result;
      if (!on_pair.is_none()) on_pair(result);
    }
    // Runs Python signal handlers; a Ctrl-C raises KeyboardInterrupt here, and unwinding stops the
    // runner.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!cancel.is_none() && truthy(cancel.attr("is_set")())) {
      // Cancelling does not end the loop: it goes on until the worker reports all_done, collecting
      // the pairs already under way.
      runner.cancel();
    }
  }
  return results;
}

}  // namespace

PYBIND11_MODULE(kxrank, m) {
  m.doc() =
      "How well one column of a frame predicts another, as a score from 0 to 1.\n\n"
      "A pair is scored on at most `sample` rows (5000) that hold both values, drawn in a\n"
      "random order seeded with `random_seed`. A decision tree (best split, squared error or\n"
      "Gini, grown until its leaves are pure; a categorical feature one-hot) is\n"
      "cross-validated over `cross_validation` contiguous folds (4) of that sample.\n"
      "A numeric target scores max(0, 1 - MAE / MAE of the median); a categorical one\n"
      "max(0, (F1 - F1 base) / (1 - F1 base)) with weighted F1 against the better of always\n"
      "the most frequent class and a random permutation of the labels (its expected F1, the\n"
      "sum of squared class shares). Dates and durations count as numbers, booleans and\n"
      "texts as categories; infinite numbers count as missing. A sample of fewer rows than\n"
      "folds is cross-validated leaving one row out.\n\n"
      "Cases: \"predict_itself\" (1), \"target_is_constant\", \"target_is_id\", \"feature_is_id\"\n"
      "(0), \"regression\", \"classification\"; a pair that cannot be scored has\n"
      "\"is_valid_score\" False, \"kxrank\" equal to `invalid_score` and its reason in \"error\".";

  // Everything after y is keyword-only, and these defaults match those stated in the module's
  // docstring.
  m.def("score", &score,
        "The score result of feature `x` for target `y`: a dict with \"x\", \"y\", \"kxrank\",\n"
        "\"is_valid_score\", \"case\", \"metric\", \"model_score\", \"baseline_score\", \"model\"\n"
        "and \"error\". With `catch_errors` it never raises for a pair it cannot score.",
        py::arg("df"), py::arg("x"), py::arg("y"), py::kw_only(), py::arg("sample") = 5000,
        py::arg("cross_validation") = 4, py::arg("random_seed") = 123, py::arg("invalid_score") = 0,
        py::arg("catch_errors") = true);

  // threads=None becomes an empty optional, which selects the hardware-based default.
  m.def("matrix", &matrix,
        "Score results of every feature for every target, computed on several threads:\n"
        "a list ordered target by target, features within. `features` and `targets` are\n"
        "column labels (default: all columns; targets default to the features).\n"
        "`on_pair(result)` is called on the caller's thread as each pair finishes. When\n"
        "`cancel.is_set()` turns true, no further pair starts and the pairs not scored\n"
        "stay None in the list.",
        py::arg("df"), py::kw_only(), py::arg("features") = py::none(), py::arg("targets") = py::none(),
        py::arg("sample") = 5000, py::arg("cross_validation") = 4, py::arg("random_seed") = 123,
        py::arg("invalid_score") = 0, py::arg("catch_errors") = true, py::arg("on_pair") = py::none(),
        py::arg("cancel") = py::none(), py::arg("threads") = py::none());
}
