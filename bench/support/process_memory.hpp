// The process's resident memory as the kernel reports it, for benchmarks that
// give their peak beside their rate.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace zdr::bench {

// KiB of one field of /proc/self/status ("VmRSS", "VmHWM"); 0 when absent.
inline std::int64_t status_kib(std::string_view field)
{
    std::ifstream status{"/proc/self/status"};
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
    return 0;
}

// Lets the peak (VmHWM) restart from the current resident size.
inline void reset_peak_rss() { std::ofstream{"/proc/self/clear_refs"} << "5"; }

} // namespace zdr::bench
