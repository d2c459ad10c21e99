/*
 * Builds, prints, orders and hashes column references. Ordering and hashing both go through table
 * name, column name and path steps, and both leave the table id out, which keeps them in agreement
 * with the equality operator. A change to what one of them looks at has to be made in the others
 * too, or sorted and hashed containers will disagree about which references are the same.
 */
#include "zdr/query_results/column/identifier.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zdr::query {

namespace {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

// 64-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^64. Empty input returns the
// offset basis, not 0.
std::uint64_t fnv1a(const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t h = fnv_offset_basis;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= fnv_prime;
    }
    return h;
}

// Mixes shifted copies of the running hash into the new one, so the order of the parts counts:
// path a, b and path b, a normally hash differently.
void combine(std::uint64_t& h, std::uint64_t v) noexcept { h ^= v + 0x9e3779b9ull + (h << 6) + (h >> 2); }

} // namespace

// The id is computed before `table` is moved from, because table_id is declared ahead of
// table_name and members initialise in declaration order.
identifier::identifier(std::string table, std::string column)
    : table_id{zdr::id_of_name(table)}, table_name{std::move(table)}, column_name{std::move(column)}
{}

std::string to_text(const identifier& value)
{
    std::string path;
    if (!value.path.empty()) {
        path = "::JSON";
        for (std::size_t i = 0; i < value.path.size(); ++i) {
            // The last step takes the double arrow: the path "a", 0, "b" prints as
            // ::JSON->'a'->0->>'b', and a single key as ::JSON->>'a'.
            const char* last = (i + 1 == value.path.size()) ? ">" : "";
            if (const auto* key = std::get_if<std::string>(&value.path[i]))
                path += fmt::format("->{}'{}'", last, *key);
            else
                path += fmt::format("->{}{}", last, std::get<std::int32_t>(value.path[i]));
        }
    }
    if (!value.table_name.empty()) return fmt::format("{}.{}{}", value.table_name, value.column_name, path);
    return fmt::format("{}{}", value.column_name, path);
}

namespace {

// string::compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
int sign(int value) noexcept { return (value > 0) - (value < 0); }

} // namespace

int compare_column_reference(const identifier& a, const identifier& b) noexcept
{
    if (const int c = a.table_name.compare(b.table_name)) return sign(c);
    if (const int c = a.column_name.compare(b.column_name)) return sign(c);
    const std::size_t common = std::min(a.path.size(), b.path.size());
    for (std::size_t i = 0; i < common; ++i) {
        const json_path_step& x = a.path[i];
        const json_path_step& y = b.path[i];
        // Past this check both steps hold the same alternative, so the std::get calls below cannot
        // throw out of this noexcept function.
        if (x.index() != y.index()) return x.index() < y.index() ? -1 : 1;
        if (const auto* key = std::get_if<std::string>(&x)) {
            if (const int c = key->compare(std::get<std::string>(y))) return sign(c);
        } else {
            const std::int32_t i_x = std::get<std::int32_t>(x);
            const std::int32_t i_y = std::get<std::int32_t>(y);
            if (i_x != i_y) return i_x < i_y ? -1 : 1;
        }
    }
    // All common steps were equal, so length decides: 'a' sorts before 'a'->0.
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size() ? -1 : 1;
    return 0;
}

std::uint64_t hash_value(const identifier& value) noexcept
{
    // The qualifier is hashed by its name, as equality compares it: a
    // reference whose id was never filled in must hash like one whose id was.
    std::uint64_t h = 0;
    if (!value.table_name.empty()) h = fnv1a(value.table_name.data(), value.table_name.size());
    combine(h, fnv1a(value.column_name.data(), value.column_name.size()));
    for (const json_path_step& step : value.path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            combine(h, fnv1a(key->data(), key->size()));
        } else {
            // Split into bytes lowest first, so the hash does not depend on the machine's byte
            // order: index 258 is hashed as 2, 1, 0, 0.
            const auto index = static_cast<std::uint32_t>(std::get<std::int32_t>(step));
            const unsigned char bytes[4] = {static_cast<unsigned char>(index), static_cast<unsigned char>(index >> 8),
                                            static_cast<unsigned char>(index >> 16),
                                            static_cast<unsigned char>(index >> 24)};
            combine(h, fnv1a(bytes, sizeof bytes));
        }
    }
    return h;
}

} // namespace zdr::query
