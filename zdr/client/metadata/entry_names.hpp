// Names of the internal entries that hang off tables and symbol tables.
//
// Buckets of a table (18-digit zero-padded numbers):
//   bucket             "..ts.{table}.bkt.{number:018}{suffix}"
//   storage suffix     ".shrd.{shard size:018}.ttl.{ttl:018}", empty when the
//                      ttl is 0
//   bucket prefix      "..ts.{table}.bkt."; the dot keeps table "a" from
//                      matching the buckets of table "a.bktX"
//
// Tag links and their prefixes and suffixes are in requests/tag_links.hpp.
//
// Symbol table T (see symbol_tables.hpp for what each entry holds):
//   index              "$zdr.symbols.index." T
//   version            "$zdr.symbols.version." T
//   code entry         "$zdr.symbols.code." T "." {code in signed decimal}
//   symbol entry       "$zdr.symbols.sym." E "." {symbol bytes}
//
// E is T with a backslash put before every '.' and every '\'. The first dot
// after "$zdr.symbols.sym." that no backslash escapes ends the table part,
// so a symbol entry name tells its table and symbol apart: table "a" with
// symbol "b.c" ("...sym.a.b.c") and table "a.b" with symbol "c"
// ("...sym.a\.b.c") no longer share an entry. A name without '.' and '\'
// is unchanged (E = T). Code entries need no escaping: a code's text holds
// no dot, so the last dot ends the table part.
//
// Every name is an entry through its named id: the Skein-256 digest of the
// name and one zero byte (zdr::make_named_id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zdr/client/requests/named_id.hpp"

namespace zdr::client {

inline constexpr std::size_t bucket_number_width = 18;

// Table name without a trailing zero byte.
[[nodiscard]] named_id make_bucket_entry(std::string_view table, std::uint64_t bucket, std::string_view suffix);
[[nodiscard]] std::string bucket_storage_suffix(std::uint64_t shard_size, std::uint64_t ttl);
// The bucket a push writes a shard into: the shard start is written signed
// (a start before 1970 keeps its minus sign inside the width), followed by
// the storage suffix.
[[nodiscard]] std::string shard_bucket_text(std::string_view table, std::int64_t shard_start, std::uint64_t shard_size,
                                            std::uint64_t ttl);
// "..ts.{table}.bkt." (see above).
[[nodiscard]] std::string bucket_prefix(std::string_view table);
// The table of a bucket name: the text after the first five characters up to
// the last ".bkt."; empty for a name shorter than 13 characters or without
// ".bkt." there.
[[nodiscard]] std::string_view table_of_bucket(std::string_view bucket_name) noexcept;

inline constexpr std::string_view symbols_root = "$zdr.symbols.";
inline constexpr std::string_view symbol_index_root = "$zdr.symbols.index.";
inline constexpr std::string_view symbol_version_root = "$zdr.symbols.version.";

[[nodiscard]] named_id symbol_index_entry(std::string_view table);
[[nodiscard]] named_id symbol_version_entry(std::string_view table);

// "$zdr.symbols.sym." E "." and "$zdr.symbols.code." T ".".
[[nodiscard]] std::string symbol_entry_prefix(std::string_view table);
[[nodiscard]] std::string code_entry_prefix(std::string_view table);

// Signed decimal: "-" for negative values, no plus sign, no leading zeros.
[[nodiscard]] std::string code_text(std::int64_t code);
// An optional "-", then one or more digits, nothing else, within the 64-bit
// range; otherwise nothing.
[[nodiscard]] std::optional<std::int64_t> parse_code_text(std::string_view text) noexcept;

} // namespace zdr::client
