/*
 * Formats the names of entries that belong to a table's buckets and symbols, and takes bucket
 * names and code texts apart again. The bucket functions that are given a table drop a trailing
 * zero byte from it first, while the symbol functions use it as passed. Where a named_id is
 * returned, the finished text has gone through make_named_id.
 */
#include "zdr/client/metadata/entry_names.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "zdr/client/bodies/wire_name.hpp"

namespace zdr::client {

namespace {

// The table part of a symbol entry name (see the header).
std::string escape_symbol_table_name(std::string_view table)
{
    std::string out;
    out.reserve(table.size());
    for (const char c : table) {
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

named_id make_bucket_entry(std::string_view table, std::uint64_t bucket, std::string_view suffix)
{
    table = without_terminator(table);
    // The inner {} takes its width from the argument after the number, so bucket 42 becomes
    // 000000000000000042. The width is a minimum: a longer number is written in full.
    return make_named_id(fmt::format("..ts.{}.bkt.{:0{}}{}", table, bucket, bucket_number_width, suffix));
}

std::string bucket_storage_suffix(std::uint64_t shard_size, std::uint64_t ttl)
{
    if (ttl == 0) return {};
    return fmt::format(".shrd.{:0{}}.ttl.{:0{}}", shard_size, bucket_number_width, ttl, bucket_number_width);
}

std::string shard_bucket_text(std::string_view table, std::int64_t shard_start, std::uint64_t shard_size,
                              std::uint64_t ttl)
{
    table = without_terminator(table);
    return fmt::format("..ts.{}.bkt.{:0{}}{}", table, shard_start, bucket_number_width,
                       bucket_storage_suffix(shard_size, ttl));
}

std::string bucket_prefix(std::string_view table)
{
    table = without_terminator(table);
    return fmt::format("..ts.{}.bkt.", table);
}

std::string_view table_of_bucket(std::string_view bucket_name) noexcept
{
    constexpr std::string_view marker = ".bkt.";
    if (bucket_name.size() < 13) return {};
    // Searching from the end lets a table name contain the marker itself: in
    // "..ts.a.bkt.b.bkt.000" the last marker is at 12, which gives the 7 characters "a.bkt.b".
    const std::size_t at = bucket_name.rfind(marker);
    // A marker before position 5 would make the unsigned at - 5 wrap around.
    if (at == std::string_view::npos || at < 5) return {};
    // The result is a view into bucket_name and lives no longer than its characters.
    return bucket_name.substr(5, at - 5);
}

named_id symbol_index_entry(std::string_view table)
{
    return make_named_id(fmt::format("{}{}", symbol_index_root, table));
}

named_id symbol_version_entry(std::string_view table)
{
    return make_named_id(fmt::format("{}{}", symbol_version_root, table));
}

std::string symbol_entry_prefix(std::string_view table)
{
    return fmt::format("{}{}{}.", symbols_root, "sym.", escape_symbol_table_name(table));
}

std::string code_entry_prefix(std::string_view table) { return fmt::format("{}{}{}.", symbols_root, "code.", table); }

std::string code_text(std::int64_t code) { return fmt::format("{}", code); }

std::optional<std::int64_t> parse_code_text(std::string_view text) noexcept
{
    // from_chars takes the minus sign but no plus sign and no blanks; it must
    // consume the whole text.
    if (text.empty() || (text[0] == '-' && text.size() == 1)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Overflow shows in ec, while trailing text as in "12x" shows only in end, which then stops at
    // the x.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace zdr::client
