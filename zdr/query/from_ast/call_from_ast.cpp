// Function calls of value expressions. The rows are tried in this order, and
// a row whose name matches but whose arguments do not fit answers nothing
// (only avg/arithmetic_mean over anything but time_weighted(a, b) goes on to
// the aggregation row):
//
//   avg | arithmetic_mean (time_weighted(a, b))   time-weighted average
//   cast(x AS epoch_ns|epoch_us|epoch_ms|epoch_s) cast
//   lookup(x) | lookup(x, type) | lookup('prefix', x) | lookup('prefix', x, type)
//   ip(x)
//   sqrt(x) cbrt(x) log2(x) log10(x)              power / logarithm with a constant
//   exp(x) ln(x)
//   round | floor | ceil | ceiling (x [, digits [, mode]])
//   has_null | has_no_null | has_value | has_no_value (x)
//   quantile(x, fraction [, method])              fraction a double in [0, 1]
//   transformations (x, further arguments...)     arity per kind
//   aggregations (x)                              row_number only over a window
//   covariance | correlation | slope | power | log (a, b)
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"

namespace zdr::query {

namespace {

using arguments = std::vector<ast::node>;

// For calls that take exactly one argument. Empty means either a wrong count or an argument that
// does not convert; callers treat both alike.
std::optional<expression> single(const arguments& args)
{
    if (args.size() != 1) return std::nullopt;
    return expression_from_ast(args[0]);
}

// The result points into the node and is valid only as long as the node keeps its call. A node
// holding an empty pointer counts as no call.
const ast::call* as_call(const ast::node& node) noexcept
{
    const auto* held = std::get_if<std::shared_ptr<const ast::call>>(&node.storage());
    return held != nullptr && *held ? held->get() : nullptr;
}

// Writes *text only on success, so a false answer leaves the caller's string as it was.
bool is_string_literal(const ast::node& node, std::string* text = nullptr)
{
    const auto* literal = std::get_if<ast::node_literal>(&node.storage());
    if (literal == nullptr) return false;
    const auto* value = std::get_if<std::string>(literal);
    if (value == nullptr) return false;
    if (text != nullptr) *text = *value;
    return true;
}

// avg(time_weighted(a, b)); empty (go on) for any other shape.
std::optional<expression> time_weighted_average(const arguments& args)
{
    // An operand that does not convert ends like a wrong shape, with an empty result, so the
    // caller goes on to the aggregation row in that case as well.
    if (args.size() != 1) return std::nullopt;
    const ast::call* inner = as_call(args[0]);
    if (inner == nullptr || inner->name != "time_weighted" || inner->arguments.size() != 2) return std::nullopt;
    std::optional<expression> first = expression_from_ast(inner->arguments[0]);
    if (!first) return std::nullopt;
    std::optional<expression> second = expression_from_ast(inner->arguments[1]);
    if (!second) return std::nullopt;
    return expression(make_expression_time_weighted_avg_node(std::move(*first), std::move(*second)));
}

std::optional<expression> cast_call(const arguments& args)
{
    if (args.size() != 1) return std::nullopt;
    // The whole "x AS unit" arrives as one argument, a binary node with the operator "as": for
    // cast(t AS epoch_ms) the left side is the operand t and the right side the bare name
    // epoch_ms. A cast with a comma in place of AS has two arguments and is refused by the count
    // above.
    const auto* held = std::get_if<std::shared_ptr<const ast::binary>>(&args[0].storage());
    if (held == nullptr || !*held || (*held)->op != "as") return std::nullopt;
    const std::optional<expression> operand = expression_from_ast((*held)->left);
    if (!operand) return std::nullopt;
    const std::optional<std::string> target = bare_name_argument((*held)->right);
    if (!target) return std::nullopt;
    const std::optional<cast_kind> kind = cast_kind_from_name(*target);
    if (!kind) return std::nullopt;
    return expression(make_expression_cast_node(*operand, *kind));
}

std::optional<expression> lookup_call(const arguments& args)
{
    const auto type_code = [](zdr::kernel::column_type type) { return static_cast<std::uint8_t>(type); };
    switch (args.size()) {
    case 1: {
        std::optional<expression> operand = expression_from_ast(args[0]);
        if (!operand) return std::nullopt;
        // The empty prefix and no_column_type stand for the parts the call left out.
        return make_lookup("", no_column_type, std::move(*operand));
    }
    case 2: {
        // Two forms share this argument count, and the type form is tried first. If the second
        // argument reads as a column type, the first one is the operand even when it is a string
        // literal, and a failure to convert it ends the call without trying the prefix form.
        // Swapping the two tests would change what lookup('a', type) means.
        if (const std::optional<zdr::kernel::column_type> type = column_type_argument(args[1])) {
            std::optional<expression> operand = expression_from_ast(args[0]);
            if (!operand) return std::nullopt;
            return make_lookup("", type_code(*type), std::move(*operand));
        }
        std::string prefix;
        // The prefix has to be a literal; an expression that yields a string is not accepted here.
        if (!is_string_literal(args[0], &prefix)) return std::nullopt;
        std::optional<expression> operand = expression_from_ast(args[1]);
        if (!operand) return std::nullopt;
        return make_lookup(std::move(prefix), no_column_type, std::move(*operand));
    }
    case 3: {
        std::string prefix;
        if (!is_string_literal(args[0], &prefix)) return std::nullopt;
        std::optional<expression> operand = expression_from_ast(args[1]);
        if (!operand) return std::nullopt;
        const std::optional<zdr::kernel::column_type> type = column_type_argument(args[2]);
        if (!type) return std::nullopt;
        return make_lookup(std::move(prefix), type_code(*type), std::move(*operand));
    }
    default: return std::nullopt;
    }
}

// Builds a two-operand node whose second operand is a fixed number, with the call's argument
// first: sqrt(x) becomes a power node of x and 0.5, log10(x) a logarithm node of x and 10. The
// node made is therefore the same kind that power(a, b) or log(a, b) gives.
template <class Make>
std::optional<expression> with_constant(const arguments& args, double constant, Make make)
{
    std::optional<expression> operand = single(args);
    if (!operand) return std::nullopt;
    return expression(make(std::move(*operand), expression(constant)));
}

std::optional<expression> rounding_call(std::string_view name, const arguments& args)
{
    if (args.empty() || args.size() > 3) return std::nullopt;
    std::optional<expression> operand = expression_from_ast(args[0]);
    if (!operand) return std::nullopt;
    std::int32_t digits = 0;
    if (args.size() >= 2) {
        const std::optional<std::int64_t> value = integer_argument(args[1]);
        // Checked before the narrowing below: 3000000000 is refused here, where the cast alone
        // would turn it into a different, negative number of digits.
        if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
            *value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        digits = static_cast<std::int32_t>(*value);
    }
    // The function name only sets the default mode, and "ceil" and "ceiling" share the last
    // branch. A third argument replaces it, so floor(x, 0, mode) rounds by the mode named, not by
    // floor.
    rounding_mode mode = name == "round"   ? rounding_mode::nearest
                         : name == "floor" ? rounding_mode::floor
                                           : rounding_mode::ceil;
    if (args.size() == 3) {
        const std::optional<std::string> word = bare_name_argument(args[2]);
        if (!word) return std::nullopt;
        const std::optional<rounding_mode> named = rounding_mode_from_name(*word);
        if (!named) return std::nullopt;
        mode = *named;
    }
    return make_rounding(std::move(*operand), digits, mode);
}

std::optional<expression> quantile_call(const arguments& args)
{
    if (args.size() != 2 && args.size() != 3) return std::nullopt;
    std::optional<expression> operand = expression_from_ast(args[0]);
    if (!operand) return std::nullopt;
    const std::optional<double> fraction = double_argument(args[1]);
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // it. The usual form, fraction < 0 or fraction > 1, would let NaN through. Both ends, 0 and 1,
    // are allowed.
    if (!fraction || !(*fraction >= 0.0 && *fraction <= 1.0)) return std::nullopt;
    // The method when the call names none.
    aggregation_code method = zdr::aggregation_type::histogram;
    if (args.size() == 3) {
        const std::optional<std::string> word = bare_name_argument(args[2]);
        if (!word) return std::nullopt;
        const std::optional<aggregation_code> named = quantile_method_from_name(*word);
        if (!named) return std::nullopt;
        method = *named;
    }
    return make_quantile(std::move(*operand), *fraction, method).value;
}

std::optional<expression> transformation_call(transformation_kind kind, const arguments& args)
{
    if (args.empty()) return std::nullopt;
    std::optional<expression> operand = operand_from_ast(args[0]);
    if (!operand) return std::nullopt;
    std::vector<transformation_argument> further;
    // The subtraction cannot wrap, because an empty argument list has already been turned away.
    further.reserve(args.size() - 1);
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::optional<transformation_argument> argument = transformation_argument_from_ast(args[i]);
        if (!argument) return std::nullopt;
        further.push_back(std::move(*argument));
    }
    expression made = make_transformation(kind, std::move(*operand), std::move(further));
    // The check works on a finished node, so the transformation is built first and dropped if its
    // argument count does not fit. A non-empty text means refusal; the text itself is not passed
    // on, and the caller sees only an empty result.
    if (!check_transformation_arity(made).empty()) return std::nullopt;
    return made;
}

std::optional<expression> two_operand_call(std::string_view name, const arguments& args)
{
    if (args.size() != 2) return std::nullopt;
    std::optional<expression> first = expression_from_ast(args[0]);
    if (!first) return std::nullopt;
    std::optional<expression> second = expression_from_ast(args[1]);
    if (!second) return std::nullopt;
    if (name == "covariance") return expression(make_expression_covariance_node(std::move(*first), std::move(*second)));
    if (name == "correlation")
        return expression(make_expression_correlation_node(std::move(*first), std::move(*second)));
    if (name == "slope") return expression(make_expression_slope_node(std::move(*first), std::move(*second)));
    if (name == "power") return expression(make_expression_power_node(std::move(*first), std::move(*second)));
    // What remains is "log": expression_from_call lets five names in and four are handled above. A
    // name added there needs its own branch here, or it would silently become a logarithm.
    return expression(make_expression_logarithm_node(std::move(*first), std::move(*second)));
}

} // namespace

