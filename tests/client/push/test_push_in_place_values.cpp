// Pushes whose requests send their long value arrays from where the caller
// keeps them: each request's payload then spans its own buffer and the
// caller's arrays, and each node's message is far larger than a socket
// takes at once, so its writes end in the middle of pieces. Clear and
// sealed, with and without compression (which copies as before), the
// storing doubles must hold every row exactly, and the push must not
// return while a node may still read the caller's arrays: they are
// overwritten the moment it returns.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/sealed_handle.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/zdr_api.h"

namespace test_push_in_place_values {
namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::int64_t one_minute = 60000;
constexpr std::size_t dense_rows = 240'000; // 3 ms apart: twelve one-minute shards of 20,000 rows
constexpr std::size_t sparse_rows = 6;      // a day apart: a shard each, arrays too short to lend
constexpr std::int64_t base_ns = 1709251200LL * 1'000'000'000;

// Row i: its time, n = 7i - 3, d = i + 0.25, t = (i, 1000 i), s "row i".
std::int64_t time_of(std::size_t i)
{
    const auto k = static_cast<std::int64_t>(i);
    return i < dense_rows ? base_ns + k * 3'000'000
                          : base_ns + (k - static_cast<std::int64_t>(dense_rows) + 1) * 86'400'000'000'000;
}

struct expected_row {
    std::int64_t seconds = 0, nanoseconds = 0, n = 0;
    double d = 0;
    std::int64_t t_seconds = 0, t_nanoseconds = 0;
    std::string s;
    friend bool operator==(const expected_row&, const expected_row&) = default;
};

expected_row expected_of(std::size_t i)
{
    const std::int64_t at = time_of(i);
    const auto k = static_cast<std::int64_t>(i);
    return {at / 1'000'000'000, at % 1'000'000'000,      7 * k - 3, static_cast<double>(i) + 0.25, k,
            1000 * k,           fmt::format("row {}", i)};
}

struct batch {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n;
    std::vector<double> d;
    std::vector<zdr_timespec_t> t;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> s;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    explicit batch(const std::string& name)
    {
        for (std::size_t i = 0; i < dense_rows + sparse_rows; ++i) {
            const expected_row e = expected_of(i);
            ts.push_back({e.seconds, e.nanoseconds});
            n.push_back(e.n);
            d.push_back(e.d);
            t.push_back({e.t_seconds, e.t_nanoseconds});
            texts.push_back(e.s);
        }
        for (const auto& text : texts) s.push_back({text.data(), text.size()});
        columns = {{"n", zdr_column_type_int64, n.data()},
                   {"d", zdr_column_type_double, d.data()},
                   {"t", zdr_column_type_timestamp, t.data()},
                   {"s", zdr_column_type_string, s.data()}};
        table.name = name.c_str();
        table.data = {ts.size(), columns.size(), ts.data(), columns.data()};
    }

    // What a caller does with its arrays once the push returned.
    void overwrite()
    {
        for (auto& v : ts) v = {1, 1};
        for (auto& v : n) v = 0x5a5a5a5a;
        for (auto& v : d) v = -1.0;
        for (auto& v : t) v = {2, 2};
    }
};

std::vector<expected_row> stored_rows(node::node_cluster& cluster, const std::string& table)
{
    std::vector<expected_row> out;
    for (std::size_t k = 0; k < cluster.size(); ++k)
        for (const node::pushed_row& r : node::pushed_rows(cluster.node(k).core(), table)) {
            if (r.cells.size() != 4) return {};
            const auto* n = std::get_if<std::int64_t>(&r.cells[0]);
            const auto* d = std::get_if<double>(&r.cells[1]);
            const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&r.cells[2]);
            const auto* s = std::get_if<std::string>(&r.cells[3]);
            if (n == nullptr || d == nullptr || t == nullptr || s == nullptr) return {};
            out.push_back({r.seconds, r.nanoseconds, *n, *d, t->first, t->second, *s});
        }
    std::sort(out.begin(), out.end(), [](const expected_row& a, const expected_row& b) {
        return std::tie(a.seconds, a.nanoseconds) < std::tie(b.seconds, b.nanoseconds);
    });
    return out;
}

TEST(push_in_place_values, every_row_is_stored_exactly_clear_and_sealed_and_the_arrays_are_free_on_return)
{
    std::vector<expected_row> expected;
    for (std::size_t i = 0; i < dense_rows + sparse_rows; ++i) expected.push_back(expected_of(i));
    for (const bool sealed : {false, true}) {
        for (const int compression : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (sealed ? "sealed" : "clear") << ", compression " << compression);
            const node::test_credentials creds = node::test_credentials::generate();
            node::node_options options;
            options.count = 3;
            if (sealed) options.security = creds.node_side();
            node::node_cluster cluster{options};
            zdr_handle_t h = nullptr;
            ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
            ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
            ASSERT_EQ(zdr_option_set_compression(h, compression), zdr_e_ok);
            if (sealed) {
                ASSERT_EQ(node::use_sealed_channel(h, creds), zdr_e_ok);
            }
            ASSERT_EQ(zdr_connect(h, cluster.uri().c_str()), zdr_e_ok) << h->last_error().second;
            for (const auto mode : {zdr_exp_batch_push_fast, zdr_exp_batch_push_transactional}) {
                const std::string name = fmt::format("lent/{}", static_cast<int>(mode));
                SCOPED_TRACE(name);
                const client::column_info_text columns[] = {{"$timestamp", 3, nullptr},
                                                            {"n", 2, nullptr},
                                                            {"d", 0, nullptr},
                                                            {"t", 3, nullptr},
                                                            {"s", 4, nullptr}};
                ASSERT_EQ(client::create_table(*h, zdr::make_entry_id(name), one_minute, 0, columns, false), zdr_e_ok);
                batch b{name};
                ASSERT_EQ(zdr_exp_batch_push_with_options(h, mode, &b.table, nullptr, 1), zdr_e_ok)
                    << h->last_error().second;
                b.overwrite();
                const std::vector<expected_row> stored = stored_rows(cluster, name);
                ASSERT_EQ(stored.size(), expected.size());
                std::size_t same = 0;
                while (same < stored.size() && stored[same] == expected[same]) ++same;
                EXPECT_EQ(same, expected.size()) << "the first row that differs";
            }
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
    }
}

} // namespace
} // namespace test_push_in_place_values
