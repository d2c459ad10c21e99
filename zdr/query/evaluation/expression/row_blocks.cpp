/*
 * Appends one table column's fetched rows to a result column. Each public appender names the
 * storage type and the source value type, and append_rows does the work for them all: it reserves
 * room, looks up a block's values, then appends the block's times and values. Times and values go
 * into separate vectors that must stay equally long, so a block is checked in full before either
 * one grows.
 */
#include "zdr/query/evaluation/expression/row_blocks.hpp"

#include <cstddef>

#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

constexpr std::int64_t ns_per_ms = 1'000'000;

// C++ division truncates toward zero, so a quotient with a remainder and operands of opposite sign
// is one too high for rounding down: -1 / 1000 is 0 here with remainder -1, and becomes -1. b must
// not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a positive b the result lies in 0..b-1, even for a negative a: floor_mod(-1, 1000) = -1 -
// (-1 * 1000) = 999.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept { return a - floor_div(a, b) * b; }

template <typename V>
const std::vector<V>* values_for(const row_block& block, std::uint64_t id)
{
    // Null means the block simply lacks the column, which append_rows fills with nulls; a column
    // that is there with the wrong kind or count throws instead.
    const auto it = block.columns.find(id);
    if (it == block.columns.end()) return nullptr;
    const auto* values = std::get_if<std::vector<V>>(&it->second);
    if (values == nullptr || values->size() != block.offsets_ns.size()) throw_api_exception(zdr_e_invalid_reply);
    return values;
}

void append_times(row_times& out, const row_block& block)
{
    for (const std::int64_t offset : block.offsets_ns) out.push_back(row_block_time(block.base_ms, offset));
}

template <typename Store>
void reserve_rows(Store& store, std::span<const row_block> blocks)
{
    // Counts from the rows already stored, since the appenders add to a column that may have been
    // filled before.
    std::size_t rows = store.size();
    for (const row_block& block : blocks) rows += block.offsets_ns.size();
    store.reserve(rows);
}

// Source values of type V into storage Store, row by row through `convert`.
template <typename Store, typename V, typename Null, typename Convert>
void append_rows(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id, Null&& null_of_block,
                 Convert&& convert)
{
    auto& store = std::get<Store>(column.values);
    reserve_rows(store, blocks);
    for (const row_block& block : blocks) {
        // Must come before append_times: a throw here then leaves no times without values. Rows of
        // earlier blocks stay in the column.
        const std::vector<V>* values = values_for<V>(block, id);
        append_times(store.timestamps, block);
        if (values != nullptr) {
            for (const V& v : *values) store.values.push_back(convert(v));
        } else {
            // Called once per block, not per row, so a null that is a handle is shared by the rows
            // of this block while the next block gets its own.
            const auto null = null_of_block();
            store.values.insert(store.values.end(), block.offsets_ns.size(), null);
        }
    }
}

template <typename Store, typename V>
void append_same(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id)
{
    append_rows<Store, V>(
        column, blocks, id, [] { return null_storage_value<V>(); }, [](const V& v) { return v; });
}

} // namespace

std::int32_t result_type_of_table_type(std::int32_t table_type) noexcept
{
    return code_of(result_type_of_column(table_type, symbols_read_as::text).value_or(result_type::none));
}

zdr::timespec row_block_time(std::int64_t base_ms, std::int64_t offset_ns) noexcept
{
    // Unsigned sums wrap instead of overflowing for bases near the int64 ends.
    const auto ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(base_ms) +
                                              static_cast<std::uint64_t>(floor_div(offset_ns, ns_per_ms)));
    // Both remainders are non-negative and together stay below 10^9. Base 0 with offset -1 gives
    // ms = -1, so seconds -1 and nanoseconds 999 * 10^6 + 999,999 = 999,999,999.
    return zdr::timespec{floor_div(ms, 1000), floor_mod(ms, 1000) * ns_per_ms + floor_mod(offset_ns, ns_per_ms)};
}

void append_bucket_rows_int64(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id)
{
    append_same<int64_values, std::int64_t>(column, blocks, id);
}

void append_bucket_rows_double(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id)
{
    append_same<double_values, double>(column, blocks, id);
}

void append_bucket_rows_timestamp(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id)
{
    append_same<timestamp_values, zdr::timespec>(column, blocks, id);
}

void append_bucket_rows_blob(timestamped_column& column, std::span<const row_block> blocks, std::uint64_t id)
{
    // Source and stored types differ here, so append_same does not fit: every byte range is turned
    // into a buffer_handle of its own.
    append_rows<buffer_values, std::span<const std::uint8_t>>(
        column, blocks, id, [] { return buffer_handle{zdr::make_shared_buffer_copy(nullptr, 0)}; },
        [](std::span<const std::uint8_t> bytes) {
            return buffer_handle{zdr::make_shared_buffer_copy(bytes.data(), bytes.size())};
        });
}

} // namespace zdr::query
