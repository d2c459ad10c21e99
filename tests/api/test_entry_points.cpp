// The C entry points: the handle check, the argument checks, the last error
// and the retry of transient results.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/api/retry.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/zdr_api.h"

namespace {

// Gives each test its own open handle, so options and the last error do not carry over from one
// test to the next.
class entry_points : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok); }
    void TearDown() override
    {
        // A failed assertion in SetUp skips the test body but not the tear-down, so the handle may
        // still be null here.
        if (h != nullptr) {
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
    }
    // Reads the stored code and message straight from the handle object, which lets a test check
    // them without another entry point call that could change them.
    std::pair<zdr_error_t, std::string> last() const { return h->last_error(); }

    zdr_handle_t h = nullptr;
};

TEST_F(entry_points, a_handle_that_is_not_live_is_refused_and_nothing_stored)
{
    // A block whose first word is not the magic, and a null handle.
    alignas(16) std::uint8_t fake[64] = {};
    // The two ways a handle can be bad: null has to be caught before it is read, the zeroed block
    // by reading its first word.
    std::vector<zdr_handle_t> bad{nullptr, reinterpret_cast<zdr_handle_t>(fake)};
    zdr_query_result_t* result = nullptr;
    for (zdr_handle_t b : bad) {
        EXPECT_EQ(zdr_connect(b, "zdr://127.0.0.1:1"), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_close(b), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_timeout(b, 5000), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_client_max_parallelism(b, 1), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_connection_per_address_soft_limit(b, 4), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_compression(b, 0), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_parquet_compression(b, 0), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_parquet_compression_level(b, 0, 1), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_encryption(b, 0), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_cluster_public_key(b, "P"), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_option_set_user_credentials(b, "u", "S"), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_query(b, "SELECT 1", &result), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_attach_tag(b, "a", "t"), zdr_e_invalid_handle);
        EXPECT_EQ(zdr_exp_batch_push_with_options(b, zdr_exp_batch_push_fast, nullptr, nullptr, 0),
                  zdr_e_invalid_handle);
    }
    // The block started as zeros, so a call that stored an error code or a message in it before
    // checking the handle would show up here.
    for (auto byte : fake) EXPECT_EQ(byte, 0) << "nothing was written into the block";
    // The live handle's last error did not move either.
    EXPECT_EQ(last(), std::make_pair(zdr_e_ok, std::string{}));
}

TEST_F(entry_points, open_refuses_a_null_output_and_other_protocols)
{
    EXPECT_EQ(zdr_open(nullptr, 0), zdr_e_invalid_argument);
    // Any non-null value serves: the output must come back null, which proves that a refused open
    // writes it and leaves no stale pointer to the caller.
    zdr_handle_t other = reinterpret_cast<zdr_handle_t>(this);
    EXPECT_EQ(zdr_open(&other, 1), zdr_e_remote_protocol_mismatch);
    EXPECT_EQ(other, nullptr);
}

TEST_F(entry_points, argument_failures_are_stored_with_the_entry_name)
{
    EXPECT_EQ(zdr_connect(h, nullptr), zdr_e_invalid_argument);
    EXPECT_EQ(last(), std::make_pair(zdr_e_invalid_argument, std::string{"at zdr_connect: Got NULL uri"}));

    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, nullptr, nullptr, 1), zdr_e_invalid_argument);
    EXPECT_EQ(last().second, "at zdr_exp_batch_push_with_options: Got NULL tables with size > 0");
    // A count of 0 with a null pointer is an empty batch: success, and the
    // success clears the message.
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, nullptr, nullptr, 0), zdr_e_ok);
    EXPECT_EQ(last(), std::make_pair(zdr_e_ok, std::string{}));

    // Starts non-null for the same reason as in the open test: a refused query must reset the
    // result, or the caller might release a pointer it never received.
    zdr_query_result_t* result = reinterpret_cast<zdr_query_result_t*>(this);
    EXPECT_EQ(zdr_query(h, "", &result), zdr_e_invalid_query);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(zdr_query(h, nullptr, &result), zdr_e_invalid_argument);
    EXPECT_EQ(last().second, "at zdr_query: Got NULL query");
    EXPECT_EQ(zdr_query(h, "SELECT 1", nullptr), zdr_e_invalid_argument);
    EXPECT_EQ(last().second, "at zdr_query: Got NULL result output parameter");
    // One character over the handle's own limit, read from the handle so that the test follows the
    // limit if it changes.
    const std::string too_long(h->max_query_length() + 1, 'x');
    EXPECT_EQ(zdr_query(h, too_long.c_str(), &result), zdr_e_alias_too_long);

    EXPECT_EQ(zdr_attach_tag(h, "table", ""), zdr_e_invalid_argument);
    EXPECT_EQ(last().second, "at zdr_attach_tag: Got empty tag");
    EXPECT_EQ(zdr_attach_tag(h, "..ts.x", "t"), zdr_e_reserved_alias);
    EXPECT_EQ(last().second, "at zdr_attach_tag: Got alias with reserved alias name");

    EXPECT_EQ(zdr_option_set_user_credentials(h, std::string(121, 'u').c_str(), "S"), zdr_e_alias_too_long);
    EXPECT_EQ(zdr_option_set_user_credentials(h, "user", ""), zdr_e_invalid_crypto_key);
    EXPECT_EQ(zdr_option_set_cluster_public_key(h, nullptr), zdr_e_invalid_crypto_key);
}

