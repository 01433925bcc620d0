// Page assembly: walks the page row by row and writes each cell's JSON text
// straight into one growing buffer, with no allocation per cell.
#include "quivera/grid_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "grid_page_format.hpp"

namespace quivera::grid {
namespace {

// A string written through raw pointers: callers ask for room, write, then commit.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t expected_bytes) { text_.resize(std::max<std::size_t>(expected_bytes, 64)); }

    char* room(std::size_t bytes) {
        if (text_.size() - used_ < bytes) [[unlikely]] grow(bytes);
        return text_.data() + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void append(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }
    std::string_view view() const { return {text_.data(), used_}; }
    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    [[gnu::noinline]] void grow(std::size_t bytes) { text_.resize(std::max(text_.size() * 2, used_ + bytes)); }

    std::string text_;
    std::size_t used_ = 0;
};

// Below this many cells a page is formatted on the calling thread: starting
// threads would cost more than they save.
constexpr std::size_t cells_per_thread = 16'384;

unsigned threads_for(std::size_t rows, std::size_t columns, unsigned max_threads) {
    std::size_t threads = max_threads;
    if (threads == 0) {
        threads = rows * columns / cells_per_thread;
        // hardware_concurrency() reads /sys on every call; ask once, and only for wide pages.
        if (threads > 1) {
            static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            threads = std::min<std::size_t>(threads, cores);
        }
    }
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min(threads, rows), 1, 1024));
}

// A mixed page averages about 16 bytes a cell; guessing high avoids regrowing.
std::size_t expected_bytes(std::size_t rows, std::size_t columns) { return rows * (columns * 16 + 4); }

TimeLayout checked(TimeLayout layout) {
    if (layout.fraction_digits > 9) throw std::invalid_argument("fraction digits must be at most 9");
    return layout;
}

}  // namespace

class PageWriter {
public:
    PageWriter(std::span<const Column> columns, std::size_t page_begin, std::size_t row_count)
        : columns_(columns), page_begin_(page_begin),
          rows_(expected_bytes(row_count, columns.size())), missing_(row_count * 3) {}

    static void check_inputs(std::span<const Column> columns, std::size_t page_rows);

    // Writes rows [first, last), comma-separated, without the surrounding brackets.
    void write_rows(std::size_t first, std::size_t last) {
        for (std::size_t row = first; row < last; ++row) {
            if (row != first) {
                rows_.put(',');
                missing_.put(',');
            }
            rows_.put('[');
            missing_.put('[');
            bool row_has_missing = false;
            for (std::size_t position = 0; position < columns_.size(); ++position) {
                if (position != 0) rows_.put(',');
                if (!write_cell(columns_[position], row)) continue;
                if (row_has_missing) missing_.put(',');
                char* out = missing_.room(24);
                missing_.commit(std::to_chars(out, out + 24, position).ptr);
                row_has_missing = true;
            }
            rows_.put(']');
            missing_.put(']');
        }
    }

    TextBuffer& rows() { return rows_; }
    TextBuffer& missing() { return missing_; }

private:
    // Each writer returns whether the cell holds a missing value.
    bool write_cell(const Column& column, std::size_t row);

    bool write_literal(std::string_view quoted_text) {
        rows_.append(quoted_text);
        return true;
    }
    bool write_na() { return write_literal("\"<NA>\""); }

    template <class Write>
    void write_quoted(Write write) {
        char* out = rows_.room(format::max_cell_chars + 2);
        *out++ = '"';
        out = write(out);
        *out++ = '"';
        rows_.commit(out);
    }

    bool is_masked(const Column& column, std::size_t row) const {
        return column.missing_ != nullptr && column.missing_[row] != 0;
    }

    template <class Int>
    bool write_integer(const Column& column, std::size_t row) {
        if (is_masked(column, row)) return write_na();
        const Int value = static_cast<const Int*>(column.values_)[row];
        write_quoted([value](char* out) { return std::to_chars(out, out + 24, value).ptr; });
        return false;
    }

    template <class Float>
    bool write_float(const Column& column, std::size_t row) {
        if (is_masked(column, row)) return write_na();
        const Float value = static_cast<const Float*>(column.values_)[row];
        if (std::isnan(value)) return write_literal("\"NaN\"");
        write_quoted([value](char* out) {
            if constexpr (sizeof(Float) == sizeof(float)) return format::write_float32(out, value);
            else return format::write_float64(out, value);
        });
        return false;
    }

    bool write_boolean(const Column& column, std::size_t row) {
        if (is_masked(column, row)) return write_na();
        rows_.append(static_cast<const std::uint8_t*>(column.values_)[row] != 0 ? "\"True\"" : "\"False\"");
        return false;
    }

    bool write_datetime(const Column& column, std::size_t row, bool with_offset) {
        const std::int64_t ticks = static_cast<const std::int64_t*>(column.values_)[row];
        if (ticks == format::nat) return write_literal("\"NaT\"");
        const std::int32_t offset = with_offset ? column.page_utc_offsets_[row - page_begin_] : 0;
        write_quoted([&](char* out) {
            return format::write_datetime(out, ticks, column.unit_, column.layout_, with_offset, offset);
        });
        return false;
    }

