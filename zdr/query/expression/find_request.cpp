/*
 * Writes a FIND request back as text, its criteria in stored order and joined by AND, with the
 * recursive flag last and only when it is set.
 */
#include "zdr/query/expression/find_request.hpp"

#include <fmt/format.h>

#include "zdr/util/names.hpp"

namespace zdr::query {

namespace {

void append_tag(std::string& out, const find_request::tag& t)
{
    out += "TAG='";
    bool first = true;
    for (const find_request::tag_part& part : t.parts) {
        if (!first) out += "||";
        first = false;
        // One pair of quotes encloses the whole name, so the literal parts a and b come out as
        // TAG='a||b'. A valueless part makes the std::get below throw.
        if (const auto* text = std::get_if<std::string>(&part))
            out += *text;
        else
            out += to_text(std::get<identifier>(part));
    }
    out += '\'';
}

std::string entry_type_text(zdr::kernel::entry_type type)
{
    for (const auto& [name, value] : zdr::kernel::entry_type_names)
        if (value == type) return name;
    // A kind without an entry in the name table is printed as its number instead of being refused.
    return fmt::format("{}", static_cast<int>(type));
}

} // namespace

std::string stream_format_value(const find_request& request)
{
    std::string out = "FIND(";
    bool first = true;
    for (const find_request::criterion& c : request.criteria) {
        if (!first) out += " AND ";
        first = false;
        switch (c.index()) {
        case 0: append_tag(out, std::get<0>(c)); break;
        case 1:
            out += "NOT ";
            append_tag(out, std::get<1>(c).negated);
            break;
        case 2:
            out += "TYPE=";
            out += entry_type_text(std::get<2>(c).type);
            break;
        case 3: out += fmt::format("PREFIX='{}'", std::get<3>(c).text); break;
        case 4: out += fmt::format("SUFFIX='{}'", std::get<4>(c).text); break;
        // A valueless variant reports variant_npos as its index and so lands here.
        default: throw std::bad_variant_access();
        }
    }
    if (request.recursive) out += ",RECURSIVE=TRUE";
    out += ')';
    return out;
}

} // namespace zdr::query
