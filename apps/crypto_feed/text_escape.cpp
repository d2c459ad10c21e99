/*
 * Makes one pass over the bytes, copying each or replacing it with a visible escape.
 */
#include "apps/crypto_feed/text_escape.hpp"

namespace zdr {

std::string escape_control_characters(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        // The unsigned value is tested, since plain char may be signed. ESC, 0x1b, splits into 1
        // and b and becomes \x1b.
        if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else if (u == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            const auto v = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[v >> 4];
            out += hex[v & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace zdr
