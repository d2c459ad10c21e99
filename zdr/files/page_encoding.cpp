/*
 * Decodes and writes integer encodings of Parquet pages: delta-packed 64-bit values and the mix of
 * RLE and bit-packed runs. Decoding moves a read pointer through varint headers and compares the
 * bytes left with what the packed data needs. hybrid_decoder keeps the current run in its members,
 * so one run can serve several decode() calls. hybrid_encoder gathers equal values as a run and
 * the others as literals; finish() has to come last, because values may stay pending until then.
 */
#include "zdr/files/page_encoding.hpp"

#include <bit>
#include <cstring>

namespace zdr::files::parquet {

namespace {

// Each byte gives seven bits, lowest group first: 0xAC 0x02 yields 44 + (2 << 7) = 300. Fails at
// the end of input or when a tenth byte still asks for more; out is then untouched, but p has
// moved.
bool read_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out)
{
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end) return false;
        const std::uint8_t b = *p++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) {
            out = v;
            return true;
        }
    }
    return false;
}

// Collects the value piece by piece across byte borders. Width 3, index 5 starts at bit 15: one
// bit comes from the top of byte 1, then two from the bottom of byte 2. Only bytes that hold bits
// of the value are read.
std::uint32_t unpack_one(const std::uint8_t* base, std::uint64_t index, int width) noexcept
{
    std::uint64_t bit = index * static_cast<std::uint64_t>(width);
    std::uint32_t v = 0;
    int got = 0;
    while (got < width) {
        const std::uint8_t byte = base[bit >> 3];
        const int offset = static_cast<int>(bit & 7);
        const int take = std::min(8 - offset, width - got);
        v |= static_cast<std::uint32_t>((byte >> offset) & ((1u << take) - 1)) << got;
        got += take;
        bit += static_cast<std::uint64_t>(take);
    }
    return v;
}

// The same walk with a 64-bit result. At width 63, value 1 starts at bit 63 and touches 9 bytes,
// more than a single 64-bit load could hold.
std::uint64_t unpack_wide(const std::uint8_t* base, std::uint64_t index, int width) noexcept
{
    std::uint64_t bit = index * static_cast<std::uint64_t>(width);
    std::uint64_t v = 0;
    int got = 0;
    while (got < width) {
        const std::uint8_t byte = base[bit >> 3];
        const int offset = static_cast<int>(bit & 7);
        const int take = std::min(8 - offset, width - got);
        v |= static_cast<std::uint64_t>((byte >> offset) & ((1u << take) - 1)) << got;
        got += take;
        bit += static_cast<std::uint64_t>(take);
    }
    return v;
}

// The lowest bit is the sign: 0, 1, 2, 3 become 0, -1, 1, -2. For odd v the right-hand term is all
// ones, so the xor inverts v >> 1.
std::int64_t unzigzag(std::uint64_t v) noexcept { return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

} // namespace

bool decode_delta_binary(const std::uint8_t* p, const std::uint8_t* end, std::size_t count,
                         std::vector<std::int64_t>& out, const std::uint8_t*& stop)
{
    std::uint64_t block = 0, miniblocks = 0, total = 0, first = 0;
    if (!read_varint(p, end, block) || !read_varint(p, end, miniblocks) || !read_varint(p, end, total) ||
        !read_varint(p, end, first))
        return false;
    // The zero tests come before the divisions that depend on them. A miniblock holds a multiple
    // of 32 values, so at any width it fills whole bytes: 32 values of 5 bits take 20.
    if (block == 0 || block % 128 != 0 || block > (1u << 20) || miniblocks == 0 || block % miniblocks != 0 ||
        (block / miniblocks) % 32 != 0 || total != count)
        return false;
    const std::uint64_t per_mini = block / miniblocks;
    out.reserve(out.size() + count);
    if (count == 0) {
        stop = p;
        return true;
    }
    // Wrapping arithmetic, as the writers compute it.
    std::uint64_t value = static_cast<std::uint64_t>(unzigzag(first));
    out.push_back(static_cast<std::int64_t>(value));
    std::size_t left = count - 1;
    while (left > 0) {
        std::uint64_t min_delta_z = 0;
        if (!read_varint(p, end, min_delta_z)) return false;
        const auto min_delta = static_cast<std::uint64_t>(unzigzag(min_delta_z));
        if (static_cast<std::uint64_t>(end - p) < miniblocks) return false;
        const std::uint8_t* widths = p;
        p += miniblocks;
        for (std::uint64_t m = 0; m < miniblocks && left > 0; ++m) {
            const int w = widths[m];
            // Only widths of miniblocks that still hold values are checked; the loop ends before
            // it looks at the rest.
            if (w > 64) return false;
            const std::uint64_t take = std::min<std::uint64_t>(per_mini, left);
            const std::uint64_t full = per_mini * static_cast<std::uint64_t>(w) / 8;
            const std::uint64_t needed = (take * static_cast<std::uint64_t>(w) + 7) / 8;
            const auto avail = static_cast<std::uint64_t>(end - p);
            // Only the bytes of the values still wanted must be present, so the last miniblock may
            // lack its padding. The step after the loop is capped by avail for the same reason.
            if (needed > avail) return false;
            for (std::uint64_t i = 0; i < take; ++i) {
                // Packed numbers are offsets above the block's smallest delta: after value 7, with
                // a minimum of -2 and a packed 3, the next value is 8.
                value += min_delta + (w == 0 ? 0 : unpack_wide(p, i, w));
                out.push_back(static_cast<std::int64_t>(value));
            }
            p += std::min(full, avail);
            left -= static_cast<std::size_t>(take);
        }
    }
    stop = p;
    return true;
}

