/*
 * Holds the result codes to a table of numbers and texts, and checks the two exception types that
 * carry such codes. The table is walked twice: once to compare each row's message, once to derive
 * its severity and tally the severities. Codes outside the table go through the same message
 * function and must get a text chosen by their top four bits. The exception tests then check how
 * the text is formed, which level is kept and what copying and moving leave behind. The tests
 * share only constant data, so they can run in any order.
 */
#include "zdr/sys/result_code.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// One row of the table. The code is a raw number rather than an enumerator, so a renumbered
// enumerator cannot change the expected value along with it.
struct listed_code {
    std::uint32_t code;
    std::string_view message;
};

// Every code of the list with its message, written out independently of the
// enumerator names.
constexpr std::array<listed_code, 64> k_listed{{
    {0x00000000, "The operation completed successfully."},
    {0xa3000004, "The remote host protocol mismatches the client API protocol."},
    {0xa3000016, "The remote host and Client API versions mismatch."},
    {0xa3000031, "Invalid reply from the remote host."},
    {0xb000001e, "The content does not match."},
    {0xb0000025, "The entry does not contain the given element."},
    {0xb0000026, "The entry already contains the given element."},
    {0xb0000029, "The entry is already marked with the provided tag."},
    {0xb000002a, "The entry is not marked with the provided tag."},
    {0xb0000030, "The iterator reached the end of the collection."},
    {0xb0000032, "The operation completed successfully. A new entry has been created."},
    {0xb1000008, "An entry matching the provided alias cannot be found."},
    {0xb1000009, "An entry matching the provided alias already exists."},
    {0xb1000021, "This operation has been skipped because of an error that occurred in another operation."},
    {0xb1000022, "The entry has a type incompatible with this operation."},
    {0xb1000023, "The entry contains an empty container."},
    {0xb1000024, "The container is full."},
    {0xb1000027, "The operation provokes overflow."},
    {0xb1000028, "The operation provokes underflow."},
    {0xb1000039, "The timeseries does not contain this column."},
    {0xb200001a, "The operation has been aborted as it conflicts with another ongoing operation."},
    {0xb200002c, "An unrecoverable error occurred while committing or rollbacking the transaction."},
    {0xb200002d, "The entry is currently locked by another client."},
    {0xb200002e, "The requested operation cannot be performed because it has been disabled."},
    {0xb200002f, "The requested operation cannot be performed because it is not permitted in the current state."},
    {0xb2000037, "Access to the entry has been denied."},
    {0xb2000040, "The query has been refused as it would result in excessive server load."},
    {0xb2000049, "The query partially failed."},
    {0xc100000b, "The provided buffer is too small."},
    {0xc1000019, "The given index was out of bounds."},
    {0xc2000018, "The argument is invalid."},
    {0xc200001c, "The handle is invalid."},
    {0xc200001d, "The alias or prefix is reserved."},
    {0xc200001f, "The iterator is invalid"},
    {0xc200002b, "The entry is larger than the allowed limit on the remote node."},
    {0xc2000035, "The alias or prefix is too long."},
    {0xc2000041, "The provided cryptographic key is invalid."},
    {0xc2000042, "The provided query is invalid."},
    {0xc2000043, "The regular expression is not valid."},
    {0xc2000044, "Unknown user."},
    {0xc300ffff, "Uninitialized error variable."},
    {0xd2000005, "The remote host cannot be resolved."},
    {0xd200000a, "The operation timed out."},
    {0xd200000f, "Connection reset by peer."},
    {0xd2000012, "The cluster is unstable. Please try again later."},
    {0xd2000017, "A temporary error occurred. Please try again."},
    {0xd200001b, "The handle is not connected."},
    {0xd2000047, "A network error occurred."},
    {0xd300000e, "Connection refused."},
    {0xe2000046, "The network input buffer is too small to complete the operation."},
    {0xe3000001, "A local system error occurred."},
    {0xe3000002, "A local internal error occurred."},
    {0xe3000003, "Insufficient memory is available locally to complete the operation."},
    {0xf2000036, "A clock skew is preventing the operation from completing successfully."},
    {0xf2000038, "Login failed for the user."},
    {0xf2000045, "The operation has been interrupted."},
    {0xf200004a,
     "The remote asynchronous pipeline is full and has rejected additional workload. Throttle back writes."},
    {0xf3000001, "A remote system error occurred"},
    {0xf3000002, "A remote internal error occurred."},
    {0xf3000003, "Insufficient memory is available remotely to complete the operation."},
    {0xf3000011, "The requested operation is not yet available."},
    {0xf3000033, "No space left on device."},
    {0xf3000034, "Zandora disk quota exceeded."},
    {0xf3000048, "A data corruption has been detected."},
}};

