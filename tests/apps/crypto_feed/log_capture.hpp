// Captures the process's log lines for tests.
//
// The first use starts the logger (level detailed, no console output,
// delivery every 10 ms) with an output that keeps every line in memory; it
// stays for the rest of the process. A capture object clears the kept lines
// when made; lines() flushes the logger first.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/log/log.hpp"

namespace zdr::test {

struct log_line {
    zdr::log::level level;
    std::string message;
};

class log_capture {
public:
    log_capture();

    [[nodiscard]] std::vector<log_line> lines() const;
    // Lines whose message contains `text` (at `level` when given).
    [[nodiscard]] std::size_t count(std::string_view text) const;
    [[nodiscard]] std::size_t count(zdr::log::level level, std::string_view text) const;
    [[nodiscard]] bool contains(zdr::log::level level, std::string_view text) const { return count(level, text) > 0; }
    // Waits until a line contains `text`; false on time-out.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout) const;
    // Every message, one per line, for failure output.
    [[nodiscard]] std::string dump() const;
    void clear();
};

} // namespace zdr::test
