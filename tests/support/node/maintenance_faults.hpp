// What tests make a node double report about a table's health: broken
// shards that ANALYZE (143) finds and errors that REPAIR TABLE (190)
// counts. One per node (`node.state<maintenance_faults>()`); empty, the node
// reports every table healthy.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zdr::test::node {

struct maintenance_faults {
    struct broken_shard {
        std::int64_t offset_ms = 0;
        std::uint64_t errors = 0; // error values answered (8 bytes each)
    };

    void set_broken(const std::string& table, std::vector<broken_shard> shards)
    {
        std::lock_guard guard{lock};
        broken[table] = std::move(shards);
    }
    void set_repair_counts(const std::string& table, std::array<std::uint64_t, 6> counts)
    {
        std::lock_guard guard{lock};
        repair_counts[table] = counts;
    }

    std::mutex lock;
    std::map<std::string, std::vector<broken_shard>, std::less<>> broken;
    // Added to the six counts a repair of the table answers.
    std::map<std::string, std::array<std::uint64_t, 6>, std::less<>> repair_counts;
};

} // namespace zdr::test::node