// Lets the tests pass plain numbers where the library expects its enum type, including numbers the
// table does not list.
zdr_error_t as_code(std::uint32_t v) { return static_cast<zdr_error_t>(v); }

// A code reads from the top as origin (4 bits), severity (4 bits), reserved (8 bits) and number
// (16 bits). For example, 0xf200004a has origin f, severity 2 and number 004a.
TEST(ResultCode, EveryListedCodeHasItsMessage)
{
    for (const auto& row : k_listed) {
        // Puts the code in hex on a failure from either check below, since the message texts alone
        // would not show which row failed.
        SCOPED_TRACE(::testing::Message() << std::hex << row.code);
        EXPECT_EQ(zdr::api_error_message(as_code(row.code)), row.message);
        // The mask covers bits 16 to 23 only, so 0xc300ffff passes: its ffff lies wholly in the
        // number part.
        EXPECT_EQ(row.code & 0x00ff0000u, 0u) << "reserved bits must be zero";
    }
}

// Adding, removing or regrading a table row changes these totals, so the expected counts must be
// updated with the table.
TEST(ResultCode, SeverityCountsOfTheList)
{
    // Indexed by severity, 0 to 3; the empty braces start each count at zero.
    std::array<int, 4> by_severity{};
    int failures = 0;
    for (const auto& row : k_listed) {
        const auto severity = (row.code >> 24) & 0xfu;
        // The severity field can hold up to 15 but the array has four slots. The fatal assertion
        // leaves the test before an out-of-range index is used.
        ASSERT_LT(severity, 4u);
        ++by_severity[severity];
        failures += zdr::is_failure(as_code(row.code)) ? 1 : 0;
        EXPECT_EQ(zdr::is_failure(as_code(row.code)), severity != 0) << std::hex << row.code;
    }
    // Severity 0 counts as success, so the failures are the other three groups: 11 + 30 + 15 = 56
    // of the 64 rows.
    EXPECT_EQ(by_severity, (std::array<int, 4>{8, 11, 30, 15}));
    EXPECT_EQ(failures, 56);
}

TEST(ResultCode, FailureTestReadsOnlyTheSeverity)
{
    // Success is not the same as zero: a listed code such as 0xb0000032 is nonzero, yet has
    // severity 0 and is no failure.
    EXPECT_FALSE(zdr::is_failure(zdr_e_ok));
    EXPECT_FALSE(zdr::is_failure(zdr_e_ok_created));
    EXPECT_FALSE(zdr::is_failure(zdr_e_unmatched_content));
    EXPECT_TRUE(zdr::is_failure(zdr_e_buffer_too_small));
    // The origin alone does not make a failure, the severity alone does.
    EXPECT_FALSE(zdr::is_failure(as_code(0xf000ffffu)));
    // The reverse case: origin and number are both zero, and severity 1 alone makes it a failure.
    EXPECT_TRUE(zdr::is_failure(as_code(0x01000000u)));
}

// The fallback text follows the origin and ignores the severity: 0xb1000001 and 0xb0000000 get the
// same database text. Origins a to f have a text of their own, while the 0, 1 and 9 tried here
// give the unknown error. So 0x00000001 is not reported as success, although its severity is 0.
TEST(ResultCode, UnlistedCodesGetTheirOriginDefault)
{
    const struct {
        std::uint32_t code;
        std::string_view message;
    } cases[] = {
        {0xa3000001, "An error occurred in the zandora protocol."},
        {0xb1000001, "The database operation failed."},
        {0xb0000000, "The database operation failed."},
        {0xc3000001, "An argument is invalid for this function call."},
        {0xd1000099, "An error occurred in the network connection."},
        {0xe2000001, "A system error occurred on local host."},
        {0xf1000001, "A system error occurred on remote host."},
        // A listed number under another severity is another code.
        {0xd300000a, "An error occurred in the network connection."},
        {0x00000001, "An unknown error occurred."},
        {0x10000001, "An unknown error occurred."},
        {0x90000001, "An unknown error occurred."},
        {0x9fffffff, "An unknown error occurred."},
    };
    for (const auto& c : cases) EXPECT_EQ(zdr::api_error_message(as_code(c.code)), c.message) << std::hex << c.code;
}

