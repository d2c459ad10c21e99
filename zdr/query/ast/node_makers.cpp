/*
 * Builds parse-tree nodes from the parts a grammar rule hands over. Leaf makers wrap a value in
 * place, while the others compute the depth from the children, move the parts into a kind and pass
 * it to share, which puts it behind a pointer to const. Depth is always taken from finished
 * children, so trees grow from the bottom up and no maker walks a subtree.
 */
#include "zdr/query/ast/node_makers.hpp"

#include <algorithm>
#include <utility>

namespace zdr::query::grammar {

namespace {

template <class Kind>
ast::node share(Kind kind)
{
    // The pointer is converted to shared_ptr<const Kind> because that is the alternative
    // node_storage lists; it also keeps the kind unchangeable through any node.
    return ast::node(std::shared_ptr<const Kind>(std::make_shared<Kind>(std::move(kind))));
}

// Needs at least one entry, because std::max of an empty list is undefined. Leaves count 0, so a
// kind over leaves alone gets 1.
std::size_t above(std::initializer_list<std::size_t> depths) noexcept { return 1 + std::max(depths); }

std::size_t above(const std::vector<ast::node>& children) noexcept
{
    // Starting from 0 gives a call without arguments, or an empty list, depth 1.
    std::size_t deepest = 0;
    for (const ast::node& child : children) deepest = std::max(deepest, ast::depth(child));
    return 1 + deepest;
}

} // namespace

std::string ascii_lower(std::string text) noexcept
{
    // Explicit ranges instead of std::tolower keep the result independent of the locale and leave
    // UTF-8 bytes alone.
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

ast::node make_null() noexcept { return ast::node(ast::node_literal(ast::null_literal{})); }
ast::node make_integer(std::uint64_t value) noexcept { return ast::node(ast::node_literal(value)); }
ast::node make_double(double value) noexcept { return ast::node(ast::node_literal(value)); }
ast::node make_boolean(bool value) noexcept { return ast::node(ast::node_literal(value)); }
ast::node make_timespec(zdr::timespec value) noexcept { return ast::node(ast::node_literal(value)); }
ast::node make_duration(zdr::time::duration value) noexcept { return ast::node(ast::node_literal(value)); }
// Going through node_literal marks the text as a string literal; make_identifier turns the same
// std::string type into a column.
ast::node make_string(std::string value) { return ast::node(ast::node_literal(std::move(value))); }
ast::node make_ipv4(std::uint32_t address) noexcept { return ast::node(ast::ipv4_address{address}); }

ast::node make_identifier(std::string name) { return ast::node(identifier(std::move(name))); }

ast::node make_parenthesized(ast::node inner)
{
    // The depth is read before the move on the next line, here and in the other makers: a
    // moved-from child holds a null pointer and would report 0.
    const std::size_t depth = above({ast::depth(inner)});
    return share(ast::parenthesized{std::move(inner), depth});
}

ast::node make_call(std::string name, std::vector<ast::node> arguments)
{
    const std::size_t depth = above(arguments);
    // Lower-casing here is what lets equal treat COUNT(x) and count(x) as one call, since it
    // compares names exactly.
    return share(ast::call{ascii_lower(std::move(name)), std::move(arguments), depth});
}

ast::node make_list(std::vector<ast::node> items)
{
    const std::size_t depth = above(items);
    return share(ast::list{std::move(items), depth});
}

// A request holds no child nodes, so the depth is fixed at 1, the same as a call without
// arguments.
ast::node make_find(zdr::query::find_request request) { return share(ast::find{std::move(request), 1}); }

ast::node make_unary(std::string op, ast::node operand)
{
    const std::size_t depth = above({ast::depth(operand)});
    return share(ast::unary{ascii_lower(std::move(op)), std::move(operand), depth});
}

ast::node make_binary(std::string op, ast::node left, ast::node right)
{
    // The deeper side counts. For a + b * c as read, a + b has depth 1 and c has 0, so the outer
    // node gets 2.
    const std::size_t depth = above({ast::depth(left), ast::depth(right)});
    return share(ast::binary{ascii_lower(std::move(op)), std::move(left), std::move(right), depth});
}

ast::node make_ternary(std::string op, ast::node first, ast::node second, ast::node third)
{
    const std::size_t depth = above({ast::depth(first), ast::depth(second), ast::depth(third)});
    return share(
        ast::ternary{ascii_lower(std::move(op)), std::move(first), std::move(second), std::move(third), depth});
}

ast::node make_window(ast::node function, std::string text)
{
    const std::size_t depth = above({ast::depth(function)});
    return share(ast::window{std::move(function), std::move(text), depth});
}

ast::node make_subquery(ast::node expression, identifier table, zdr::query::sub_time_interval range)
{
    // Only the expression adds depth; the table and the range are not nodes.
    const std::size_t depth = above({ast::depth(expression)});
    return share(ast::subquery{std::move(expression), std::move(table), std::move(range), depth});
}

ast::node make_member_access(ast::node object, std::string member)
{
    // In f(x).y the call has depth 1 and y has 0, so the result has depth 2.
    return make_binary(".", std::move(object), make_identifier(std::move(member)));
}

ast::node make_qualified_star(std::string table, std::string star)
{
    return make_binary(".", make_identifier(std::move(table)), make_identifier(std::move(star)));
}

ast::node is_null_action(ast::node operand) { return make_unary("is null", std::move(operand)); }

ast::node is_not_null_action(ast::node operand) { return make_unary("is not null", std::move(operand)); }

std::string join_function_name(std::string first, std::optional<std::string> second)
{
    // Without a second part the name passes through unchanged. Case is kept as well, since
    // make_call lowers the joined name later: "Stats" and "Avg" give "Stats.Avg" here.
    if (!second) return first;
    first += '.';
    first += *second;
    return first;
}

} // namespace zdr::query::grammar
