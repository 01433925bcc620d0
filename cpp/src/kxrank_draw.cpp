// The seeded order in which kxrank draws rows: a Fisher-Yates shuffle run
// only as far as the rows asked for, so drawing a few thousand rows of a
// frame of millions costs a few thousand steps.
#include "quivera/kxrank.hpp"

namespace quivera::kxrank {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// Past this share of the rows drawn, the shuffle keeps every row in a vector:
// a map of moved rows would then be the larger.
constexpr std::size_t kDenseFromShare = 16;

}  // namespace

RowDraw::RowDraw(std::size_t rows, std::uint64_t seed) : rows_(rows) {
  for (auto& word : state_) word = splitmix64(seed);
}

// xoshiro256**: the same numbers on every platform and compiler.
std::uint64_t RowDraw::next() noexcept {
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

// Uniform in [0, bound), without the bias of a plain modulo (Lemire).
std::uint64_t RowDraw::below(std::uint64_t bound) noexcept {
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    const std::uint64_t threshold = -bound % bound;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

std::int64_t RowDraw::row_at(std::size_t position) const {
  if (!dense_.empty()) return dense_[position];
  const auto moved = moved_.find(position);
  return moved == moved_.end() ? static_cast<std::int64_t>(position) : moved->second;
}

void RowDraw::set_row_at(std::size_t position, std::int64_t row) {
  if (!dense_.empty())
    dense_[position] = row;
  else
    moved_[position] = row;
}

std::span<const std::int64_t> RowDraw::first(std::size_t count) {
  count = std::min(count, rows_);
  if (count <= drawn_.size()) return {drawn_.data(), count};
  drawn_.reserve(count);
  if (dense_.empty() && count > rows_ / kDenseFromShare) {
    std::vector<std::int64_t> rest(rows_);
    for (std::size_t position = drawn_.size(); position < rows_; ++position) rest[position] = row_at(position);
    dense_ = std::move(rest);
    moved_ = {};
  }
  for (std::size_t i = drawn_.size(); i < count; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(below(rows_ - i));
    const std::int64_t chosen = row_at(j);
    set_row_at(j, row_at(i));
    if (dense_.empty()) moved_.erase(i);
    drawn_.push_back(chosen);
  }
  return {drawn_.data(), count};
}

}  // namespace quivera::kxrank
