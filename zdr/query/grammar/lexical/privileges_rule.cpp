#include "zdr/query/grammar/lexical/privileges_rule.hpp"

#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/util/names.hpp"

namespace zdr::query {

template class symbols_parser<zdr::auth::privilege>;
template class symbols_parser<ast::privileges_command>;

} // namespace zdr::query

namespace zdr::query::grammar {

namespace qi = boost::spirit::qi;

zdr::auth::privilege fold_privileges(const std::vector<zdr::auth::privilege>& list) noexcept
{
    std::uint64_t bits = 0;
    for (const auto value : list) bits |= static_cast<std::uint64_t>(value);
    if ((bits & static_cast<std::uint64_t>(zdr::auth::privilege::denied)) != 0) return zdr::auth::privilege::denied;
    return static_cast<zdr::auth::privilege>(bits & 0xfffffu);
}

const enum_name_table<ast::privileges_command>& privileges_command_names()
{
    static const enum_name_table<ast::privileges_command> table{
        {"ADD", ast::privileges_command::add},
        {"DROP", ast::privileges_command::drop},
        {"SET", ast::privileges_command::set},
    };
    return table;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

privileges_rule::privileges_rule(error_context* context)
    : privileges_rule::base_type(start, "privileges"),
      expect_parser_base{context},
      privilege("privilege", zdr::auth::privilege_names, context)
{
    list %= privilege % qi::lit(',');
    start = list[assign(&fold_privileges)];
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
