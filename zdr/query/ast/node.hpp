// The parse tree of one expression, as the expression grammar reads it.
//
// A node is a leaf held in place (a literal, a column identifier, an IPv4
// address) or a shared pointer to one of nine node kinds. The grammar keeps
// operators in the order written, without precedence: a + b * c is
// binary("*", binary("+", a, b), c); the builders of value expressions and
// conditions regroup chains by operator priority.
//
//   alternative   content
//   1  literal     null, integer (the unsigned 64 bits as read), double,
//                  boolean, time point, duration, string
//   2  identifier  a column: qualifier, name, JSON path
//   3  parenthesized  (inner)
//   4  call        name (lower case, possibly "a.b") and arguments in order
//   5  list        the items of an IN list
//   6  find        a FIND(...) request
//   7  unary       operator text ("-", "not", "is null", "is not null")
//   8  binary      operator text ("+", "and", "like", ".", "as", ...)
//   9  ternary     operator text ("between", "not between", "if")
//   10 window      the function node and the text between OVER's parentheses
//   11 subquery    (SELECT expression FROM table IN range)
//   12 ipv4        ip(a.b.c.d) as one 32-bit number
//
// Node kinds are immutable once made and shared between copies (atomic
// reference counts), so a tree may be copied and read on any thread. A
// default node holds the null literal. Every node kind records the depth of
// its subtree (a leaf is 0) so that the grammar can refuse trees that code
// walking them recursively could not handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/expression/find_request.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::ast {

struct null_literal {
    friend constexpr bool operator==(null_literal, null_literal) noexcept { return true; }
};

// The literal kinds, in this order; the default is the null literal. The
// integer is the unsigned value the integer literal rule read (a minus sign
// is a unary node above it).
using node_literal =
    std::variant<null_literal, std::uint64_t, double, bool, zdr::timespec, zdr::time::duration, std::string>;

struct ipv4_address {
    std::uint32_t value = 0; // first octet in the top byte

    friend constexpr bool operator==(ipv4_address, ipv4_address) noexcept = default;
};

struct parenthesized;
struct call;
struct list;
struct find;
struct unary;
struct binary;
struct ternary;
struct window;
struct subquery;

using node_storage =
    std::variant<node_literal, identifier, std::shared_ptr<const parenthesized>, std::shared_ptr<const call>,
                 std::shared_ptr<const list>, std::shared_ptr<const find>, std::shared_ptr<const unary>,
                 std::shared_ptr<const binary>, std::shared_ptr<const ternary>, std::shared_ptr<const window>,
                 std::shared_ptr<const subquery>, ipv4_address>;

struct node : node_storage {
    using node_storage::node_storage;

    node() noexcept = default; // the null literal

    [[nodiscard]] node_storage& storage() noexcept { return *this; }
    [[nodiscard]] const node_storage& storage() const noexcept { return *this; }

    // 1..12 as in the table above.
    [[nodiscard]] std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(index() + 1); }
};

namespace node_tag {
inline constexpr std::uint8_t literal = 1;
inline constexpr std::uint8_t identifier = 2;
inline constexpr std::uint8_t parenthesized = 3;
inline constexpr std::uint8_t call = 4;
inline constexpr std::uint8_t list = 5;
inline constexpr std::uint8_t find = 6;
inline constexpr std::uint8_t unary = 7;
inline constexpr std::uint8_t binary = 8;
inline constexpr std::uint8_t ternary = 9;
inline constexpr std::uint8_t window = 10;
inline constexpr std::uint8_t subquery = 11;
inline constexpr std::uint8_t ipv4 = 12;
} // namespace node_tag

struct parenthesized {
    node inner;
    std::size_t depth = 0;
};

struct call {
    std::string name; // lower case
    std::vector<node> arguments;
    std::size_t depth = 0;
};

struct list {
    std::vector<node> items;
    std::size_t depth = 0;
};

struct find {
    zdr::query::find_request request;
    std::size_t depth = 0;
};

struct unary {
    std::string op; // lower case
    node operand;
    std::size_t depth = 0;
};

struct binary {
    std::string op; // lower case
    node left;
    node right;
    std::size_t depth = 0;
};

struct ternary {
    std::string op; // lower case
    node first;
    node second;
    node third;
    std::size_t depth = 0;
};

struct window {
    node function;
    std::string text; // between the parentheses of OVER, as written
    std::size_t depth = 0;
};

struct subquery {
    node expression;
    identifier table;
    zdr::query::sub_time_interval range;
    std::size_t depth = 0;
};

// 0 for a leaf, else the depth recorded in the node kind.
[[nodiscard]] std::size_t depth(const node& value) noexcept;

// The same alternative and equal contents, subtrees compared by content
// (doubles by ==). Recursive: for trees of bounded depth.
[[nodiscard]] bool equal(const node& a, const node& b) noexcept;

} // namespace zdr::query::ast
