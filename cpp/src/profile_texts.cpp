// The text paths of the profiler: texts given row by row, Arrow chunks and
// Python objects.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "profile_internal.hpp"
#include "profile_tables.hpp"

namespace quivera::profile {

namespace {

// Calls f(row) for each row in [0, rows) whose byte in `bytes` is `wanted`,
// in order; eight bytes are tested at once, as most rows are of other parts.
template <class F>
void each_row_marked(const std::uint8_t* bytes, std::size_t rows, std::uint8_t wanted, F&& f) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t pattern = kOnes * wanted;
  std::size_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + row, sizeof word);
    word ^= pattern;  // a zero byte where the row is wanted
    if (((word - kOnes) & ~word & kHighs) == 0) continue;
    for (std::size_t k = row; k < row + 8; ++k)
      if (bytes[k] == wanted) f(k);
  }
  for (; row < rows; ++row)
    if (bytes[row] == wanted) f(row);
}

// A long text column in parts: each row's part first, a range of rows per
// thread; then the texts of one part are counted in a table of that part's
// own (a text's rows all fall into one part). The threads take the parts in
// turn, so there are more parts than threads: the tables alive at once hold
// a few parts of the column's texts, not all of them. Where rows are cheap
// to read again a row keeps only its part (a byte) and is hashed again in
// its part; objects, slow to read, keep 32 bits of their hash (from which
// the part follows), so a row of a part is read but not hashed again.
template <std::size_t kInline, class ReadAt>
bool count_texts_in_parts(std::size_t rows, std::size_t expected, const std::uint8_t* mask, ReadAt& read_at,
                          unsigned parts, unsigned threads, bool cheap_reads, const Options& options,
                          ColumnProfile& out) {
  constexpr std::uint8_t kMissingPart = 0xff;
  std::vector<std::uint8_t> part_of_row(cheap_reads ? rows : 0);
  std::vector<std::uint32_t> hash_of_row(cheap_reads ? 0 : rows);  // 0: missing
  std::vector<std::size_t> missing(threads, 0), distinct(parts, 0);
  std::vector<std::vector<ValueCount>> tops(parts);
  std::atomic<bool> read{true};
  auto part_of = [parts](std::uint32_t hash) { return static_cast<std::uint8_t>((std::uint64_t{hash} * parts) >> 32); };
  run_parts(threads, [&](unsigned thread) {
    const std::size_t end = rows * (thread + 1) / threads;
    std::size_t absent_rows = 0;  // counted here: the threads' counters share a cache line
    for (std::size_t row = rows * thread / threads; row < end; ++row) {
      TextValue value;
      if (!(mask && mask[row]) && !read_at(row, &value)) {
        read = false;
        return;
      }
      const bool absent = (mask && mask[row]) || value.missing;
      absent_rows += absent;
      const auto hash = absent ? 0u : static_cast<std::uint32_t>(hash_text(value.bytes, value.tag) >> 32);
      if (cheap_reads) {
        part_of_row[row] = absent ? kMissingPart : part_of(hash);
      } else {
        hash_of_row[row] = absent ? 0u : hash ? hash : 1u;  // 1 stands for 0: equal texts still share it
      }
    }
    missing[thread] = absent_rows;
  });
  if (!read) return false;
  run_parts(threads, [&](unsigned thread) {
    for (unsigned part = thread; part < parts; part += threads) {
      TextCounter<kInline, ReadAt> counter(expected / parts, read_at, cheap_reads);
      if (cheap_reads) {
        each_row_marked(part_of_row.data(), rows, static_cast<std::uint8_t>(part), [&](std::size_t row) {
          TextValue value;
          read_at(row, &value);
          counter.push_fetching(value, row);
        });
      } else {
        for (std::size_t row = 0; row < rows; ++row) {
          const std::uint32_t hash = hash_of_row[row];
          if (hash == 0 || part_of(hash) != part) continue;
          TextValue value;
          read_at(row, &value);
          counter.push_hashed(hash, value, row);
        }
      }
      counter.finish();
      distinct[part] = counter.size();
      if (options.top_values) tops[part] = top_of(counter, options.top_values);
    }
  });
  for (std::size_t m : missing) out.missing += m;
  for (unsigned part = 0; part < parts; ++part) {
    out.unique += distinct[part];
    out.top.insert(out.top.end(), tops[part].begin(), tops[part].end());
  }
  out.count = rows - out.missing;
  std::sort(out.top.begin(), out.top.end(), [](const ValueCount& a, const ValueCount& b) {
    return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
  });
  if (out.top.size() > options.top_values) out.top.resize(options.top_values);
  return true;
}

