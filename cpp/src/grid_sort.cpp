// Row orders for the grid's sorted views: radix sort for numbers, merge sort
// for texts, both stable and spread over threads for big frames.
#include "quivera/grid_sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "grid_parallel.hpp"

namespace quivera::grid {

double Work::progress() const noexcept {
    const auto total = total_.load(std::memory_order_relaxed);
    if (total == 0) return 0.0;
    return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total));
}

// ---- Keys ----

namespace {

template <class Number>
constexpr auto number_kind() {
    if constexpr (std::is_same_v<Number, float>) return 8;
    else if constexpr (std::is_same_v<Number, double>) return 9;
    else if constexpr (std::is_signed_v<Number>) return std::countr_zero(sizeof(Number));
    else return 4 + std::countr_zero(sizeof(Number));
}

std::uint64_t signed_key(std::int64_t value) noexcept { return static_cast<std::uint64_t>(value) ^ (1ull << 63); }

// Floats as unsigned integers in the same order (after -0.0 became 0.0).
std::uint64_t float_key(double value) noexcept {
    if (value == 0.0) value = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (1ull << 63);
}

}  // namespace

template <class Number>
SortKey SortKey::numbers(const Number* values, const std::uint8_t* missing) {
    SortKey key;
    key.kind_ = static_cast<Kind>(number_kind<Number>());
    key.values_ = values;
    key.missing_ = missing;
    return key;
}

template SortKey SortKey::numbers(const std::int8_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int16_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int32_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int64_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint8_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint16_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint32_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint64_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const float*, const std::uint8_t*);
template SortKey SortKey::numbers(const double*, const std::uint8_t*);

SortKey SortKey::ticks(const std::int64_t* ticks) {
    SortKey key;
    key.kind_ = Kind::ticks;
    key.values_ = ticks;
    return key;
}

template <class Code>
SortKey SortKey::codes(const Code* codes) {
    SortKey key;
    key.kind_ = static_cast<Kind>(static_cast<int>(Kind::codes8) + std::countr_zero(sizeof(Code)));
    key.values_ = codes;
    return key;
}

template SortKey SortKey::codes(const std::int8_t*);
template SortKey SortKey::codes(const std::int16_t*);
template SortKey SortKey::codes(const std::int32_t*);
template SortKey SortKey::codes(const std::int64_t*);

SortKey SortKey::range(std::int64_t start, std::int64_t step) {
    SortKey key;
    key.kind_ = Kind::range;
    key.range_start_ = start;
    key.range_step_ = step;
    return key;
}

SortKey SortKey::texts(std::span<const std::string_view> texts, std::span<const std::uint8_t> missing) {
    SortKey key;
    key.kind_ = Kind::text;
    key.texts_ = texts;
    key.missing_ = missing.empty() ? nullptr : missing.data();
    return key;
}

bool SortKey::is_missing(std::size_t row) const noexcept {
    if (missing_ != nullptr && missing_[row] != 0) return true;
    switch (kind_) {
        case Kind::float32: return std::isnan(static_cast<const float*>(values_)[row]);
        case Kind::float64: return std::isnan(static_cast<const double*>(values_)[row]);
        case Kind::ticks: return static_cast<const std::int64_t*>(values_)[row] == INT64_MIN;
        case Kind::codes8: return static_cast<const std::int8_t*>(values_)[row] < 0;
        case Kind::codes16: return static_cast<const std::int16_t*>(values_)[row] < 0;
        case Kind::codes32: return static_cast<const std::int32_t*>(values_)[row] < 0;
        case Kind::codes64: return static_cast<const std::int64_t*>(values_)[row] < 0;
        default: return false;
    }
}

std::uint64_t SortKey::radix_key(std::size_t row) const noexcept {
    switch (kind_) {
        case Kind::int8: return signed_key(static_cast<const std::int8_t*>(values_)[row]);
        case Kind::int16: return signed_key(static_cast<const std::int16_t*>(values_)[row]);
        case Kind::int32: return signed_key(static_cast<const std::int32_t*>(values_)[row]);
        case Kind::int64:
        case Kind::ticks:
        case Kind::codes64: return signed_key(static_cast<const std::int64_t*>(values_)[row]);
        case Kind::uint8: return static_cast<const std::uint8_t*>(values_)[row];
        case Kind::uint16: return static_cast<const std::uint16_t*>(values_)[row];
        case Kind::uint32: return static_cast<const std::uint32_t*>(values_)[row];
        case Kind::uint64: return static_cast<const std::uint64_t*>(values_)[row];
        case Kind::float32: return float_key(static_cast<const float*>(values_)[row]);
        case Kind::float64: return float_key(static_cast<const double*>(values_)[row]);
        case Kind::codes8: return signed_key(static_cast<const std::int8_t*>(values_)[row]);
        case Kind::codes16: return signed_key(static_cast<const std::int16_t*>(values_)[row]);
        case Kind::codes32: return signed_key(static_cast<const std::int32_t*>(values_)[row]);
        case Kind::range:
            return signed_key(static_cast<std::int64_t>(static_cast<std::uint64_t>(range_start_) +
                                                        static_cast<std::uint64_t>(range_step_) * row));
        case Kind::text: return 0;
    }
    return 0;
}

