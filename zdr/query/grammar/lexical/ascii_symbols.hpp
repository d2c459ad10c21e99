// Case-insensitive symbol tables that do not depend on the process locale.
//
// Qi's no_case[] over a symbol table folds each input byte with the
// encoding's tolower, which misreads bytes >= 0x80 (and, for the standard
// encoding, follows the C locale). Here the keys are stored in lower case and
// each input byte is folded with the ASCII mapping only: A-Z become a-z,
// every other byte, 0x80-0xFF included, is compared as it is.
#pragma once

#include <boost/spirit/home/qi/string/symbols.hpp>
#include <boost/spirit/home/qi/string/tst.hpp>

namespace zdr::query::grammar {

struct ascii_fold_filter {
    constexpr char operator()(char ch) const noexcept
    {
        return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
};

// Keys must be added in lower case. The longest key wins; the table's
// description in expectation failures is "symbols".
template <typename T>
using ascii_symbols = boost::spirit::qi::symbols<char, T, boost::spirit::qi::tst<char, T>, ascii_fold_filter>;

} // namespace zdr::query::grammar
