// The result table of a query and its C view: payload pooling, moves, and
// the conversion into the public result.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/assembly/result_assembly.hpp"
#include "zdr/query/result/public_query_result.hpp"
#include "zdr/query/result/query_result.hpp"

namespace test_query_result {

namespace {

using namespace zdr::query;

// Payload words are 64-bit integers, so the address passes through uintptr_t first, the integer
// type that can hold a pointer, and is then widened. On a 64-bit platform the second step changes
// nothing.
std::uint64_t word(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The reverse of word(): it reads the address back out of words[0]. T is not checked against the
// cell's type, so the caller must name the element type that the cell was built with.
template <typename T>
const T* pointer(const zdr_query_cell_t& cell)
{
    return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(cell.payload.words[0]));
}

// Builds a cell that refers to the caller's memory without copying it, so p must stay valid until
// the cell has been interned. n counts bytes for strings and blobs but elements for arrays.
zdr_query_cell_t cell(zdr_query_cell_type_t type, const void* p, std::uint64_t n)
{
    // The braces zero the whole cell, so no field is left indeterminate when only type and payload
    // are set.
    zdr_query_cell_t c{};
    c.type = type;
    c.payload.words[0] = word(p);
    c.payload.words[1] = n;
    return c;
}

TEST(PayloadPool, EqualBytesShareOneCopy)
{
    payload_pool pool;
    const std::string a = "coinbase";
    const std::string b = "coinbase";
    const void* first = pool.intern(a.data(), a.size());
    const void* second = pool.intern(b.data(), b.size());
    EXPECT_EQ(first, second);
    // A different address from the caller's shows that the bytes were copied. Without this check,
    // a pool that kept the first caller's pointer would also pass the comparison above.
    EXPECT_NE(first, a.data());
    EXPECT_EQ(std::memcmp(first, "coinbase", 8), 0);
    // Two interns of the same text count as two uses of one copy.
    EXPECT_EQ(pool.use_count("coinbase"), 2u);
    // A blob and a string with the same bytes share too; other lengths do not.
    zdr_query_cell_t blob = cell(zdr_query_cell_blob, a.data(), a.size());
    // intern_cell rewrites the cell in place: words[0] goes from a's own buffer to the copy made
    // for the first intern.
    pool.intern_cell(blob);
    EXPECT_EQ(pointer<void>(blob), first);
    // The bytes "coin" begin at the same address as a, yet they need an entry of their own,
    // because an entry is found by content and length. That makes two entries: "coinbase" and
    // "coin".
    EXPECT_NE(pool.intern(a.data(), 4), first);
    EXPECT_EQ(pool.size(), 2u);
    // The empty byte string is never copied.
    EXPECT_EQ(pool.intern(a.data(), 0), nullptr);
    EXPECT_EQ(pool.size(), 2u);
}

TEST(PayloadPool, PooledBytesStayPutWhenThePoolMoves)
{
    payload_pool pool;
    // Two characters usually fit inside a std::string object itself, while the 100 below need the
    // heap. A pool whose move relocated short strings would change the first address and leave the
    // second one alone, so both lengths are tried.
    const void* short_text = pool.intern("ab", 2);
    const std::string long_text(100, 'x');
    const void* long_copy = pool.intern(long_text.data(), long_text.size());
    payload_pool moved = std::move(pool);
    // Interning the same bytes again is how the test asks the moved pool for the address it holds.
    // An entry lost in the move would be copied anew and give another address.
    EXPECT_EQ(moved.intern("ab", 2), short_text);
    EXPECT_EQ(moved.intern(long_text.data(), long_text.size()), long_copy);
}

TEST(PayloadPool, ArraysAreCopiedWithTheirElements)
{
    payload_pool pool;
    const std::vector<double> doubles = {1.5, 2.5};
    zdr_query_cell_t d = cell(zdr_query_cell_double_array, doubles.data(), doubles.size());
    pool.intern_cell(d);
    ASSERT_NE(pointer<double>(d), doubles.data());
    EXPECT_EQ(pointer<double>(d)[1], 2.5);
    // The count stays in elements: 2 doubles, not 16 bytes.
    EXPECT_EQ(d.payload.words[1], 2u);

    const std::vector<zdr_timespec_t> times = {{1, 2}, {3, 4}};
    zdr_query_cell_t t = cell(zdr_query_cell_timestamp_array, times.data(), times.size());
    pool.intern_cell(t);
    EXPECT_EQ(pointer<zdr_timespec_t>(t)[1].tv_nsec, 4);

    std::string one = "one";
    std::string two = "two";
    // The middle element has a null pointer and length 0, so the copy must carry over an element
    // that has no bytes to intern.
    const std::vector<zdr_string_t> strings = {{one.data(), 3}, {nullptr, 0}, {two.data(), 3}};
    zdr_query_cell_t s = cell(zdr_query_cell_string_array, strings.data(), strings.size());
    pool.intern_cell(s);
    const zdr_string_t* copied = pointer<zdr_string_t>(s);
    ASSERT_NE(copied, strings.data());
    // The elements point at pooled bytes; the caller's array is untouched.
    one = "xxx";
    // The assignment overwrote the three bytes that strings[0] refers to. Reading "one" here shows
    // that the characters were copied too, and not just the array of pointers.
    EXPECT_EQ(std::string(copied[0].data, copied[0].length), "one");
    EXPECT_EQ(copied[1].data, nullptr);
    EXPECT_EQ(std::string(copied[2].data, copied[2].length), "two");
    // Compares addresses, not text: the source element still points at the caller's string, so the
    // interned pointers were written into the copied array only.
    EXPECT_EQ(strings[0].data, one.data());

    // An empty array keeps its type with a null pointer.
    zdr_query_cell_t empty = cell(zdr_query_cell_int64_array, doubles.data(), 0);
    pool.intern_cell(empty);
    EXPECT_EQ(empty.type, zdr_query_cell_int64_array);
    EXPECT_EQ(pointer<void>(empty), nullptr);

    // Other types are left alone.
    zdr_query_cell_t number = cell(zdr_query_cell_int64, nullptr, 0);
    // An int64 payload is a value, not an address. Handling it like a string cell would mean
    // reading memory at whatever address the number happens to form.
    number.payload.int64_ = -7;
    pool.intern_cell(number);
    EXPECT_EQ(number.payload.int64_, -7);
}

// Builds a table of int64 cells in which row r, column c holds r * 10 + c, so row 2, column 1
// holds 21. With fewer than ten columns each value is unique, and a misplaced cell shows up.
query_result table_of(std::vector<std::string> names, std::size_t rows)
{
    query_result result;
    // The count has to be taken before the names are moved into the result, since names can't be
    // relied on afterwards.
    const std::size_t columns = names.size();
    result.assign_column_names(std::move(names));
    // One block holds all the cells row after row, so row r starts at cells + r * columns. With
    // rows == 0 a block of zero cells is asked for and no row is added.
    zdr_query_cell_t* cells = result.append_block(rows * columns);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            cells[r * columns + c] = cell(zdr_query_cell_int64, nullptr, 0);
            cells[r * columns + c].payload.int64_ = static_cast<std::int64_t>(r * 10 + c);
        }
        // A row is registered by the address of its first cell. The result's rows are therefore
        // pointers into the block, and the block has to live as long as they do.
        result.append_row(cells + r * columns);
    }
    return result;
}

