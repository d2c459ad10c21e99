/*
 * Folds ASCII case byte by byte and joins a keyword list into the label text for syntax errors.
 */
#include "zdr/query/grammar/lexical/symbols_parser.hpp"

#include <stdexcept>

#include "zdr/sys/result_code.hpp"

namespace zdr::query::grammar {

std::string lowercase_copy(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string uppercase_copy(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::string make_symbols_label(std::string_view name, const std::vector<std::string>& names)
{
    if (names.size() < 2) throw_internal_error("a keyword table needs at least two names");
    std::string label(name);
    label += " (one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        label += names[i];
        // The separator depends on how many names remain: with A, B and C, index 0 adds ", ",
        // index 1 adds " or " and index 2 adds nothing, which gives "(one of A, B or C)".
        if (i + 2 < names.size())
            label += ", ";
        else if (i + 2 == names.size())
            label += " or ";
    }
    label += ')';
    return label;
}

} // namespace zdr::query::grammar
