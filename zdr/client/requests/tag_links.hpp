// Tag links: the entry "..tag.'<tag>'.'<entry>'.tag" records that an entry
// carries a tag. The tags of an entry are the links whose names end with
// ".'<entry>'.tag"; the entries of a tag those whose names start with
// "..tag.'<tag>'.".
#pragma once

#include <string>
#include <string_view>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/requests/named_id.hpp"

namespace zdr::client::naming {

// Whether the link of (tag, entry) reads back as that pair, so that no two
// pairs share one stored name and the entry's own suffix and the tag's own
// prefix select it: neither name is empty or holds a zero byte (a final
// terminating one aside) or the separator "'.'", the tag holds no "'." and
// the entry no ".'", and the joined name splits back into the pair.
// Attaching refuses a pair for which this is false;
// detaching does not ask, so that links stored by other clients stay
// removable.
[[nodiscard]] bool tag_link_names_usable(std::string_view tag, std::string_view entry) noexcept;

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
