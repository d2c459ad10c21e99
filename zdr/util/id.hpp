// The 256-bit identifier of entries and ring nodes.
//
// An entry's identifier is the Skein-256-256 digest of its name followed by
// one zero byte; in memory the identifier is exactly those 32 digest bytes,
// read as four little-endian 64-bit words w0..w3. Identifiers order as
// unsigned 256-bit numbers with w3 the most significant word: the ring of
// nodes is sorted that way.
//
// Text form: w3-w2-w1-w0, each word in lower-case hexadecimal without leading
// zeros ("0" for a zero word), at most 67 characters. Parsing also accepts
// "random" (the all-zero identifier) and "P/C", the position P of C equal
// slices of the identifier space (see id_at_position).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace zdr {

struct id {
    std::array<std::uint64_t, 4> words{}; // w0 .. w3, w3 most significant

    // The identifier whose memory is the 32 given bytes (a digest).
    static id from_bytes(const std::uint8_t* bytes) noexcept;
    void to_bytes(std::uint8_t* bytes) const noexcept;

    constexpr bool is_zero() const noexcept { return (words[0] | words[1] | words[2] | words[3]) == 0; }

    friend constexpr bool operator==(const id&, const id&) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(const id& a, const id& b) noexcept
    {
        for (int i = 3; i >= 0; --i)
            if (a.words[i] != b.words[i]) return a.words[i] <=> b.words[i];
        return std::strong_ordering::equal;
    }
};

static_assert(sizeof(id) == 32);

// The identifier of an entry name: Skein-256-256 over the name's bytes and one
// terminating zero byte. The name is taken as raw bytes.
id id_of_name(std::string_view name) noexcept;

// Text form, e.g. "53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6".
std::string id_to_text(const id& value);

inline std::string id_to_string(const id& value) { return id_to_text(value); }

// Largest length of a text form: four 16-digit words and three separators.
inline constexpr std::size_t id_text_max = 67;

// Writes the text form into `out` (room for id_text_max bytes), returns its length.
std::size_t id_to_text(const id& value, char* out) noexcept;

// Reads "random", "P/C" or "H3-H2-H1-H0" (whole text, no white space).
// Returns std::errc::invalid_argument (generic category) when the text is
// not an identifier; `out` is then left unchanged.
std::error_code id_from_text(const char* text, std::size_t size, id& out);
inline std::error_code id_from_text(std::string_view text, id& out)
{
    return id_from_text(text.data(), text.size(), out);
}

// Position `position` (1-based) of `count` equal slices of the identifier
// space: w0 = 1, w3 = ((((P - 1) << 32) mod 2^64) / C) << 32 (mod 2^64); the
// all-zero identifier when P = 0, C = 0 or P > C.
id id_at_position(std::uint64_t position, std::uint64_t count) noexcept;

} // namespace zdr

// Identifiers print in their text form; string format options (width,
// fill, alignment) apply to that text.
template <>
struct fmt::formatter<zdr::id> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const zdr::id& value, FormatContext& ctx) const -> decltype(ctx.out())
    {
        char text[zdr::id_text_max];
        const std::size_t n = zdr::id_to_text(value, text);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text, n), ctx);
    }
};

template <>
struct std::hash<zdr::id> {
    std::size_t operator()(const zdr::id& value) const noexcept
    {
        // Digests are uniform already; folding keeps positional ids apart too.
        return value.words[0] ^ (value.words[1] * 0x9E3779B97F4A7C15ull) ^ value.words[2] ^
               (value.words[3] * 0xC2B2AE3D27D4EB4Full);
    }
};
