/*
 * Decides for each occurrence whether it is logged now or only counted.
 */
#include "apps/crypto_feed/repeated_log.hpp"

namespace zdr::finance::coinbase {

repeated_log::verdict repeated_log::occur(std::string_view text, clock::time_point now)
{
    // At the default 10 s interval, a line at 0 s and repeats at 3 s and 9 s make the one at 10 s
    // log with a count of 2.
    if (active_ && text == text_ && now - logged_ < interval_) {
        ++held_back_;
        return {};
    }
    const verdict v{true, held_back_};
    if (!active_ || text != text_) text_.assign(text);
    active_ = true;
    logged_ = now;
    held_back_ = 0;
    return v;
}

std::uint64_t repeated_log::clear() noexcept
{
    const std::uint64_t held = held_back_;
    held_back_ = 0;
    active_ = false;
    return held;
}

} // namespace zdr::finance::coinbase
