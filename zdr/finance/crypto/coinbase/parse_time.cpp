#include "zdr/finance/crypto/coinbase/messages.hpp"

#include "zdr/query/grammar/time/parse_timespec.hpp"

namespace zdr::finance::coinbase {

zdr::timespec parse_time(std::string_view text) noexcept
{
    try {
        const auto t = zdr::query::grammar::parse_timespec(text.data(), text.size());
        if (t) return *t;
    } catch (...) {
        // A failure of the time grammar reads as "no time".
    }
    return zdr::timespec{0, 0};
}

} // namespace zdr::finance::coinbase
