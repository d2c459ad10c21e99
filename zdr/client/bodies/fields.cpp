/*
 * Predicts the gather entries and scratch bytes of variable-length request fields and writes some
 * of those fields through a condition_writer. The estimates take every varint at its longest and
 * leave out string bytes, so they depend on element counts and not on the values.
 */
#include "zdr/client/bodies/fields.hpp"

namespace zdr::client {

namespace serial = zdr::serialization;

size_estimate table_block_estimate(const table_block& t) noexcept
{
    // The head is already included, so callers add only what follows the table block. Two columns
    // give 25 entries and 53 + 64 = 117 bytes.
    return {11 + 7 * t.columns.size(), table_block_scratch(t)};
}

std::size_t table_block_scratch(const table_block& t) noexcept
{
    // Head 3, name count 10, column count 10, three fields 30.
    return 53 + 32 * t.columns.size();
}

size_estimate range_list_estimate(std::span<const time_range> ranges) noexcept
{
    return varint_estimate + ranges.size() * size_estimate{4, 40};
}

size_estimate symbol_map_estimate(const symbol_map* m) noexcept
{
    if (m == nullptr) return {1, 1};
    size_estimate e{3, 21};
    // A symbol needs 8 raw bytes for its code and up to 10 for the text's length. One table with
    // two symbols totals 3 + 4 + 6 = 13 entries and 21 + 30 + 36 = 87 bytes.
    for (const auto& [name, symbols] : *m) e += size_estimate{4, 30} + symbols.size() * size_estimate{3, 18};
    return e;
}

size_estimate pair_list_estimate(std::span<const pair_entry> pairs) noexcept
{
    return varint_estimate + pairs.size() * size_estimate{3, 20};
}

void encode_symbol_map(condition_writer& w, const symbol_map* m)
{
    // Present is 0x04 here, absent 0x80.
    if (m == nullptr) return serial::write_byte(w, serial::wire_true);
    // An empty map is still present: it goes out as this byte and a count of zero, unlike a null
    // pointer.
    serial::write_byte(w, serial::wire_false);
    serial::write_count(w, m->size());
    for (const auto& [name, symbols] : *m) {
        serial::write_string(w, name);
        serial::write_count(w, symbols.size());
        for (const auto& [code, text] : symbols) {
            // The cast keeps the two's complement bits, so code -1 is sent as eight 0xFF bytes.
            serial::write_fixed_u64(w, static_cast<std::uint64_t>(code));
            serial::write_string(w, text);
        }
    }
}

void encode_pair_list(condition_writer& w, std::span<const pair_entry> pairs)
{
    serial::write_count(w, pairs.size());
    for (const pair_entry& p : pairs) {
        serial::write_varint64(w, p.value);
        serial::write_string(w, p.text);
    }
}

void encode_column_description(condition_writer& w, const column_description_field& c)
{
    bodies::column_description(w, c.type, c.field, c.symbol_table);
}

void encode_relative_time_point(condition_writer& w, std::int64_t ns)
{
    // Modular arithmetic: the distance of any two 64-bit values fits.
    const auto t = static_cast<std::uint64_t>(ns);
    const auto ref = static_cast<std::uint64_t>(selection_reference_ns);
    // Compared as signed values, because a time before 1970 is negative and would look like a huge
    // later time once unsigned. The reference itself gives true and distance 0; one second earlier
    // gives true and 1000000000.
    const bool at_or_before = ns <= selection_reference_ns;
    serial::write_bool(w, at_or_before);
    serial::write_varint64(w, at_or_before ? ref - t : t - ref);
}

} // namespace zdr::client
