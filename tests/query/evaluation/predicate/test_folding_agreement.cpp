// Constant folding against the evaluation: every constant arithmetic,
// comparison and logic node the folder handles (constant_arithmetic.cpp,
// constant_logic.cpp, constant_folding*.cpp), folded from literals, must give
// what the client's evaluator computes for the same expression over columns
// of one row that hold the literals' values (the evaluation is the rule: one
// expression has one value, however it is written).
//
// Each case is an expression over literal leaves. Its reference is the
// evaluation of the expression with every leaf that a column can hold
// (int64, double, timestamp, string) read from a one-row column of its own,
// nothing folded. Every other form, each subset of those leaves in columns
// and the others literals (all literals, the wholly constant form,
// included), is folded as statement analysis folds it (fold_constants) and
// then evaluated, and must give the reference:
//   a value (arithmetic, negation, casts, AT TIME ZONE, concatenation) by
//     the evaluator's operand (predicate::evaluate_operand), doubles
//     compared bit for bit (NaN is the null), the int64 and timestamp nulls
//     as null, failures by their code;
//   a truth (comparisons, AND, OR, NOT, IS NULL) by the client's condition
//     over the table's columns (evaluate_condition_on_table).
// The evaluation of the all-literal form without folding must give the
// reference too: literals and rows are one evaluation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/query/evaluation/predicate/evaluate.hpp"
#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace test_folding_agreement {

