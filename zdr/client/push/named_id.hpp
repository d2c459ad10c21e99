// An entry identifier together with the name it was computed from.
#pragma once

#include <string>
#include <string_view>

#include "zdr/util/id.hpp"

namespace zdr::client {

// Skein-256 of the name's bytes followed by one zero byte, and the name.
struct named_id {
    zdr::id id{};
    std::string name;

    [[nodiscard]] static named_id of(std::string_view name) { return named_id{zdr::id_of_name(name), std::string{name}}; }
    friend bool operator==(const named_id&, const named_id&) = default;
};

} // namespace zdr::client
