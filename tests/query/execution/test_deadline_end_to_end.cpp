// The caller's time-out bounds the client's own work on what the nodes
// answered. Statements of each kind of that work run through the query
// entry against three node doubles, over 60,000 rows, under a call deadline
// on a clock of the test's: the first run counts the clock's readings from
// the moment the work of interest starts (the first data request reaches a
// node, or the last read comes back); the second run has the deadline pass
// part way through those readings and must end with 0xd200000a, its text
// and nothing left tracked; the third run, on the same handle, gets every
// row again. Expected rows come from the formulas the rows were made with.
//
// t ($timestamp, k INT64, v DOUBLE, s STRING), shard 1 h, row i = 0 .. 59,999
// at t0 + i s: k = i mod 30,000 - 15,000, v = (i mod 1,000) / 2 - 100 (null
// when i mod 97 = 0), s = "btc", "eth", "sol" by i mod 3.
// q ($timestamp, w INT64), row j = 0 .. 59,999 at t0 + j s + 0.5 s: w = j.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/chord/carrier_batch.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/dispatch/query_entry.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/zdr_api.h"

namespace test_deadline_end_to_end {

namespace {

using namespace std::chrono_literals;
using zdr::query::cluster_operations;

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t rows = 60'000;
const char* const symbols[] = {"btc", "eth", "sol"};

std::int64_t k_of(std::int64_t i) { return i % 30'000 - 15'000; }
bool v_null(std::int64_t i) { return i % 97 == 0; }
double v_of(std::int64_t i) { return static_cast<double>(i % 1000) / 2 - 100; }

// The clock of the statement's deadline. Time stands still; once armed, the
// readings that count (every thread's, or only those of threads other than
// the caller's) are counted, and the `expire_at`-th of them (0: none) moves
// the time an hour on, past any deadline.
class statement_clock final : public zdr::network::wait_clock {
public:
    time_point now() override
    {
        const std::lock_guard guard{lock_};
        if (armed_ && (!others_only_ || std::this_thread::get_id() != caller_)) {
            ++reads_;
            if (expire_at_ != 0 && reads_ == expire_at_) now_ += std::chrono::hours{1};
        }
        return now_;
    }
    void sleep_for(std::chrono::milliseconds d) override
    {
        const std::lock_guard guard{lock_};
        now_ += d;
    }

    void reset(std::size_t expire_at, bool others_only)
    {
        const std::lock_guard guard{lock_};
        armed_ = false;
        reads_ = 0;
        expire_at_ = expire_at;
        others_only_ = others_only;
        caller_ = std::this_thread::get_id();
    }
    // Counting starts here; `again`: counting starts over at each call.
    void arm(bool again)
    {
        const std::lock_guard guard{lock_};
        if (armed_ && !again) return;
        armed_ = true;
        reads_ = 0;
    }
    // The time an hour on, past any deadline, without a reading.
    void pass_deadline()
    {
        const std::lock_guard guard{lock_};
        now_ += std::chrono::hours{1};
    }
    [[nodiscard]] std::size_t reads()
    {
        const std::lock_guard guard{lock_};
        return reads_;
    }

private:
    std::mutex lock_;
    time_point now_{};
    bool armed_ = false;
    bool others_only_ = false;
    std::size_t reads_ = 0;
    std::size_t expire_at_ = 0;
    std::thread::id caller_;
};

// The handle's cluster operations, the clock armed whenever a read has come
// back (when `arm_after_reads`): from there on the statement's work is the
// client's own.
class arming_cluster final : public cluster_operations {
public:
    arming_cluster(zdr::client::handle& h, statement_clock& clock, bool arm_after_reads, bool late_aggregates = false)
        : inner_{h}, clock_{clock}, arm_{arm_after_reads}, late_aggregates_{late_aggregates}
    {}

