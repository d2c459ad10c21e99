// Tagged entries written straight into the node doubles of a ring, as a
// cluster holds them after attaching: the entry on the node that owns its
// name, the tag (an entry of kind 5) on its own, and one link entry
// "..tag.'<tag>'.'<entry>'.tag" of kind 7 per (tag, entry) on the node that
// owns the link's name. The names are spelled here from the layout, not by
// the client's naming code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node_ring.hpp"

namespace zdr::test {

inline void store_entry(node_ring& ring, const std::string& name, std::uint8_t type)
{
    node::entry e;
    e.name = name;
    e.type = type;
    ring.core(ring.owner_of(zdr::id_of_name(name))).state<node::entry_store>().put(std::move(e));
}

inline void store_link(node_ring& ring, const std::string& tag, const std::string& entry)
{
    store_entry(ring, "..tag.'" + tag + "'.'" + entry + "'.tag", node::entry_type::tag_link);
}

inline void store_tagged(node_ring& ring, const std::string& name, std::uint8_t type,
                         const std::vector<std::string>& tags)
{
    store_entry(ring, name, type);
    for (const std::string& tag : tags) {
        store_entry(ring, tag, node::entry_type::tag);
        store_link(ring, tag, name);
    }
}

} // namespace zdr::test
