// Random-access bytes a reader parses: a file read with positioned reads,
// or a block of memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zdr/files/status.hpp"

namespace zdr::files {

class byte_source {
public:
    virtual ~byte_source() = default;
    [[nodiscard]] virtual std::uint64_t size() const noexcept = 0;
    // Reads exactly n bytes at offset; the caller checked the range.
    virtual status read_at(std::uint64_t offset, std::size_t n, std::uint8_t* out) const = 0;
};

// Opens `path` for reading; a missing or unreadable file is an I/O error
// naming it.
status open_file_source(const std::string& path, std::unique_ptr<byte_source>& out);
std::unique_ptr<byte_source> memory_source(std::vector<std::uint8_t> bytes);

} // namespace zdr::files
