// Definition of zdr::query::symbols_parser, included by the one grammar
// source that instantiates it for an enumeration.
#pragma once

#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

template <typename E>
symbols_parser<E>::symbols_parser(std::string name, const ::zdr::query::grammar::enum_name_table<E>& table,
                                  ::zdr::query::grammar::error_context* context)
    : ::zdr::query::grammar::labelled_grammar<E>(context, name)
{
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const auto& [text, value] : table) {
        const std::string key = ::zdr::query::grammar::lowercase_copy(text);
        // The find keeps the first value of a repeated name, and an empty name gets no symbol.
        // Both still enter names, so they count towards the minimum of two and appear in the
        // label.
        if (!key.empty() && symbols.find(key) == nullptr) symbols.add(key, value);
        names.push_back(::zdr::query::grammar::uppercase_copy(text));
    }
    label = ::zdr::query::grammar::make_symbols_label(name, names);

    // eps consumes no input, so the label is stored before the word is tried. Because a semantic
    // action is present, plain = would switch off attribute propagation; %= keeps it, so the
    // matched value reaches the caller.
    this->start %= qi::eps[::zdr::query::grammar::label(this, label)] >> symbols;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
