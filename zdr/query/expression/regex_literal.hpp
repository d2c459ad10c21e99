// The pattern literal of conditions: the right operand of the match
// operators (~, !~, ~*, !~*) once constant evaluation has turned the string
// into a pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Only the declaration: the automaton's header is heavy, and every unit that
// sees a condition tree includes this one.
#include <boost/regex_fwd.hpp>

namespace boost::system {
class error_code; // callers of compile() include <boost/system/error_code.hpp>
}

namespace zdr::query {

struct regex_literal {
    std::uint8_t case_sensitive = 1; // 0: matches ignoring case
    std::string pattern;
    // POSIX extended syntax, optimised; null for an empty pattern and for a
    // pattern that does not compile (see is_valid). Shared by copies.
    std::shared_ptr<const boost::regex> compiled;

    regex_literal() = default;

    // Takes the pattern over and compiles it at once unless it is empty.
    regex_literal(std::uint8_t case_sensitive_, std::string pattern_);

    // Compiles `pattern` with the current flag: success (an empty pattern
    // leaves `compiled` null), or query error 4, "the regular expression is
    // invalid", with `compiled` left as it was.
    [[nodiscard]] boost::system::error_code compile();

    // Whether the whole text matches; see regex_matches (regex_match.hpp),
    // which also holds its definition and failures.
    [[nodiscard]] bool matches(std::string_view text) const;

    // False when the pattern is not empty and did not compile: callers turn
    // that into a query error rather than matching as if it were empty.
    [[nodiscard]] bool is_valid() const noexcept { return pattern.empty() || compiled != nullptr; }

    // Compiled forms are not compared.
    friend bool operator==(const regex_literal& a, const regex_literal& b) noexcept
    {
        return a.case_sensitive == b.case_sensitive && a.pattern == b.pattern;
    }
};

// The compiled form of `pattern`, or null when it does not compile.
[[nodiscard]] std::shared_ptr<const boost::regex> compile_pattern(const std::string& pattern, bool case_sensitive);

[[nodiscard]] inline regex_literal make_regex_literal(std::uint8_t case_sensitive, std::string pattern)
{
    return regex_literal(case_sensitive, std::move(pattern));
}

} // namespace zdr::query
