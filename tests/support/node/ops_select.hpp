// What tests may set on a node double's table read (request 151).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

namespace zdr::test::node {

// A node state for the tests of clients that check the read's replies:
// with `descend_at`, the row at that place of every bucket holding more rows
// goes out with an offset one below the row before it, so that the bucket's
// offsets decrease there (its values are those of the row as stored).
struct select_reply_fault {
    std::mutex lock;
    std::optional<std::size_t> descend_at;
};

} // namespace zdr::test::node