TEST_F(entry_points, options_refused_and_accepted)
{
    EXPECT_EQ(zdr_option_set_timeout(h, 999), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_timeout(h, 1500), zdr_e_ok);
    EXPECT_EQ(h->get_option_value().second, 1000);
    // Two kinds of refusal are kept apart: 2 and -1 give zdr_e_not_implemented, while 4 gives
    // zdr_e_invalid_argument.
    EXPECT_EQ(zdr_option_set_compression(h, 2), zdr_e_not_implemented);
    EXPECT_EQ(zdr_option_set_compression(h, 4), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_compression(h, -1), zdr_e_not_implemented);
    EXPECT_EQ(last().second, "at zdr_option_set_compression: The requested operation is not yet available.");
    // Every unit of parallelism is a thread: an absurd count is refused, not started.
    EXPECT_EQ(zdr_option_set_client_max_parallelism(h, 1025), zdr_e_invalid_argument);
    // The largest count catches a check that narrows the value first: cut to a signed 32-bit
    // integer it would be -1 and pass an upper bound.
    EXPECT_EQ(zdr_option_set_client_max_parallelism(h, UINT64_MAX), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_client_max_parallelism(h, 3), zdr_e_ok);
    // Only the low end is refused here; a very large soft limit is accepted, unlike a large
    // parallelism.
    EXPECT_EQ(zdr_option_set_connection_per_address_soft_limit(h, 1), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_connection_per_address_soft_limit(h, 100000), zdr_e_ok);
    EXPECT_EQ(zdr_option_set_encryption(h, 1), zdr_e_not_implemented);
    EXPECT_EQ(zdr_option_set_encryption(h, 3), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_parquet_compression(h, 6), zdr_e_invalid_argument);
    // The default level is accepted for every codec from 0 to 5, even for 0 and 5, which refuse an
    // explicit level 1 below.
    for (int codec = 0; codec <= 5; ++codec)
        EXPECT_EQ(zdr_option_set_parquet_compression_level(h, codec, ZDR_PARQUET_DEFAULT_LEVEL), zdr_e_ok) << codec;
    EXPECT_EQ(zdr_option_set_parquet_compression_level(h, 0, 1), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_option_set_parquet_compression_level(h, 5, 1), zdr_e_invalid_argument);
    // Codec 1 takes explicit levels up to 9, so 9 and 10 stand on either side of its upper bound.
    EXPECT_EQ(zdr_option_set_parquet_compression_level(h, 1, 9), zdr_e_ok);
    EXPECT_EQ(zdr_option_set_parquet_compression_level(h, 1, 10), zdr_e_invalid_argument);
}

