// The C API barrier: every kind of thrown value becomes one code and one
// stored message, and nothing escapes.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "zdr/api/call_barrier.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using zdr::api::call_barrier;
using zdr::api::last_error_slot;

// One row of the table test below: the barrier runs body, and the test expects code both as the
// return value and in the slot, with message after the entry's prefix. The label only names the
// row in a failure report.
struct barrier_case {
    const char* label;
    std::function<zdr_error_t()> body;
    zdr_error_t code;
    std::string message; // stored text, without the "at ...: " prefix
};

// A body for the table that never returns. It still declares zdr_error_t as its result so that it
// fits the std::function member of the row.
zdr_error_t throw_system_error()
{
    throw boost::system::system_error{make_error_code(boost::system::errc::connection_refused), "dialling"};
}

TEST(call_barrier, every_caught_kind_gives_its_code_and_message)
{
    const boost::system::error_code refused = make_error_code(boost::system::errc::connection_refused);
    // The text of what() is put together by Boost from the prefix and the error code, so the
    // expectation is taken from an equal exception instead of being spelled out here.
    const std::string system_text = boost::system::system_error{refused, "dialling"}.what();
    // The lambdas that only throw need their explicit return type: without it they would deduce
    // void, which does not convert to std::function<zdr_error_t()>. The last row throws nothing
    // and shows that a returned failure is stored the same way.
    const barrier_case cases[] = {
        {"zdr_error_t value", []() -> zdr_error_t { throw zdr_e_conflict; }, zdr_e_conflict,
         zdr::api_error_message(zdr_e_conflict)},
        {"api_exception",
         []() -> zdr_error_t {
             // The message is a format string with its argument, so the slot has to hold the
             // finished text, "Got NULL uri", and not the pattern.
             throw zdr::api_exception{zdr_e_invalid_argument, "Got NULL {}", "uri"};
         },
         zdr_e_invalid_argument, "Got NULL uri"},
        {"api_error_exception", []() -> zdr_error_t { throw zdr::api_error_exception{zdr_e_not_connected}; },
         zdr_e_not_connected, zdr::api_error_message(zdr_e_not_connected)},
        {"bad_alloc", []() -> zdr_error_t { throw std::bad_alloc{}; }, zdr_e_no_memory_local,
         "Insufficient memory is available locally to complete the operation."},
        {"system_error", throw_system_error, zdr::to_api_error(refused, zdr_e_origin_system_local), system_text},
        {"std::exception", []() -> zdr_error_t { throw std::runtime_error{"disk on fire"}; }, zdr_e_internal_local,
         "disk on fire"},
        {"int", []() -> zdr_error_t { throw 42; }, zdr_e_internal_local, "got unknown exception"},
        {"string literal", []() -> zdr_error_t { throw "text"; }, zdr_e_internal_local, "got unknown exception"},
        {"returned failure", []() { return zdr_e_unstable_cluster; }, zdr_e_unstable_cluster,
         zdr::api_error_message(zdr_e_unstable_cluster)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a new slot, so a message left by the row before cannot satisfy this one.
        last_error_slot slot;
        const zdr_error_t r = call_barrier("zdr_test_entry", &slot, c.body);
        EXPECT_EQ(r, c.code);
        const auto [code, message] = slot.last_error();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, "at zdr_test_entry: " + c.message);
        EXPECT_TRUE(zdr::api::error_context().entries.empty()) << "the barrier's scope is closed";
    }
}

