// Column list export for C callers.
#include <gtest/gtest.h>

#include "zdr/api/column_export.hpp"
#include "zdr/client/handle.hpp"

namespace {

using namespace zdr::client;

TEST(ColumnExport, SharedSymbolTablesAndRelease)
{
    handle h;
    // Two columns name the same symbol table, which the export must store once.
    const std::vector<table_information::column> cols = {
        {"price", 0, 0, ""}, {"side", 5, 1, "sides"}, {"other_side", 5, 2, "sides"}};
    exported_column_info* out = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(export_table_columns(h, cols, &out, &n), zdr_e_ok);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(out[0].name, "price");
    EXPECT_STREQ(out[0].symbol_table, "");
    EXPECT_EQ(out[1].type, 5);
    // Both sides are char pointers, so this compares addresses: the two columns share one string.
    EXPECT_EQ(out[1].symbol_table, out[2].symbol_table);
    EXPECT_STREQ(out[2].symbol_table, "sides");
    // The whole export is a single tracked key, so one untrack of the array releases it.
    EXPECT_EQ(h.tracker().key_count(), 1u);
    h.tracker().untrack(out);
    EXPECT_EQ(h.tracker().key_count(), 0u);

    // Here out still holds the released address, so the export itself must reset it to null.
    ASSERT_EQ(export_table_columns(h, {}, &out, &n), zdr_e_ok);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(h.tracker().key_count(), 0u);
}

} // namespace