// count_texts with a table for `expected` texts whose entries hold texts of
// up to kInline bytes.
template <std::size_t kInline, class EachRow, class ReadAt>
bool count_texts_with(std::size_t rows, std::size_t expected, const std::uint8_t* mask, EachRow& each_row,
                      ReadAt& read_at, bool cheap_reads, const Options& options, ColumnProfile& out) {
  constexpr std::size_t kRowsForParts = std::size_t{1} << 18;
  constexpr unsigned kMostParts = 254;  // a part is a byte a row, and one value marks the missing rows
  // A table up to this size counts on one thread as fast as the parts would,
  // and without their second read of each row.
  constexpr std::size_t kOneTableBytes = std::size_t{4} << 20;
  // Where a row is cheap to read again (buffers, not objects spread over the
  // heap), a part's table stays small enough for the core's own cache: a
  // column of a million distinct texts would otherwise hold a table of tens
  // of megabytes, filled at random. Objects cost their reads more than the
  // table: their parts are fewer, each a pass over the rows' hashes.
  constexpr std::size_t kLeastPartTableBytes = std::size_t{64} << 10;
  const std::size_t most_part_bytes = cheap_reads ? std::size_t{1} << 20 : std::size_t{4} << 20;
  const unsigned threads = std::min(4u, options.threads ? options.threads : std::thread::hardware_concurrency());
  std::size_t table_bytes = 1024;
  while (table_bytes < expected * 2) table_bytes *= 2;
  table_bytes *= sizeof(TextEntry<kInline>);
  // Within a working memory: the rows' parts (or hashes), then a table per thread.
  const std::size_t working = options.working_bytes;
  const std::size_t row_bytes = rows * (cheap_reads ? 1 : 4);
  const std::size_t part_bytes =
      working == 0 ? most_part_bytes
                   : std::clamp<std::size_t>((working > row_bytes ? working - row_bytes : 0) / threads,
                                             kLeastPartTableBytes, most_part_bytes);
  const std::size_t one_table_bytes = working == 0 ? kOneTableBytes : std::min(kOneTableBytes, working);
  const bool small_parts = cheap_reads || options.top_values == 0;
  const auto parts = small_parts ? static_cast<unsigned>(std::clamp<std::size_t>(
                                       (table_bytes + part_bytes - 1) / part_bytes, threads, kMostParts))
                                 : threads;
  if (rows >= kRowsForParts && parts > 1 && table_bytes > one_table_bytes)
    return count_texts_in_parts<kInline>(rows, expected, mask, read_at, parts, threads, cheap_reads, options, out);
  TextCounter<kInline, ReadAt> counter(expected, read_at, cheap_reads);
  bool read = each_row([&](std::size_t row, const TextValue& value) {
    if (value.missing || (mask && mask[row])) {
      ++out.missing;
    } else {
      counter.push(value, row);
    }
    return true;
  });
  if (!read) return false;
  counter.finish();
  out.count = rows - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
  return true;
}

// Up to this many distinct texts a table may hold short ones (64 MiB).
constexpr std::size_t kInlineDistinctTexts = std::size_t{1} << 20;

