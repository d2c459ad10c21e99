// Page compression of Parquet files through the system's compression
// libraries: Snappy, gzip (zlib), Brotli, Zstandard, LZ4 (raw blocks, and
// the older framed form on reading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zdr/files/status.hpp"

namespace zdr::files::parquet {

// The level that stands for the codec's own default.
inline constexpr std::int32_t default_level = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t default_level_value = default_level;

// Decompresses into exactly `expected` bytes of `out` (resized); any other
// size, or a codec this layer does not know, is a failure.
status decompress(std::int32_t codec, const std::uint8_t* data, std::size_t size, std::size_t expected,
                  std::vector<std::uint8_t>& out);

// Appends the compressed form of the bytes to `out`.
status compress(std::int32_t codec, std::int32_t level, const std::uint8_t* data, std::size_t size,
                std::vector<std::uint8_t>& out);

} // namespace zdr::files::parquet
