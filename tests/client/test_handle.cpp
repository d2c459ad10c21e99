// The client handle on its own: the defaults it is made with, the option
// setters' checks and effects on the client pools, the extension slots and
// the last error.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "zdr/client/handle.hpp"
#include "zdr/network/client.hpp"
#include "zdr/sys/error_context.hpp"

namespace test_handle {

namespace {

using namespace zdr;
using client::handle;
using client::handle_options;

handle_options small()
{
    handle_options o;
    o.client_max_parallelism = 1;
    return o;
}

TEST(handle, IsMadeWithTheOpenDefaults)
{
    handle h{small()};
    EXPECT_TRUE(handle::is_valid(&h));
    EXPECT_FALSE(handle::is_valid(nullptr));
    EXPECT_EQ(h.magic(), 0x0b141337u);
    EXPECT_EQ(h.get_option_value(), std::make_pair(zdr_e_ok, std::int64_t{300000}));
    EXPECT_EQ(h.retry_period(), std::make_pair(zdr_e_ok, std::uint64_t{360000}));
    EXPECT_EQ(h.parquet_compression(), std::make_pair(0, client::parquet_default_level));
    EXPECT_EQ(h.replication_factor(), 1u);
    EXPECT_EQ(h.buffer_max_size(), 0u);
    EXPECT_FALSE(h.profiling());
    EXPECT_EQ(h.max_query_length(), 100000u);
    EXPECT_EQ(h.cluster().node_count(), 0u);
    EXPECT_TRUE(h.broker().is_running());
    EXPECT_EQ(h.broker().sync_pool().per_endpoint_limit(), 8u);
    EXPECT_EQ(h.broker().sync_pool().body_mode(), network::client::body_mode_none);
    const auto [code, zone] = h.time_zone();
    ASSERT_EQ(code, zdr_e_ok);
    EXPECT_EQ(zone->name(), "Etc/UTC");
    // The key-exchange pair is made with the handle; no credentials yet.
    EXPECT_EQ(h.security().kx_public_key.size(), 32u);
    EXPECT_TRUE(h.security().user_name.empty());
    // The request context holds the built-in properties.
    chord::request_context context;
    h.fetch_status(context);
    EXPECT_TRUE(context.contains("$hostname"));
    EXPECT_TRUE(context.contains("$version"));
}

TEST(handle, NeverConnectedIsNotConnected)
{
    handle h{small()};
    EXPECT_EQ(h.ensure_connected(), zdr_e_not_connected);
    EXPECT_EQ(h.reconnect_with_backoff(), zdr_e_not_connected);
    EXPECT_EQ(h.reconnect({}), zdr_e_host_not_found);
}

TEST(handle, TimeoutIsWholeSecondsOfAtLeastOne)
{
    handle h{small()};
    EXPECT_EQ(h.set_timeout(999), zdr_e_invalid_argument);
    EXPECT_EQ(h.get_option_value().second, 300000);
    EXPECT_EQ(h.set_timeout(1999), zdr_e_ok);
    EXPECT_EQ(h.get_option_value().second, 1000);
    EXPECT_EQ(h.broker().async_pool().timeout(), 1000);
}

TEST(handle, SoftLimitIsSharedByThePools)
{
    struct row {
        std::uint64_t n;
        zdr_error_t code;
        std::uint64_t each;
    };
    for (const row r : {row{1, zdr_e_invalid_argument, 8}, row{100001, zdr_e_invalid_argument, 8}, row{2, zdr_e_ok, 1},
                        row{3, zdr_e_ok, 1}, row{100000, zdr_e_ok, 50000}}) {
        handle h{small()};
        EXPECT_EQ(h.set_connection_per_address_soft_limit(r.n), r.code) << r.n;
        EXPECT_EQ(h.broker().sync_pool().per_endpoint_limit(), r.each) << r.n;
        EXPECT_EQ(h.broker().async_pool().per_endpoint_limit(), r.each) << r.n;
    }
}

// Compression and encryption settings in the order given, with the body
// mode and sealing flag of both pools afterwards.
TEST(handle, CompressionAndEncryptionChooseTheBodyMode)
{
    struct step {
        char what; // 'c' compression, 'e' encryption
        std::int32_t value;
        zdr_error_t code;
    };
    struct row {
        std::vector<step> steps;
        std::uint8_t mode;
        std::uint8_t sealing;
    };
    const std::vector<row> rows = {
        {{{'c', 2, zdr_e_not_implemented}}, 1, 0},
        {{{'c', 4, zdr_e_invalid_argument}}, 1, 0},
        {{{'c', -1, zdr_e_not_implemented}}, 1, 0},
        {{{'c', 1, zdr_e_ok}}, 2, 0},
        {{{'c', 3, zdr_e_ok}}, 3, 0},
        {{{'e', 1, zdr_e_not_implemented}}, 1, 0},
        {{{'e', 3, zdr_e_invalid_argument}}, 1, 0},
        {{{'e', 2, zdr_e_ok}}, 4, 1},
        {{{'c', 1, zdr_e_ok}, {'e', 2, zdr_e_ok}}, 2, 1},
        {{{'e', 2, zdr_e_ok}, {'e', 0, zdr_e_ok}}, 1, 0},
        // A sealed channel cannot carry a plain body: compression 0 keeps
        // the stored mode while sealing is on.
        {{{'e', 2, zdr_e_ok}, {'c', 0, zdr_e_ok}}, 4, 1},
        {{{'e', 2, zdr_e_ok}, {'c', 3, zdr_e_ok}}, 3, 1},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        handle h{small()};
        for (const step& s : rows[i].steps)
            EXPECT_EQ(s.what == 'c' ? h.set_compression(s.value) : h.set_encryption(s.value), s.code) << i;
        for (network::client_pool* p : {&h.broker().sync_pool(), &h.broker().async_pool()}) {
            EXPECT_EQ(p->body_mode(), rows[i].mode) << i;
            EXPECT_EQ(p->sealing(), rows[i].sealing) << i;
        }
    }
}

TEST(handle, ParquetCodecAndLevel)
{
    handle h{small()};
    EXPECT_EQ(h.set_parquet_compression(6), zdr_e_invalid_argument);
    EXPECT_EQ(h.set_parquet_compression(-1), zdr_e_invalid_argument);
    EXPECT_EQ(h.set_parquet_compression(3), zdr_e_ok);
    EXPECT_EQ(h.parquet_compression(), std::make_pair(3, client::parquet_default_level));
    for (std::int32_t type = 0; type <= 5; ++type)
        EXPECT_EQ(h.set_parquet_compression_level(type, client::parquet_default_level), zdr_e_ok) << type;
    // Snappy and "none" take no level.
    EXPECT_EQ(h.set_parquet_compression_level(0, 1), zdr_e_invalid_argument);
    EXPECT_EQ(h.set_parquet_compression_level(5, 1), zdr_e_invalid_argument);
    EXPECT_EQ(h.set_parquet_compression_level(1, 10), zdr_e_invalid_argument);
    EXPECT_EQ(h.set_parquet_compression_level(1, 9), zdr_e_ok);
    EXPECT_EQ(h.parquet_compression(), std::make_pair(1, 9));
    // A refused pair leaves the stored one.
    EXPECT_EQ(h.set_parquet_compression_level(9, 1), zdr_e_invalid_argument);
    EXPECT_EQ(h.parquet_compression(), std::make_pair(1, 9));
}

TEST(handle, MaxParallelismRebuildsTheTransportUntilConnected)
{
    handle h{small()};
    EXPECT_EQ(h.set_timeout(7000), zdr_e_ok);
    network::client_broker* before = &h.broker();
    EXPECT_EQ(h.set_client_max_parallelism(1), zdr_e_ok); // the current value: nothing rebuilt
    EXPECT_EQ(&h.broker(), before);
    EXPECT_EQ(h.set_client_max_parallelism(2), zdr_e_ok);
    EXPECT_EQ(h.client_max_parallelism(), 2u);
    EXPECT_TRUE(h.broker().is_running());
    EXPECT_EQ(h.broker().loop().thread_count(), 2u);
    EXPECT_EQ(h.get_option_value().second, 7000); // carried over
    EXPECT_EQ(h.set_client_max_parallelism(0), zdr_e_ok);
    EXPECT_EQ(h.client_max_parallelism(), client::default_client_max_parallelism());

    // With a ring the handle counts as connected.
    const chord::node_info n{zdr::id_at_position(1, 1),
                             network::tcp_endpoint{boost::asio::ip::make_address("127.0.0.1"), 9}};
    ASSERT_TRUE(h.cluster().upsert_arc(chord::arc{n, n, n}));
    EXPECT_EQ(h.set_client_max_parallelism(3), zdr_e_operation_not_permitted);
    EXPECT_EQ(h.ensure_connected(), zdr_e_ok);
    h.reset_cluster_state();
    EXPECT_EQ(h.cluster().node_count(), 0u);
}

// The default loop threads: half the machine's threads, at most the
// processors the thread's affinity mask allows (a pinned process keeps no
// more threads than processors), one at least. Each case runs on a thread
// of its own pinned to the first `allowed` processors of this process.
TEST(handle, DefaultParallelismFollowsTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    const std::size_t half = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
    for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}, std::size_t{4}, cpus.size()}) {
        if (allowed > cpus.size()) continue;
        SCOPED_TRACE(allowed);
        std::uint64_t parallelism = 0, loop_threads = 0;
        std::thread pinned{[&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) != 0) return;
            handle h{handle_options{}};
            parallelism = h.client_max_parallelism();
            loop_threads = h.broker().loop().thread_count();
        }};
        pinned.join();
        // Expected: the smaller of the two limits, worked out here by hand.
        const std::uint64_t expected = allowed < half ? allowed : half;
        EXPECT_EQ(parallelism, expected);
        EXPECT_EQ(loop_threads, expected);
    }
}

