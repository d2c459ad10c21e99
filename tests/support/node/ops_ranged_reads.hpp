// What tests may set on a node double's ranged read (request 154).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zdr::test::node {

// A node state: when `answer` holds bytes, every ranged read of the node is
// answered with them in place of its rows (hostile or malformed replies).
struct ranged_read_override {
    std::mutex lock;
    std::optional<std::vector<std::uint8_t>> answer;
};

} // namespace zdr::test::node
