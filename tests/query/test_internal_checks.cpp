// A failed internal check reaches the caller as zdr_e_internal_local with a
// text naming the check and the line where it failed: through the executor
// barrier into the statement's messages, and through the C API barrier into
// the last error.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/api/call_barrier.hpp"
#include "zdr/query/executors/executor_barrier.hpp"
#include "zdr/query_results/windows/window_values.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_internal_checks {

namespace {

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A library check (a moving window asked to write fewer values than it
// reads) ends the executor with the internal code and puts its text, with
// the library file it lies in, among the statement's messages.
TEST(InternalChecks, ALibraryCheckBecomesTheStatementsCodeAndMessage)
{
    const std::vector<double> in{1.0, 2.0, 3.0};
    std::vector<double> out(2);
    std::vector<std::string> messages;
    const zdr_error_t code = zdr::query::run_executor_guarded(messages, [&] {
        zdr::query::windows::window_values<double>(zdr::aggregation_type::sum, zdr::query::windows::rows_frame{}, {},
                                                   in, out);
        return zdr_e_ok;
    });
    EXPECT_EQ(code, zdr_e_internal_local);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(starts_with(messages[0], "Internal check failed at zdr/query_results/windows/window_kernels.cpp:"))
        << messages[0];
    EXPECT_TRUE(ends_with(messages[0], ": window values: spans of different lengths")) << messages[0];
}

// The C API barrier stores the same text behind the entry point's name; the
// line is the one of the throw.
TEST(InternalChecks, TheCallBarrierReturnsTheCodeAndStoresTheText)
{
    zdr::api::last_error_slot slot;
    std::uint32_t line = 0;
    const zdr_error_t code = zdr::api::call_barrier("zdr_test_entry", &slot, [&]() -> zdr_error_t {
        line = __LINE__ + 1;
        zdr::throw_internal_error("a reply column nobody asked for");
    });
    EXPECT_EQ(code, zdr_e_internal_local);
    const auto [stored_code, stored_message] = slot.last_error();
    EXPECT_EQ(stored_code, zdr_e_internal_local);
    EXPECT_EQ(stored_message, "at zdr_test_entry: Internal check failed at " + std::string{__FILE__} + ":" +
                                  std::to_string(line) + ": a reply column nobody asked for");
}

} // namespace

} // namespace test_internal_checks