TEST(handle, KeysAndCredentialsAreChecked)
{
    handle h{small()};
    EXPECT_EQ(h.set_cluster_public_key(nullptr), zdr_e_invalid_crypto_key);
    EXPECT_EQ(h.set_cluster_public_key(""), zdr_e_invalid_crypto_key);
    EXPECT_EQ(h.set_cluster_public_key("Pnot-a-key"), zdr_e_invalid_crypto_key);
    EXPECT_TRUE(h.cluster_public_key().empty());
    EXPECT_EQ(h.set_user_credentials("u", nullptr), zdr_e_invalid_crypto_key);
    EXPECT_EQ(h.set_user_credentials("u", ""), zdr_e_invalid_crypto_key);
    EXPECT_EQ(h.set_user_credentials(std::string(121, 'u').c_str(), "S"), zdr_e_alias_too_long);
    EXPECT_EQ(h.set_user_credentials(nullptr, "S"), zdr_e_invalid_argument);
    // 32 bytes of 0x01 in Base64.
    const char* key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    EXPECT_EQ(h.set_cluster_public_key((std::string("P") + key).c_str()), zdr_e_ok);
    EXPECT_EQ(h.cluster_public_key(), std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(h.set_user_credentials("alice", (std::string("S") + key).c_str()), zdr_e_ok);
    EXPECT_EQ(h.security().user_name, "alice");
}

TEST(handle, BackoffStepsStayWithinTheirRange)
{
    handle h{small()};
    for (int i = 0; i < 1000; ++i) {
        const auto s = h.draw_backoff_step();
        ASSERT_GE(s.count(), 50);
        ASSERT_LE(s.count(), 250);
    }
}

// ------------------------------------------------------------------ extension slots

std::vector<std::string>* destruction_log = nullptr;

struct plain_state {
    int value = 41;
    ~plain_state()
    {
        if (destruction_log) destruction_log->push_back("plain");
    }
};

struct handle_state {
    explicit handle_state(handle& h) : owner{&h}, plain{&h.extension<plain_state>()} {}
    ~handle_state()
    {
        // Destroyed while the broker still runs.
        if (destruction_log) destruction_log->push_back(owner->broker().is_running() ? "handle+running" : "handle");
    }
    handle* owner;
    plain_state* plain;
};

TEST(handle_extensions, MadeOnceFromTheHandleAndDestroyedNewestFirstWhileTheBrokerRuns)
{
    std::vector<std::string> log;
    destruction_log = &log;
    {
        handle h{small()};
        EXPECT_FALSE(h.has_extension<handle_state>());
        handle_state& s = h.extension<handle_state>();
        EXPECT_EQ(s.owner, &h);
        EXPECT_EQ(&h.extension<handle_state>(), &s);
        EXPECT_EQ(s.plain, &h.extension<plain_state>());
        EXPECT_EQ(h.extension<plain_state>().value, 41);
        EXPECT_TRUE(h.has_extension<plain_state>());
    }
    destruction_log = nullptr;
    // plain_state was made inside handle_state's constructor, so it is the
    // older one and goes last.
    EXPECT_EQ(log, (std::vector<std::string>{"handle+running", "plain"}));
}

TEST(handle, LastErrorCarriesTheCallContext)
{
    handle h{small()};
    {
        api::error_context_scope outer{"zdr_connect"};
        api::error_context_scope inner{"uri"};
        h.set_last_error(zdr_e_invalid_argument, "Got NULL uri");
    }
    EXPECT_EQ(h.last_error(), std::make_pair(zdr_e_invalid_argument, std::string{"at zdr_connect.uri: Got NULL uri"}));
    h.set_last_error(zdr_e_ok, "");
    EXPECT_EQ(h.last_error(), std::make_pair(zdr_e_ok, std::string{}));
}

} // namespace

} // namespace test_handle
