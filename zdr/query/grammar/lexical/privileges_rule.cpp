/*
 * Reads a comma-separated list of privilege words into a vector, then folds it into a single
 * privilege value. It also instantiates the two symbol parsers that the header declares extern.
 */
#include "zdr/query/grammar/lexical/privileges_rule.hpp"

#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/util/names.hpp"

namespace zdr::query {

template class symbols_parser<zdr::auth::privilege>;
template class symbols_parser<zdr::auth::user_privileges_cmd>;

} // namespace zdr::query

namespace zdr::query::grammar {

zdr::auth::privilege fold_privileges(const std::vector<zdr::auth::privilege>& list) noexcept
{
    std::uint64_t bits = 0;
    for (const auto value : list) bits |= static_cast<std::uint64_t>(value);
    // Tested on all 64 bits before the mask below, so the result does not depend on where the
    // denied bits lie.
    if ((bits & static_cast<std::uint64_t>(zdr::auth::privilege::denied)) != 0) return zdr::auth::privilege::denied;
    // Keeps bits 0 to 19: 0x100001 would become 0x1. An empty list gives 0.
    return static_cast<zdr::auth::privilege>(bits & 0xfffffu);
}

ZDR_SPIRIT_RULES_BEGIN

privileges_rule::privileges_rule(error_context* context)
    : labelled_grammar(context, "privileges"), privilege("privilege", zdr::auth::privilege_names, context)
{
    list %= privilege % qi::lit(',');
    start = list[assign(&fold_privileges)];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
