// Tag statements and FIND with tags at and beyond their bounds, through the
// query entry and the C entry points, against three node doubles: the tag
// check's 1024 bytes, a one-megabyte tag, and the feed handler's way of
// reading its tables back (a FIND over the tag it gives every table).
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_tag_statements_cluster {
namespace {

struct outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::uint64_t rows = 0;
};

class TagBounds : public ::testing::Test {
protected:
    TagBounds() { handle_ = ring_.connect(connected_); }

    outcome run(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        outcome o;
        o.code = zdr::query::run_query(*handle_, text.data(), text.data() + text.size(), &view);
        if (view != nullptr) {
            o.message.assign(view->message.data, view->message.length);
            o.rows = view->row_count;
            (void)zdr::query::release_query_result(*handle_, view);
        }
        return o;
    }

    zdr::test::node_ring ring_{{.nodes = 3, .timeout_ms = 10000, .parallelism = 0}};
    std::unique_ptr<zdr::client::handle> handle_;
    zdr_error_t connected_ = zdr_e_ok;
};

TEST_F(TagBounds, TagLengthIsBoundedAt1024Bytes)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    ASSERT_EQ(run("CREATE TABLE lt ($timestamp TIMESTAMP, v DOUBLE)").code, zdr_e_ok);
    const std::string at_bound(1024, 'b');
    EXPECT_EQ(run(fmt::format("ATTACH TAGS '{}' TO lt", at_bound)).code, zdr_e_ok);
    EXPECT_EQ(run(fmt::format("GET TAGS FROM FIND(TAG='{}')", at_bound)).rows, 1u) << "stored and found";

    const outcome over = run(fmt::format("ATTACH TAGS '{}' TO lt", std::string(1025, 'b')));
    EXPECT_EQ(over.code, zdr_e_alias_too_long);
    EXPECT_EQ(over.message, fmt::format("Tag '{}...' is too long (max 1024 characters).", std::string(64, 'b')));
}

// A tag of one megabyte is refused with a clear error wherever it is given,
// never a crash: the query text is longer than a handle takes, and the C
// entry point that attaches one tag checks the name's length.
TEST_F(TagBounds, MegabyteTagIsRefusedClearly)
{
    zdr_handle_t h = nullptr;
    ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
    const std::string uri = ring_.uri();
    ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    const std::string tag(1 << 20, 't');

    zdr_query_result_t* result = nullptr;
    const std::string find = fmt::format("SELECT v FROM FIND(TAG='{}')", tag);
    EXPECT_TRUE(zdr::is_failure(zdr_query(h, find.c_str(), &result)));
    const std::string attach = fmt::format("ATTACH TAGS '{}' TO lt", tag);
    EXPECT_TRUE(zdr::is_failure(zdr_query(h, attach.c_str(), &result)));
    EXPECT_TRUE(zdr::is_failure(zdr_attach_tag(h, "lt", tag.c_str())));
    EXPECT_EQ(zdr_close(h), zdr_e_ok);

    // Through the query entry itself, which has no length bound of its own,
    // the tag check refuses the attach and the FIND finds nothing.
    ASSERT_EQ(run("CREATE TABLE lt ($timestamp TIMESTAMP, v DOUBLE)").code, zdr_e_ok);
    EXPECT_EQ(run(attach).code, zdr_e_alias_too_long);
    const outcome found = run(find);
    EXPECT_EQ(found.code, zdr_e_alias_not_found);
    EXPECT_EQ(found.message, "Could not find any table.");
}

} // namespace
} // namespace test_tag_statements_cluster
