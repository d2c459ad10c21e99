// Value encodings of Parquet pages: the RLE/bit-packed hybrid (levels,
// dictionary indexes, booleans), PLAIN and the bit unpacking under them.
//
//   hybrid run   varint header h; h & 1 == 0: RLE run of h >> 1 copies of
//                one value stored in ceil(width / 8) bytes little-endian;
//                h & 1 == 1: (h >> 1) groups of 8 values bit-packed,
//                least significant bit first, width bits each
//   PLAIN        fixed-width values little-endian one after the other;
//                booleans bit-packed; BYTE_ARRAY as a 4-byte little-endian
//                length and the bytes; INT96 as 12 bytes
//
// Decoders read outside input: they never read past their bytes and fail
// when the bytes run out before the values asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zdr::files::parquet {

class hybrid_decoder {
public:
    hybrid_decoder(const std::uint8_t* data, std::size_t size, int bit_width) noexcept
        : p_{data}, end_{data + size}, width_{bit_width}
    {}
    // Decodes exactly n values; false when the runs end first or a run is
    // malformed.
    bool decode(std::uint32_t* out, std::size_t n);

private:
    bool next_run();

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int width_;
    std::uint64_t rle_left_ = 0;
    std::uint32_t rle_value_ = 0;
    std::uint64_t packed_left_ = 0;
    const std::uint8_t* packed_ = nullptr;
    std::uint64_t packed_bytes_ = 0; // of the current bit-packed run
    std::uint64_t packed_index_ = 0;
};

// Encoder of the hybrid form: runs of at least 8 equal values as RLE runs,
// the rest bit-packed in groups of 8 (the last group padded with zeros).
class hybrid_encoder {
public:
    explicit hybrid_encoder(int bit_width) noexcept : width_{bit_width} {}
    void put(std::uint32_t value)
    {
        // Most values of levels and sorted indexes continue the run.
        if (run_length_ > 0 && value == run_value_) {
            ++run_length_;
            return;
        }
        start_run(value);
    }
    // The same as `count` calls of put(value).
    void put_repeated(std::uint32_t value, std::uint64_t count)
    {
        if (count == 0) return;
        put(value);
        run_length_ += count - 1;
    }
    // Appends the encoded values to `out` and resets the encoder.
    void finish(std::vector<std::uint8_t>& out);
    // Another bit width for the next values; only between finish() and
    // the next put().
    void reset(int bit_width) noexcept { width_ = bit_width; }

private:
    void start_run(std::uint32_t value);
    void flush_literals(bool final);
    void flush_run();

    int width_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint32_t> literals_; // pending values, not yet placed
    std::uint32_t run_value_ = 0;
    std::uint64_t run_length_ = 0;
};

// DELTA_BINARY_PACKED: a header (block size, miniblocks per block, value
// count, first value as zigzag), then blocks of (min delta, one bit width
// per miniblock, the bit-packed miniblocks). Decodes exactly `count` values
// (the header must say so) and sets `stop` after the last byte used.
bool decode_delta_binary(const std::uint8_t* p, const std::uint8_t* end, std::size_t count,
                         std::vector<std::int64_t>& out, const std::uint8_t*& stop);

// Bits needed for values 0..max_value.
[[nodiscard]] int bit_width_of(std::uint64_t max_value) noexcept;

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t v);

} // namespace zdr::files::parquet