// ---- Sorting ----

namespace {

// Rows ordered by one key, stably: the keyed rows first, then the missing ones.
struct Split {
    std::vector<std::int64_t> keyed;
    std::vector<std::int64_t> missing;
};

Split split_missing(const SortKey& key, const std::vector<std::int64_t>& rows, Work& work) {
    Split split;
    split.keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (key.is_missing(static_cast<std::size_t>(rows[i]))) split.missing.push_back(rows[i]);
        else split.keyed.push_back(rows[i]);
        if ((i & 0xFFFFF) == 0) work.check();
    }
    return split;
}

constexpr int digit_bits = 8;
constexpr std::size_t digit_values = std::size_t{1} << digit_bits;

// Stable LSD radix sort of (key, position) pairs on the 11-bit digits where
// keys differ. Positions are 32-bit when they fit: less memory to move.
template <class Position>
void radix_sort(std::vector<std::uint64_t>& keys, std::vector<Position>& positions, Work& work, unsigned threads) {
    const std::size_t n = keys.size();
    const unsigned bands = band_count(n, threads);
    std::vector<std::uint64_t> band_or(bands, 0), band_and(bands, ~0ull);
    run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
        std::uint64_t all_or = 0, all_and = ~0ull;
        for (std::size_t i = first; i < last; ++i) {
            all_or |= keys[i];
            all_and &= keys[i];
        }
        band_or[band] = all_or;
        band_and[band] = all_and;
    });
    std::uint64_t differ = 0, all_and = ~0ull;
    for (unsigned band = 0; band < bands; ++band) {
        differ |= band_or[band];
        all_and &= band_and[band];
    }
    differ ^= all_and;
    std::vector<int> shifts;
    for (int shift = 0; shift < 64; shift += digit_bits) {
        if ((differ >> shift) & (digit_values - 1)) shifts.push_back(shift);
    }
    work.expect(shifts.size() * n);
    if (shifts.empty()) return;
    std::vector<std::uint64_t> keys_out(n);
    std::vector<Position> positions_out(n);
    std::vector<std::vector<std::size_t>> counts(bands, std::vector<std::size_t>(digit_values));
    for (int shift : shifts) {
        work.check();
        run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
            auto& count = counts[band];
            std::fill(count.begin(), count.end(), 0);
            for (std::size_t i = first; i < last; ++i) ++count[(keys[i] >> shift) & (digit_values - 1)];
        });
        std::size_t next = 0;
        for (std::size_t digit = 0; digit < digit_values; ++digit) {
            for (auto& count : counts) {
                const std::size_t here = count[digit];
                count[digit] = next;
                next += here;
            }
        }
        run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
            auto& place = counts[band];
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t at = place[(keys[i] >> shift) & (digit_values - 1)]++;
                keys_out[at] = keys[i];
                positions_out[at] = positions[i];
            }
        });
        keys.swap(keys_out);
        positions.swap(positions_out);
        work.advance(n);
    }
}

// `rows` with each run of equal keys (by `same`) kept in place order, the runs reversed.
template <class Same>
std::vector<std::int64_t> runs_reversed(std::span<const std::int64_t> rows, Same same) {
    std::vector<std::int64_t> out(rows.size());
    std::size_t end = rows.size();
    std::size_t at = 0;
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && same(begin - 1, begin)) --begin;
        for (std::size_t i = begin; i < end; ++i) out[at++] = rows[i];
        end = begin;
    }
    return out;
}

// The first 8 bytes of a text as a big-endian number (zeros past its end):
// texts in that order are in byte order, up to ties.
std::uint64_t text_prefix(std::string_view text) noexcept {
    std::uint64_t key = 0;
    const std::size_t size = std::min<std::size_t>(text.size(), 8);
    for (std::size_t i = 0; i < size; ++i) key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
    return key;
}

