#include "zdr/client/push/entry_names.hpp"

#include <cstring>

#include <fmt/format.h>

#include "zdr/crypto/skein.hpp"

namespace zdr::client::naming {

named_id table_bucket_name(std::string_view table)
{
    return named_id::of(fmt::format("..ts.{}.bkt", table));
}

std::string shard_ttl_suffix(std::int64_t shard_size, std::int64_t ttl)
{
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
    return named_id::of(shard_bucket_text(table, shard_start, shard_size, ttl));
}

named_id shard_bucket_name_plain(std::string_view table, std::int64_t shard_start)
{
    return named_id::of(fmt::format("..ts.{}.bkt.{:0{}}{}", table, shard_start, number_width, ""));
}

named_id table_of_bucket_name(std::string_view bucket_name)
{
    constexpr std::string_view marker = ".bkt.";
    if (bucket_name.size() < 13) return named_id::of({});
    const auto at = bucket_name.rfind(marker);
    if (at == std::string_view::npos || at < 5) return named_id::of({});
    return named_id::of(bucket_name.substr(5, at - 5));
}

c_name_key c_name_id(const char* name) noexcept
{
    c_name_key key;
    key.name = name;
    if (name == nullptr) return key;
    key.hashed = ::strnlen(name, 1024) + 1;
    std::uint8_t digest[skein256_digest_bytes];
    skein256_digest(name, key.hashed, digest);
    key.id = zdr::id::from_bytes(digest);
    return key;
}

named_id tag_link_name(std::string_view tag, std::string_view alias)
{
    if (tag.empty() || alias.empty()) return named_id{};
    return named_id::of(fmt::format("..tag.'{}'.'{}'.tag", tag, alias));
}

std::string tag_prefix(std::string_view tag)
{
    if (tag.empty()) return {};
    return fmt::format("..tag.'{}'.", tag);
}

std::string tag_suffix(std::string_view alias)
{
    if (alias.empty()) return {};
    return fmt::format(".'{}'.tag", alias);
}

namespace {

struct link_parts {
    std::string_view tag;
    std::string_view alias;
};

std::optional<link_parts> parse_link(std::string_view link)
{
    constexpr std::string_view head = "..tag.'";
    constexpr std::string_view middle = "'.'";
    constexpr std::string_view tail = "'.tag";
    if (!link.starts_with(head)) return std::nullopt;
    link.remove_prefix(head.size());
    const auto tag_end = link.find('\'');
    if (tag_end == std::string_view::npos || tag_end == 0) return std::nullopt;
    link_parts parts;
    parts.tag = link.substr(0, tag_end);
    link.remove_prefix(tag_end);
    if (!link.starts_with(middle)) return std::nullopt;
    link.remove_prefix(middle.size());
    const auto alias_end = link.find('\'');
    if (alias_end == std::string_view::npos || alias_end == 0) return std::nullopt;
    parts.alias = link.substr(0, alias_end);
    link.remove_prefix(alias_end);
    if (link != tail) return std::nullopt;
    return parts;
}

} // namespace

std::optional<std::string_view> tag_of_link(std::string_view link)
{
    const auto parts = parse_link(link);
    if (!parts) return std::nullopt;
    return parts->tag;
}

std::optional<std::string_view> alias_of_link(std::string_view link)
{
    const auto parts = parse_link(link);
    if (!parts) return std::nullopt;
    return parts->alias;
}

} // namespace zdr::client::naming
