// Checks of the names callers give for entries (aliases, tags, table names)
// and the identifiers built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zdr/client/requests/named_id.hpp"

namespace zdr::client {

// The checks of zdr::api::check_string_argument (null, empty, longer than
// `max_length` bytes, not UTF-8), then the refusal of names starting with
// two dots, which belong to the database's own entries: "Got {} with
// reserved alias name" (0xc200001d). Throws zdr::api_exception; returns a
// view of the caller's bytes.
[[nodiscard]] std::string_view check_alias(const char* text, std::string_view argument_name, std::uint64_t max_length);

inline constexpr std::uint64_t max_alias_length = 1024;

// check_alias with the maximum 1024, then the named id of the name.
[[nodiscard]] named_id validated_named_id(const char* text, std::string_view argument_name);

} // namespace zdr::client