// Rows sorted by their radix keys, stably; texts then order each run of
// equal prefixes by their full bytes. Descending reverses the runs of equal keys.
template <class Position>
std::vector<std::int64_t> sorted_rows(const SortKey& key, std::vector<std::int64_t> rows, bool descending,
                                      Work& work, unsigned threads) {
    const std::size_t n = rows.size();
    const unsigned bands = band_count(n, threads);
    std::vector<std::uint64_t> keys(n);
    std::vector<Position> positions(n);
    run_bands(n, bands, [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto row = static_cast<std::size_t>(rows[i]);
            keys[i] = key.is_text() ? text_prefix(key.text(row)) : key.radix_key(row);
            positions[i] = static_cast<Position>(i);
        }
    });
    radix_sort(keys, positions, work, threads);
    std::vector<std::int64_t> sorted(n);
    run_bands(n, bands, [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) sorted[i] = rows[positions[i]];
    });
    rows = {};
    positions = {};
    if (key.is_text()) {
        auto text_of = [&key, &sorted](std::size_t i) { return key.text(static_cast<std::size_t>(sorted[i])); };
        std::size_t compares = 0;
        for (std::size_t begin = 0; begin < n;) {
            std::size_t end = begin + 1;
            while (end < n && keys[end] == keys[begin]) ++end;
            if (end - begin > 1) {
                std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                 sorted.begin() + static_cast<std::ptrdiff_t>(end),
                                 [&](std::int64_t a, std::int64_t b) {
                                     if ((++compares & 0xFFFF) == 0) work.check();
                                     return key.text(static_cast<std::size_t>(a)) < key.text(static_cast<std::size_t>(b));
                                 });
            }
            begin = end;
        }
        if (!descending) return sorted;
        return runs_reversed(sorted, [&](std::size_t a, std::size_t b) {
            return keys[a] == keys[b] && text_of(a) == text_of(b);
        });
    }
    if (!descending) return sorted;
    return runs_reversed(sorted, [&keys](std::size_t a, std::size_t b) { return keys[a] == keys[b]; });
}

std::vector<std::int64_t> sorted_by(const SortKey& key, std::vector<std::int64_t> rows, bool descending, Work& work,
                                    unsigned threads) {
    if (rows.size() <= UINT32_MAX) return sorted_rows<std::uint32_t>(key, std::move(rows), descending, work, threads);
    return sorted_rows<std::uint64_t>(key, std::move(rows), descending, work, threads);
}

}  // namespace

std::vector<std::int64_t> all_rows(std::size_t count) {
    std::vector<std::int64_t> rows(count);
    std::iota(rows.begin(), rows.end(), std::int64_t{0});
    return rows;
}

std::vector<std::int64_t> sort_rows(std::span<const SortBy> keys, std::vector<std::int64_t> rows, Work& work,
                                    unsigned threads) {
    // Least significant key first: each stable pass keeps the order of the
    // passes before it among its ties.
    for (auto by = keys.rbegin(); by != keys.rend(); ++by) {
        Split split = split_missing(by->key, rows, work);
        split.keyed = sorted_by(by->key, std::move(split.keyed), by->descending, work, threads);
        split.keyed.insert(split.keyed.end(), split.missing.begin(), split.missing.end());
        rows = std::move(split.keyed);
    }
    return rows;
}

std::vector<std::int64_t> reverse_runs(const SortKey& key, std::span<const std::int64_t> order) {
    std::size_t keyed = order.size();
    while (keyed > 0 && key.is_missing(static_cast<std::size_t>(order[keyed - 1]))) --keyed;
    std::vector<std::uint64_t> keys(keyed);
    run_bands(keyed, band_count(keyed, 0), [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto row = static_cast<std::size_t>(order[i]);
            keys[i] = key.is_text() ? text_prefix(key.text(row)) : key.radix_key(row);
        }
    });
    std::vector<std::int64_t> out = runs_reversed(order.first(keyed), [&](std::size_t a, std::size_t b) {
        return keys[a] == keys[b] &&
               (!key.is_text() || key.text(static_cast<std::size_t>(order[a])) == key.text(static_cast<std::size_t>(order[b])));
    });
    out.insert(out.end(), order.begin() + static_cast<std::ptrdiff_t>(keyed), order.end());
    return out;
}

}  // namespace quivera::grid
