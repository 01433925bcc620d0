// Float display as pandas shows a one-value column (see grid_page.hpp).
#include <charconv>
#include <cmath>
#include <cstring>

#include "grid_page_format.hpp"

namespace quivera::grid::format {
namespace {

char* write_literal(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// "1.500000" -> "1.5", "2.000000" -> "2.0": pandas trims decimals to at least one.
char* trim_fixed_zeros(char* end) {
    while (end[-1] == '0' && end[-2] != '.') --end;
    return end;
}

// `small` and `large` are decided by the caller in the value's own precision,
// as numpy compares a float32 column against the thresholds in float32.
char* write_float_text(char* out, double value, bool small, bool large) {
    if (std::isnan(value)) return write_literal(out, "NaN");
    if (std::isinf(value)) return write_literal(out, value < 0 ? "-inf" : "inf");
    char* const limit = out + max_cell_chars;
    // From 1e11 up the fixed text is certainly too wide; skip building 300 digits.
    if (!small && !(large && std::fabs(value) >= 1e11)) {
        char* end = trim_fixed_zeros(std::to_chars(out, limit, value, std::chars_format::fixed, 6).ptr);
        // pandas switches a large value to scientific when its text, with the sign
        // or the space that stands for it, is wider than 12.
        const auto unsigned_width = static_cast<std::size_t>(end - out) - (std::signbit(value) ? 1 : 0);
        if (!large || unsigned_width <= 11) return end;
    }
    return std::to_chars(out, limit, value, std::chars_format::scientific, 6).ptr;
}

}  // namespace

char* write_float64(char* out, double value) {
    const double magnitude = std::fabs(value);
    return write_float_text(out, value, magnitude > 0.0 && magnitude < 1e-6, magnitude > 1e6);
}

char* write_float32(char* out, float value) {
    const float magnitude = std::fabs(value);
    return write_float_text(out, value, magnitude > 0.0f && magnitude < 1e-6f, magnitude > 1e6f);
}

}  // namespace quivera::grid::format
