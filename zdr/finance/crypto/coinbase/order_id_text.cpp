#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <boost/uuid/string_generator.hpp>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::coinbase {

namespace {

// The value of a hexadecimal digit, 16 for any other byte.
constexpr std::array<std::uint8_t, 256> hex_values = [] {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = 16;
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        table['a' + c] = static_cast<std::uint8_t>(10 + c);
        table['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
}();

// Where each byte's two digits start in the 8-4-4-4-12 form.
constexpr std::array<std::uint8_t, 16> digit_pairs{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// The 8-4-4-4-12 form read in one pass; false for anything else.
[[nodiscard]] bool read_canonical_order_id(std::string_view text, order_id& id) noexcept
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    unsigned bad = 0; // any non-digit sets bit 4 here; tested once, after the loop
    for (std::size_t b = 0; b < digit_pairs.size(); ++b) {
        const unsigned high = hex_values[static_cast<unsigned char>(text[digit_pairs[b]])];
        const unsigned low = hex_values[static_cast<unsigned char>(text[digit_pairs[b] + 1u])];
        bad |= high | low;
        id.data[b] = static_cast<std::uint8_t>(high << 4 | (low & 15u));
    }
    return (bad & 16u) == 0;
}

} // namespace

order_id parse_order_id(std::string_view text)
{
    order_id id;
    if (read_canonical_order_id(text, id)) return id;
    return boost::uuids::string_generator{}(text.begin(), text.end());
}

order_id_bytes read_order_id(std::string_view text) noexcept
{
    order_id id;
    if (!read_canonical_order_id(text, id)) {
        // The other forms (braces, no dashes) are rare: the general parser
        // decides, so both readings accept exactly the same texts.
        try {
            id = boost::uuids::string_generator{}(text.begin(), text.end());
        } catch (const std::runtime_error&) {
            return {};
        }
    }
    order_id_bytes out;
    std::memcpy(out.bytes.data(), id.data, out.bytes.size());
    out.valid = true;
    return out;
}

} // namespace zdr::finance::coinbase
