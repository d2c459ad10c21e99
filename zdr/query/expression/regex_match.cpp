#include "zdr/query/expression/regex_match.hpp"

#include <memory>
#include <stdexcept>

#include <boost/regex.hpp>
#include <fmt/format.h>

#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

bool regex_matches(const regex_literal& literal, std::string_view text)
{
    if (!literal.is_valid()) throw_api_exception(zdr_e_invalid_regex, make_error_code(error::invalid_regex).message());
    const std::shared_ptr<const boost::regex> held = literal.compiled; // alive for the whole match
    if (!held) return text.empty();
    try {
        return boost::regex_match(text.begin(), text.end(), *held);
    } catch (const std::runtime_error& e) {
        // The library gives up on matches whose work or depth explodes
        // (nested repetitions over a long text). That is the user's
        // pattern, not a fault of the engine: a query error that says so.
        throw regex_too_complex(
            zdr_e_invalid_query,
            fmt::format("the regular expression '{}' is too complex to match a text of {} bytes ({})", literal.pattern,
                        text.size(), e.what()));
    }
}

bool regex_literal::matches(std::string_view text) const { return regex_matches(*this, text); }

} // namespace zdr::query