// Counts a text column by its texts. `each_row(f)` calls f(row, value) for
// every row in order (false when a row holds no text: the column is then
// unread); `read_at(row, value)` reads one row again: the first rows, whose
// texts size the table, and the first row of a long text.
template <class EachRow, class ReadAt>
bool count_texts(std::size_t rows, const std::uint8_t* mask, EachRow&& each_row, ReadAt&& read_at, bool cheap_reads,
                 const Options& options, ColumnProfile& out) {
  // Sized for the distinct texts the repeats among the first rows suggest
  // (k rows of D equally likely texts repeat about k^2 / 2D times): an
  // oversized table is filled at random, out of cache.
  std::size_t bytes = 0, present = 0;
  const Probe probe = probe_distinct(rows, [&](std::size_t row) {
    TextValue value;
    if (!read_at(row, &value) || value.missing) return std::uint64_t{0};
    bytes += value.bytes.size();
    ++present;
    return hash_text(value.bytes, value.tag);
  });
  // Missing rows all share the key 0: they are no repeats of a text.
  const std::size_t distinct = probe.distinct - (present < probe.rows ? 1 : 0);
  const std::size_t repeats = present - distinct;
  // When most probed texts repeat, the probe has seen nearly every text: the
  // table starts small (and grows if more come).
  const std::size_t possible = present == 0            ? 0
                               : repeats == 0          ? rows
                               : repeats * 2 > present ? std::min(rows, distinct * 4)
                                                       : std::min(rows, present * present / (2 * repeats));
  // Of D equally likely texts, n rows hold about D (1 - e^(-n/D)): a column
  // about as long as its number of texts holds only two thirds of them.
  const auto d = static_cast<double>(possible);
  const std::size_t expected =
      repeats == 0 ? possible
                   : std::min(possible, static_cast<std::size_t>(d * -std::expm1(-static_cast<double>(rows) / d)) + 1);
  // Short texts that repeat are kept in the table, where their repeats are
  // compared; long or mostly distinct ones would only make it bigger.
  if (bytes <= present * 20 && possible * 2 <= rows)
    return count_texts_with<23>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
  // Mostly distinct short texts (codes, names): entries of 32 bytes still
  // hold them, so a repeat is not compared by reading its first row again.
  if (bytes <= present * 12 && expected <= kInlineDistinctTexts)
    return count_texts_with<15>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
  return count_texts_with<0>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
}

void profile_texts(const ColumnView& column, const Options& options, ColumnProfile& out) {
  const TextValue* texts = column.texts;
  count_texts(
      column.length, column.mask,
      [&](auto&& f) {
        for (std::size_t row = 0; row < column.length; ++row) f(row, texts[row]);
        return true;
      },
      [&](std::size_t row, TextValue* value) {
        *value = texts[row];
        return true;
      },
      true, options, out);
}

void profile_arrow_texts(const ColumnView& column, const Options& options, ColumnProfile& out) {
  const auto& chunks = column.arrow_chunks;
  std::vector<std::size_t> starts;  // the first row of each chunk
  starts.reserve(chunks.size());
  std::size_t rows = 0;
  for (const auto& chunk : chunks) {
    starts.push_back(rows);
    rows += chunk.length;
  }
  auto each_chunk_row = [&](const ArrowTextChunk& chunk, std::size_t first_row, auto& f, auto offset_type) {
    using Offset = decltype(offset_type);
    for (std::size_t i = 0; i < chunk.length; ++i) f(first_row + i, arrow_text<Offset>(chunk, i));
  };
  count_texts(
      std::min(rows, column.length), column.mask,
      [&](auto&& f) {
        for (std::size_t c = 0; c < chunks.size(); ++c) {
          if (chunks[c].offset_width == 8) {
            each_chunk_row(chunks[c], starts[c], f, std::int64_t{});
          } else {
            each_chunk_row(chunks[c], starts[c], f, std::int32_t{});
          }
        }
        return true;
      },
      [&](std::size_t row, TextValue* value) {
        auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
        *value = arrow_text_of(chunks[c], row - starts[c]);
        return true;
      },
      true, options, out);
}

void mark_unread(const ColumnView& column, ColumnProfile& out) {
  out = ColumnProfile{};
  out.rows = column.length;
  out.unread = true;
}

constexpr std::size_t kObjectsAhead = 16;

// The first two cache lines of an object: its header and a short text.
void prefetch_object(std::uintptr_t address) {
  const auto* object = reinterpret_cast<const char*>(address);
  __builtin_prefetch(object);
  __builtin_prefetch(object + 64);
}

