#include "zdr/query/grammar/time/parse_timespec.hpp"

#include "zdr/query/grammar/time/parse_time_point.hpp"

namespace zdr::query::grammar {

std::optional<zdr::timespec> parse_timespec(const char* text, std::size_t length) noexcept
{
    if (text == nullptr) return std::nullopt;
    try {
        const char* first = text;
        zdr::timespec result{0, 0};
        if (parse_time_point(first, text + length, result)) return result;
    } catch (...) {
        // A malformed fraction, or memory exhaustion while building the
        // grammar: no time point.
    }
    return std::nullopt;
}

} // namespace zdr::query::grammar