TEST(QueryResult, LargeBlocksKeepEveryCellThroughMoveAndCut)
{
    // 3 columns of 200,000 rows: 14.4 MB of cells, past the size from which
    // a block is a mapping of its own; OFFSET and LIMIT copy most of it
    // into another such block.
    constexpr std::size_t rows = 200'000;
    query_result source = table_of({"a", "b", "c"}, rows);
    query_result result = std::move(source);
    ASSERT_EQ(result.row_count(), rows);
    // Checks the first two rows, the middle and the last one, which is enough to notice a block
    // that was cut short or shifted.
    for (const std::size_t r : {std::size_t{0}, std::size_t{1}, rows / 2, rows - 1})
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(result.rows[r][c].payload.int64_, static_cast<std::int64_t>(r * 10 + c));
    // Skipping 7 rows leaves 199,993, so the limit of 199,900 decides the length. New row 0 is old
    // row 7 and holds 70, 71, 72; the last one, index 199,899, is old row 199,906.
    apply_offset_limit(result, 7, rows - 100);
    ASSERT_EQ(result.row_count(), rows - 100);
    for (const std::size_t r : {std::size_t{0}, rows - 101})
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(result.rows[r][c].payload.int64_, static_cast<std::int64_t>((r + 7) * 10 + c));
}

