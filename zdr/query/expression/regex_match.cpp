#include "zdr/query/expression/regex_match.hpp"

#include <memory>

#include <boost/regex.hpp>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

bool regex_matches(const regex_literal& literal, std::string_view text)
{
    if (!literal.is_valid()) throw_api_exception(zdr_e_invalid_regex);
    const std::shared_ptr<const boost::regex> held = literal.compiled; // alive for the whole match
    if (!held) return text.empty();
    return boost::regex_match(text.begin(), text.end(), *held);
}

} // namespace zdr::query
