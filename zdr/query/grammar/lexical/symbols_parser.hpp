// One word out of a fixed list, read as a value of an enumeration: column
// types, entry types, engines, book modes, order sides, privileges.
//
// Built from the enumeration's name table (upper-case names in a fixed
// order) and a name, e.g. "column_type". Its start rule first stores its
// label, the name followed by the accepted words:
//   "column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING,
//    TIMESTAMP or SYMBOL)"
// then reads the longest listed word in any ASCII case. There is no word
// boundary after the word (SYMBOLIC reads SYMBOL and leaves IC) and no
// expectation point: a word not in the list fails quietly, and the grammar
// around it reports the label. Case folding is ASCII only, whatever the
// process locale; a name listed twice keeps its first value.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::query::grammar {

template <typename E>
using enum_name_table = std::vector<std::pair<std::string, E>>;

// The grammar's copy of a name table kept beside its enumeration, same order.
template <typename E>
[[nodiscard]] enum_name_table<E> make_enum_name_table(std::span<const zdr::finance::enum_name<E>> names)
{
    enum_name_table<E> table;
    table.reserve(names.size());
    for (const auto& entry : names) table.emplace_back(std::string(entry.name), entry.value);
    return table;
}

[[nodiscard]] std::string lowercase_copy(std::string_view text);
[[nodiscard]] std::string uppercase_copy(std::string_view text);

// "name (one of A, B or C)"; the table must hold at least two names.
[[nodiscard]] std::string make_symbols_label(std::string_view name, const std::vector<std::string>& names);

} // namespace zdr::query::grammar

namespace zdr::query {

template <typename E>
class symbols_parser : public ::zdr::query::grammar::labelled_grammar<E> {
public:
    symbols_parser(std::string name, const ::zdr::query::grammar::enum_name_table<E>& table,
                   ::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::ascii_symbols<E> symbols;
    std::string label; // viewed by the label step; never changes after construction
};

} // namespace zdr::query
