// The symbol codes a read met lately, each with what it stands for.
//
// A column of a few symbols interleaved row by row (the trades of a handful
// of instruments) changes its code on nearly every row: remembering only the
// last code sends nearly every row to the hash map of the column's codes. A
// small table indexed by the code itself keeps each of the recent ones, so
// that such a column looks the map up once per code and not once per row.
// A column of many codes just falls through to the map, a slot costing one
// compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zdr::query {

template <typename Value>
class recent_codes {
public:
    // What was noted for `code`, or null. The null code (the smallest
    // int64) is never noted: the callers skip null rows first.
    [[nodiscard]] const Value* find(std::int64_t code) const noexcept
    {
        const entry& e = entries_[slot(code)];
        return e.code == code ? &e.value : nullptr;
    }
    void note(std::int64_t code, const Value& value) noexcept { entries_[slot(code)] = {code, value}; }

private:
    static constexpr unsigned bits = 6;
    // Codes are often consecutive: the multiplication spreads them (and
    // codes far apart) over every slot.
    [[nodiscard]] static std::size_t slot(std::int64_t code) noexcept
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(code) * 0x9e3779b97f4a7c15ull) >> (64 - bits));
    }
    struct entry {
        std::int64_t code = std::numeric_limits<std::int64_t>::min();
        Value value{};
    };
    std::array<entry, std::size_t{1} << bits> entries_{};
};

} // namespace zdr::query