// Picks the row by name and leaves the arguments to that row's helper. An empty result does not
// say whether the name was unknown or the arguments did not fit; first_unknown_function can tell
// the two apart. The literal names are compared byte for byte, so "Cast" does not match "cast".
std::optional<expression> expression_from_call(const ast::call& call)
{
    // A view: the tests below compare with literals of known length.
    const std::string_view name = call.name;
    const arguments& args = call.arguments;

    if (name == "avg" || name == "arithmetic_mean")
        if (std::optional<expression> average = time_weighted_average(args)) return average;
    if (name == "cast") return cast_call(args);
    if (name == "lookup") return lookup_call(args);
    if (name == "ip") {
        std::optional<expression> operand = single(args);
        if (!operand) return std::nullopt;
        return expression(make_expression_ip_node(*operand));
    }
    if (name == "sqrt") return with_constant(args, 0.5, make_expression_power_node);
    if (name == "cbrt") return with_constant(args, 1.0 / 3.0, make_expression_power_node);
    if (name == "log2") return with_constant(args, 2.0, make_expression_logarithm_node);
    if (name == "log10") return with_constant(args, 10.0, make_expression_logarithm_node);
    if (name == "exp" || name == "ln") {
        std::optional<expression> operand = single(args);
        if (!operand) return std::nullopt;
        if (name == "exp") return expression(make_expression_exponential_node(*operand));
        return expression(make_expression_logn_node(*operand));
    }
    if (name == "round" || name == "floor" || name == "ceil" || name == "ceiling") return rounding_call(name, args);
    if (name == "has_null" || name == "has_no_null" || name == "has_value" || name == "has_no_value") {
        if (args.size() != 1) return std::nullopt;
        std::optional<expression> operand = operand_from_ast(args[0]);
        if (!operand) return std::nullopt;
        // Four names come down to two choices. "_no_" in the middle sets the negation and the
        // ending picks the test: has_no_null is the null test with negated 1, has_value the value
        // test with negated 0.
        const std::uint8_t negated = name.find("_no_") != std::string_view::npos ? 1 : 0;
        if (name.ends_with("_null")) return make_has_null(std::move(*operand), negated);
        return make_has_value(std::move(*operand), negated);
    }
    if (name == "quantile") return quantile_call(args);
    // Asked before the aggregations, so a name that both tables know is a transformation, and
    // wrong arguments then end the call instead of trying the aggregation row.
    if (const std::optional<transformation_kind> kind = transformation_kind_from_name(name))
        return transformation_call(*kind, args);
    if (const std::optional<aggregation_code> kind = aggregation_type_from_name(name)) {
        if (*kind == zdr::aggregation_type::row_number || args.size() != 1) return std::nullopt;
        std::optional<expression> operand = operand_from_ast(args[0]);
        if (!operand) return std::nullopt;
        return make_aggregation(*kind, std::move(*operand));
    }
    if (name == "covariance" || name == "correlation" || name == "slope" || name == "power" || name == "log")
        return two_operand_call(name, args);
    return std::nullopt;
}

