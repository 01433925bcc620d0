// Column profiling: one pass per column over its buffers for the figures the
// glimpse and the column summaries show (counts, missing values, distinct
// values, min/max/mean/std, quartiles, most frequent values), with the
// columns spread over threads. Plain C++: the caller lays out the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quivera::profile {

enum class Kind {
  float64,
  float32,
  int64,
  int32,
  int16,
  int8,
  uint64,
  uint32,
  uint16,
  uint8,
  boolean,  // one byte per value, 0 or not 0
  time,     // int64 ticks with INT64_MIN as the missing value (datetime, timedelta)
  codes,    // int codes of a categorical (width in `code_width`), negative = missing
  text,     // `texts`: one view per row, `missing` marks the rows without a value
};

// One row of a text column: the bytes of its value and whether it is missing.
// Equal texts must have equal bytes (Python's compact strings do: a text has
// one canonical kind), so the caller passes the kind in `tag`.
struct TextValue {
  std::string_view bytes;
  std::uint8_t tag = 0;
  bool missing = false;
};

// One chunk of an Arrow string array as the Arrow C data interface lays it
// out: `offsets` holds length + 1 offsets into `data` (32-bit for "utf8",
// 64-bit for "large_utf8"), starting at the chunk's own `offset`; `validity`,
// when given, holds one bit per row (1: a value) from the same offset.
struct ArrowTextChunk {
  std::size_t length = 0;
  std::size_t offset = 0;
  const void* offsets = nullptr;
  int offset_width = 4;
  const char* data = nullptr;
  const std::uint8_t* validity = nullptr;
};

// The bytes of a chunk's offsets, texts and validity bits.
std::size_t arrow_text_bytes(const ArrowTextChunk& chunk);

// The hash by which the engine groups texts: of the bytes, with the tag
// mixed in, so a text's hash never depends on where it is stored.
std::uint64_t text_hash(std::string_view bytes, std::uint8_t tag = 0);

// A column as buffers; nothing is copied. `mask`, when given, holds one byte
// per row, non-zero where the row is missing (pandas' nullable arrays).
struct ColumnView {
  Kind kind = Kind::float64;
  const void* data = nullptr;
  std::size_t length = 0;
  std::ptrdiff_t stride = 0;  // bytes between rows; 0 means packed
  const std::uint8_t* mask = nullptr;
  int code_width = 1;  // bytes per code for Kind::codes
  const TextValue* texts = nullptr;
  // Kind::text without `texts`: `data` holds one object address per row
  // (rows with the same address hold the same value) and `read_object` says
  // what one address holds. It is called on the thread that profiles the
  // column. Rows sharing few objects are counted by address, and each
  // distinct object is read once; mostly distinct addresses (one object per
  // row, as text read from a file has it) are read row by row and counted
  // by their texts. Either way a text longer than a table entry holds is
  // read again to compare it with another of the same hash. False when an
  // object is not a text: the column is then reported as unread.
  std::function<bool(std::uintptr_t address, TextValue* value)> read_object;
  // Kind::text from Arrow buffers: the column is these chunks, in order, and
  // `length` is the sum of their lengths.
  std::vector<ArrowTextChunk> arrow_chunks;
};

// The longest column the engine reads (its tables count rows in 32 bits).
inline constexpr std::size_t kMaxRows = 0xffffffffu;

struct Options {
  bool numeric_figures = true;  // min/max/mean/std/quartiles where the kind has them
  std::size_t top_values = 0;   // how many most frequent values to report
  // 0: the hardware's count. profile_columns shares them among the columns;
  // a long text column takes up to four of those it is given.
  unsigned threads = 0;
  // The working memory the call may hold at once, in bytes (0: the engine's
  // own bounds, a few MiB a column). profile_columns shares it among the
  // columns it counts at once; a long column of many distinct values then
  // reads its buffers a few more times instead of holding more.
  std::size_t working_bytes = 0;
};

// A value is named by the row of its first occurrence, so the caller reads
// it back from its own column in its own type.
struct ValueCount {
  std::size_t first_row = 0;
  std::size_t count = 0;
};

// The figures of a column of whole numbers (integers, booleans, times in
// their ticks) as exact numbers, where a double cannot hold them: ids near
// 1e18 differ in bits a double drops.
__extension__ using WideInt = __int128;
__extension__ using WideUInt = unsigned __int128;

struct ExactFigures {
  bool known = false;  // set with the numeric figures of whole-number kinds
  WideInt min = 0, max = 0;
  WideInt sum = 0;  // the mean is sum / count
  // The quartiles times 4: pandas' linear interpolation between the values
  // at two neighbouring ranks lands on a quarter of the way between them.
  WideInt quarters[3] = {};
  // For two values or more, the variance: (squares - offset**2 / count) *
  // unit**2 / (count - 1), where `squares` (squares_high * 2**128 +
  // squares_low) adds the squared distances of the values, in `unit`s, from
  // a whole number of units whose count-fold the values' sum exceeds by
  // `offset` units.
  WideUInt squares_low = 0;
  std::uint64_t squares_high = 0;
  WideInt offset = 0;
  std::uint64_t unit = 1;
};

struct ColumnProfile {
  std::size_t rows = 0;
  std::size_t count = 0;    // values that are not missing
  std::size_t missing = 0;  // rows - count
  std::size_t unique = 0;   // distinct values that are not missing
  // Numeric figures (kinds other than codes and text, when asked for and
  // count > 0). Booleans count as 0/1.
  bool has_numeric = false;
  // The mean and the spread hold however large the values are beside their
  // spread: integers, times and floats are summed exactly, and a float
  // column's mean is its exact mean rounded once, whatever the order of its
  // values and the threads that summed them. Finite values give a finite
  // mean and std, however near the largest double (their var may exceed
  // it). var and std with ddof 1; 0 for fewer than 2 values.
  double min = 0, max = 0, mean = 0, var = 0, std = 0;
  double q25 = 0, q50 = 0, q75 = 0;      // linear interpolation, as numpy's default
  std::size_t min_row = 0, max_row = 0;  // first row holding the min and the max
  ExactFigures exact;
  std::size_t zeros = 0, positives = 0, negatives = 0, infinities = 0;
  std::vector<ValueCount> top;  // highest count first, ties by first occurrence (categoricals: category order)
  bool unread = false;          // read_object refused the column: no figures
};

// A column's rows at chosen positions (a sample: a position may come more
// than once), copied, or pointed at for texts: `view` reads them as a column
// of its own while this and the column it was taken from live.
struct TakenRows {
  ColumnView view;
  std::vector<unsigned char> values;
  std::vector<std::uint8_t> mask;
  std::vector<TextValue> texts;

  TakenRows() = default;
  TakenRows(TakenRows&&) = default;
  TakenRows& operator=(TakenRows&&) = default;
  TakenRows(const TakenRows&) = delete;  // the view points into this one's buffers
};

// Every position must be below column.length.
TakenRows take_rows(const ColumnView& column, const std::vector<std::size_t>& rows);

// Profiles every column; the result has one entry per column, in order.
std::vector<ColumnProfile> profile_columns(const std::vector<ColumnView>& columns, const Options& options);

// One column on the calling thread.
ColumnProfile profile_column(const ColumnView& column, const Options& options);

}  // namespace quivera::profile
