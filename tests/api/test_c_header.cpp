// The public header from a C translation unit: the entry points answer a C
// caller as they answer C++, and both languages lay the records out alike.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api/c_caller.h"
#include "zdr/zdr_api.h"

namespace {

TEST(CHeader, CallerReachesTheEntryPoints)
{
    c_caller_outcome o{};
    c_caller_run(&o);
    EXPECT_EQ(o.open, 0u);
    EXPECT_TRUE(o.handle_made);
    EXPECT_EQ(o.short_timeout, 0xc2000018u); // below the one-second floor
    EXPECT_EQ(o.timeout, 0u);
    EXPECT_EQ(o.release_unknown, 0xc2000018u); // no result of this handle lives there
    EXPECT_EQ(o.close, 0u);
    EXPECT_EQ(o.close_null, 0xc200001cu);
    EXPECT_EQ(o.open_bad_protocol, 0xa3000004u);
    EXPECT_TRUE(o.bad_protocol_handle_null);
}

TEST(CHeader, RecordsHaveOneLayoutInBothLanguages)
{
    c_caller_layouts c{};
    c_caller_measure(&c);
    // Widths fixed by the record layouts: 8-byte pointers and 64-bit counts.
    EXPECT_EQ(c.timespec_size, 16u);
    EXPECT_EQ(c.column_size, 24u);
    EXPECT_EQ(c.column_data_offset, 16u);
    EXPECT_EQ(c.schema_size, 32u);
    EXPECT_EQ(c.error_size, 4u);
    EXPECT_EQ(c.mode_size, 4u);
    EXPECT_EQ(c.failure_code, 0xc200001cu);
    EXPECT_EQ(c.timespec_size, sizeof(zdr_timespec_t));
    EXPECT_EQ(c.column_size, sizeof(zdr_exp_batch_push_column_t));
    EXPECT_EQ(c.table_size, sizeof(zdr_exp_batch_push_table_t));
    EXPECT_EQ(c.table_creation_offset, offsetof(zdr_exp_batch_push_table_t, creation));
    EXPECT_EQ(c.schema_size, sizeof(zdr_exp_batch_push_column_schema_t));
}

TEST(CHeader, CodesHaveOneValueInBothLanguages)
{
    std::size_t count = 0;
    const c_caller_code* c = c_caller_codes(&count);
#define CXX_CODE(name) c_caller_code{#name, static_cast<std::uint32_t>(name)},
    const std::vector<c_caller_code> cxx{C_CALLER_CODE_NAMES(CXX_CODE)};
#undef CXX_CODE
    ASSERT_EQ(count, cxx.size());
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(c[i].name, cxx[i].name);
        EXPECT_EQ(c[i].value, cxx[i].value) << cxx[i].name;
    }
}

} // namespace
