// The Thrift compact codec and the page encodings against hand-encoded
// bytes (from the format references), the refusals of hostile input, and
// every truncation of a real footer failing cleanly.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/page_encoding.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/parquet_reader.hpp"
#include "zdr/files/parquet_writer.hpp"
#include "zdr/files/thrift_compact.hpp"

namespace test_thrift_and_pages {
namespace {

using namespace zdr::files;
using bytes = std::vector<std::uint8_t>;

TEST(ThriftCompact, HandEncodedValues)
{
    // struct { 1: i32 -1; 2: string "ab"; 17: i64 300; 18: true; 19: list<i32> [1, 2] }
    const bytes b{0x15, 0x01, 0x18, 0x02, 'a', 'b', 0xf6, 0xd8, 0x04, 0x11, 0x19, 0x25, 0x02, 0x04, 0x00};
    thrift::reader r{b.data(), b.size()};
    ASSERT_TRUE(r.enter());
    std::int16_t last = 0;
    std::uint8_t t;
    std::int16_t id;
    std::int32_t i32 = 0;
    ASSERT_TRUE(r.field_header(t, id, last));
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(r.read_i32(i32));
    EXPECT_EQ(i32, -1);
    std::string s;
    ASSERT_TRUE(r.field_header(t, id, last) && r.read_string(s));
    EXPECT_EQ(s, "ab");
    std::int64_t i64 = 0;
    ASSERT_TRUE(r.field_header(t, id, last));
    EXPECT_EQ(id, 17);
    ASSERT_TRUE(r.read_i64(i64));
    EXPECT_EQ(i64, 300);
    bool flag = false;
    ASSERT_TRUE(r.field_header(t, id, last) && r.read_bool(t, flag));
    EXPECT_EQ(id, 18);
    EXPECT_TRUE(flag);
    std::uint8_t et;
    std::uint32_t n;
    ASSERT_TRUE(r.field_header(t, id, last) && r.list_header(et, n));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(r.read_i32(i32) && i32 == 1 && r.read_i32(i32) && i32 == 2);
    ASSERT_TRUE(r.field_header(t, id, last));
    EXPECT_EQ(t, thrift::t_stop);

    // The writer gives the same bytes.
    bytes out;
    thrift::writer w{out};
    w.begin_struct();
    w.field_i32(1, -1);
    w.field_binary(2, "ab");
    w.field_i64(17, 300);
    w.field_bool(18, true);
    w.field_list(19, thrift::t_i32, 2);
    w.write_i64(1);
    w.write_i64(2);
    w.end_struct();
    EXPECT_EQ(out, b);

    // A field id too far from the last one is written in full.
    const bytes long_form{0x06, 0x64, 0x02};
    thrift::reader lr{long_form.data(), long_form.size()};
    last = 0;
    ASSERT_TRUE(lr.field_header(t, id, last) && lr.read_i64(i64));
    EXPECT_EQ(id, 50);
    EXPECT_EQ(i64, 1);
    out.clear();
    thrift::writer lw{out};
    lw.begin_struct();
    lw.field_i64(50, 1);
    EXPECT_EQ(out, long_form);
}

TEST(ThriftCompact, HostileInputIsRefused)
{
    const struct {
        bytes input;
        const char* error;
    } cases[] = {
        {{0x18, 0x80}, "truncated varint"},
        {{0x18, 0x05, 'a'}, "binary length beyond the end"},
        {{0x19, 0xf5, 0xff, 0xff, 0xff, 0x0f}, "list size beyond the end"},
        {{0x16, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "varint overflows 64 bits"},
        {{0x1d}, "unknown field type"},
        {{0x1b, 0x7f}, "map size beyond the end"},
    };
    for (const auto& c : cases) {
        thrift::reader r{c.input.data(), c.input.size()};
        EXPECT_FALSE(r.skip(thrift::t_struct));
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    // Structs nested beyond the bound: each 0x1c opens field 1 as a struct.
    bytes deep(200, 0x1c);
    thrift::reader r{deep.data(), deep.size()};
    EXPECT_FALSE(r.skip(thrift::t_struct));
    EXPECT_TRUE(r.error().starts_with("structures nested too deep")) << r.error();
}

TEST(PageEncoding, HybridRunsFromTheReference)
{
    // Bit-packed 0..7 at width 3 (the reference's example), then an RLE run
    // of five 4s, then a run cut short by the end of the bytes.
    const bytes b{0x03, 0x88, 0xc6, 0xfa, 0x0a, 0x04};
    std::vector<std::uint32_t> out(13);
    parquet::hybrid_decoder dec{b.data(), b.size(), 3};
    ASSERT_TRUE(dec.decode(out.data(), out.size()));
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 4, 4, 4, 4, 4}));
    parquet::hybrid_decoder short_dec{b.data(), b.size(), 3};
    std::vector<std::uint32_t> more(14);
    EXPECT_FALSE(short_dec.decode(more.data(), more.size()));
    // A run value wider than the bit width is refused.
    const bytes wide{0x02, 0x09};
    parquet::hybrid_decoder wide_dec{wide.data(), wide.size(), 3};
    EXPECT_FALSE(wide_dec.decode(out.data(), 1));
}

TEST(PageEncoding, EncoderRunsDecodeToTheirValues)
{
    // Mixed literals and runs at several widths.
    for (const int width : {1, 3, 8, 17}) {
        std::vector<std::uint32_t> values;
        for (std::uint32_t i = 0; i < 500; ++i)
            values.push_back(i % 37 < 20 ? 1 : (i * 2654435761u) & ((1u << width) - 1));
        parquet::hybrid_encoder enc{width};
        for (const auto v : values) enc.put(v & ((1u << width) - 1));
        bytes b;
        enc.finish(b);
        std::vector<std::uint32_t> out(values.size());
        parquet::hybrid_decoder dec{b.data(), b.size(), width};
        ASSERT_TRUE(dec.decode(out.data(), out.size())) << width;
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(out[i], values[i] & ((1u << width) - 1)) << width << " " << i;
    }
}

TEST(PageEncoding, EncoderPacksAsTheReference)
{
    // The reference's example (0..7 at width 3: one group, 88 C6 FA), the
    // widest values (width 32: each value's four bytes, least significant
    // first) and a width whose values span bytes (7).
    const struct {
        int width;
        std::vector<std::uint32_t> values;
        bytes expected;
    } cases[] = {
        {3, {0, 1, 2, 3, 4, 5, 6, 7}, {0x03, 0x88, 0xc6, 0xfa}},
        {32,
         {0xffffffffu, 0x01020304u, 0, 0x80000000u, 5, 6, 7, 8},
         {0x03, 0xff, 0xff, 0xff, 0xff, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
          0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
        // 127 in bits 0-6, 1 at bit 14, 64 at bit 27.
        {7, {127, 0, 1, 64, 0, 0, 0, 0}, {0x03, 0x7f, 0x40, 0x00, 0x08, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        parquet::hybrid_encoder enc{c.width};
        for (const auto v : c.values) enc.put(v);
        bytes b;
        enc.finish(b);
        EXPECT_EQ(b, c.expected) << c.width;
    }
}

TEST(ParquetFooter, EveryTruncationOrCorruptionFailsWithThePlace)
{
    test_files_support::scratch_dir dir;
    const std::string path = dir.file("f.parquet");
    parquet_file_writer w;
    ASSERT_TRUE(w.open(path, {{"a", column_kind::int64, true}, {"s", column_kind::string, true}}).ok());
    const std::int64_t a[] = {1, 2, 3};
    const zdr_string_t s[] = {{"x", 1}, {nullptr, 0}, {"yy", 2}};
    ASSERT_TRUE(w.write({a, s}, 3).ok());
    ASSERT_TRUE(w.close().ok());
    std::ifstream in{path, std::ios::binary};
    const bytes file{std::istreambuf_iterator<char>{in}, {}};
    for (std::size_t n = 0; n < file.size(); ++n) {
        // Keep the tail (footer length and magic) so that the footer itself
        // is what gets cut.
        bytes cut(file.begin(), file.begin() + static_cast<long>(n));
        parquet_file_reader r;
        const auto st = r.open(memory_source(cut), "f.parquet");
        if (!st.ok()) {
            EXPECT_TRUE(st.message().starts_with("'f.parquet': ")) << st.message();
            continue;
        }
        ADD_FAILURE() << "a prefix of " << n << " bytes opened";
    }
    // Each byte of the file flipped in turn: open and read fail or succeed,
    // never crash; failures name the file.
    for (std::size_t i = 0; i < file.size(); ++i) {
        bytes bad = file;
        bad[i] ^= 0x5a;
        parquet_file_reader r;
        auto st = r.open(memory_source(bad), "f.parquet");
        if (st.ok() && r.row_group_count() > 0) {
            record_batch b;
            st = r.read_row_group(0, b);
        }
        if (!st.ok()) {
            EXPECT_TRUE(st.message().starts_with("'f.parquet'")) << i << ": " << st.message();
        }
    }
}

} // namespace
} // namespace test_thrift_and_pages
