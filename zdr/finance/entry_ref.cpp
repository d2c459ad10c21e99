/*
 * Hashes a name in two updates, its characters and then a separate zero byte, because a
 * string_view does not promise a terminator after its last character.
 */
#include "zdr/finance/entry_ref.hpp"

#include "zdr/crypto/skein.hpp"

namespace zdr {

std::array<std::uint8_t, 32> entry_id_of(std::string_view name) noexcept
{
    skein256_context ctx;
    skein256_init(ctx, 256);
    skein256_update(ctx, name.data(), name.size());
    const char zero = 0;
    skein256_update(ctx, &zero, 1);
    std::array<std::uint8_t, 32> id{};
    skein256_final(ctx, id.data());
    return id;
}

entry_ref make_entry_ref(std::string_view name) noexcept { return {entry_id_of(name), name}; }

} // namespace zdr
