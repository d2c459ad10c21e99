// What a push test reads back from the node doubles: every node's rows of a
// table, each shard's in time order, together the batch once sorted by time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"

namespace zdr::test::push {

// `is_row(r, i)` says whether stored row r is the batch's row i (rows in
// time order); at most five differing rows are reported.
template <class RowCheck>
void expect_stored_once_in_order(node::node_cluster& cluster, const std::string& table, std::size_t rows,
                                 RowCheck is_row)
{
    std::vector<node::pushed_row> all;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        auto part = node::pushed_rows(cluster.node(i).core(), table);
        for (std::size_t k = 1; k < part.size(); ++k) {
            if (part[k].shard_start != part[k - 1].shard_start) continue;
            ASSERT_LT(std::make_pair(part[k - 1].seconds, part[k - 1].nanoseconds),
                      std::make_pair(part[k].seconds, part[k].nanoseconds))
                << "node " << i << " row " << k;
        }
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return std::tie(a.seconds, a.nanoseconds) < std::tie(b.seconds, b.nanoseconds);
    });
    ASSERT_EQ(all.size(), rows);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < all.size() && mismatches < 5; ++i) {
        if (!is_row(all[i], i)) {
            ++mismatches;
            ADD_FAILURE() << "row " << i << " differs";
        }
    }
}

} // namespace zdr::test::push
