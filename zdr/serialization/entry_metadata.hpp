// zdr::kernel::entry_metadata: what a node returns about one entry, and its
// reader.
//
// Wire form (the whole content of a carrier reply; no length, no tags):
//   content        varint64 length n, then n bytes
//   first number   varint64
//   first byte     1 raw byte (any value)
//   first stamp    zdr::uuid (varint64, varint64, 32-byte id, varint32)
//   second stamp   zdr::uuid
//   entry type     1 raw byte (any value)
//   second number  varint32
// Bytes after the last field are not looked at. The shortest record is 75
// bytes (empty content, one-byte varints).
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/uuid.hpp"

namespace zdr::kernel {

struct entry_metadata {
    std::vector<std::uint8_t> content; // an owned copy, never a view of the reply
    std::uint64_t first_number = 0;
    std::uint8_t first_byte = 0;
    zdr::uuid first_stamp{};
    zdr::uuid second_stamp{};
    std::uint8_t entry_type = 255; // 255: no type
    std::uint32_t second_number = 0;
};

} // namespace zdr::kernel

namespace zdr::serialization {

// Fields are read in order, each only while the earlier ones succeeded; a
// failure leaves the earlier fields decoded and the later ones as they were.
// A content whose bytes are missing leaves the previous content untouched.
[[nodiscard]] error_code read_entry_metadata(input_span& in, zdr::kernel::entry_metadata& out);

} // namespace zdr::serialization
