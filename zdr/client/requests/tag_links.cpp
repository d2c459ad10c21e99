/*
 * Joins a tag and an entry name into one stored link name and takes such a name apart again. The
 * three link_ constants drive the splitting, while the joining functions spell the same text in
 * their format strings, so both must change together. Names may come with or without a terminating
 * zero byte, which is removed first.
 */
#include "zdr/client/requests/tag_links.hpp"

#include <fmt/format.h>

namespace zdr::client::naming {

namespace {

constexpr std::string_view link_head = "..tag.'";
constexpr std::string_view link_middle = "'.'";
constexpr std::string_view link_tail = "'.tag";

bool split_link(std::string_view link, std::string_view& tag, std::string_view& entry) noexcept
{
    link = without_terminator(link);
    // Keeps the length below from wrapping around: "..tag.'.tag" (11 characters) passes both the
    // head and the tail test by sharing one quote, yet head and tail need 12. Two empty names
    // still pass, at 15 characters.
    if (link.size() < link_head.size() + link_middle.size() + link_tail.size()) return false;
    if (!link.starts_with(link_head) || !link.ends_with(link_tail)) return false;
    const std::string_view inner = link.substr(link_head.size(), link.size() - link_head.size() - link_tail.size());
    const std::size_t middle = inner.find(link_middle);
    if (middle == std::string_view::npos) return false;
    tag = inner.substr(0, middle);
    entry = inner.substr(middle + link_middle.size());
    return true;
}

} // namespace

// Shows why the separator test alone is not enough: tag "a'." with entry "b" and tag "a" with
// entry ".'b" both join to "..tag.'a'.'.'b'.tag", which splits into the second pair.
bool tag_link_names_usable(std::string_view tag, std::string_view entry) noexcept
{
    tag = without_terminator(tag);
    entry = without_terminator(entry);
    if (tag.empty() || entry.empty()) return false;
    for (const std::string_view name : {tag, entry})
        if (name.find('\0') != std::string_view::npos || name.find(link_middle) != std::string_view::npos) return false;
    // A tag holding "'." could be read as the start of a longer tag's
    // prefix, an entry holding ".'" as the tail of a shorter entry's suffix.
    if (tag.find("'.") != std::string_view::npos || entry.find(".'") != std::string_view::npos) return false;
    // And the joined name must split back into the same two names.
    const std::string link = fmt::format("..tag.'{}'.'{}'.tag", tag, entry);
    std::string_view t, e;
    if (!split_link(link, t, e) || t != tag || e != entry) return false;
    return true;
}

named_id make_tag_link(std::string_view tag, std::string_view entry)
{
    tag = without_terminator(tag);
    entry = without_terminator(entry);
    if (tag.empty() || entry.empty()) return {};
    return make_named_id(fmt::format("..tag.'{}'.'{}'.tag", tag, entry));
}

std::string tag_suffix(std::string_view entry)
{
    entry = without_terminator(entry);
    if (entry.empty()) return {};
    // The leading ".'" keeps entry "b" from also selecting the links of entry "ab".
    return fmt::format(".'{}'.tag", entry);
}

std::string tag_prefix(std::string_view tag)
{
    tag = without_terminator(tag);
    if (tag.empty()) return {};
    return fmt::format("..tag.'{}'.", tag);
}

bool parse_tag_link_entry(std::string_view link, std::string& entry)
{
    std::string_view t, e;
    if (!split_link(link, t, e)) return false;
    entry.assign(e);
    return true;
}

bool parse_tag_link_tag(std::string_view link, std::string& tag)
{
    std::string_view t, e;
    if (!split_link(link, t, e)) return false;
    tag.assign(t);
    return true;
}

} // namespace zdr::client::naming