TEST(call_barrier, success_after_failure_clears_the_message)
{
    // The calls below share this slot on purpose: each must replace what the one before it stored.
    last_error_slot slot;
    EXPECT_EQ(call_barrier("zdr_test_entry", &slot, []() -> zdr_error_t { throw std::runtime_error{"x"}; }),
              zdr_e_internal_local);
    EXPECT_EQ(call_barrier("zdr_test_entry", &slot, [] { return zdr_e_ok; }), zdr_e_ok);
    // A plain success leaves an empty string, without even the "at zdr_test_entry: " prefix.
    EXPECT_EQ(slot.last_error(), std::make_pair(zdr_e_ok, std::string{}));
    // A success-severity outcome other than 0 keeps its English text.
    EXPECT_EQ(call_barrier("zdr_test_entry", &slot, [] { return zdr_e_iterator_end; }), zdr_e_iterator_end);
    EXPECT_EQ(slot.last_error().second,
              std::string{"at zdr_test_entry: "} + zdr::api_error_message(zdr_e_iterator_end));
}

TEST(call_barrier, names_of_scopes_an_exception_left_stay_in_the_message)
{
    last_error_slot slot;
    const auto r = call_barrier("zdr_query", &slot, []() -> zdr_error_t {
        // This scope is destroyed while the exception unwinds, before the barrier can catch it.
        // Its name must outlive it long enough to reach the message, where it follows the entry
        // name after a dot, and must then be gone from the context.
        const zdr::api::error_context_scope inner{"run_query"};
        throw zdr::api_exception{zdr_e_invalid_query, "bad"};
    });
    EXPECT_EQ(r, zdr_e_invalid_query);
    EXPECT_EQ(slot.last_error().second, "at zdr_query.run_query: bad");
    EXPECT_TRUE(zdr::api::error_context().entries.empty());
}

TEST(call_barrier, without_a_slot_nothing_is_stored_and_the_code_returned)
{
    // With no slot the return value is the one channel left, so the exception still has to become
    // its code.
    EXPECT_EQ(call_barrier("zdr_open", nullptr, []() -> zdr_error_t { throw std::bad_alloc{}; }),
              zdr_e_no_memory_local);
}

TEST(check_string_argument, limits_and_messages)
{
    using zdr::api::check_string_argument;
    // Turns the outcome into a pair that can be compared: the code and text of a thrown
    // api_exception, or zdr_e_ok with no text when the argument passes. An exception of another
    // type is not caught here and fails the test.
    auto failure = [](const char* text, std::uint64_t max) -> std::pair<zdr_error_t, std::string> {
        try {
            (void)check_string_argument(text, "user name", max);
        } catch (const zdr::api_exception& e) {
            return {e.code(), e.what()};
        }
        return {zdr_e_ok, {}};
    };
    EXPECT_EQ(failure(nullptr, 10), std::make_pair(zdr_e_invalid_argument, std::string{"Got NULL user name"}));
    EXPECT_EQ(failure("", 10), std::make_pair(zdr_e_invalid_argument, std::string{"Got empty user name"}));
    // The maximum is inclusive: five characters pass a limit of 5, and the six on the next line do
    // not.
    EXPECT_EQ(failure("abcde", 5).first, zdr_e_ok);
    EXPECT_EQ(failure("abcdef", 5),
              std::make_pair(zdr_e_alias_too_long, std::string{"Got too big user name (max 5 characters)"}));
    // 0x80 is a continuation byte with no lead byte before it, which UTF-8 forbids. The size in
    // the message counts bytes: two letters and the stray one make 3.
    EXPECT_EQ(failure("ab\x80", 5),
              std::make_pair(zdr_e_invalid_argument, std::string{"Got invalid UTF-8 string (size 3)"}));
    EXPECT_EQ(check_string_argument("h\xc3\xa9llo", "x", 10), "h\xc3\xa9llo");
}

TEST(check_string_argument, reads_no_further_than_the_maximum_plus_one)
{
    // Six bytes without a terminating zero: a maximum of 5 reads at most 6.
    const char text[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The sixth byte already proves the text too long. A check that first looked for the
    // terminator, as strlen does, would run off the end of the array.
    try {
        (void)zdr::api::check_string_argument(text, "query", 5);
        FAIL() << "expected a refusal";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_alias_too_long);
    }
}

} // namespace
