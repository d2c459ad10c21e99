#include <boost/uuid/string_generator.hpp>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::coinbase {

namespace {

[[nodiscard]] constexpr int order_id_hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 8-4-4-4-12 form read in one pass; false for anything else.
[[nodiscard]] bool read_canonical_order_id(std::string_view text, order_id& id) noexcept
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        const int high = order_id_hex_digit(text[i]);
        const int low = order_id_hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        id.data[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return byte == id.size();
}

} // namespace

order_id parse_order_id(std::string_view text)
{
    order_id id;
    if (read_canonical_order_id(text, id)) return id;
    return boost::uuids::string_generator{}(text.begin(), text.end());
}

} // namespace zdr::finance::coinbase
