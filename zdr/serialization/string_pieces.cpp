/*
 * Decodes a string column piece: header fields first, then each value copied from the input into
 * the piece's chain, with a begin/end span recorded for it. Both value encodings end in the same
 * append step, so an empty string and a flagged null both become a null span. Values appended
 * before an error stay in the piece.
 */
#include "zdr/serialization/string_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zdr::serialization {

string_column_piece::string_column_piece(string_column_piece&& other) noexcept
    : leading_word{other.leading_word},
      base_time_ms{other.base_time_ms},
      row_offsets_ns{std::move(other.row_offsets_ns)},
      values{std::move(other.values)},
      chain{std::move(other.chain)}
{
    // The source must not keep spans that point into the chain it has just handed over.
    other.row_offsets_ns.clear();
    other.values.clear();
}

string_column_piece& string_column_piece::operator=(string_column_piece&& other) noexcept
{
    // Without this test, self-assignment would reach the clear calls below and empty the piece's
    // own vectors.
    if (this != &other) {
        leading_word = other.leading_word;
        base_time_ms = other.base_time_ms;
        row_offsets_ns = std::move(other.row_offsets_ns);
        values = std::move(other.values);
        chain = std::move(other.chain);
        other.row_offsets_ns.clear();
        other.values.clear();
    }
    return *this;
}

error_code read_byte_view(input_span& in, byte_span& out) noexcept
{
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    if (n > in.size) return error::unexpected_eof;
    if (n != 0 && in.data == nullptr) return error::inconsistent_result;
    out = byte_span{in.data, static_cast<std::size_t>(n)};
    in.consume(static_cast<std::size_t>(n));
    return {};
}

error_code read_byte_copy(input_span& in, zdr::buffer& out)
{
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    // Checked before the resize, so an oversized length costs no allocation and leaves the
    // destination as it was.
    if (n > in.size) return error::unexpected_eof;
    const auto count = static_cast<std::size_t>(n);
    out.resize(count);
    if (count != 0 && out.data() != nullptr) std::memcpy(out.data(), in.data, count);
    in.consume(count);
    return {};
}

namespace {

// Room for up to `count` more values, but never for more than the input could
// still describe (every value takes at least one byte): the count comes from
// the peer.
void reserve_values(string_column_piece& piece, std::uint64_t count, std::size_t remaining)
{
    // With a count of 1,000,000 and 20 bytes left, room for 20 values is added; the reading loop
    // then ends with error 2 once the bytes run out.
    const std::uint64_t bounded = std::min<std::uint64_t>(count, remaining);
    piece.values.reserve(piece.values.size() + static_cast<std::size_t>(bounded));
}

void append_copy(string_column_piece& piece, byte_span bytes)
{
    if (bytes.empty()) {
        piece.values.push_back(value_span{});
        return;
    }
    std::uint8_t* p = piece.chain.reserve(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    piece.values.push_back(value_span{p, p + bytes.size()});
}

} // namespace

error_code read_string_list_into_chain(input_span& in, string_column_piece& piece)
{
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    reserve_values(piece, count, in.size);
    for (std::uint64_t i = 0; i < count; ++i) {
        byte_span view;
        if (auto ec = read_byte_view(in, view)) return ec;
        append_copy(piece, view);
    }
    return {};
}

error_code read_optional_strings_into_chain(std::uint64_t n, input_span& in, string_column_piece& piece)
{
    reserve_values(piece, n, in.size);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The flag's sense is inverted here: true (0x80) marks a null with nothing after it, false
        // (0x04) announces a byte string.
        bool is_null = false;
        if (auto ec = read_presence_flag(in, is_null)) return ec;
        if (is_null) {
            piece.values.push_back(value_span{});
            continue;
        }
        byte_span view;
        if (auto ec = read_byte_view(in, view)) return ec;
        append_copy(piece, view);
    }
    return {};
}

error_code read_string_column_piece(input_span& in, string_column_piece& piece)
{
    if (auto ec = read_varint_into(in, piece.leading_word)) return ec;
    std::uint64_t base = 0;
    if (auto ec = read_varint_into(in, base)) return ec;
    // Reinterpreted as two's complement, so a varint of 2^64 - 1 gives -1.
    piece.base_time_ms = static_cast<std::int64_t>(base);
    if (auto ec = read_word_list(in, piece.row_offsets_ns)) return ec;
    std::uint64_t v = 0;
    if (auto ec = read_varint64(in, v)) return ec;
    // The list readers append, so old values are dropped first. An error in the header fields
    // returns before this point and leaves the old values in place.
    piece.values.clear();
    // The marker has to be tested before v is used as a count. After it comes a separate count for
    // the list, while v = 3 means that three flagged values follow directly.
    if (v == all_values_present) return read_string_list_into_chain(in, piece);
    return read_optional_strings_into_chain(v, in, piece);
}

} // namespace zdr::serialization
