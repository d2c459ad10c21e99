// The push's names for the library's named id (an entry identifier with the
// name it was computed from).
#pragma once

#include <string_view>

#include "zdr/client/requests/named_id.hpp"

namespace zdr::client {

[[nodiscard]] inline named_id named_id_of(std::string_view name) { return make_entry_id(name); }

} // namespace zdr::client
