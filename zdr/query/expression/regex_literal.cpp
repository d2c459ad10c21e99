/*
 * Turns a pattern string into a shared Boost automaton. The constructor and compile() both go
 * through compile_pattern, which answers null where the library throws regex_error, and compile()
 * maps that null to an error code.
 */
#include "zdr/query/expression/regex_literal.hpp"

#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/util/error_categories.hpp"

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
    : case_sensitive(case_sensitive_), pattern(std::move(pattern_))
{
    (void)compile(); // a pattern that does not compile leaves the literal invalid (is_valid)
}

boost::system::error_code regex_literal::compile()
{
    // compile_pattern answers null for an empty pattern too, so this case has to be settled first
    // or it would be reported as an invalid expression.
    if (pattern.empty()) {
        compiled.reset();
        return {};
    }
    std::shared_ptr<const boost::regex> built = compile_pattern(pattern, case_sensitive != 0);
    if (!built) return make_error_code(error::invalid_regex);
    compiled = std::move(built);
    return {};
}

} // namespace zdr::query
