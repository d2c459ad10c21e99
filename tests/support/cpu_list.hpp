// CPU lists for the threads of test peers (node doubles, loopback readers),
// so that a benchmark can keep them off the cores of the client it measures.
//
// parse_cpu_list reads the kernel's list notation ("4-7", "1,3,8-9"; spaces
// around items allowed; empty text is the empty list) and throws
// std::invalid_argument on anything else. pin_this_thread binds the calling
// thread to the CPUs of a list; the empty list leaves it as it is.
// this_thread_cpus and format_cpu_list say where a thread runs.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>

namespace zdr::test {

[[nodiscard]] inline std::vector<int> parse_cpu_list(std::string_view text)
{
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    auto bad = [&text](const char* why) {
        return std::invalid_argument{"CPU list \"" + std::string{text} + "\": " + why};
    };
    auto number = [&](std::string_view s) {
        s = trim(s);
        int v = -1;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) throw bad("not a CPU number");
        if (v < 0 || v >= CPU_SETSIZE) throw bad("CPU number out of range");
        return v;
    };
    std::vector<int> cpus;
    if (trim(text).empty()) return cpus;
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        if (last < first) throw bad("range ends before it starts");
        for (int c = first; c <= last; ++c) cpus.push_back(c);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return cpus;
}

// The CPUs the calling thread may run on, ascending; empty when unreadable.
[[nodiscard]] inline std::vector<int> this_thread_cpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// An ascending list in the kernel's notation, runs as ranges ("4-7,9").
[[nodiscard]] inline std::string format_cpu_list(const std::vector<int>& cpus)
{
    std::string out;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(cpus[i]);
        if (j != i) out += '-' + std::to_string(cpus[j]);
        i = j + 1;
    }
    return out;
}

// False (errno set) when the kernel refuses the set, e.g. none of its CPUs
// is one this process may use.
[[nodiscard]] inline bool pin_this_thread(const std::vector<int>& cpus) noexcept
{
    if (cpus.empty()) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cpus) {
        if (c < 0 || c >= CPU_SETSIZE) {
            errno = EINVAL;
            return false;
        }
        CPU_SET(c, &set);
    }
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace zdr::test