namespace {

using namespace zdr::query;
namespace tag = condition_tag;

// The smallest int64 doubles as the int64 null here: int64_text prints it as null, so a sum that
// wraps onto it compares equal to a null row.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
// Every NaN counts as the one null double: double_text prints them all alike, so neither the sign
// nor the payload of a NaN can make two forms disagree.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The step from 1.0 to the next double, so 1.0 + eps is the nearest neighbour above 1.0 and 1.0 +
// 4 * eps lies four steps away.
constexpr double eps = std::numeric_limits<double>::epsilon(); // 2^-52

using literal = std::variant<std::int64_t, double, bool, zdr::timespec, std::string>;

// An expression over literal leaves: a leaf (op 0) or a node of a
// condition tag over its operands.
struct term {
    // Zero marks a leaf, and both collect_leaves and build test it before anything else. A node
    // therefore needs a nonzero tag, or its operands would never be visited.
    std::uint8_t op = 0;
    // Read only for a leaf without a fixed expression. In nodes and in set leaves it stays at its
    // default, an int64 zero, so the type held here says nothing until op and fixed have been
    // checked.
    literal value{};
    // One or two entries for a node, none for a leaf. build takes two as a binary node and reads
    // only the first entry otherwise.
    std::vector<term> operands;
    // Read only when op is tag::cast.
    cast_kind cast = cast_kind::none;
    // Read only when op is tag::at_time_zone; it holds the zone name as the case spells it.
    std::string zone;
    // When set, it takes precedence over value, and build copies it unchanged into every form.
    std::optional<conditional_expression> fixed; // a leaf no column holds (a set)
};

term leaf(literal v)
{
    term t;
    t.value = std::move(v);
    return t;
}
// The parameter type of these wrappers picks the alternative of the variant: I(7) holds an int64,
// while D(7) would hold a double. A case thus chooses integer or double arithmetic by the wrapper
// and not by how the number is written.
term I(std::int64_t v) { return leaf(v); }
term D(double v) { return leaf(v); }
term B(bool v) { return leaf(v); }
// Nanoseconds count forward from the second, also before the epoch: T(-1, 500'000'000) is half a
// second before it, not one and a half.
term T(std::int64_t seconds, std::int64_t nanoseconds = 0) { return leaf(zdr::timespec{seconds, nanoseconds}); }
term T(zdr::timespec t) { return leaf(t); }
// An empty string is the null text: value_text prints it as null, whether it comes from a literal
// or from a row.
term S(std::string v) { return leaf(std::move(v)); }
template <class V>
term set_of(std::vector<V> values)
{
    term t;
    // The value beside it stays an int64 zero, which a column could hold. That is why columnable
    // looks at fixed before it looks at the value.
    t.fixed = conditional_expression(make_ordered_set(std::move(values)));
    return t;
}
// The operands are taken by value, so a term kept in a variable can serve several cases, or both
// sides of one. Each use is a copy with leaves of its own, and those leaves are numbered
// separately.
term op(std::uint8_t node, term a, term b)
{
    term t;
    t.op = node;
    // The left operand goes first. This order decides the argument order in binary_node and also
    // the numbering of the leaves, hence their column names.
    t.operands.push_back(std::move(a));
    t.operands.push_back(std::move(b));
    return t;
}
term op(std::uint8_t node, term a)
{
    term t;
    t.op = node;
    t.operands.push_back(std::move(a));
    return t;
}
term cast_to(cast_kind kind, term a)
{
    // The tag alone does not say which cast is meant, so the kind is set beside it and build
    // passes both on.
    term t = op(tag::cast, std::move(a));
    t.cast = kind;
    return t;
}
term in_zone(std::string zone, term a)
{
    term t = op(tag::at_time_zone, std::move(a));
    t.zone = std::move(zone);
    return t;
}

// 2024-01-01T00:00:00Z, 2024-03-31T00:59:59Z (Paris leaves winter time a
// second later), one hour, one minute.
constexpr std::int64_t y2024 = 1704067200;
constexpr std::int64_t paris_switch = 1711846799;
// Durations are written with the same type as time points, so T(hour) is the operand that adds one
// hour to T(y2024).
constexpr std::int64_t hour = 3600;
constexpr std::int64_t minute = 60;

// Whether a column can hold the leaf's value (booleans and sets have no
// column).
bool columnable(const term& t) { return !t.fixed && !std::holds_alternative<bool>(t.value); }

// The leaves a column can hold, in order of appearance.
void collect_leaves(const term& t, std::vector<const term*>& out)
{
    // This walk and build must visit the same leaves in the same order, depth first and left to
    // right, skipping those without a column. The position in out is the index build gives the
    // leaf; if the two walks differed, a column would carry another leaf's value.
    if (t.op == 0) {
        // The pointers lead into the term itself, so the term must outlive the list and must not
        // be changed while the list is in use.
        if (columnable(t)) out.push_back(&t);
        return;
    }
    for (const term& o : t.operands) collect_leaves(o, out);
}

// The prefix has to stay one character long, because bind_rows drops exactly one character and
// parses the rest as the leaf's index: c12 is leaf 12.
std::string column_name(std::size_t leaf) { return fmt::format("c{}", leaf); }

conditional_expression literal_expression(const literal& v)
{
    return std::visit(
        [](const auto& x) -> conditional_expression {
            using V = std::remove_cvref_t<decltype(x)>;
            // The boolean names its alternative outright, so no implicit conversion can turn it
            // into a number on the way into the expression. The other types choose their
            // alternative by overload resolution.
            if constexpr (std::is_same_v<V, bool>)
                return conditional_expression(std::in_place_type<bool>, x);
            else
                return conditional_expression(x);
        },
        v);
}

conditional_expression binary_node(std::uint8_t node, conditional_expression l, conditional_expression r)
{
    // The operands are moved into whichever node is made, so exactly one branch may use them. An
    // unlisted tag records a test failure and returns an empty expression, which lets the
    // remaining cases still run. A new binary operator needs its branch here before a case can use
    // it.
    switch (node) {
    case tag::plus: return make_conditional_plus_node(std::move(l), std::move(r));
    case tag::minus: return make_conditional_minus_node(std::move(l), std::move(r));
    case tag::times: return make_conditional_times_node(std::move(l), std::move(r));
    case tag::divide: return make_conditional_divide_node(std::move(l), std::move(r));
    case tag::modulus: return make_conditional_modulus_node(std::move(l), std::move(r));
    case tag::bitwise_and: return make_conditional_bitwise_and_node(std::move(l), std::move(r));
    case tag::concat: return make_conditional_concat_node(std::move(l), std::move(r));
    case tag::equal: return make_conditional_equal_node(std::move(l), std::move(r));
    case tag::not_equal: return make_conditional_not_equal_node(std::move(l), std::move(r));
    case tag::less: return make_conditional_less_node(std::move(l), std::move(r));
    case tag::less_equal: return make_conditional_less_equal_node(std::move(l), std::move(r));
    case tag::greater: return make_conditional_greater_node(std::move(l), std::move(r));
    case tag::greater_equal: return make_conditional_greater_equal_node(std::move(l), std::move(r));
    case tag::and_: return make_conditional_and_node(std::move(l), std::move(r));
    case tag::or_: return make_conditional_or_node(std::move(l), std::move(r));
    case tag::in_: return make_conditional_in_node(std::move(l), std::move(r));
    default: ADD_FAILURE() << "no binary node " << int{node}; return {};
    }
}

// The expression with the leaves whose bit is set in `columns` (bit i for
// the i-th columnable leaf) read from columns c0, c1, ...
conditional_expression build(const term& t, unsigned columns, std::size_t& leaf)
{
    if (t.op == 0) {
        // Sets and booleans return before the counter is touched. They take no index, just as
        // collect_leaves does not list them, so the numbering of the leaves after them stays in
        // step.
        if (t.fixed) return *t.fixed;
        if (!columnable(t)) return literal_expression(t.value);
        // The index advances whether the leaf becomes a column or a literal, so a leaf keeps its
        // column name in every form. For 7 / 0 with columns = 2 (binary 10), leaf 0 stays the
        // literal 7 and leaf 1 is read from c1.
        const std::size_t i = leaf++;
        if ((columns >> i) & 1u) return identifier(column_name(i));
        return literal_expression(t.value);
    }
    if (t.operands.size() == 2) {
        // The two sides are built in separate statements because C++ leaves the evaluation order
        // of function arguments open. Built inside the call, the right side could be numbered
        // first, and its leaves would then read the columns of the left.
        conditional_expression l = build(t.operands[0], columns, leaf);
        conditional_expression r = build(t.operands[1], columns, leaf);
        return binary_node(t.op, std::move(l), std::move(r));
    }
    const conditional_expression operand = build(t.operands[0], columns, leaf);
    switch (t.op) {
    case tag::negation: return make_conditional_negation_node(operand);
    case tag::not_: return make_conditional_not_node(operand);
    case tag::is_null: return make_conditional_is_null_node(operand);
    case tag::cast: return make_conditional_cast_node(operand, t.cast);
    case tag::at_time_zone: {
        // Resolved as statement analysis resolves it.
        std::string name = t.zone;
        // The lookup works on a copy of the name, and the node below is given the spelling of the
        // case, whatever the lookup does with its argument.
        const date::time_zone* zone = zdr::time::find_time_zone(name);
        // An unknown zone is reported by the name the case used, and the walk goes on.
        EXPECT_NE(zone, nullptr) << t.zone;
        return make_conditional_at_time_zone_node(operand, t.zone, zone);
    }
    default: ADD_FAILURE() << "no unary node " << int{t.op}; return {};
    }
}

conditional_expression build(const term& t, unsigned columns)
{
    // Each form starts again at leaf 0. A mask of zero gives the all-literal form, and a mask with
    // one bit set per leaf puts every leaf that can have a column into one.
    std::size_t leaf = 0;
    return build(t, columns, leaf);
}

// The one-row columns of the leaves, each of its value's type.
struct row_columns {
    // These four vectors own the rows; operands only holds spans into the inner vectors. The
    // struct must therefore live as long as anything evaluated from it, and a copy's spans would
    // still look into the source.
    std::vector<std::vector<std::int64_t>> int64s;
    std::vector<std::vector<double>> doubles;
    std::vector<std::vector<zdr::timespec>> times;
    std::vector<std::vector<shared_buffer>> texts;
    operand_map operands;      // key i + 1: leaf i
    aggregated_column_map map; // t.c0, t.c1, ...

