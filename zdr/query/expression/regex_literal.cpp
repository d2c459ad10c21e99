#include "zdr/query/expression/regex_literal.hpp"

#include <boost/regex.hpp>

namespace zdr::query {

std::shared_ptr<const boost::regex> compile_pattern(const std::string& pattern, bool case_sensitive)
{
    if (pattern.empty()) return nullptr;
    auto flags = boost::regex::extended | boost::regex::optimize;
    if (!case_sensitive) flags |= boost::regex::icase;
    try {
        return std::make_shared<const boost::regex>(pattern, flags);
    } catch (const boost::regex_error&) {
        return nullptr;
    }
}

regex_literal::regex_literal(std::uint8_t case_sensitive_, std::string pattern_)
    : case_sensitive(case_sensitive_),
      pattern(std::move(pattern_)),
      compiled(compile_pattern(pattern, case_sensitive != 0))
{}

} // namespace zdr::query
