#include "zdr/query/expression/regex_match.hpp"

#include <memory>

#include <boost/regex.hpp>
#include <boost/system/system_error.hpp>

#include "zdr/util/error_categories.hpp"

namespace zdr::query {

bool regex_matches(const regex_literal& literal, std::string_view text)
{
    if (!literal.is_valid()) throw boost::system::system_error(make_error_code(error::invalid_regex));
    const std::shared_ptr<const boost::regex> held = literal.compiled; // alive for the whole match
    if (!held) return text.empty();
    return boost::regex_match(text.begin(), text.end(), *held);
}

} // namespace zdr::query
