// JSON string writing for cell texts: escapes what JSON requires and repairs
// invalid UTF-8, copying runs of plain text in one go.
#include <array>
#include <cstring>

#include "grid_page_format.hpp"

namespace quivera::grid::format {
namespace {

// Bytes that can be copied as they stand: printable ASCII except '"' and '\'.
constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int byte = 0x20; byte < 0x80; ++byte) table[byte] = byte != '"' && byte != '\\';
  return table;
}();

char* write_escape(char* out, unsigned char byte) {
  static constexpr char hex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (byte) {
    case '"': *out++ = '"'; break;
    case '\\': *out++ = '\\'; break;
    case '\b': *out++ = 'b'; break;
    case '\f': *out++ = 'f'; break;
    case '\n': *out++ = 'n'; break;
    case '\r': *out++ = 'r'; break;
    case '\t': *out++ = 't'; break;
    default:
      std::memcpy(out, "u00", 3);
      out[3] = hex[byte >> 4];
      out[4] = hex[byte & 0xF];
      out += 5;
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at `p` (Unicode Table 3-7), or, when it
// is ill-formed, the negated length of its maximal subpart (at least 1).
std::ptrdiff_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  int continuation_bytes = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_bytes = 1;
  } else if (lead == 0xE0) {
    continuation_bytes = 2;
    low = 0xA0;
  } else if (lead == 0xED) {
    continuation_bytes = 2;
    high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    continuation_bytes = 2;
  } else if (lead == 0xF0) {
    continuation_bytes = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation_bytes = 3;
  } else if (lead == 0xF4) {
    continuation_bytes = 3;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  const unsigned char* q = p + 1;
  for (int i = 0; i < continuation_bytes; ++i, ++q, low = 0x80, high = 0xBF) {
    if (q == end || *q < low || *q > high) return -(q - p);
  }
  return q - p;
}

}  // namespace

char* write_json_string(char* out, std::string_view utf8) {
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto end = p + utf8.size();
  *out++ = '"';
  while (p != end) {
    const unsigned char* run = p;
    while (p != end && plain_bytes[*p]) ++p;
    std::memcpy(out, run, static_cast<std::size_t>(p - run));
    out += p - run;
    if (p == end) break;
    if (*p < 0x80) {
      out = write_escape(out, *p++);
      continue;
    }
    const std::ptrdiff_t length = utf8_sequence(p, end);
    if (length > 0) {
      std::memcpy(out, p, static_cast<std::size_t>(length));
      out += length;
      p += length;
    } else {
      std::memcpy(out, "\xEF\xBF\xBD", 3);  // U+FFFD
      out += 3;
      p += -length;
    }
  }
  *out++ = '"';
  return out;
}

}  // namespace quivera::grid::format