// The largest value sets the width: 3 needs 2 bits, 4 needs 3, and 0 needs none.
int bit_width_of(std::uint64_t max_value) noexcept { return max_value == 0 ? 0 : 64 - std::countl_zero(max_value); }

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Loads the next run into the members. decode() calls it only when both rle_left_ and packed_left_
// are zero, so no unread values are overwritten.
bool hybrid_decoder::next_run()
{
    std::uint64_t header = 0;
    if (!read_varint(p_, end_, header)) return false;
    if ((header & 1) == 0) {
        rle_left_ = header >> 1;
        const int bytes = (width_ + 7) / 8;
        if (end_ - p_ < bytes) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
        p_ += bytes;
        // Whole bytes can carry more bits than the width: at width 12 two bytes are read, and a
        // value above 4095 is refused. Width 32 is excluded because shifting a 32-bit value by 32
        // is undefined.
        if (width_ < 32 && (v >> width_) != 0) return false;
        rle_value_ = v;
        // An empty RLE run is accepted when more bytes follow; decode() then simply asks for
        // another run.
        return rle_left_ > 0 || p_ != end_ ? true : false;
    }
    const std::uint64_t groups = header >> 1;
    const auto avail = static_cast<std::uint64_t>(end_ - p_);
    // A writer may cut the last group short; take the whole values present.
    std::uint64_t bytes = groups * static_cast<std::uint64_t>(width_);
    if (groups > avail || bytes > avail) bytes = avail;
    packed_ = p_;
    packed_bytes_ = bytes;
    packed_index_ = 0;
    // Rounds down to whole values: at width 3, two groups need 6 bytes, but if only 4 remain, 32 /
    // 3 gives 10 values.
    packed_left_ = width_ == 0 ? groups * 8 : bytes * 8 / static_cast<std::uint64_t>(width_);
    if (width_ != 0 && packed_left_ > groups * 8) packed_left_ = groups * 8;
    p_ += bytes;
    return true;
}

