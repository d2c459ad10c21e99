// A log line that repeats while its cause lasts (a cluster that is down
// fails every push, after every message): the first occurrence is logged at
// once, later ones with the same text at most once per interval, each
// logged line carrying the count of the occurrences held back before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zdr::finance::coinbase {

class repeated_log {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds default_interval{10000};

    explicit repeated_log(std::chrono::milliseconds interval = default_interval) noexcept : interval_{interval} {}

    struct verdict {
        bool log = false;            // log a line now
        std::uint64_t held_back = 0; // occurrences not logged since the previous line
    };

    // One occurrence of `text` at `now`. A text that differs from the last
    // one logs at once.
    verdict occur(std::string_view text, clock::time_point now);

    // The cause is gone (a push went through): returns the occurrences held
    // back since the last line, and the next occurrence logs at once.
    std::uint64_t clear() noexcept;

    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::chrono::milliseconds interval_;
    std::string text_;
    clock::time_point logged_{};
    std::uint64_t held_back_ = 0;
    bool active_ = false;
};

} // namespace zdr::finance::coinbase
