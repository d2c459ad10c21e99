// Expects a call to fail an internal check: the carrier with the internal
// code and a text that ends with the check's own words.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zdr/sys/result_code.hpp"

namespace zdr::test {

template <typename F>
void expect_internal_check(F&& call, std::string_view check)
{
    try {
        call();
        ADD_FAILURE() << "no internal check failed; expected \"" << check << '"';
    } catch (const api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_internal_local);
        const std::string& text = e.message();
        EXPECT_EQ(text.rfind("Internal check failed at zdr/", 0), 0u) << text;
        const std::string tail = ": " + std::string{check};
        EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
    }
}

} // namespace zdr::test
