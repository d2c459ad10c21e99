// Error context scopes: the names of the calls in progress on a thread, kept
// through an exception for the handler that catches it, and the dead magic
// of objects handed out through the C API.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "zdr/sys/error_context.hpp"

namespace {

using zdr::api::error_context;
using zdr::api::error_context_scope;

TEST(error_context, ScopesClosedNormallyLeaveNothing)
{
    {
        error_context_scope call{"zdr_connect"};
        error_context_scope argument{"uri"};
        EXPECT_EQ(error_context().joined(), "zdr_connect.uri");
        EXPECT_EQ(error_context().depth, 2u);
    }
    EXPECT_TRUE(error_context().empty());
    EXPECT_EQ(error_context().depth, 0u);
}

TEST(error_context, NamesStayForTheHandlerAndGoWithTheNextScope)
{
    std::string seen_by_handler;
    try {
        error_context_scope call{"zdr_connect"};
        error_context_scope argument{"uri"};
        throw std::runtime_error("bad uri");
    } catch (const std::exception&) {
        seen_by_handler = error_context().joined();
        EXPECT_EQ(error_context().depth, 0u);
    }
    EXPECT_EQ(seen_by_handler, "zdr_connect.uri");
    {
        error_context_scope next{"zdr_close"};
        EXPECT_EQ(error_context().joined(), "zdr_close");
    }
    EXPECT_TRUE(error_context().empty());
}

TEST(error_context, PoisonedMagicFailsTheCheck)
{
    volatile std::uint32_t magic = zdr::api::object_magic;
    zdr::api::poison_magic(magic);
    EXPECT_EQ(magic, 0xdeadbeefu);
}

} // namespace
