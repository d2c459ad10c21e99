// Reply payload decoding: variants, containers and byte strings.
//
// Payloads are decoded in place into records the caller constructed; every
// reader returns an error code and never throws for bad input (allocation
// failure still throws). Fields are read in wire order, each only when every
// earlier one succeeded; the first failure ends the record. Nothing is rolled
// back: a failed target keeps the fields already written and the caller
// discards it.
//
// Admission rules, applied before anything is allocated:
//  - a container count c is refused (error 2) when c > 10 x (bytes that
//    remain after the count);
//  - a raw array of n elements of width w is refused (error 2) when n > the
//    remaining bytes / w.
// Both are computed by division, so a hostile count cannot wrap a product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/slice.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {

namespace detail {

// Logs "cannot deserialize variant: index {} is undefined" at level error and
// returns serialization error 3.
[[nodiscard]] error_code undefined_variant_index(unsigned index) noexcept;

template <typename Variant, std::size_t... I>
void emplace_default(Variant& v, std::size_t index, std::index_sequence<I...>)
{
    using fn = void (*)(Variant&);
    static constexpr fn table[] = {[](Variant& x) { x.template emplace<I>(); }...};
    table[index](v);
}

} // namespace detail

// Reads the index byte; an index beyond the alternatives is logged and is
// error 3 with the target untouched. Otherwise the target switches to that
// alternative holding its default value (also when it already held it, so
// that fields the body does not carry are defaults) and `body(in, alt)` reads
// the alternative.
template <typename... Ts, typename Body>
[[nodiscard]] error_code read_variant(input_span& in, std::variant<Ts...>& target, Body&& body)
{
    std::uint8_t index = 0;
    if (auto ec = read_byte(in, index)) return ec;
    if (index >= sizeof...(Ts)) return detail::undefined_variant_index(index);
    detail::emplace_default(target, index, std::index_sequence_for<Ts...>{});
    return std::visit([&](auto& alt) -> error_code { return body(in, alt); }, target);
}

// A vector of records: varint64 count c (admission rule above), the target
// resized to exactly c default elements, then each element read in place by
// `read_element(in, element)`; the first failure ends the container, which
// keeps its c elements.
template <typename T, typename A, typename ElementReader>
[[nodiscard]] error_code read_sequence(input_span& in, std::vector<T, A>& target, ElementReader&& read_element)
{
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    target.resize(static_cast<std::size_t>(count));
    for (T& element : target)
        if (auto ec = read_element(in, element)) return ec;
    return {};
}

// A vector of 8- or 16-byte scalars stored as raw little-endian words:
// varint64 count n, then n x width bytes copied in one block.
template <typename T, typename A>
requires((sizeof(T) == 8 || sizeof(T) == 16) && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_raw_array(input_span& in, std::vector<T, A>& target)
{
    static_assert(std::endian::native == std::endian::little, "raw arrays are copied as they lie on the wire");
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    if (elements_exceed_input(n, sizeof(T), in.size)) return error::unexpected_eof;
    const std::size_t count = static_cast<std::size_t>(n);
    target.resize(count);
    if (count != 0) std::memcpy(static_cast<void*>(target.data()), in.data, count * sizeof(T));
    in.consume(count * sizeof(T));
    return {};
}

// A hash map: count (admission rule above), the target cleared and reserved
// once, then key and value per entry; a repeated key keeps its first value
// (the later entry is dropped without error). The first failing key or value
// ends the map; entries already inserted stay.
template <typename Map, typename KeyReader, typename ValueReader>
[[nodiscard]] error_code read_hash_map(input_span& in, Map& target, KeyReader&& read_key, ValueReader&& read_value)
{
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    target.clear();
    target.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        typename Map::key_type key{};
        typename Map::mapped_type value{};
        if (auto ec = read_key(in, key)) return ec;
        if (auto ec = read_value(in, value)) return ec;
        target.try_emplace(std::move(key), std::move(value));
    }
    return {};
}

// A view into the input (no copy).
[[nodiscard]] inline error_code read_slice(input_span& in, zdr::slice& out) noexcept
{
    byte_span s;
    if (auto ec = read_span(in, s)) return ec;
    out = zdr::slice{s};
    return {};
}

// varint64 length n and a copy of the n bytes into `out` (missing bytes:
// error 2 with the length consumed and `out` untouched).
[[nodiscard]] error_code read_buffer_copy(input_span& in, buffer& out);

// Nullable byte vector: a boolean byte saying whether the pointer is null
// (0x80 null, nothing follows; 0x04 a length and bytes follow, copied into a
// new vector; length 0 gives an empty vector, not null).
[[nodiscard]] error_code read_nullable_byte_vector(input_span& in, std::shared_ptr<std::vector<std::uint8_t>>& out);

// Optional shared buffer: a boolean byte saying whether a buffer is present
// (0x80 present: a new empty buffer replaces the pointer and is filled by
// read_buffer_copy; 0x04 absent: the pointer is reset). Note the opposite
// sense from the nullable byte vector.
[[nodiscard]] error_code read_optional_shared_buffer(input_span& in, std::shared_ptr<buffer>& out);

template <typename List>
void write_nullable_byte_vector(span_writer<List>& w, const std::shared_ptr<std::vector<std::uint8_t>>& v)
{
    write_bool(w, v == nullptr);
    if (v != nullptr) write_blob(w, byte_span{v->data(), v->size()});
}

template <typename List>
void write_optional_shared_buffer(span_writer<List>& w, const std::shared_ptr<buffer>& b)
{
    write_bool(w, b != nullptr);
    if (b != nullptr) write_blob(w, b->span());
}

} // namespace zdr::serialization