    explicit row_columns(const std::vector<const term*>& leaves)
    {
        // Room for every leaf is reserved up front in each vector, since all leaves may be of one
        // type. No later emplace_back then relocates a row that a span already refers to.
        int64s.reserve(leaves.size());
        doubles.reserve(leaves.size());
        times.reserve(leaves.size());
        texts.reserve(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            const literal& v = leaves[i]->value;
            // Keys start at 1, and bind_rows adds the same 1 to the index it parses from the
            // column name. The two must change together, or a leaf would be bound to its
            // neighbour's row.
            const std::uint64_t key = i + 1;
            std::shared_ptr<timestamped_column> column;
            if (const auto* n = std::get_if<std::int64_t>(&v)) {
                // Each value is stored twice: as a span in operands, which evaluate_operand reads,
                // and as a column in map, which evaluate_condition_on_table reads. Both must come
                // from the same literal, as the root of the case decides which of them is used.
                operands[key] = std::span<const std::int64_t>(int64s.emplace_back(1, *n));
                column = make_timestamped_column(result_type::int64);
                // Every column gets its value at the same stamp, {1, 0}, in all branches.
                // evaluated_truth expects the table to come out as a single row and reports any
                // other count.
                column->append_value_at_end({1, 0}, value_cell::of_int64(*n));
            } else if (const auto* d = std::get_if<double>(&v)) {
                operands[key] = std::span<const double>(doubles.emplace_back(1, *d));
                column = make_timestamped_column(result_type::double_value);
                column->append_value_at_end({1, 0}, value_cell::of_double(*d));
            } else if (const auto* t = std::get_if<zdr::timespec>(&v)) {
                operands[key] = std::span<const zdr::timespec>(times.emplace_back(1, *t));
                column = make_timestamped_column(result_type::timestamp);
                column->append_value_at_end({1, 0}, value_cell::of_timestamp(*t));
            } else {
                // Only strings can arrive here, as collect_leaves lists no booleans. A type added
                // to literal that a column can hold needs its own branch above, because std::get
                // throws when the variant holds something else.
                const auto& s = std::get<std::string>(v);
                // Row texts are shared buffers while literal texts are std::string. value_text
                // prints both in the same way, so the difference in storage does not count as a
                // disagreement.
                texts.emplace_back(1, make_buffer_from_bytes(s.data(), s.size()));
                operands[key] = std::span<const shared_buffer>(texts.back());
                column = make_timestamped_column(result_type::string);
                column->append_value_at_end({1, 0}, value_cell::of_bytes(s.data(), s.size()));
            }
            // The table name has to match the one evaluated_truth passes, and the column name the
            // one build writes into the expression.
            map.emplace(bare_column_key("t", column_name(i)), std::move(column));
        }
        // Every form reads one row, the constant one too.
        if (leaves.empty()) {
            // No expression names this column, so its zero is never read; it is there to give the
            // table its row. TRUE + TRUE, for example, has no leaf that a column can hold.
            auto column = make_timestamped_column(result_type::int64);
            column->append_value_at_end({1, 0}, value_cell::of_int64(0));
            map.emplace(bare_column_key("t", "unused"), std::move(column));
        }
    }
};

// Binds each column leaf (by its slot in the parent node) to its row.
void bind_rows(const conditional_expression& node, const conditional_expression* slot, std::vector<leaf_binding>& out)
{
    // The walk tells nodes apart by their shape: left and right, a single operand, or neither.
    // Literals and sets fall through and add no binding, so in the all-literal form the list stays
    // empty.
    std::visit(
        [&](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<V, identifier>) {
                // A binding pairs the row's key with the address of the slot: c0 gives key 1, c1
                // gives key 2. A column that is the whole expression has no parent, so it carries
                // the null slot evaluated_value starts with.
                out.push_back({std::stoull(v.column_name.substr(1)) + 1, slot, std::nullopt, nullptr});
            } else if constexpr (requires {
                                     v->left;
                                     v->right;
                                 }) {
                // The address is taken inside the node itself and not from a copy, since it is
                // what identifies the leaf. The expression must stay in place until the evaluation
                // is over.
                bind_rows(v->left, &v->left, out);
                bind_rows(v->right, &v->right, out);
            } else if constexpr (requires { v->operand; }) {
                bind_rows(v->operand, &v->operand, out);
            }
        },
        node.storage());
}

std::string double_text(double d)
{
    // This comes before the formatting because a NaN's sign could otherwise show up in the text
    // and split one null into two.
    if (std::isnan(d)) return "double null";
    // The default format is the shortest text that reads back as the same double, so equal texts
    // mean equal bits. 0.1 + 0.2 prints as 0.30000000000000004 and not as 0.3, and -0.0 prints as
    // -0, apart from 0.
    return fmt::format("double {}", d);
}

std::string time_text(const zdr::timespec& t)
{
    // The null is recognised before its fields are printed, so the result reads as a null and not
    // as some distant time.
    if (zdr::is_null(t)) return "timestamp null";
    // The two fields are printed side by side, padded to nine digits: 5 s and 1 ns give
    // 5.000000001. Before the epoch the text is not a decimal number: -1 s with 500'000'000 ns
    // prints as -1.500000000 and means half a second before it.
    return fmt::format("timestamp {}.{:09}", t.tv_sec, t.tv_nsec);
}

std::string int64_text(std::int64_t n) { return n == int64_min ? "int64 null" : fmt::format("int64 {}", n); }

