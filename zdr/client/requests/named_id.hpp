// Named ids: an entry's 256-bit identifier together with its name.
//
// The identifier is the Skein-256 digest of the name's bytes followed by one
// zero byte (zdr::id_of_name), which places the entry on the ring. Entries,
// tags and tag links travel through the request code as named ids.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "zdr/util/id.hpp"

namespace zdr {

struct named_id {
    zdr::id id{};
    std::string name;

    // The empty named id: no name, identifier all zero.
    [[nodiscard]] bool empty() const noexcept { return name.empty() && id.is_zero(); }
    friend bool operator==(const named_id&, const named_id&) = default;
};

// Takes the name over.
[[nodiscard]] inline named_id make_named_id(std::string name)
{
    named_id out;
    out.id = id_of_name(name);
    out.name = std::move(name);
    return out;
}

// The copying form.
[[nodiscard]] inline named_id make_entry_id(std::string_view name) { return make_named_id(std::string{name}); }

} // namespace zdr