TEST(retry_transient, waits_grow_linearly_and_stop_after_the_period)
{
    // Pauses go to this clock, which records them, so the test reads the waits instead of sitting
    // through them. It is declared before the handle, which keeps a pointer to it, and so is
    // destroyed after it.
    zdr::test::manual_clock clock;
    zdr::client::handle_options o;
    o.clock = &clock;
    o.retry_period_ms = 2000;
    zdr::client::handle h{o};

    int attempts = 0;
    // Fails once and then succeeds: two attempts with one pause between them.
    EXPECT_EQ(zdr::api::retry_transient(h, [&] { return ++attempts == 1 ? zdr_e_conflict : zdr_e_ok; }), zdr_e_ok);
    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(clock.sleeps_ms().size(), 1u);
    // The length of the first pause is checked as a range only; the part below takes whatever it
    // was as the step.
    EXPECT_GE(clock.sleeps_ms()[0], 50);
    EXPECT_LE(clock.sleeps_ms()[0], 250);

    clock.clear_sleeps();
    attempts = 0;
    // The comma counts the attempt and then yields the code, so this body never succeeds and only
    // the period can end the loop.
    EXPECT_EQ(zdr::api::retry_transient(h, [&] { return ++attempts, zdr_e_clock_skew; }), zdr_e_clock_skew);
    ASSERT_GE(clock.sleeps_ms().size(), 2u);
    const long long step = clock.sleeps_ms()[0];
    long long total = 0;
    for (std::size_t i = 0; i < clock.sleeps_ms().size(); ++i) {
        // The pauses are step, 2 * step, 3 * step and so on. With a step of 100 the sums run 100,
        // 300, 600, 1000, 1500, 2100: the sixth pause starts at 1500, inside the period of 2000,
        // and is the last.
        EXPECT_EQ(clock.sleeps_ms()[i], step * static_cast<long long>(i + 1));
        total += clock.sleeps_ms()[i];
    }
    EXPECT_GE(total, 2000);
    EXPECT_LT(total - clock.sleeps_ms().back(), 2000) << "no wait starts after the period";
    // Every pause is followed by another attempt, and the first attempt has none before it: six
    // pauses would mean seven attempts.
    EXPECT_EQ(attempts, static_cast<int>(clock.sleeps_ms().size()) + 1);

    attempts = 0;
    EXPECT_EQ(zdr::api::retry_transient(h, [&] { return ++attempts, zdr_e_not_connected; }), zdr_e_not_connected);
    EXPECT_EQ(attempts, 1) << "only the two transient codes are retried";
}

TEST(retry_transient, retries_end_at_the_call_deadline)
{
    // A retry period far beyond the call's time-out: the pauses stop where
    // the next one would end past the deadline, and the last result stands.
    zdr::test::manual_clock clock;
    zdr::client::handle_options o;
    o.clock = &clock;
    o.retry_period_ms = 360000;
    zdr::client::handle h{o};
    // The deadline is not passed to retry_transient; it takes effect by being alive during the
    // call, so it must stay a named local. It runs on the same manual clock as the pauses, so they
    // use it up.
    const zdr::network::call_deadline deadline{clock, std::chrono::milliseconds{1000}};
    int attempts = 0;
    EXPECT_EQ(zdr::api::retry_transient(h, [&] { return ++attempts, zdr_e_conflict; }), zdr_e_conflict);
    const std::vector<long long> sleeps = clock.sleeps_ms();
    // Guards the read of sleeps[0] below. A first pause of at most 250 ms fits well within the
    // 1000 ms.
    ASSERT_FALSE(sleeps.empty());
    const long long step = sleeps[0];
    long long total = 0;
    for (const long long s : sleeps) total += s;
    // With a step of 150 the pauses are 150, 300 and 450, 900 in all. The next would be 600 and
    // end at 1500, so the loop stops after three pauses and four attempts.
    EXPECT_LE(total, 1000);
    // The pause that was not taken (step * (n + 1)) would have passed it.
    EXPECT_GT(total + step * static_cast<long long>(sleeps.size() + 1), 1000);
    EXPECT_EQ(attempts, static_cast<int>(sleeps.size()) + 1);
}

TEST(retry_transient, a_period_of_zero_returns_the_first_result)
{
    zdr::test::manual_clock clock;
    zdr::client::handle_options o;
    o.clock = &clock;
    o.retry_period_ms = 0;
    zdr::client::handle h{o};
    int attempts = 0;
    // A conflict is normally retried, so the single attempt and the absence of any pause come from
    // the period alone.
    EXPECT_EQ(zdr::api::retry_transient(h, [&] { return ++attempts, zdr_e_conflict; }), zdr_e_conflict);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(clock.sleeps_ms().empty());
}

} // namespace
