// A reference to a database entry by name.
//
// The entry id is the Skein-256-256 digest of the name's bytes followed by its
// terminating zero byte; it places the entry on the ring. The reference keeps a
// view of the name (not a copy): the name must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zdr {

struct entry_ref {
    std::array<std::uint8_t, 32> id{};
    std::string_view name; // without the terminating zero
};

entry_ref make_entry_ref(std::string_view name) noexcept;

// The digest of `name` followed by a zero byte.
std::array<std::uint8_t, 32> entry_id_of(std::string_view name) noexcept;

} // namespace zdr
