// One deadline per call: against a cluster that stopped answering (every
// node keeps its connections open and never replies, as a stopped process
// does), zdr_connect and zdr_query end within the handle's time-out, however
// many requests they would have sent in turn. The bound is a behaviour (1.5
// times the time-out, plus a little for a loaded machine), not a speed.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/node/node_core.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/snapshot_store.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/zdr_api.h"

namespace {

using namespace std::chrono_literals;
using zdr::test::node_ring;
using zdr::test::node::reply_action;
using zdr::test::node::request_fault;
using clock_type = std::chrono::steady_clock;

constexpr std::int32_t timeout_ms = 1000;
// 1.5 times the time-out and a little slack for the machine.
constexpr auto bound = std::chrono::milliseconds{timeout_ms * 3 / 2 + 300};

// Rings of one node (requests on the calling thread) and of three (batches
// in parallel on the event loop).
class frozen_cluster : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, timeout_ms), zdr_e_ok);
    }
    void TearDown() override
    {
        thaw();
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
    }

    void connect()
    {
        const std::string uri = ring.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    }
    void query_ok(const char* text)
    {
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(h, text, &r), zdr_e_ok) << text;
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    }
    // The statement ends with the time-out, within the bound.
    void query_times_out(const char* text)
    {
        zdr_query_result_t* r = nullptr;
        const auto start = clock_type::now();
        EXPECT_EQ(zdr_query(h, text, &r), zdr_e_timeout) << text;
        EXPECT_LT(clock_type::now() - start, bound) << text;
        if (r != nullptr) {
            EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
        }
    }
    // Every node reads its requests and never answers.
    void freeze()
    {
        for (std::size_t i = 0; i < ring.size(); ++i)
            ring.cluster().node(i).set_request_hook([](const zdr::chord::chord_message&) {
                return request_fault{reply_action::silent, {}};
            });
    }
    void thaw()
    {
        for (std::size_t i = 0; i < ring.size(); ++i) ring.cluster().node(i).set_request_hook({});
    }

    node_ring ring{zdr::test::ring_options{.nodes = GetParam()}};
    zdr_handle_t h = nullptr;
};

TEST_P(frozen_cluster, connect_ends_within_the_time_out)
{
    // Three bootstrap addresses, each silent: the walk may not ask them one
    // time-out each.
    freeze();
    const std::string uri = ring.uri();
    const auto start = clock_type::now();
    const zdr_error_t code = zdr_connect(h, uri.c_str());
    const auto took = clock_type::now() - start;
    EXPECT_EQ(code, zdr_e_timeout);
    EXPECT_LT(took, bound);
    EXPECT_EQ(h->last_error().first, zdr_e_timeout);
}

TEST_P(frozen_cluster, a_query_ends_within_the_time_out_with_the_time_out)
{
    connect();
    query_ok("CREATE TABLE frozen_t (v DOUBLE)");
    // A statement that reads: the estimate of the table range, the reads and
    // the walks that follow a lost ring all come out of one time-out.
    const char* const statements[] = {"SELECT v FROM frozen_t",
                                      "SELECT $timestamp, v FROM frozen_t IN RANGE(2024-01-01, +1d)"};
    for (const char* text : statements) {
        SCOPED_TRACE(text);
        freeze();
        zdr_query_result_t* r = nullptr;
        const auto start = clock_type::now();
        const zdr_error_t code = zdr_query(h, text, &r);
        const auto took = clock_type::now() - start;
        EXPECT_EQ(code, zdr_e_timeout);
        EXPECT_LT(took, bound);
        if (r != nullptr) {
            EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
        }
        // The cluster answers again: so does the handle.
        thaw();
        query_ok("SELECT v FROM frozen_t");
    }
}

TEST_P(frozen_cluster, a_push_a_tag_and_a_snapshot_end_within_the_time_out)
{
    connect();
    query_ok("CREATE TABLE frozen_p (v DOUBLE)");
    // The table's description is cached before the freeze, as a feed
    // handler's is while it streams.
    std::vector<zdr_timespec_t> ts;
    std::vector<double> v;
    for (int i = 0; i < 64; ++i) {
        ts.push_back({1700000000 + i * 3600, 0});
        v.push_back(i * 0.5);
    }
    const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_double, v.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = "frozen_p";
    table.data = {ts.size(), 1, ts.data(), columns};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &table, nullptr, 1), zdr_e_ok);

    freeze();
    for (const auto mode : {zdr_exp_batch_push_transactional, zdr_exp_batch_push_fast}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto start = clock_type::now();
        EXPECT_TRUE(zdr::is_failure(zdr_exp_batch_push_with_options(h, mode, &table, nullptr, 1)));
        EXPECT_LT(clock_type::now() - start, bound);
    }
    auto start = clock_type::now();
    EXPECT_TRUE(zdr::is_failure(zdr_attach_tag(h, "frozen_p", "frozen_tag")));
    EXPECT_LT(clock_type::now() - start, bound);

    // The feed handler's snapshot store: a lookup, then the writes.
    const zdr::finance::coinbase::execution_engine engine;
    start = clock_type::now();
    EXPECT_TRUE(zdr::is_failure(zdr::api::store_snapshot(h, engine, "FRZ-USD", {1457776000, 0}, true)));
    EXPECT_LT(clock_type::now() - start, bound);
}

// A batch that holds a request of `operation`.
bool asks(const zdr::chord::chord_message& m, std::uint16_t operation)
{
    const auto* batch = std::get_if<zdr::chord::carrier_requests>(&m);
    if (batch == nullptr) return false;
    for (const auto& r : *batch)
        if (zdr::test::node::operation_of(r) == operation) return true;
    return false;
}