    zdr_error_t create_table(const zdr::query::table_creation& c) override { return inner_.create_table(c); }
    zdr_error_t begin_transaction(std::unique_ptr<zdr::query::cluster_transaction>& out) override
    {
        return inner_.begin_transaction(out);
    }
    zdr_error_t ensure_statement_transaction() override { return inner_.ensure_statement_transaction(); }
    zdr_error_t start_statement_transaction() override { return inner_.start_statement_transaction(); }
    zdr_error_t settle_statement_transaction() override { return inner_.settle_statement_transaction(); }
    zdr_error_t describe_table(const zdr::named_id& t, zdr::query::described_table& out) override
    {
        return inner_.describe_table(t, out);
    }
    zdr_error_t list_tables(std::int64_t max_count, std::vector<std::string>& names) override
    {
        return inner_.list_tables(max_count, names);
    }
    zdr_error_t drop_table(const zdr::named_id& t) override { return inner_.drop_table(t); }
    void forget_table(const zdr::named_id& t) override { inner_.forget_table(t); }
    zdr_error_t push_rows(const zdr::query::row_push& p) override { return inner_.push_rows(p); }
    zdr_error_t check_timestamped_table(const zdr::named_id& t) override { return inner_.check_timestamped_table(t); }
    zdr_error_t list_table_columns(zdr::query::table_column_listing& listing) override
    {
        return inner_.list_table_columns(listing);
    }
    zdr_error_t estimate_tables_range(const std::vector<zdr::query::listed_table>& tables,
                                      zdr::query::table_range_map& ranges) override
    {
        return inner_.estimate_tables_range(tables, ranges);
    }
    zdr_error_t read_table(zdr::query::table_read& read) override { return armed(inner_.read_table(read)); }
    zdr_error_t read_tables(std::span<zdr::query::table_read* const> reads) override
    {
        return armed(inner_.read_tables(reads));
    }
    zdr_error_t resolve_lookback(const zdr::query::lookback_request& r, zdr::query::lookback_values& v) override
    {
        return armed(inner_.resolve_lookback(r, v));
    }
    zdr_error_t fetch_column_aggregates(zdr::query::column_aggregates& r) override
    {
        return armed(inner_.fetch_column_aggregates(r));
    }
    zdr_error_t aggregate_tables(zdr::query::aggregated_read& read, std::vector<std::string>& messages) override
    {
        const zdr_error_t code = inner_.aggregate_tables(read, messages);
        // The nodes' answer came in just as the deadline passed.
        if (late_aggregates_) clock_.pass_deadline();
        return armed(code);
    }
    zdr_error_t read_entries(std::span<const std::string> names, std::vector<zdr::query::entry_content>& out) override
    {
        return inner_.read_entries(names, out);
    }
    zdr_error_t find_entries(const zdr::query::find_request& r, std::span<const std::string> tables,
                             zdr::query::find_result& out, std::vector<std::string>& messages) override
    {
        return inner_.find_entries(r, tables, out, messages);
    }
    zdr_error_t read_entry_values(std::span<const zdr::query::found_entry> entries,
                                  std::vector<zdr::query::entry_value>& out) override
    {
        return inner_.read_entry_values(entries, out);
    }
    std::optional<std::string> api_version() override { return inner_.api_version(); }
    void run_jobs(std::size_t count, const std::function<void(std::size_t)>& job) override
    {
        inner_.run_jobs(count, job);
    }

private:
    zdr_error_t armed(zdr_error_t code)
    {
        if (arm_) clock_.arm(true);
        return code;
    }

    zdr::query::client_cluster_operations inner_;
    statement_clock& clock_;
    bool arm_;
    bool late_aggregates_;
};

// The operation of a node request batch's first carrier request.
std::optional<std::uint16_t> operation_of(const zdr::chord::chord_message& m)
{
    const auto* batch = std::get_if<zdr::chord::carrier_requests>(&m);
    if (batch == nullptr || batch->empty()) return std::nullopt;
    return zdr::test::node::operation_of(batch->front());
}

struct family {
    const char* name;
    std::string statement;
    // Where the counted work starts: the first request of this operation at
    // a node, else the last read's return.
    std::optional<std::uint16_t> request;
    bool others_only;
    // The reading that passes the deadline, as a share of the first run's.
    double share;
    std::function<void(const zdr_query_result_t&)> check;
};

std::string cell_text(const zdr_query_cell_t& c)
{
    switch (c.type) {
    case zdr_query_cell_none: return "null";
    case zdr_query_cell_int64: return std::to_string(c.payload.int64_);
    case zdr_query_cell_count: return std::to_string(c.payload.count);
    case zdr_query_cell_double: return std::to_string(c.payload.double_);
    case zdr_query_cell_timestamp: return "t" + std::to_string(c.payload.timestamp.tv_sec - t0);
    case zdr_query_cell_string: return std::string(c.payload.string.data, c.payload.string.length);
    default: return "?";
    }
}

class deadline_end_to_end : public zdr::test::ring_test {
protected:
    void SetUp() override
    {
        ring_test::SetUp();
        run_ok("CREATE TABLE t ($timestamp TIMESTAMP, k INT64, v DOUBLE, s STRING) SHARD_SIZE = 1h");
        run_ok("CREATE TABLE q ($timestamp TIMESTAMP, w INT64) SHARD_SIZE = 1h");
        std::vector<zdr_timespec_t> ts, qs;
        std::vector<std::int64_t> k, w;
        std::vector<double> v;
        std::vector<zdr_string_t> s;
        for (std::int64_t i = 0; i < rows; ++i) {
            ts.push_back({t0 + i, 0});
            qs.push_back({t0 + i, 500'000'000});
            k.push_back(k_of(i));
            v.push_back(v_null(i) ? std::nan("") : v_of(i));
            s.push_back({symbols[i % 3], 3});
            w.push_back(i);
        }
        const zdr_exp_batch_push_column_t t_columns[] = {{"k", zdr_column_type_int64, k.data()},
                                                         {"v", zdr_column_type_double, v.data()},
                                                         {"s", zdr_column_type_string, s.data()}};
        const zdr_exp_batch_push_column_t q_columns[] = {{"w", zdr_column_type_int64, w.data()}};
        zdr_exp_batch_push_table_t tables[2]{};
        tables[0].name = "t";
        tables[0].data = {ts.size(), 3, ts.data(), t_columns};
        tables[1].name = "q";
        tables[1].data = {qs.size(), 1, qs.data(), q_columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, tables, nullptr, 2), zdr_e_ok);
    }