bool hybrid_decoder::decode(std::uint32_t* out, std::size_t n)
{
    // The constructor takes any width, so the range is checked here before shifts and byte counts
    // depend on it.
    if (width_ < 0 || width_ > 32) return false;
    std::size_t done = 0;
    while (done < n) {
        if (rle_left_ > 0) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(rle_left_, n - done));
            std::fill(out + done, out + done + take, rle_value_);
            rle_left_ -= take;
            done += take;
        } else if (packed_left_ > 0) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(packed_left_, n - done));
            if (width_ == 0) {
                std::fill(out + done, out + done + take, 0u);
            } else if (width_ == 1) {
                for (std::size_t i = 0; i < take; ++i) {
                    const auto idx = packed_index_ + i;
                    out[done + i] = (packed_[idx >> 3] >> (idx & 7)) & 1;
                }
            } else {
                // Whole 8-byte loads while they stay inside the run's bytes,
                // the byte-wise form for the last few values.
                const auto w = static_cast<std::uint64_t>(width_);
                const std::uint64_t mask = width_ == 32 ? 0xffffffffull : (1ull << width_) - 1;
                std::size_t i = 0;
                for (; i < take; ++i) {
                    const std::uint64_t bit = (packed_index_ + i) * w;
                    // With width 10 and one group of 10 bytes, values 0 to 2 load as words; value
                    // 3 starts in byte 3, and 3 + 8 exceeds 10. After a shift of at most 7, a word
                    // still has 57 bits, enough for any width here.
                    if ((bit >> 3) + 8 > packed_bytes_) break;
                    std::uint64_t word;
                    std::memcpy(&word, packed_ + (bit >> 3), 8);
                    out[done + i] = static_cast<std::uint32_t>((word >> (bit & 7)) & mask);
                }
                for (; i < take; ++i) out[done + i] = unpack_one(packed_, packed_index_ + i, width_);
            }
            packed_index_ += take;
            packed_left_ -= take;
            done += take;
        } else {
            if (p_ == end_) return false;
            if (!next_run()) return false;
        }
    }
    return true;
}

// The old run has to be flushed first, since run_value_ and run_length_ are its only record.
void hybrid_encoder::start_run(std::uint32_t value)
{
    flush_run();
    run_value_ = value;
    run_length_ = 1;
}

// With 3 literals pending, a run of 20 gives 5 to complete their group and leaves 15 for an RLE
// run. A run of 10 would leave 5, too few, so these start the next literals.
void hybrid_encoder::flush_run()
{
    if (run_length_ == 0) return;
    // Short runs join the literals; long ones become RLE runs once the
    // literals before them fill whole groups.
    if (run_length_ < 8) {
        for (std::uint64_t i = 0; i < run_length_; ++i) literals_.push_back(run_value_);
        run_length_ = 0;
        return;
    }
    // Complete the pending literals' last group from the run.
    while (literals_.size() % 8 != 0 && run_length_ > 0) {
        literals_.push_back(run_value_);
        --run_length_;
    }
    flush_literals(false);
    if (run_length_ >= 8) {
        append_varint(buffer_, run_length_ << 1);
        const int bytes = (width_ + 7) / 8;
        for (int i = 0; i < bytes; ++i) buffer_.push_back(static_cast<std::uint8_t>(run_value_ >> (8 * i)));
    } else {
        for (std::uint64_t i = 0; i < run_length_; ++i) literals_.push_back(run_value_);
    }
    run_length_ = 0;
}

void hybrid_encoder::flush_literals(bool final)
{
    if (literals_.empty()) return;
    // Padding is allowed only at the very end: a decoder would take zeros in the middle for real
    // values.
    if (!final && literals_.size() % 8 != 0) return;
    while (literals_.size() % 8 != 0) literals_.push_back(0);
    const std::uint64_t groups = literals_.size() / 8;
    append_varint(buffer_, groups << 1 | 1);
    const std::size_t start = buffer_.size();
    // Eight values of width_ bits take exactly width_ bytes. The write pointer is taken after this
    // resize, which may move the buffer.
    buffer_.resize(start + groups * static_cast<std::uint64_t>(width_), 0);
    // Values packed least significant bit first through a 64-bit window:
    // fewer than 8 bits wait in it between values, so 8 + 32 always fit.
    std::uint8_t* out = buffer_.data() + start;
    const std::uint64_t mask = width_ >= 32 ? 0xffffffffull : (1ull << width_) - 1;
    std::uint64_t window = 0;
    int held = 0;
    for (const std::uint32_t v : literals_) {
        // Without the mask, bits above the width would spill into the values that follow.
        window |= (static_cast<std::uint64_t>(v) & mask) << held;
        held += width_;
        while (held >= 8) {
            *out++ = static_cast<std::uint8_t>(window);
            window >>= 8;
            held -= 8;
        }
    }
    // Groups of 8 values fill whole bytes: nothing is left in the window.
    literals_.clear();
}

void hybrid_encoder::finish(std::vector<std::uint8_t>& out)
{
    // The run goes first, because a short one only joins the literals, which the second call then
    // writes with padding.
    flush_run();
    flush_literals(true);
    out.insert(out.end(), buffer_.begin(), buffer_.end());
    buffer_.clear();
}

} // namespace zdr::files::parquet