// Accepts more than expression_from_call converts: time_weighted has a meaning only inside avg or
// arithmetic_mean, and lead and lag have no row of their own above. The list has to keep up with
// those rows. A function added there but not here, and not in one of the name tables asked below,
// would be reported as unknown although it converts.
bool is_known_function(std::string_view name)
{
    static constexpr std::string_view named[] = {
        "avg",         "arithmetic_mean", "cast",        "lookup",    "ip",           "sqrt",     "cbrt",
        "log2",        "log10",           "exp",         "ln",        "round",        "floor",    "ceil",
        "ceiling",     "has_null",        "has_no_null", "has_value", "has_no_value", "quantile", "covariance",
        "correlation", "slope",           "power",       "log",       "lead",         "lag",      "time_weighted"};
    for (const std::string_view known : named)
        if (name == known) return true;
    return transformation_kind_from_name(name).has_value() || aggregation_type_from_name(name).has_value() ||
           aggregation_from_name(name).has_value();
}

// Walks the tree depth first, an outer call before its arguments and the arguments from left to
// right, and stops at the first name not known. With f and g unknown, f(g(x)) answers "f" and
// max(g(x)) answers "g". An empty string means that none was found.
std::string first_unknown_function(const ast::node& node)
{
    return std::visit(
        [](const auto& held) -> std::string {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<const ast::call>>) {
                if (!held) return {};
                // Tested before the arguments, so the outermost unknown name is the one reported.
                if (!is_known_function(held->name)) return held->name;
                for (const ast::node& argument : held->arguments)
                    if (std::string found = first_unknown_function(argument); !found.empty()) return found;
                return {};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::parenthesized>>) {
                return held ? first_unknown_function(held->inner) : std::string{};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::list>>) {
                if (!held) return {};
                for (const ast::node& item : held->items)
                    if (std::string found = first_unknown_function(item); !found.empty()) return found;
                return {};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::unary>>) {
                return held ? first_unknown_function(held->operand) : std::string{};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::binary>>) {
                if (!held) return {};
                std::string found = first_unknown_function(held->left);
                // The right side is searched only when the left one has nothing to report.
                return found.empty() ? first_unknown_function(held->right) : found;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::ternary>>) {
                if (!held) return {};
                // Pointers to the three parts, so that the loop does not copy the nodes.
                for (const ast::node* part : {&held->first, &held->second, &held->third})
                    if (std::string found = first_unknown_function(*part); !found.empty()) return found;
                return {};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::window>>) {
                // Only the function of a window call is searched; names inside its OVER clause are
                // not looked at.
                return held ? first_unknown_function(held->function) : std::string{};
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const ast::subquery>>) {
                // Likewise only the expression of a subquery is searched.
                return held ? first_unknown_function(held->expression) : std::string{};
            } else {
                // Literals and the remaining node types end the walk. A new node type with
                // children compiles without a branch of its own but lands here, and unknown
                // functions below it would go unnoticed.
                return {};
            }
        },
        node.storage());
}

} // namespace zdr::query
