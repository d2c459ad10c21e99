// Random names for things the user did not name (symbol tables).
#pragma once

#include <cstddef>
#include <string>

namespace zdr::query {

// `length` lower-case hexadecimal digits from the system's cryptographic
// random source.
[[nodiscard]] std::string random_hex_text(std::size_t length);

} // namespace zdr::query