// The value of an operand as one row: a scalar, or row 0 of a sequence.
std::string value_text(const operand_variant& v)
{
    // Results are compared as text, so each text starts with its type: int64 1, double 1 and bool
    // true are three different results. A scalar and a sequence of one row print alike on purpose,
    // because an all-literal form may give the one where columns give the other.
    return std::visit(
        [](const auto& x) -> std::string {
            using V = std::remove_cvref_t<decltype(x)>;
            if constexpr (std::is_same_v<V, predicate_result>) {
                // Only a bitmap has a bit to look at. The other kinds speak for all rows at once,
                // and whatever is not all_true prints as false.
                if (x.kind == predicate_kind::bitmap) return x.bitmap.test(0) ? "true" : "false";
                return x.kind == predicate_kind::all_true ? "true" : "false";
            } else if constexpr (std::is_same_v<V, none_operand>) {
                return "none";
            } else if constexpr (std::is_same_v<V, bool>) {
                return x ? "bool true" : "bool false";
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return int64_text(x);
            } else if constexpr (std::is_same_v<V, double>) {
                return double_text(x);
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                return time_text(x);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return x.empty() ? "text null" : "text " + x;
            } else if constexpr (std::is_same_v<V, const std::string*>) {
                return x->empty() ? "text null" : "text " + *x;
            } else if constexpr (std::is_same_v<V, std::vector<std::int64_t>> ||
                                 std::is_same_v<V, std::span<const std::int64_t>>) {
                // The count is printed when there is not exactly one row, so a result of the wrong
                // length cannot pass for a value.
                return x.size() == 1 ? int64_text(x[0]) : "rows " + std::to_string(x.size());
            } else if constexpr (std::is_same_v<V, std::vector<double>> || std::is_same_v<V, std::span<const double>>) {
                return x.size() == 1 ? double_text(x[0]) : "rows " + std::to_string(x.size());
            } else if constexpr (std::is_same_v<V, std::vector<zdr::timespec>> ||
                                 std::is_same_v<V, std::span<const zdr::timespec>>) {
                return x.size() == 1 ? time_text(x[0]) : "rows " + std::to_string(x.size());
            } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                return x.size() == 1 ? (x[0].empty() ? "text null" : "text " + x[0]) : "rows";
            } else if constexpr (std::is_same_v<V, std::span<const shared_buffer>>) {
                if (x.size() != 1) return "rows";
                const auto& b = x[0];
                // The pointer is tested before the buffer is read. A missing buffer and an empty
                // one are the same null text, which matches the empty std::string above.
                if (!b || b->empty()) return "text null";
                return "text " + std::string(reinterpret_cast<const char*>(b->data()), b->size());
            } else {
                // An operand type without a branch of its own ends here and prints without its
                // value.
                return "another operand";
            }
        },
        v);
}

// The code is printed as unsigned hexadecimal, so a negative one shows its bit pattern and no
// minus sign. Two forms that both fail agree only if their codes are equal.
std::string failure_text(zdr_error_t code) { return fmt::format("error {:#x}", static_cast<std::uint32_t>(code)); }

// The value of `e` by the evaluator, its column leaves bound to the rows.
std::string evaluated_value(const conditional_expression& e, const row_columns& rows)
{
    // The bindings point into e, so they are collected anew for each expression; folding may have
    // dropped some columns or moved them to other nodes.
    std::vector<leaf_binding> bindings;
    bind_rows(e, nullptr, bindings);
    const auto out = evaluate_operand(e, bindings, rows.operands);
    return out ? value_text(*out) : failure_text(out.error());
}

// The truth of `e` as the client's condition over the table's one row.
std::string evaluated_truth(const conditional_expression& e, const row_columns& rows)
{
    // Columns are found by name in the table here, so this path needs no bindings. A failure is
    // returned as text like a value, which lets a refused condition be compared by its code.
    const auto out = evaluate_condition_on_table(e, rows.map, "t");
    if (!out) return failure_text(out.error());
    if (out->row_count != 1) return fmt::format("{} rows", out->row_count);
    return out->test(0) ? "true" : "false";
}

bool is_truth(std::uint8_t op) noexcept
{
    // The range test relies on the six comparison tags lying together, with equal the lowest and
    // greater_equal the highest. A tag placed between them would be taken for a truth as well.
    // Only the root of a case is asked: a comparison below an arithmetic node does not change the
    // evaluator.
    return (op >= tag::equal && op <= tag::greater_equal) || op == tag::and_ || op == tag::or_ || op == tag::not_ ||
           op == tag::is_null || op == tag::in_;
}

struct agreement_case {
    // A label for the messages only, never parsed. No case states its expected result, so a wrong
    // label would mislead the reader but not change the outcome.
    const char* text;
    term expression;
    // Why a known disagreement is left as it is (reported, awaiting a
    // decision): its lines are printed, not failed, and a pending case that
    // agrees fails, so that its mark is dropped.
    const char* pending = nullptr;
};

// The disagreements of one case's forms with its reference, one line each.
std::vector<std::string> case_disagreements(const agreement_case& c)
{
    std::vector<std::string> out;
    std::vector<const term*> leaves;
    collect_leaves(c.expression, leaves);
    // The rows are built once and serve every form. A form that reads only some of the leaves from
    // columns simply leaves the other rows unused.
    const row_columns rows(leaves);
    const bool truth = is_truth(c.expression.op);
    // One choice for all forms of the case: reference and folded results must come from the same
    // evaluator, since a truth prints as true here but a boolean operand as bool true.
    const auto result = [&](const conditional_expression& e) {
        return truth ? evaluated_truth(e, rows) : evaluated_value(e, rows);
    };
    // One bit per leaf, so the number of forms doubles with each leaf: two leaves give all = 3 and
    // four forms. Without any such leaf, all is 0 and only the constant form remains.
    const unsigned all = (1u << leaves.size()) - 1;
    // The reference is built and evaluated without folding, so a mistake of the folder cannot slip
    // into the value it is measured against.
    const std::string reference = result(build(c.expression, all));
    const std::string unfolded = result(build(c.expression, 0));
    // A difference here lies in the evaluation itself, as nothing has been folded yet. It gets its
    // own wording, and the folded forms are still checked afterwards.
    if (unfolded != reference)
        out.push_back(fmt::format("{}: literals evaluated give {}, rows give {}", c.text, unfolded, reference));
    // Both ends are included. For 7 / 0 the forms are 7 / 0, c0 / 0, 7 / c1 and c0 / c1; in the
    // last one folding meets no literal leaf and must still leave the value alone.
    for (unsigned columns = 0; columns <= all; ++columns) {
        // Each form is built afresh for the folder. The message below builds it once more, to show
        // it as it was before folding next to what it was folded to.
        const conditional_expression folded = fold_constants(build(c.expression, columns));
        const std::string got = result(folded);
        if (got != reference)
            out.push_back(fmt::format("{} (as {}): folded to {} gives {}, the evaluation {}", c.text,
                                      conditional_expression_to_string(build(c.expression, columns)),
                                      conditional_expression_to_string(folded), got, reference));
    }
    return out;
}

