// Parquet forms other writers still produce: INT96 timestamps (nanoseconds
// of the day, then the Julian day) and timestamps annotated only by their
// legacy converted type. The file is laid out by hand here, page by page;
// the expected instants were computed apart (Julian day 2440588 is
// 1970-01-01).
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/files/import_conversion.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/parquet_import_reader.hpp"

namespace test_parquet_legacy {
namespace {

using namespace zdr::files;
using bytes = std::vector<std::uint8_t>;

// Appends the object bytes of `v` as they lie in memory, so T alone decides how many bytes are
// written. Parquet stores its numbers little-endian, which makes these helpers right on a
// little-endian host. The memcpy is needed because `at` may fall on any alignment.
template <typename T>
void put(bytes& b, T v)
{
    const std::size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));
}

// The parameter types fix the layout at 8 + 4 = 12 bytes with no padding between them. A struct of
// the same two fields would usually be padded to 16.
void put_int96(bytes& b, std::uint64_t nanos_of_day, std::int32_t julian_day)
{
    put(b, nanos_of_day);
    put(b, julian_day);
}

// One uncompressed PLAIN data page (v1) holding `payload`.
void put_page(bytes& file, std::int32_t values, const bytes& payload)
{
    parquet::page_header h;
    h.type = parquet::data_page;
    h.num_values = values;
    h.encoding = parquet::plain;
    // The header must give the exact payload size, since a reader finds the end of the page by it.
    // Both sizes are equal because nothing is compressed.
    h.uncompressed_page_size = static_cast<std::int32_t>(payload.size());
    h.compressed_page_size = h.uncompressed_page_size;
    parquet::encode_page_header(h, file);
    file.insert(file.end(), payload.begin(), payload.end());
}

// Builds the whole file in memory: magic, one page per column, footer, footer length, magic. Page
// offsets are read from `file.size()` as the bytes are appended, so the leading magic has to be
// there before the first page.
bytes legacy_file()
{
    bytes file{'P', 'A', 'R', '1'};
    parquet::file_metadata meta;
    meta.num_rows = 4;
    parquet::schema_element root;
    root.name = "schema";
    // The schema is a flat list with the root first; this count tells the reader that the two
    // elements after it are its columns.
    root.num_children = 2;
    parquet::schema_element t96;
    t96.name = "t96";
    t96.type = parquet::int96;
    // An optional column puts definition levels ahead of its values in the page. A required one,
    // like `tm` below, has none.
    t96.repetition_type = parquet::optional;
    parquet::schema_element tm;
    tm.name = "tm";
    tm.type = parquet::int64;
    tm.repetition_type = parquet::required;
    tm.converted_type = parquet::ct_timestamp_millis;
    meta.schema = {root, t96, tm};
    parquet::row_group g;
    g.num_rows = 4;

    // INT96, optional: valid, valid, null, valid.
    const auto first = static_cast<std::int64_t>(file.size());
    bytes p;
    put<std::uint32_t>(p, 2);                  // definition levels: 2 bytes
    // The low bit set marks a bit-packed run and the remaining bits count its groups: 0x03 = (1 <<
    // 1) | 1.
    p.push_back(0x03);                         // one bit-packed group of 8
    // Levels are packed from the lowest bit up: 0x0b is 00001011, so rows 0, 1 and 3 are present
    // and row 2 is null. The upper four bits only pad the group, as the page has 4 values.
    p.push_back(0x0b);                         // levels 1, 1, 0, 1
    // Three values follow for four rows, because a null takes up no room among the values.
    put_int96(p, 0, 2440588);                  // 1970-01-01T00:00:00
    put_int96(p, 1, 2440589);                  // 1970-01-02T00:00:00.000000001
    put_int96(p, 86'399'999'999'999, 2440587); // 1969-12-31T23:59:59.999999999
    put_page(file, 4, p);
    parquet::column_chunk c1;
    c1.has_meta = true;
    c1.meta.type = parquet::int96;
    c1.meta.path = {"t96"};
    c1.meta.num_values = 4;
    c1.meta.data_page_offset = first;
    // `first` was taken before the page was put, so the size covers the page header as well as the
    // payload.
    c1.meta.total_compressed_size = static_cast<std::int64_t>(file.size()) - first;
    c1.meta.total_uncompressed_size = c1.meta.total_compressed_size;

    // Milliseconds annotated only by the converted type.
    const auto second = static_cast<std::int64_t>(file.size());
    p.clear();
    // The loop variable is an int64, so each value takes 8 bytes, as the column's physical type
    // demands.
    for (const std::int64_t v : {1500ll, -1ll, 0ll, 86'400'000ll}) put(p, v);
    put_page(file, 4, p);
    parquet::column_chunk c2 = c1;
    c2.meta.type = parquet::int64;
    c2.meta.path = {"tm"};
    c2.meta.data_page_offset = second;
    c2.meta.total_compressed_size = static_cast<std::int64_t>(file.size()) - second;
    // The chunks stand in the order of the schema's columns, t96 then tm.
    g.columns = {c1, c2};
    meta.row_groups = {g};

    // The footer is encoded apart from the file so that its length is known; that length is
    // written after it, where a reader starting from the end finds it.
    bytes footer;
    parquet::encode_file_metadata(meta, footer);
    file.insert(file.end(), footer.begin(), footer.end());
    put<std::uint32_t>(file, static_cast<std::uint32_t>(footer.size()));
    file.insert(file.end(), {'P', 'A', 'R', '1'});
    return file;
}