    bool write_timedelta(const Column& column, std::size_t row) {
        const std::int64_t ticks = static_cast<const std::int64_t*>(column.values_)[row];
        if (ticks == format::nat) return write_literal("\"NaT\"");
        write_quoted([&](char* out) { return format::write_timedelta(out, ticks, column.unit_, column.layout_); });
        return false;
    }

    void write_text(std::string_view text) {
        char* out = rows_.room(format::json_string_capacity(text.size()));
        rows_.commit(format::write_json_string(out, text));
    }

    template <class Code>
    bool write_categorical(const Column& column, std::size_t row) {
        const Code code = static_cast<const Code*>(column.values_)[row];
        if (code == -1) return write_literal("\"NaN\"");
        if (code < 0 || static_cast<std::uint64_t>(code) >= column.strings_.size()) {
            throw std::out_of_range("categorical code " + std::to_string(code) + " in row " + std::to_string(row) +
                                    " is outside the " + std::to_string(column.strings_.size()) + " categories");
        }
        write_text(column.strings_[static_cast<std::size_t>(code)]);
        return false;
    }

    bool write_page_text(const Column& column, std::size_t row) {
        const std::size_t index = row - page_begin_;
        write_text(column.strings_[index]);
        return !column.page_missing_.empty() && column.page_missing_[index] != 0;
    }

    bool write_range(const Column& column, std::size_t row) {
        // Unsigned arithmetic: a RangeIndex that overflows wraps instead of being UB.
        const auto value = static_cast<std::int64_t>(static_cast<std::uint64_t>(column.range_start_) +
                                                     static_cast<std::uint64_t>(column.range_step_) * row);
        write_quoted([value](char* out) { return std::to_chars(out, out + 24, value).ptr; });
        return false;
    }

    std::span<const Column> columns_;
    std::size_t page_begin_;
    TextBuffer rows_;
    TextBuffer missing_;
};

bool PageWriter::write_cell(const Column& column, std::size_t row) {
    using Kind = Column::Kind;
    switch (column.kind_) {
        case Kind::int8: return write_integer<std::int8_t>(column, row);
        case Kind::int16: return write_integer<std::int16_t>(column, row);
        case Kind::int32: return write_integer<std::int32_t>(column, row);
        case Kind::int64: return write_integer<std::int64_t>(column, row);
        case Kind::uint8: return write_integer<std::uint8_t>(column, row);
        case Kind::uint16: return write_integer<std::uint16_t>(column, row);
        case Kind::uint32: return write_integer<std::uint32_t>(column, row);
        case Kind::uint64: return write_integer<std::uint64_t>(column, row);
        case Kind::float32: return write_float<float>(column, row);
        case Kind::float64: return write_float<double>(column, row);
        case Kind::boolean: return write_boolean(column, row);
        case Kind::datetime: return write_datetime(column, row, false);
        case Kind::datetime_with_offsets: return write_datetime(column, row, true);
        case Kind::timedelta: return write_timedelta(column, row);
        case Kind::categorical8: return write_categorical<std::int8_t>(column, row);
        case Kind::categorical16: return write_categorical<std::int16_t>(column, row);
        case Kind::categorical32: return write_categorical<std::int32_t>(column, row);
        case Kind::categorical64: return write_categorical<std::int64_t>(column, row);
        case Kind::text: return write_page_text(column, row);
        case Kind::range: return write_range(column, row);
    }
    return false;
}

void PageWriter::check_inputs(std::span<const Column> columns, std::size_t page_rows) {
    if (page_rows == 0) return;
    for (const Column& column : columns) {
        switch (column.kind_) {
            case Column::Kind::range: break;
            case Column::Kind::text:
                if (column.strings_.size() < page_rows) {
                    throw std::invalid_argument("a text column holds fewer texts than the page has rows");
                }
                if (!column.page_missing_.empty() && column.page_missing_.size() < page_rows) {
                    throw std::invalid_argument("a text column's missing flags are fewer than the page's rows");
                }
                break;
            case Column::Kind::datetime_with_offsets:
                if (column.page_utc_offsets_.size() < page_rows) {
                    throw std::invalid_argument("a datetime column holds fewer UTC offsets than the page has rows");
                }
                [[fallthrough]];
            default:
                if (column.values_ == nullptr) throw std::invalid_argument("a column has no value buffer");
        }
    }
}

// ---- Column constructors ----

Column Column::with_buffer(Kind kind, const void* values, const std::uint8_t* missing) {
    Column column;
    column.kind_ = kind;
    column.values_ = values;
    column.missing_ = missing;
    return column;
}