TEST(QueryResult, MoveLeavesAnEmptySource)
{
    query_result source = table_of({"a", "b"}, 3);
    source.message = "a message longer than the small-string buffer of the library";
    source.point_count = 7;
    // Remembered before the move: finding the same address in the target shows that the block
    // changed owner and its cells were not copied.
    const zdr_query_cell_t* first_row = source.rows.front();
    query_result target = std::move(source);
    EXPECT_EQ(target.rows.front(), first_row);
    EXPECT_EQ(target.point_count, 7u);
    EXPECT_EQ(target.column_count(), 2u);
    // The standard library leaves a moved-from string in an unspecified state, so being empty here
    // is a property that the move of query_result itself has to provide.
    EXPECT_TRUE(source.message.empty());
    EXPECT_TRUE(source.rows.empty());
    EXPECT_TRUE(source.blocks.empty());
    EXPECT_TRUE(source.column_names.empty());
    EXPECT_TRUE(source.payloads.empty());
}

TEST(PublicQueryResult, MessageResults)
{
    query_result empty = make_message_result("");
    // An empty message has no public result at all, and the caller gets null. This differs from an
    // empty table, which still gives a view.
    EXPECT_EQ(to_public_result(std::move(empty)), nullptr);

    auto text = to_public_result(make_message_result("line 1\nline 2"));
    ASSERT_NE(text, nullptr);
    const zdr_query_result_t* view = text->view();
    EXPECT_EQ(view->column_count, 0u);
    EXPECT_EQ(view->row_count, 0u);
    EXPECT_EQ(std::string(view->message.data, view->message.length), "line 1\nline 2");
    // The byte after the counted length is zero, so C callers can use the text as a C string. The
    // length does not include it.
    EXPECT_EQ(view->message.data[view->message.length], '\0');
}

TEST(PublicQueryResult, TableViewPointsIntoTheObject)
{
    // Short names and one too long for the usual small-string buffer are mixed, because a move
    // carries the two kinds of storage over differently and the view's pointers must be right for
    // both.
    query_result table = table_of({"$table", "a long column name beyond the small buffer", "c"}, 4);
    table.point_count = 12;
    // The view refers to memory held by the object, so object must outlive every use of view
    // below.
    auto object = to_public_result(std::move(table));
    ASSERT_NE(object, nullptr);
    const zdr_query_result_t* view = object->view();
    ASSERT_EQ(view->column_count, 3u);
    ASSERT_EQ(view->row_count, 4u);
    EXPECT_EQ(view->point_count, 12u);
    EXPECT_EQ(std::string(view->column_names[1].data, view->column_names[1].length),
              "a long column name beyond the small buffer");
    EXPECT_EQ(view->column_names[0].data[view->column_names[0].length], '\0');
    for (std::uint64_t r = 0; r < view->row_count; ++r)
        for (std::uint64_t c = 0; c < view->column_count; ++c)
            EXPECT_EQ(view->rows[r][c].payload.int64_, static_cast<std::int64_t>(r * 10 + c));
    EXPECT_EQ(view->message.length, 0u);

    // Columns without rows, and a table without anything, still give a view.
    auto no_rows = to_public_result(table_of({"a"}, 0));
    ASSERT_NE(no_rows, nullptr);
    EXPECT_EQ(no_rows->view()->column_count, 1u);
    EXPECT_EQ(no_rows->view()->row_count, 0u);
    // A default-constructed result counts as a table, not as a message, which is why it does not
    // turn into null.
    auto nothing = to_public_result(query_result{});
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->view()->column_count, 0u);

    // The tracker's deleter accepts null.
    public_query_result::release(nullptr);
}

} // namespace

} // namespace test_query_result