TEST(ParquetLegacy, Int96AndConvertedTimestampsReadAsTheirInstants)
{
    parquet_import_reader r;
    ASSERT_EQ(r.open(memory_source(legacy_file()), "legacy.parquet"), zdr_e_ok) << r.last_error();
    ASSERT_EQ(r.column_types().size(), 2u);
    // INT96 carries no zone, so its type has none, while the legacy millisecond annotation reads
    // as UTC.
    EXPECT_EQ(type_name(r.column_types()[0]), "timestamp[ns]");
    EXPECT_EQ(type_name(r.column_types()[1]), "timestamp[ms, tz=UTC]");
    batch_ptr b;
    ASSERT_EQ(r.read_next(&b), zdr_e_ok) << r.last_error();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->rows, 4);
    const auto& t96 = b->columns[0];
    EXPECT_EQ(t96.value<std::int64_t>(0), 0);
    // One day after the epoch plus one nanosecond: (2440589 - 2440588) * 86'400'000'000'000 + 1.
    EXPECT_EQ(t96.value<std::int64_t>(1), 86'400'000'000'001);
    EXPECT_FALSE(t96.is_valid(2));
    // The day before the epoch gives -86'400'000'000'000, and its last nanosecond of the day
    // brings that to -1.
    EXPECT_EQ(t96.value<std::int64_t>(3), -1);
    const auto& tm = b->columns[1];
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tm.is_valid(i));
    // The array keeps the file's milliseconds; they become seconds and nanoseconds in the
    // conversion below.
    EXPECT_EQ(tm.value<std::int64_t>(0), 1500);
    EXPECT_EQ(tm.value<std::int64_t>(3), 86'400'000);

    // Into a timestamp column: the instants with the nanoseconds counted
    // forward, the one before 1970 too, and the null as the null.
    constexpr std::int64_t null = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected[] = {
        {{0, 0}, {86'400, 1}, {null, null}, {-1, 999'999'999}},
        {{1, 500'000'000}, {-1, 999'000'000}, {0, 0}, {86'400, 0}}};
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<std::string> messages;
        import_error_log log{0, messages};
        push_column_buffer buffer;
        ASSERT_TRUE(make_push_column_buffer(3, buffer));
        ASSERT_EQ(convert_import_array(b->columns[c], buffer, {"t", 3}, 0, c, messages, log), zdr_e_ok);
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        // std::get throws if the buffer holds another alternative, so this also checks that the
        // buffer was made for timestamps.
        for (const auto& t : std::get<push_values<zdr_timespec_t>>(buffer)) got.emplace_back(t.tv_sec, t.tv_nsec);
        EXPECT_EQ(got, expected[c]) << c;
    }
    // The end of the data is a success with an empty pointer, not an error; `b` still held the
    // first batch before this call.
    ASSERT_EQ(r.read_next(&b), zdr_e_ok);
    EXPECT_FALSE(b);
}

// Takes one reader through its states in order: never opened, refused by open twice, then opened
// successfully.
TEST(ParquetLegacy, ReaderStatesOfTheImportInterface)
{
    parquet_import_reader r;
    // A batch that is not null shows that a failed read leaves the caller's pointer alone.
    batch_ptr untouched = std::make_shared<record_batch>();
    const auto* before = untouched.get();
    EXPECT_EQ(r.read_next(&untouched), zdr_e_internal_local);
    EXPECT_EQ(untouched.get(), before);
    EXPECT_EQ(r.open(memory_source({'P', 'A', 'R', '1'}), "short.parquet"), zdr_e_invalid_argument);
    EXPECT_EQ(r.last_error(), "'short.parquet': not a Parquet file (shorter than 12 bytes)");
    // A failed open leaves the reader as unreadable as one that was never opened.
    EXPECT_EQ(r.read_next(&untouched), zdr_e_internal_local);
    EXPECT_EQ(r.open("/nonexistent/x.parquet"), zdr_e_internal_local);
    // A second open replaces the names of the first.
    ASSERT_EQ(r.open(memory_source(legacy_file()), "legacy.parquet"), zdr_e_ok);
    EXPECT_EQ(std::vector<std::string>(r.column_names().begin(), r.column_names().end()),
              (std::vector<std::string>{"t96", "tm"}));
    EXPECT_TRUE(r.is_typed());
    EXPECT_TRUE(r.take_invalid_rows().empty());
}

} // namespace
} // namespace test_parquet_legacy