Column Column::integer(const std::int8_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::int8, values, missing);
}
Column Column::integer(const std::int16_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::int16, values, missing);
}
Column Column::integer(const std::int32_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::int32, values, missing);
}
Column Column::integer(const std::int64_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::int64, values, missing);
}
Column Column::integer(const std::uint8_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::uint8, values, missing);
}
Column Column::integer(const std::uint16_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::uint16, values, missing);
}
Column Column::integer(const std::uint32_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::uint32, values, missing);
}
Column Column::integer(const std::uint64_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::uint64, values, missing);
}

Column Column::floating(const float* values, const std::uint8_t* missing) {
    return with_buffer(Kind::float32, values, missing);
}

Column Column::floating(const double* values, const std::uint8_t* missing) {
    return with_buffer(Kind::float64, values, missing);
}

Column Column::boolean(const std::uint8_t* values, const std::uint8_t* missing) {
    return with_buffer(Kind::boolean, values, missing);
}

Column Column::datetime(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout) {
    Column column = with_buffer(Kind::datetime, ticks, nullptr);
    column.unit_ = unit;
    column.layout_ = checked(layout);
    return column;
}

Column Column::datetime_with_offsets(const std::int64_t* utc_ticks, TimeUnit unit,
                                     std::span<const std::int32_t> page_utc_offsets, TimeLayout layout) {
    Column column = with_buffer(Kind::datetime_with_offsets, utc_ticks, nullptr);
    column.unit_ = unit;
    column.layout_ = checked(layout);
    column.layout_.whole_days = false;  // pandas always shows the time of zoned values
    column.page_utc_offsets_ = page_utc_offsets;
    return column;
}

Column Column::timedelta(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout) {
    Column column = with_buffer(Kind::timedelta, ticks, nullptr);
    column.unit_ = unit;
    column.layout_ = checked(layout);
    return column;
}

Column Column::categorical(const std::int8_t* codes, std::span<const std::string_view> categories) {
    Column column = with_buffer(Kind::categorical8, codes, nullptr);
    column.strings_ = categories;
    return column;
}
Column Column::categorical(const std::int16_t* codes, std::span<const std::string_view> categories) {
    Column column = with_buffer(Kind::categorical16, codes, nullptr);
    column.strings_ = categories;
    return column;
}
Column Column::categorical(const std::int32_t* codes, std::span<const std::string_view> categories) {
    Column column = with_buffer(Kind::categorical32, codes, nullptr);
    column.strings_ = categories;
    return column;
}
Column Column::categorical(const std::int64_t* codes, std::span<const std::string_view> categories) {
    Column column = with_buffer(Kind::categorical64, codes, nullptr);
    column.strings_ = categories;
    return column;
}

Column Column::text(std::span<const std::string_view> page_texts, std::span<const std::uint8_t> page_missing) {
    Column column;
    column.kind_ = Kind::text;
    column.strings_ = page_texts;
    column.page_missing_ = page_missing;
    return column;
}

Column Column::range(std::int64_t start, std::int64_t step) {
    Column column;
    column.kind_ = Kind::range;
    column.range_start_ = start;
    column.range_step_ = step;
    return column;
}

// ---- Pages ----

Page format_page(std::span<const Column> columns, std::size_t row_count, std::size_t begin, std::size_t end,
                 unsigned max_threads) {
    Page page;
    page.end = std::min(end, row_count);
    page.begin = std::min(begin, page.end);
    const std::size_t rows = page.end - page.begin;
    PageWriter::check_inputs(columns, rows);

    const unsigned threads = threads_for(rows, columns.size(), max_threads);
    if (threads <= 1) {
        PageWriter writer(columns, page.begin, rows);
        writer.rows().put('[');
        writer.missing().put('[');
        writer.write_rows(page.begin, page.end);
        writer.rows().put(']');
        writer.missing().put(']');
        page.rows_json = writer.rows().take();
        page.missing_json = writer.missing().take();
        return page;
    }

    // Wide pages: each thread writes a contiguous band of rows; the bands are joined in order.
    std::vector<PageWriter> writers;
    writers.reserve(threads);
    std::vector<std::exception_ptr> failures(threads);
    {
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (unsigned band = 0; band < threads; ++band) {
            const std::size_t first = page.begin + rows * band / threads;
            const std::size_t last = page.begin + rows * (band + 1) / threads;
            writers.emplace_back(columns, page.begin, last - first);
            workers.emplace_back([&writer = writers.back(), &failure = failures[band], first, last] {
                try {
                    writer.write_rows(first, last);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }

    auto join = [&writers](std::string& out, TextBuffer& (PageWriter::*part)()) {
        std::size_t bytes = 2 + writers.size();
        for (PageWriter& writer : writers) bytes += (writer.*part)().view().size();
        out.reserve(bytes);
        out += '[';
        for (std::size_t band = 0; band < writers.size(); ++band) {
            if (band != 0) out += ',';
            out += (writers[band].*part)().view();
        }
        out += ']';
    };
    join(page.rows_json, &PageWriter::rows);
    join(page.missing_json, &PageWriter::missing);
    return page;
}

}  // namespace quivera::grid