// A batch that asks for a table's shard list (operation 192): only the
// table-range estimate of a SELECT sends one.
bool asks_shard_list(const zdr::chord::chord_message& m) { return asks(m, 192); }

TEST_P(frozen_cluster, an_estimate_that_timed_out_ends_the_statement)
{
    connect();
    query_ok("CREATE TABLE frozen_one (v DOUBLE)");
    // One node leaves the estimate unanswered and answers everything else:
    // the statement does not go on to read with a used-up time-out.
    ring.cluster().node(ring.size() - 1).set_request_hook([](const zdr::chord::chord_message& m) {
        return asks_shard_list(m) ? request_fault{reply_action::silent, {}} : request_fault{};
    });
    query_times_out("SELECT v FROM frozen_one");
}

// A LIMIT read of a few rows (a table read, operation 151, which the calling
// thread writes and reads itself) that one node answers only after the
// time-out ends the statement with the time-out, and the late reply is no
// answer to the next reads on the handle: they get their own rows.
TEST_P(frozen_cluster, a_limited_read_answered_too_late_ends_the_statement_and_the_next_reads_get_their_rows)
{
    connect();
    query_ok("CREATE TABLE frozen_rows ($timestamp TIMESTAMP, v INT64)");
    query_ok("INSERT INTO frozen_rows ($timestamp, v) VALUES (2020-01-01T00:00:01, 1), (2020-01-01T00:00:02, 2), "
             "(2020-01-01T00:00:03, 3)");
    ring.cluster().node(ring.size() - 1).set_request_hook([](const zdr::chord::chord_message& m) {
        return asks(m, 151) ? request_fault{reply_action::respond_late, {}, std::chrono::milliseconds{timeout_ms + 300}}
                            : request_fault{};
    });
    query_times_out("SELECT $timestamp, v FROM frozen_rows LIMIT 2");
    thaw();
    for (const auto& [text, rows] : {std::pair{"SELECT $timestamp, v FROM frozen_rows LIMIT 2", 2},
                                     {"SELECT $timestamp, v FROM frozen_rows", 3}}) {
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(h, text, &r), zdr_e_ok) << text;
        ASSERT_EQ(r->row_count, static_cast<std::uint64_t>(rows)) << text;
        for (std::size_t i = 0; i < r->row_count; ++i) {
            ASSERT_EQ(r->rows[i][1].type, zdr_query_cell_int64) << text;
            EXPECT_EQ(r->rows[i][1].payload.int64_, static_cast<std::int64_t>(i + 1)) << text;
        }
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    }
}

INSTANTIATE_TEST_SUITE_P(nodes, frozen_cluster, ::testing::Values(std::size_t{1}, std::size_t{3}));

// The node doubles as a process of their own, stopped with SIGSTOP: the
// kernel still completes connections, nothing reads or answers.
class stopped_process : public ::testing::Test {
protected:
    void SetUp() override
    {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = ZDR_TEST_NODE;
        char count_flag[] = "--count";
        char count[] = "3";
        char* argv[] = {program, count_flag, count, nullptr};
        ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "node i listening on host:port id ...", one line per node.
        FILE* lines = ::fdopen(out[0], "r");
        ASSERT_NE(lines, nullptr);
        std::vector<std::string> endpoints;
        char line[512];
        while (endpoints.size() < 3 && std::fgets(line, sizeof line, lines) != nullptr) {
            const std::string text{line};
            const std::size_t at = text.find("listening on ");
            if (at == std::string::npos) continue;
            const std::size_t from = at + 13;
            endpoints.push_back(text.substr(from, text.find(' ', from) - from));
        }
        std::fclose(lines);
        ASSERT_EQ(endpoints.size(), 3u);
        uri = "zdr://" + endpoints[0] + "," + endpoints[1] + "," + endpoints[2];
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, timeout_ms), zdr_e_ok);
    }
    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (h != nullptr) {
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
    }
    // kill() only sends the signal: wait until the child has stopped, so that
    // no request of the test reaches a node still running.
    void stop()
    {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        if (WIFSTOPPED(status)) return;
        pid = -1; // reaped: nothing is left for the tear-down to signal
        FAIL() << "the node process ended before it stopped: " << (WIFSIGNALED(status) ? "signal " : "exit status ")
               << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }

    pid_t pid = -1;
    std::string uri;
    zdr_handle_t h = nullptr;
};

TEST_F(stopped_process, connect_and_query_end_within_the_time_out)
{
    ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    zdr_query_result_t* r = nullptr;
    ASSERT_EQ(zdr_query(h, "CREATE TABLE stopped_t (v DOUBLE)", &r), zdr_e_ok);
    EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    stop();

    r = nullptr;
    auto start = clock_type::now();
    EXPECT_EQ(zdr_query(h, "SELECT v FROM stopped_t", &r), zdr_e_timeout);
    EXPECT_LT(clock_type::now() - start, bound);
    if (r != nullptr) {
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    }

    zdr_handle_t fresh = nullptr;
    ASSERT_EQ(zdr_open(&fresh, 0), zdr_e_ok);
    ASSERT_EQ(zdr_option_set_timeout(fresh, timeout_ms), zdr_e_ok);
    start = clock_type::now();
    EXPECT_EQ(zdr_connect(fresh, uri.c_str()), zdr_e_timeout);
    EXPECT_LT(clock_type::now() - start, bound);
    EXPECT_EQ(zdr_close(fresh), zdr_e_ok);
}

} // namespace
