// Tag links: the entry "..tag.'<tag>'.'<entry>'.tag" records that an entry
// carries a tag. The tags of an entry are the links whose names end with
// ".'<entry>'.tag"; the entries of a tag those whose names start with
// "..tag.'<tag>'.".
#pragma once

#include <string>
#include <string_view>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/wire_name.hpp"

namespace zdr::client::naming {

// The link of (tag, entry); the empty named id when either is empty.
[[nodiscard]] named_id make_tag_link(std::string_view tag, std::string_view entry);

// ".'<entry>'.tag", or an empty text for an empty name.
[[nodiscard]] std::string tag_suffix(std::string_view entry);
// "..tag.'<tag>'.", or an empty text for an empty name.
[[nodiscard]] std::string tag_prefix(std::string_view tag);

// True, with the entry (or tag) part stored, only when the whole name has the
// link form. A tag containing "'.'" is split at its first occurrence.
[[nodiscard]] bool parse_tag_link_entry(std::string_view link, std::string& entry);
[[nodiscard]] bool parse_tag_link_tag(std::string_view link, std::string& tag);

} // namespace zdr::client::naming
