// Names of the database's internal entries, built from the names users give.
//
//   table bucket index   "..ts.{table}.bkt"
//   shard bucket entry   "..ts.{table}.bkt.{start:018}{suffix}"
//   shard suffix         ".shrd.{shard size:018}.ttl.{ttl:018}", empty when the ttl is 0
//
// Tag link names and their prefixes and suffixes are in
// zdr/client/requests/tag_links.hpp.
//
// Numbers are decimal, zero-padded on the left to 18 characters (a longer
// number is written in full, a minus sign counts inside the width). Shard
// starts and shard sizes are milliseconds; the ttl is written as the table's
// description holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zdr/client/push/named_id.hpp"

namespace zdr::client::naming {

inline constexpr int number_width = 18;

[[nodiscard]] named_id table_bucket_name(std::string_view table);
[[nodiscard]] std::string shard_ttl_suffix(std::int64_t shard_size, std::int64_t ttl);
[[nodiscard]] std::string shard_bucket_text(std::string_view table, std::int64_t shard_start, std::int64_t shard_size,
                                            std::int64_t ttl);
[[nodiscard]] named_id shard_bucket_name(std::string_view table, std::int64_t shard_start, std::int64_t shard_size,
                                         std::int64_t ttl);
[[nodiscard]] named_id shard_bucket_name_plain(std::string_view table, std::int64_t shard_start);

// The table a bucket entry belongs to: the text between the "..ts." prefix
// (skipped, not compared) and the last ".bkt."; empty for a name shorter
// than 13 bytes or without ".bkt.".
[[nodiscard]] named_id table_of_bucket_name(std::string_view bucket_name);

// The identifier of a table name given through the C API: the name measured
// up to 1024 bytes, hashed with one more byte (its terminating zero).
struct c_name_key {
    zdr::id id{};
    const char* name = nullptr;
    std::size_t hashed = 0; // bytes hashed, the terminating zero included
};
[[nodiscard]] c_name_key c_name_id(const char* name) noexcept;

} // namespace zdr::client::naming