    struct outcome {
        zdr_error_t code = zdr_e_ok;
        std::string message;
        std::size_t reads = 0;
        std::size_t tracked_after = 0;
    };

    // One run of the statement under a deadline of `clock`, the readings
    // counted as the family says, the `expire_at`-th passing the deadline.
    outcome run(const family& f, std::size_t expire_at)
    {
        clock.reset(expire_at, f.others_only);
        for (std::size_t i = 0; i < ring->size(); ++i) {
            if (!f.request) {
                ring->cluster().node(i).set_request_hook({});
                continue;
            }
            ring->cluster().node(i).set_request_hook([this, op = *f.request](const zdr::chord::chord_message& m) {
                if (operation_of(m) == op) clock.arm(false);
                return zdr::test::node::request_fault{};
            });
        }
        arming_cluster port{*h, clock, !f.request};
        zdr::query::query_host host{h->properties(), h->tracker(), port};
        outcome out;
        zdr_query_result_t* result = nullptr;
        {
            const zdr::network::call_deadline deadline{clock, 2000ms};
            out.code =
                zdr::query::run_query(host, f.statement.data(), f.statement.data() + f.statement.size(), &result);
        }
        out.reads = clock.reads();
        for (std::size_t i = 0; i < ring->size(); ++i) ring->cluster().node(i).set_request_hook({});
        if (result != nullptr) {
            out.message.assign(result->message.data, result->message.length);
            if (out.code == zdr_e_ok) f.check(*result);
            EXPECT_EQ(zdr::query::release_query_result(*h, result), zdr_e_ok);
        }
        out.tracked_after = h->tracker().object_count();
        return out;
    }

