/*
 * Recognises a statement form by its leading words and turns it into a syntax error. The
 * constructor prepares the label text once; run then matches word after word on a copy of the
 * position, and either returns false or stores that label and throws. No path returns true.
 */
#include "zdr/query/grammar/statements/unsupported_statement.hpp"

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>
#include <fmt/format.h>

namespace zdr::query::grammar {

namespace {

bool is_space(char ch) noexcept { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Digits and the underscore count as word characters, so TABLES does not match the start of
// TABLES_2.
bool is_word_char(char ch) noexcept
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

char fold(char ch) noexcept { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Skips white space, then matches `word` (upper case) as a whole word.
bool match_word(iterator& it, iterator last, std::string_view word) noexcept
{
    iterator p = it;
    while (p != last && is_space(*p)) ++p;
    for (char expected : word) {
        if (p == last || fold(*p) != expected) return false;
        ++p;
    }
    if (p != last && is_word_char(*p)) return false;
    it = p;
    return true;
}

} // namespace

// Only a view of family_label is kept, so its text must outlive this object and its copies; form
// is copied into the formatted label.
unsupported_statement::unsupported_statement(const expect_parser_base* owner, std::vector<std::string> words,
                                             std::string_view family_label, std::string_view form)
    : shared_{std::make_shared<const data>(data{owner, std::move(words), family_label,
                                                fmt::format("a supported statement ({} is not supported yet)", form)})}
{}

bool unsupported_statement::run(iterator& first, iterator last) const
{
    const data& d = *shared_;
    iterator it = first;
    while (it != last && is_space(*it)) ++it;
    const iterator statement_start = it;
    for (std::size_t i = 0; i < d.words.size(); ++i) {
        if (!match_word(it, last, d.words[i])) return false;
        // Stored only after the first word is read, so a mismatch on a later word still leaves the
        // family label for the error report.
        if (i == 0 && !d.family_label.empty()) expect_parser_base::expect(d.owner, d.family_label);
    }
    expect_parser_base::expect(d.owner, d.label);
    boost::throw_exception(boost::spirit::qi::expectation_failure<iterator>(
        statement_start, last, boost::spirit::info("unsupported statement")));
}

} // namespace zdr::query::grammar