// Every form of every case against its reference: the disagreements of the
// cases not pending, and a line for each pending case that agrees.
std::vector<std::string> disagreements(std::span<const agreement_case> cases)
{
    std::vector<std::string> out;
    for (const agreement_case& c : cases) {
        // A case that disagrees does not stop the loop, so one run lists the disagreements of the
        // whole table.
        const std::vector<std::string> found = case_disagreements(c);
        if (c.pending == nullptr) {
            out.insert(out.end(), found.begin(), found.end());
        } else if (found.empty()) {
            out.push_back(fmt::format("{}: agrees now, drop its pending mark ({})", c.text, c.pending));
        } else {
            for (const std::string& line : found)
                std::cout << "[ pending  ] " << line << "\n             (" << c.pending << ")\n";
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    // Every line begins with a line break, so the list starts below the text that gtest prints for
    // the failed expectation.
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

// ---------------------------------------------------------------------------

TEST(FoldingAgreement, Int64ArithmeticWrapsAndItsNullStaysNull)
{
    // -INT64_MAX - 1 is the int64 null: a folded sub-expression that makes
    // it is a null operand, as a null row is.
    const term made_null = op(tag::minus, I(-int64_max), I(1));
    // Many of these separate a null operand from plain wrapping. INT64_MIN + 1 - 2 would wrap to
    // INT64_MAX if the null were an ordinary number, and made_null * 0 would be 0. INT64_MIN / -1
    // and % -1 are also undefined in C++, as 2^63 does not fit an int64, so the null has to be
    // recognised before dividing.
    const agreement_case cases[] = {
        {"INT64_MAX + 1", op(tag::plus, I(int64_max), I(1))},
        {"INT64_MIN + 1 - 2", op(tag::minus, op(tag::plus, I(int64_min), I(1)), I(2))},
        {"INT64_MAX * 2", op(tag::times, I(int64_max), I(2))},
        {"INT64_MIN * -1", op(tag::times, I(int64_min), I(-1))},
        {"INT64_MIN / -1", op(tag::divide, I(int64_min), I(-1))},
        {"INT64_MIN % -1", op(tag::modulus, I(int64_min), I(-1))},
        {"INT64_MIN - INT64_MIN", op(tag::minus, I(int64_min), I(int64_min))},
        {"INT64_MIN * 0", op(tag::times, I(int64_min), I(0))},
        {"INT64_MIN & 0", op(tag::bitwise_and, I(int64_min), I(0))},
        {"(-INT64_MAX - 1) % -1", op(tag::modulus, made_null, I(-1))},
        {"(-INT64_MAX - 1) * 0", op(tag::times, made_null, I(0))},
        {"INT64_MAX / -1", op(tag::divide, I(int64_max), I(-1))},
        {"7 / 0", op(tag::divide, I(7), I(0))},
        {"7 % 0", op(tag::modulus, I(7), I(0))},
        {"-7 / 2", op(tag::divide, I(-7), I(2))},
        {"-7 % 2", op(tag::modulus, I(-7), I(2))},
        {"7 % -2", op(tag::modulus, I(7), I(-2))},
        {"7 & 3", op(tag::bitwise_and, I(7), I(3))},
        {"-INT64_MIN", op(tag::negation, I(int64_min))},
        {"-INT64_MAX", op(tag::negation, I(int64_max))},
        {"-(7 / 0)", op(tag::negation, op(tag::divide, I(7), I(0)))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, DoubleArithmeticZeroDivisorsNaNAndInfinities)
{
    // Worked remainders: 7.5 / 2.0 is 3.75, which rounds to 4 and leaves -0.5, where std::fmod
    // would give 1.5; 5.0 / 2.0 is a tie that goes to 2 and leaves 1.0. A zero remainder keeps the
    // sign of the dividend, so -6.0 % 2.0 is -0.0. 9007199254740993 is 2^53 + 1, which no double
    // holds; it becomes 9007199254740992.
    const agreement_case cases[] = {
        // The IEEE remainder: the quotient rounded to the nearest, ties to even.
        {"7.5 % 2.0", op(tag::modulus, D(7.5), D(2.0))},
        {"5.0 % 3.0", op(tag::modulus, D(5.0), D(3.0))},
        {"5.0 % 2.0", op(tag::modulus, D(5.0), D(2.0))},
        {"-7.5 % 2.0", op(tag::modulus, D(-7.5), D(2.0))},
        {"7.5 % -2.0", op(tag::modulus, D(7.5), D(-2.0))},
        {"6.0 % 2.0", op(tag::modulus, D(6.0), D(2.0))},
        {"-6.0 % 2.0", op(tag::modulus, D(-6.0), D(2.0))},
        {"7.5 % 0.0", op(tag::modulus, D(7.5), D(0.0))},
        {"7.5 % -0.0", op(tag::modulus, D(7.5), D(-0.0))},
        {"inf % 2.0", op(tag::modulus, D(inf), D(2.0))},
        {"2.0 % inf", op(tag::modulus, D(2.0), D(inf))},
        {"-2.0 % -inf", op(tag::modulus, D(-2.0), D(-inf))},
        {"NaN % 2.0", op(tag::modulus, D(nan), D(2.0))},
        {"2.0 % NaN", op(tag::modulus, D(2.0), D(nan))},
        {"0.0 % 0.0", op(tag::modulus, D(0.0), D(0.0))},
        {"1e300 % 3.0", op(tag::modulus, D(1e300), D(3.0))},
        // Remainders with an integer side: refused by both.
        {"7 % 2.0", op(tag::modulus, I(7), D(2.0))},
        {"7.5 % 2", op(tag::modulus, D(7.5), I(2))},
        // Division by zero: NaN between doubles, IEEE with an integer side.
        {"7.5 / 0.0", op(tag::divide, D(7.5), D(0.0))},
        {"7.5 / -0.0", op(tag::divide, D(7.5), D(-0.0))},
        {"0.0 / 0.0", op(tag::divide, D(0.0), D(0.0))},
        {"7 / 0.0", op(tag::divide, I(7), D(0.0))},
        {"-7 / 0.0", op(tag::divide, I(-7), D(0.0))},
        {"7 / -0.0", op(tag::divide, I(7), D(-0.0))},
        {"0 / 0.0", op(tag::divide, I(0), D(0.0))},
        {"7.5 / 0", op(tag::divide, D(7.5), I(0))},
        {"inf / inf", op(tag::divide, D(inf), D(inf))},
        {"7.5 / 2.0", op(tag::divide, D(7.5), D(2.0))},
        // A null int64 beside a double is the null double.
        {"INT64_MIN / 2.0", op(tag::divide, I(int64_min), D(2.0))},
        {"2.0 / INT64_MIN", op(tag::divide, D(2.0), I(int64_min))},
        {"INT64_MIN + 0.5", op(tag::plus, I(int64_min), D(0.5))},
        {"INT64_MIN * 0.0", op(tag::times, I(int64_min), D(0.0))},
        {"inf + -inf", op(tag::plus, D(inf), D(-inf))},
        {"inf * 0.0", op(tag::times, D(inf), D(0.0))},
        {"1e308 * 10.0", op(tag::times, D(1e308), D(10.0))},
        {"NaN + 1.0", op(tag::plus, D(nan), D(1.0))},
        {"NaN * 0.0", op(tag::times, D(nan), D(0.0))},
        {"0.1 + 0.2", op(tag::plus, D(0.1), D(0.2))},
        {"-0.0 + 0.0", op(tag::plus, D(-0.0), D(0.0))},
        {"-0.0 + -0.0", op(tag::plus, D(-0.0), D(-0.0))},
        {"0.0 - 0.0", op(tag::minus, D(0.0), D(0.0))},
        {"7 + 0.5", op(tag::plus, I(7), D(0.5))},
        {"9007199254740993 * 1.0", op(tag::times, I(9007199254740993), D(1.0))},
        {"7.0 & 3.0", op(tag::bitwise_and, D(7.0), D(3.0))},
        {"-0.0", op(tag::negation, D(0.0))},
        {"-NaN", op(tag::negation, D(nan))},
        {"-(-inf)", op(tag::negation, D(-inf))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, BooleanOperands)
{
    // Booleans stay literals in every form, so TRUE + 1 has two forms and TRUE + TRUE only one. In
    // that last case the reference and the unfolded literals are the same computation, and the
    // case compares just the folded result with it.
    const agreement_case cases[] = {
        {"TRUE + 1", op(tag::plus, B(true), I(1))},
        {"TRUE + TRUE", op(tag::plus, B(true), B(true))},
        {"FALSE + FALSE", op(tag::plus, B(false), B(false))},
        {"TRUE - TRUE", op(tag::minus, B(true), B(true))},
        {"FALSE - TRUE", op(tag::minus, B(false), B(true))},
        {"FALSE * TRUE", op(tag::times, B(false), B(true))},
        {"TRUE * 2.5", op(tag::times, B(true), D(2.5))},
        {"TRUE - 3", op(tag::minus, B(true), I(3))},
        {"TRUE / TRUE", op(tag::divide, B(true), B(true))},
        {"TRUE / 0", op(tag::divide, B(true), I(0))},
        {"TRUE / 0.0", op(tag::divide, B(true), D(0.0))},
        {"7 / FALSE", op(tag::divide, I(7), B(false))},
        {"TRUE % 2", op(tag::modulus, B(true), I(2))},
        {"2 % TRUE", op(tag::modulus, I(2), B(true))},
        {"TRUE % TRUE", op(tag::modulus, B(true), B(true))},
        {"TRUE % 2.0", op(tag::modulus, B(true), D(2.0))},
        {"TRUE & 3", op(tag::bitwise_and, B(true), I(3))},
        {"TRUE & TRUE", op(tag::bitwise_and, B(true), B(true))},
        {"FALSE & TRUE", op(tag::bitwise_and, B(false), B(true))},
        {"TRUE + INT64_MIN", op(tag::plus, B(true), I(int64_min))},
        {"-TRUE", op(tag::negation, B(true))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, TimeArithmeticCastsAndZones)
{
    // The points to watch are carries, signs and range. 999'999'999 ns + 1 ns is a full second, 10
    // s - 1 min is 50 s before the epoch, and the year 3000 in nanoseconds is about 3.25e19,
    // beyond the int64 maximum of about 9.22e18. Paris is one hour ahead of UTC at paris_switch
    // and two hours ahead a second later.
    const agreement_case cases[] = {
        {"2024-01-01 + 1h", op(tag::plus, T(y2024), T(hour))},
        {"1.999999999 s + 1 ns", op(tag::plus, T(1, 999'999'999), T(0, 1))},
        {"1970-01-01T00:00:10 - 1min (past the epoch)", op(tag::minus, T(10), T(minute))},
        {"1969-12-31T23:58:20 - 10 s", op(tag::minus, T(-100), T(10))},
        {"1969-12-31T23:58:20 + 10 s", op(tag::plus, T(-100), T(10))},
        {"2024-01-01 - 2023-01-01", op(tag::minus, T(y2024), T(y2024 - 365 * 86400))},
        {"5.000000001 s - 5 s", op(tag::minus, T(5, 1), T(5))},
        {"t - t", op(tag::minus, T(y2024, 7), T(y2024, 7))},
        {"t + 0", op(tag::plus, T(y2024, 7), T(0))},
        {"null + 1 s", op(tag::plus, T(zdr::null_timespec), T(1))},
        {"1 s + null", op(tag::plus, T(1), T(zdr::null_timespec))},
        {"null - 1 s", op(tag::minus, T(zdr::null_timespec), T(1))},
        {"1 s - null", op(tag::minus, T(1), T(zdr::null_timespec))},
        // Seconds past the int64 range: the rows wrap them into the far past
        // (time/arithmetic.cpp), the folder gives the null timestamp. No
        // literal of the language reaches them.
        {"the largest second + 1 s", op(tag::plus, T(int64_max), T(1)),
         "a time point past the int64 seconds: the rows' wrap looks wrong, reported"},
        {"-(1 s)", op(tag::negation, T(1))},
        {"-(before the epoch)", op(tag::negation, T(-10, 5))},
        {"-(zero)", op(tag::negation, T(0))},
        {"-null", op(tag::negation, T(zdr::null_timespec))},
        {"CAST(t AS EPOCH_NS)", cast_to(cast_kind::epoch_ns, T(y2024, 123'456'789))},
        {"CAST(t AS EPOCH_US)", cast_to(cast_kind::epoch_us, T(y2024, 123'456'789))},
        {"CAST(t AS EPOCH_MS)", cast_to(cast_kind::epoch_ms, T(y2024, 123'456'789))},
        {"CAST(t AS EPOCH_S)", cast_to(cast_kind::epoch_s, T(y2024, 123'456'789))},
        {"CAST(-0.5 s AS EPOCH_MS)", cast_to(cast_kind::epoch_ms, T(-1, 500'000'000))},
        {"CAST(3000-01-01 AS EPOCH_NS)", cast_to(cast_kind::epoch_ns, T(32503680000))},
        {"CAST(null AS EPOCH_S)", cast_to(cast_kind::epoch_s, T(zdr::null_timespec))},
        {"CAST(t + 1h AS EPOCH_S)", cast_to(cast_kind::epoch_s, op(tag::plus, T(y2024), T(hour)))},
        {"t AT TIME ZONE 'Europe/Paris' (winter)", in_zone("Europe/Paris", T(paris_switch))},
        {"t AT TIME ZONE 'Europe/Paris' (summer)", in_zone("Europe/Paris", T(paris_switch + 1))},
        {"t AT TIME ZONE 'America/New_York'", in_zone("America/New_York", T(y2024, 5))},
        {"null AT TIME ZONE 'Asia/Tokyo'", in_zone("Asia/Tokyo", T(zdr::null_timespec))},
        {"(t + 1h) AT TIME ZONE 'Asia/Tokyo'", in_zone("Asia/Tokyo", op(tag::plus, T(y2024), T(hour)))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, Concatenation)
{
    // Concatenation is compared as a value, so the joined text itself has to match: 12 and 'a'
    // give 12a. With an integer and a text in columns, the rows come from two different column
    // types.
    const agreement_case cases[] = {
        {"12 || 'a'", op(tag::concat, I(12), S("a"))},
        {"'a' || -5", op(tag::concat, S("a"), I(-5))},
        {"-5 || 3", op(tag::concat, I(-5), I(3))},
        {"'a' || 'b'", op(tag::concat, S("a"), S("b"))},
        // "+" of two texts joins two literals but refuses a text column's
        // rows (plus takes text values, not shared buffers): an evaluation
        // fault between literals and rows, reported.
        {"'a' + 'b'", op(tag::plus, S("a"), S("b")), "the rows' + refuses text columns, reported"},
        // The int64 null joins as the null text.
        {"INT64_MIN || 'a'", op(tag::concat, I(int64_min), S("a"))},
        {"(7 / 0) || 'a'", op(tag::concat, op(tag::divide, I(7), I(0)), S("a"))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, ComparisonsOfTheResults)
{
    // These terms are shared between cases and copied into each. wrapped = wrapped therefore has
    // four leaves and sixteen forms, among them those where one side folds to a constant and the
    // other is computed from rows.
    const term remainder = op(tag::modulus, D(7.5), D(2.0));
    const term nan_remainder = op(tag::modulus, D(7.5), D(0.0));
    const term wrapped = op(tag::plus, I(int64_max), I(1));
    const term made_null = op(tag::minus, I(-int64_max), I(1));
    // A comparison can hide or reveal how its operand was computed, so the same remainder is
    // tested against -0.5 and against 1.5, the result of a truncating remainder. The pairs around
    // 1.0 + eps ask for equality and order on the same two numbers, so any closeness one
    // evaluation allows must be allowed by the other. In 9007199254740993 = 9007199254740992.0 the
    // outcome depends on whether the integer is first converted to a double.
    const agreement_case cases[] = {
        {"7.5 % 2.0 = -0.5", op(tag::equal, remainder, D(-0.5))},
        {"7.5 % 2.0 = 1.5", op(tag::equal, remainder, D(1.5))},
        {"7.5 % 2.0 <> -0.5", op(tag::not_equal, remainder, D(-0.5))},
        {"7.5 % 2.0 < 0.0", op(tag::less, remainder, D(0.0))},
        {"7.5 % 2.0 >= 0.0", op(tag::greater_equal, remainder, D(0.0))},
        {"5.0 % 3.0 = -1.0", op(tag::equal, op(tag::modulus, D(5.0), D(3.0)), D(-1.0))},
        {"7.5 % 0.0 = 7.5 % 0.0", op(tag::equal, nan_remainder, nan_remainder)},
        {"7.5 % 0.0 <> 1.0", op(tag::not_equal, nan_remainder, D(1.0))},
        {"NaN < 1.0", op(tag::less, D(nan), D(1.0))},
        {"NaN >= NaN", op(tag::greater_equal, D(nan), D(nan))},
        {"NaN = NaN", op(tag::equal, D(nan), D(nan))},
        {"1.0 = 1.0 + 2^-52", op(tag::equal, D(1.0), D(1.0 + eps))},
        {"1.0 = 1.0 + 2^-50", op(tag::equal, D(1.0), D(1.0 + 4 * eps))},
        {"1.0 <> 1.0 + 2^-52", op(tag::not_equal, D(1.0), D(1.0 + eps))},
        {"1.0 < 1.0 + 2^-52", op(tag::less, D(1.0), D(1.0 + eps))},
        {"1.0 >= 1.0 + 2^-52", op(tag::greater_equal, D(1.0), D(1.0 + eps))},
        {"0.1 + 0.2 = 0.3", op(tag::equal, op(tag::plus, D(0.1), D(0.2)), D(0.3))},
        {"1 = 1.0 + 2^-52", op(tag::equal, I(1), D(1.0 + eps))},
        {"-0.0 = 0.0", op(tag::equal, D(-0.0), D(0.0))},
        {"-0.0 < 0.0", op(tag::less, D(-0.0), D(0.0))},
        {"inf = inf", op(tag::equal, D(inf), D(inf))},
        {"inf = 1e308", op(tag::equal, D(inf), D(1e308))},
        {"inf > 1e308", op(tag::greater, D(inf), D(1e308))},
        {"1e-310 = -1e-310", op(tag::equal, D(1e-310), D(-1e-310))},
        {"TRUE = 1", op(tag::equal, B(true), I(1))},
        {"TRUE < 2", op(tag::less, B(true), I(2))},
        {"FALSE >= 0.0", op(tag::greater_equal, B(false), D(0.0))},
        {"TRUE & TRUE = 1", op(tag::equal, op(tag::bitwise_and, B(true), B(true)), I(1))},
        {"INT64_MAX + 1 = INT64_MAX + 1", op(tag::equal, wrapped, wrapped)},
        {"INT64_MAX + 1 < 0", op(tag::less, wrapped, I(0))},
        {"INT64_MAX + 1 <> 0", op(tag::not_equal, wrapped, I(0))},
        {"(-INT64_MAX - 1) % -1 = 0", op(tag::equal, op(tag::modulus, made_null, I(-1)), I(0))},
        {"(-INT64_MAX - 1) * 0 >= 0", op(tag::greater_equal, op(tag::times, made_null, I(0)), I(0))},
        {"(-INT64_MAX - 1) + 0.5 < 0.0", op(tag::less, op(tag::plus, made_null, D(0.5)), D(0.0))},
        {"7 / 0 = 7 / 0", op(tag::equal, op(tag::divide, I(7), I(0)), op(tag::divide, I(7), I(0)))},
        {"7 / 0.0 = inf", op(tag::equal, op(tag::divide, I(7), D(0.0)), D(inf))},
        {"9007199254740993 = 9007199254740992.0", op(tag::equal, I(9007199254740993), D(9007199254740992.0))},
        {"t + 1h = 2024-01-01T01:00", op(tag::equal, op(tag::plus, T(y2024), T(hour)), T(y2024 + hour))},
        {"10 s - 1 min < 1 s", op(tag::less, op(tag::minus, T(10), T(minute)), T(1))},
        {"null - 1 s >= 0", op(tag::greater_equal, op(tag::minus, T(zdr::null_timespec), T(1)), T(0))},
        {"null = null (timestamps)", op(tag::equal, T(zdr::null_timespec), T(zdr::null_timespec))},
        {"CAST(t AS EPOCH_MS) = 1704067200123",
         op(tag::equal, cast_to(cast_kind::epoch_ms, T(y2024, 123'456'789)), I(1704067200123))},
        {"t AT TIME ZONE 'Europe/Paris' > t",
         op(tag::greater, in_zone("Europe/Paris", T(paris_switch)), T(paris_switch))},
        {"'a' = 'a'", op(tag::equal, S("a"), S("a"))},
        {"'a' < 'b'", op(tag::less, S("a"), S("b"))},
        {"'' = ''", op(tag::equal, S(""), S(""))},
        {"INT64_MIN || 'a' = 'a'", op(tag::equal, op(tag::concat, I(int64_min), S("a")), S("a"))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(FoldingAgreement, LogicOverConstants)
{
    // Numbers, nulls and timestamps stand directly as conditions here, so folding must give each
    // the same truth as a row. The sets stay literal in every form while the tested side varies.
    // (-INT64_MAX - 1) % -1 IN (0, 1) shows whether the null survives: taken as a plain number,
    // the remainder would be 0 and in the set.
    const agreement_case cases[] = {
        {"TRUE AND 7.5 % 2.0 = -0.5",
         op(tag::and_, B(true), op(tag::equal, op(tag::modulus, D(7.5), D(2.0)), D(-0.5)))},
        {"1 = 1 AND INT64_MIN", op(tag::and_, op(tag::equal, I(1), I(1)), I(int64_min))},
        {"FALSE OR NaN", op(tag::or_, B(false), D(nan))},
        {"0 OR 2.5", op(tag::or_, I(0), D(2.5))},
        {"7 / 0 OR FALSE", op(tag::or_, op(tag::divide, I(7), I(0)), B(false))},
        {"NOT 0", op(tag::not_, I(0))},
        {"NOT INT64_MIN", op(tag::not_, I(int64_min))},
        {"NOT NaN", op(tag::not_, D(nan))},
        {"NOT (7.5 % 2.0 = 1.5)", op(tag::not_, op(tag::equal, op(tag::modulus, D(7.5), D(2.0)), D(1.5)))},
        {"7 / 0 IS NULL", op(tag::is_null, op(tag::divide, I(7), I(0)))},
        {"7.5 % 0.0 IS NULL", op(tag::is_null, op(tag::modulus, D(7.5), D(0.0)))},
        {"null - 1 s IS NULL", op(tag::is_null, op(tag::minus, T(zdr::null_timespec), T(1)))},
        {"INT64_MAX + 1 IS NULL", op(tag::is_null, op(tag::plus, I(int64_max), I(1)))},
        {"'' IS NULL", op(tag::is_null, S(""))},
        {"NOT (null - 1 s)", op(tag::not_, op(tag::minus, T(zdr::null_timespec), T(1)))},
        {"NOT 1970-01-01", op(tag::not_, T(0))},
        {"TRUE AND (null + 1 s)", op(tag::and_, B(true), op(tag::plus, T(zdr::null_timespec), T(1)))},
        {"(null + 1 s) OR FALSE", op(tag::or_, op(tag::plus, T(zdr::null_timespec), T(1)), B(false))},
        {"7.5 % 2.0 IN (-0.5, 2.5)",
         op(tag::in_, op(tag::modulus, D(7.5), D(2.0)), set_of(std::vector<double>{-0.5, 2.5}))},
        {"7.5 % 2.0 IN (1.5)", op(tag::in_, op(tag::modulus, D(7.5), D(2.0)), set_of(std::vector<double>{1.5}))},
        {"(-INT64_MAX - 1) % -1 IN (0, 1)", op(tag::in_, op(tag::modulus, op(tag::minus, I(-int64_max), I(1)), I(-1)),
                                               set_of(std::vector<std::int64_t>{0, 1}))},
        {"7 / 0 IN (1)", op(tag::in_, op(tag::divide, I(7), I(0)), set_of(std::vector<std::int64_t>{1}))},
    };
    const auto found = disagreements(cases);
    EXPECT_TRUE(found.empty()) << joined(found);
}

} // namespace

} // namespace test_folding_agreement