TEST(ResultCode, EnumeratorsCarryTheListedNumbers)
{
    // Spot checks of names other components use.
    EXPECT_EQ(zdr_e_invalid_argument, 0xc2000018u);
    EXPECT_EQ(zdr_e_invalid_handle, 0xc200001cu);
    EXPECT_EQ(zdr_e_internal_local, 0xe3000002u);
    EXPECT_EQ(zdr_e_no_memory_local, 0xe3000003u);
    EXPECT_EQ(zdr_e_async_pipe_full, 0xf200004au);
    EXPECT_EQ(zdr_e_origin_system_local, 0xe0000000u);
    // Both helpers mask without shifting: 0xd300000e gives 0xd0000000 and 0x03000000. The severity
    // here is therefore not the small index 3 that the counting test computes for itself.
    EXPECT_EQ(zdr::error_origin(zdr_e_connection_refused), 0xd0000000u);
    EXPECT_EQ(zdr::error_severity(zdr_e_connection_refused), 0x03000000u);
}

TEST(ApiErrorException, CarriesOnlyTheCode)
{
    try {
        throw zdr::api_error_exception{zdr_e_clock_skew};
    } catch (const std::exception& e) {
        // The exception is built from a code alone, so its text must be the table's message for
        // 0xf2000036. Reading it through std::exception shows that a general handler gets that
        // text too.
        EXPECT_STREQ(e.what(), "A clock skew is preventing the operation from completing successfully.");
        // The cast to a reference throws std::bad_cast if the caught object has another type, so a
        // wrong type also fails the test.
        EXPECT_EQ(dynamic_cast<const zdr::api_error_exception&>(e).code(), zdr_e_clock_skew);
    }
}

// The constructor takes a code, an optional integer level, a format text and its arguments.
// Without the level, 4 is used.
TEST(ApiException, FormatsItsMessageWithLevelFour)
{
    const zdr::api_exception plain{zdr_e_invalid_argument, "columns info must not be empty."};
    EXPECT_STREQ(plain.what(), "columns info must not be empty.");
    EXPECT_EQ(plain.code(), zdr_e_invalid_argument);
    EXPECT_EQ(plain.level(), 4);

    const zdr::api_exception one{zdr_e_invalid_argument, "Got NULL {}", "alias"};
    EXPECT_STREQ(one.what(), "Got NULL alias");

    // Arguments of different types fill the braces in order, here a string and then a 64-bit
    // integer.
    const zdr::api_exception two{zdr_e_alias_too_long, "Got too big {} (max {} characters)", std::string{"query"},
                                 std::uint64_t{65536}};
    EXPECT_STREQ(two.what(), "Got too big query (max 65536 characters)");
    EXPECT_EQ(two.level(), 4);

    // The integer ahead of the text is taken as the level and not as a format argument, so 2 does
    // not appear in the message.
    const zdr::api_exception leveled{zdr_e_incompatible_type, 2, "symbol column '{}' in '{}'", "s", "t"};
    EXPECT_STREQ(leveled.what(), "symbol column 's' in 't'");
    EXPECT_EQ(leveled.level(), 2);

    // A literal without arguments is kept as written, braces included.
    const zdr::api_exception braces{zdr_e_invalid_query, std::string{"bad {} text"}};
    EXPECT_STREQ(braces.what(), "bad {} text");
}

TEST(ApiException, MoveEmptiesTheSourceMessageAndCopiesTheRest)
{
    // At 100 characters the text is longer than the inline buffer of common std::string
    // implementations, so moving it can hand over the heap block instead of copying characters.
    zdr::api_exception source{zdr_e_invalid_argument, 7, std::string(100, 'x')};
    // The copy has to be taken before the move below, while the source still holds its text.
    const zdr::api_exception copy{source};
    EXPECT_EQ(copy.message(), source.message());

    const zdr::api_exception moved{std::move(source)};
    EXPECT_EQ(moved.message(), std::string(100, 'x'));
    EXPECT_EQ(moved.level(), 7);
    // The standard leaves the content of a moved-from std::string unspecified, so the empty
    // message is a stricter promise, and a change to the move constructor must keep it.
    EXPECT_TRUE(source.message().empty()); // NOLINT(bugprone-use-after-move)
    // Code and level stay readable in the source after the move; only the message is gone.
    EXPECT_EQ(source.code(), zdr_e_invalid_argument);
    EXPECT_EQ(source.level(), 7);
}

} // namespace