// Object columns: rows are counted by address first, without reading the
// objects; each distinct object is then read once and counted as its text.
void profile_objects(const ColumnView& column, const Options& options, ColumnProfile& out) {
  auto address_at = strided<std::uintptr_t>(column);
  const Probe objects = probe_distinct(column.length, [&](std::size_t i) { return address_at[i]; });
  if (objects.mostly_distinct()) {
    // One object per row: counting addresses first would only add a table
    // as big as the column; each row is read once and counted by its text.
    auto read_at = [&](std::size_t row, TextValue* value) { return column.read_object(address_at[row], value); };
    bool read = count_texts(
        column.length, column.mask,
        [&](auto&& f) {
          for (std::size_t row = 0; row < column.length; ++row) {
            // Objects lie scattered: the one read a few rows later is
            // fetched now (a prefetch of an address that is not memory is
            // ignored), so the reads do not wait for memory one by one.
            if (row + kObjectsAhead < column.length) prefetch_object(address_at[row + kObjectsAhead]);
            if (column.mask && column.mask[row]) {
              f(row, TextValue{{}, 0, true});
              continue;
            }
            TextValue value;
            if (!column.read_object(address_at[row], &value)) return false;
            f(row, value);
          }
          return true;
        },
        read_at, false, options, out);
    if (!read) mark_unread(column, out);
    return;
  }
  // Sized for the distinct objects the first rows suggest, but no bigger than
  // a table that stays in cache: a column of mostly distinct objects grows it.
  KeyCounter by_object(std::min<std::size_t>(objects.distinct * 4, 1 << 16));
  for (std::size_t row = 0; row < column.length; ++row) {
    if (column.mask && column.mask[row]) {
      ++out.missing;
    } else {
      by_object.add(address_at[row], row);
    }
  }
  auto read_at = [&](std::size_t row, TextValue* value) { return column.read_object(address_at[row], value); };
  TextCounter<23, decltype(read_at)> counter(by_object.size(), read_at, false);
  bool read = true;
  by_object.each([&](std::size_t first, std::size_t count) {
    TextValue value;
    if (!read || !(read = read_at(first, &value))) return;
    if (value.missing) {
      out.missing += count;
      return;
    }
    counter.push(value, first, count);
  });
  counter.finish();
  if (!read) {
    mark_unread(column, out);
    return;
  }
  out.count = column.length - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
}

}  // namespace

std::size_t arrow_text_bytes(const ArrowTextChunk& chunk) {
  if (chunk.length == 0) return 0;
  auto offset_at = [&](std::size_t i) {
    return chunk.offset_width == 8 ? static_cast<std::size_t>(static_cast<const std::int64_t*>(chunk.offsets)[i])
                                   : static_cast<std::size_t>(static_cast<const std::int32_t*>(chunk.offsets)[i]);
  };
  return (chunk.length + 1) * static_cast<std::size_t>(chunk.offset_width) +
         (offset_at(chunk.offset + chunk.length) - offset_at(chunk.offset)) + (chunk.validity ? chunk.length / 8 : 0);
}

void profile_text_column(const ColumnView& column, const Options& options, ColumnProfile& out) {
  if (column.texts) {
    profile_texts(column, options, out);
  } else if (!column.arrow_chunks.empty()) {
    profile_arrow_texts(column, options, out);
  } else if (column.read_object) {
    profile_objects(column, options, out);
  }
}

bool text_table_grows(const ColumnView& column) {
  std::vector<std::size_t> starts;  // the first row of each Arrow chunk
  std::size_t first = 0;
  for (const auto& chunk : column.arrow_chunks) {
    starts.push_back(first);
    first += chunk.length;
  }
  auto read = [&](std::size_t row, TextValue* value) {
    if (column.texts) {
      *value = column.texts[row];
      return true;
    }
    if (!starts.empty()) {
      const auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
      *value = arrow_text_of(column.arrow_chunks[c], row - starts[c]);
      return true;
    }
    return column.read_object && column.read_object(strided<std::uintptr_t>(column)[row], value);
  };
  std::size_t present = 0;
  const Probe probe = probe_distinct(std::min(column.length, first ? first : column.length), [&](std::size_t row) {
    TextValue value;
    if ((column.mask && column.mask[row]) || !read(row, &value) || value.missing) return std::uint64_t{0};
    ++present;
    return hash_text(value.bytes, value.tag);
  });
  const std::size_t distinct = probe.distinct - (present < probe.rows ? 1 : 0);
  return (present - distinct) * 2 <= present;
}

}  // namespace quivera::profile