    statement_clock clock;
};

// The statements, each with the rows its result must hold.
std::vector<family> families()
{
    std::vector<family> out;
    // count(v) per k: rows i = k + 15,000 and k + 45,000, less the nulls.
    const auto counts = [](const zdr_query_result_t& r) {
        ASSERT_EQ(r.row_count, 30'000u);
        for (std::uint64_t row = 0; row < r.row_count; row += 1'999) {
            const std::int64_t k = r.rows[row][0].payload.int64_;
            const std::int64_t i = k + 15'000;
            EXPECT_EQ(cell_text(r.rows[row][1]), std::to_string(2 - v_null(i) - v_null(i + 30'000))) << k;
        }
    };
    out.push_back({"reply decoding (rows written as cells on the loop threads)", "SELECT $timestamp, k, v FROM t",
                   std::uint16_t{151}, true, 0.5, [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, static_cast<std::uint64_t>(rows));
                       for (std::int64_t i = 0; i < rows; i += 4'001) {
                           EXPECT_EQ(cell_text(r.rows[i][0]), "t" + std::to_string(i));
                           EXPECT_EQ(r.rows[i][1].payload.int64_, k_of(i));
                       }
                   }});
    out.push_back({"the groups of the nodes' replies, merged and filed", "SELECT k, count(v) FROM t GROUP BY k",
                   std::uint16_t{152}, false, 0.25, counts});
    // median(v) per k: each group's state a map of its values, merged on
    // the client group by group.
    out.push_back({"map states of the nodes' groups, merged and finished", "SELECT k, median(v) FROM t GROUP BY k",
                   std::uint16_t{152}, false, 0.5, [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, 30'000u);
                       for (std::uint64_t row = 0; row < r.row_count; row += 1'999) {
                           const std::int64_t i = r.rows[row][0].payload.int64_ + 15'000;
                           // Rows i and i + 30,000 hold the same v, one of them null now and then.
                           const bool none = v_null(i) && v_null(i + 30'000);
                           EXPECT_EQ(cell_text(r.rows[row][1]), none ? "null" : std::to_string(v_of(i))) << i;
                       }
                   }});
    out.push_back({"GROUP BY on the client", "SELECT k, sum(v * 2) FROM t GROUP BY k", std::nullopt, false, 0.5,
                   [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, 30'000u);
                       for (std::uint64_t row = 0; row < r.row_count; row += 1'999) {
                           const std::int64_t i = r.rows[row][0].payload.int64_ + 15'000;
                           const bool none = v_null(i) && v_null(i + 30'000);
                           const double sum = (v_null(i) ? 0 : 2 * v_of(i)) + (v_null(i + 30'000) ? 0 : 2 * v_of(i));
                           EXPECT_EQ(cell_text(r.rows[row][1]), none ? "null" : std::to_string(sum)) << i;
                       }
                   }});
    // lag(v) within k: row i - 30,000's value; count(v) within s over the
    // last minute: rows i, i - 3, ..., i - 60 (those from row 0 on), less
    // the nulls.
    out.push_back({"window functions",
                   "SELECT $timestamp, k, s, lag(v) OVER (PARTITION BY k), "
                   "count(v) OVER (PARTITION BY s RANGE($timestamp - 1min, $timestamp)) FROM t",
                   std::nullopt, false, 0.5, [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, static_cast<std::uint64_t>(rows));
                       for (std::int64_t i = 30'001; i < rows; i += 2'999) {
                           ASSERT_EQ(cell_text(r.rows[i][0]), "t" + std::to_string(i));
                           const std::int64_t before = i - 30'000;
                           EXPECT_EQ(cell_text(r.rows[i][3]), v_null(before) ? "null" : std::to_string(v_of(before)));
                       }
                       for (std::int64_t i = 0; i < rows; i += 1'013) {
                           std::int64_t count = 0;
                           for (std::int64_t j = i; j >= 0 && j >= i - 60; j -= 3) count += v_null(j) ? 0 : 1;
                           EXPECT_EQ(cell_text(r.rows[i][4]), std::to_string(count)) << i;
                       }
                   }});
    out.push_back({"ASOF JOIN", "SELECT $timestamp, k, w FROM t LEFT ASOF JOIN q", std::nullopt, false, 0.5,
                   [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, static_cast<std::uint64_t>(rows));
                       EXPECT_EQ(cell_text(r.rows[0][2]), "null");
                       for (std::int64_t i = 1; i < rows; i += 2'999)
                           EXPECT_EQ(r.rows[i][2].payload.int64_, i - 1) << "the q row half a second before";
                   }});
    out.push_back({"PIVOT", "SELECT $timestamp, k, s FROM t PIVOT ON s", std::nullopt, false, 0.5,
                   [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, static_cast<std::uint64_t>(rows));
                       ASSERT_EQ(r.column_count, 4u);
                       for (std::int64_t i = 0; i < rows; i += 2'999)
                           for (std::int64_t c = 0; c < 3; ++c)
                               EXPECT_EQ(cell_text(r.rows[i][1 + c]), i % 3 == c ? std::to_string(k_of(i)) : "null");
                   }});
    out.push_back({"ORDER BY", "SELECT k, $timestamp FROM t ORDER BY k DESC", std::nullopt, false, 0.5,
                   [](const zdr_query_result_t& r) {
                       ASSERT_EQ(r.row_count, static_cast<std::uint64_t>(rows));
                       // k = 14,999 at rows 29,999 and 59,999, then down by one every two rows.
                       for (std::uint64_t row = 0; row < r.row_count; row += 3'001) {
                           EXPECT_EQ(r.rows[row][0].payload.int64_, 14'999 - static_cast<std::int64_t>(row / 2));
                           const std::int64_t i = 29'999 - static_cast<std::int64_t>(row / 2) + 30'000 * (row % 2);
                           EXPECT_EQ(cell_text(r.rows[row][1]), "t" + std::to_string(i));
                       }
                   }});
    return out;
}

TEST_F(deadline_end_to_end, each_kind_of_the_clients_work_ends_with_the_time_out_and_the_handle_goes_on)
{
    const std::size_t tracked = h->tracker().object_count();
    for (const family& f : families()) {
        SCOPED_TRACE(f.name);
        const outcome whole = run(f, 0);
        ASSERT_EQ(whole.code, zdr_e_ok) << whole.message;
        ASSERT_GE(whole.reads, 2u) << "the work reads the clock as it goes";
        const auto expire_at = std::max<std::size_t>(1, static_cast<std::size_t>(whole.reads * f.share));
        const outcome cut = run(f, expire_at);
        EXPECT_EQ(cut.code, zdr_e_timeout) << cut.message;
        EXPECT_EQ(cut.message, "The operation timed out.");
        EXPECT_EQ(cut.tracked_after, tracked) << "the failed statement left nothing tracked";
        const outcome again = run(f, 0);
        EXPECT_EQ(again.code, zdr_e_ok) << again.message;
        EXPECT_EQ(again.tracked_after, tracked);
    }
}

// A statement whose deadline passes once the nodes have answered, with
// little of its own work left (three groups, filed straight as the result's
// rows), answers the time-out: not the rows of a call past its deadline.
TEST_F(deadline_end_to_end, a_statement_past_its_deadline_after_the_nodes_answered_answers_the_time_out)
{
    const std::size_t tracked = h->tracker().object_count();
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "deadline passed" : "deadline ahead");
        clock.reset(0, false);
        arming_cluster port{*h, clock, false, late};
        zdr::query::query_host host{h->properties(), h->tracker(), port};
        const std::string statement = "SELECT s, count(v) FROM t GROUP BY s";
        zdr_query_result_t* result = nullptr;
        zdr_error_t code = zdr_e_ok;
        {
            const zdr::network::call_deadline deadline{clock, 2000ms};
            code = zdr::query::run_query(host, statement.data(), statement.data() + statement.size(), &result);
        }
        ASSERT_NE(result, nullptr);
        if (late) {
            EXPECT_EQ(code, zdr_e_timeout);
            EXPECT_EQ(std::string(result->message.data, result->message.length), "The operation timed out.");
            EXPECT_EQ(result->row_count, 0u);
        } else {
            // Rows i of s = i mod 3, less the nulls of v (i mod 97 = 0).
            EXPECT_EQ(code, zdr_e_ok);
            ASSERT_EQ(result->row_count, 3u);
            for (std::uint64_t row = 0; row < 3; ++row) {
                const std::string s = cell_text(result->rows[row][0]);
                std::int64_t count = 0;
                for (std::int64_t i = 0; i < rows; ++i) count += symbols[i % 3] == s && !v_null(i) ? 1 : 0;
                EXPECT_EQ(cell_text(result->rows[row][1]), std::to_string(count)) << s;
            }
        }
        EXPECT_EQ(zdr::query::release_query_result(*h, result), zdr_e_ok);
        EXPECT_EQ(h->tracker().object_count(), tracked);
    }
}

// The states of 30,000 groups (a map of values each, for median) are given
// back off the caller's thread, whether the statement answers its rows or
// the time-out part way through merging them.
TEST_F(deadline_end_to_end, the_states_of_many_groups_are_given_back_off_the_callers_thread)
{
    const auto all = families();
    const auto median = std::find_if(all.begin(), all.end(),
                                     [](const family& f) { return f.statement.find("median") != std::string::npos; });
    ASSERT_NE(median, all.end());
    const std::size_t given = zdr::query::background_releases().given;
    const outcome whole = run(*median, 0);
    ASSERT_EQ(whole.code, zdr_e_ok) << whole.message;
    const std::size_t after_rows = zdr::query::background_releases().given;
    EXPECT_GT(after_rows, given) << "the answered statement's states";
    const outcome cut = run(*median, std::max<std::size_t>(1, whole.reads / 2));
    EXPECT_EQ(cut.code, zdr_e_timeout) << cut.message;
    EXPECT_GT(zdr::query::background_releases().given, after_rows) << "the timed-out statement's states";
    zdr::query::wait_for_background_releases();
    const auto counts = zdr::query::background_releases();
    EXPECT_EQ(counts.destroyed, counts.given);
}

} // namespace

} // namespace test_deadline_end_to_end
