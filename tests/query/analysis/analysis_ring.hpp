// A ring of three node doubles and one handle connected to it, shared by the
// cases of one test suite, with the tables the suite creates up front.
// `Suite` only gives each suite its own ring.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::test {

template <class Suite>
class analysis_ring : public ::testing::Test {
protected:
    static void start_ring(std::initializer_list<const char*> statements)
    {
        ring_ = std::make_unique<node_ring>();
        zdr_error_t connected = zdr_e_ok;
        handle_ = ring_->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        for (const char* statement : statements) run_statement(statement);
    }

    static void TearDownTestSuite()
    {
        handle_.reset();
        ring_.reset();
    }

    // Runs a statement that must succeed; its result is dropped.
    static void run_statement(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t code = query::run_query(*handle_, text.data(), text.data() + text.size(), &view);
        if (view != nullptr) handle_->tracker().untrack(view);
        ASSERT_EQ(code, zdr_e_ok) << text;
    }

    static inline std::unique_ptr<node_ring> ring_;
    static inline std::unique_ptr<client::handle> handle_;
};

} // namespace zdr::test
