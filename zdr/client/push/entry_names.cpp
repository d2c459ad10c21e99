/*
 * Builds the names of bucket entries, hashes them into identifiers through named_id_of, and gets
 * back from a bucket entry's name to its table.
 */
#include "zdr/client/push/entry_names.hpp"

#include <cstring>

#include <fmt/format.h>

#include "zdr/crypto/skein.hpp"

namespace zdr::client::naming {

named_id table_bucket_name(std::string_view table) { return named_id_of(fmt::format("..ts.{}.bkt", table)); }

std::string shard_ttl_suffix(std::int64_t shard_size, std::int64_t ttl)
{
    // With a ttl of 0 the shard size is left out too, so shard_bucket_name then gives the same
    // name as shard_bucket_name_plain.
    if (ttl == 0) return {};
    return fmt::format(".shrd.{:0{}}.ttl.{:0{}}", shard_size, number_width, ttl, number_width);
}

std::string shard_bucket_text(std::string_view table, std::int64_t shard_start, std::int64_t shard_size,
                              std::int64_t ttl)
{
    return fmt::format("..ts.{}.bkt.{:0{}}{}", table, shard_start, number_width, shard_ttl_suffix(shard_size, ttl));
}

named_id shard_bucket_name(std::string_view table, std::int64_t shard_start, std::int64_t shard_size, std::int64_t ttl)
{
    return named_id_of(shard_bucket_text(table, shard_start, shard_size, ttl));
}

named_id shard_bucket_name_plain(std::string_view table, std::int64_t shard_start)
{
    return named_id_of(fmt::format("..ts.{}.bkt.{:0{}}{}", table, shard_start, number_width, ""));
}

named_id table_of_bucket_name(std::string_view bucket_name)
{
    constexpr std::string_view marker = ".bkt.";
    if (bucket_name.size() < 13) return named_id_of({});
    const auto at = bucket_name.rfind(marker);
    // In "..ts.cpu.bkt." followed by 18 digits the marker is at 8, and substr(5, 3) gives "cpu".
    // An offset below 5 would make at - 5 wrap around to a huge length.
    if (at == std::string_view::npos || at < 5) return named_id_of({});
    return named_id_of(bucket_name.substr(5, at - 5));
}

c_name_key c_name_id(const char* name) noexcept
{
    c_name_key key;
    key.name = name;
    if (name == nullptr) return key;
    // "cpu" hashes 4 bytes; a null name, returned above, keeps hashed at 0.
    key.hashed = ::strnlen(name, 1024) + 1;
    std::uint8_t digest[skein256_digest_bytes];
    skein256_digest(name, key.hashed, digest);
    key.id = zdr::id::from_bytes(digest);
    return key;
}

} // namespace zdr::client::naming
