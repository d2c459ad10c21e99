// A large answer's work split into parts that run at once: part 0 on the
// thread that serves the request, each other part on a thread of its own,
// started for the answer and joined before it is sent. The threads inherit
// the serving thread's CPUs, so a node pinned to some CPUs stays on them.
//
// Each part writes only memory of its own (made before the parts start);
// the join orders every part's writes before the caller reads them.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zdr::test::node {

// The parts an answer may run at once: the CPUs this thread may use, at
// most four (the nodes of one ring share them).
[[nodiscard]] inline std::size_t answer_threads() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 1, 4);
}

// Runs part(0) .. part(parts - 1) and returns once all have run. `part`
// must not throw. A thread that cannot be started leaves its part to the
// calling thread.
template <class Part>
void run_parts(std::size_t parts, const Part& part)
{
    std::vector<std::thread> others;
    std::vector<std::size_t> left;
    others.reserve(parts);
    left.reserve(parts);
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            others.emplace_back([&part, p] { part(p); });
        } catch (const std::system_error&) {
            left.push_back(p);
        }
    }
    if (parts > 0) part(0);
    for (const std::size_t p : left) part(p);
    for (std::thread& t : others) t.join();
}

} // namespace zdr::test::node
