#include "zdr/util/id.hpp"

#include "zdr/crypto/skein.hpp"

#include <bit>
#include <cstring>

namespace zdr {

namespace {

std::uint64_t load_le64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, p, 8);
    else
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void store_le64(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

char* write_hex_word(char* out, std::uint64_t word) noexcept
{
    static constexpr char digits[] = "0123456789abcdef";
    int shift = word == 0 ? 0 : (63 - std::countl_zero(word)) / 4 * 4;
    for (; shift >= 0; shift -= 4) *out++ = digits[(word >> shift) & 0xf];
    return out;
}

} // namespace

id id::from_bytes(const std::uint8_t* bytes) noexcept
{
    id value;
    for (int i = 0; i < 4; ++i) value.words[i] = load_le64(bytes + 8 * i);
    return value;
}

void id::to_bytes(std::uint8_t* bytes) const noexcept
{
    for (int i = 0; i < 4; ++i) store_le64(bytes + 8 * i, words[i]);
}

id id_of_name(std::string_view name) noexcept
{
    skein256_context ctx;
    skein256_init(ctx, 256);
    skein256_update(ctx, name.data(), name.size());
    const std::uint8_t terminator = 0;
    skein256_update(ctx, &terminator, 1);
    std::uint8_t digest[skein256_digest_bytes];
    skein256_final(ctx, digest);
    return id::from_bytes(digest);
}

std::size_t id_to_text(const id& value, char* out) noexcept
{
    char* p = out;
    for (int i = 3; i >= 0; --i) {
        p = write_hex_word(p, value.words[i]);
        if (i != 0) *p++ = '-';
    }
    return static_cast<std::size_t>(p - out);
}

std::string id_to_text(const id& value)
{
    char text[id_text_max];
    return std::string(text, id_to_text(value, text));
}

id id_at_position(std::uint64_t position, std::uint64_t count) noexcept
{
    id value;
    if (position == 0 || count == 0 || position > count) return value;
    // Unsigned 64-bit arithmetic throughout: the shifts wrap by design, so
    // positions of 2^32 slices or more only keep their low bits.
    const std::uint64_t q = ((position - 1) << 32) / count;
    value.words[0] = 1;
    value.words[3] = q << 32;
    return value;
}

} // namespace zdr
