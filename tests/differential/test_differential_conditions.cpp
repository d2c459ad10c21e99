// The differential check's conditions: for each seed a few conditions over
// the nulls and empty texts of t, drawn from a table of atoms (each written
// in the query language and in the reference engine's SQL) and combined
// with NOT, AND and OR.
//
// This system's conditions are two-valued: every predicate selects a row or
// does not, so NOT selects exactly the rows its operand does not. The
// reference forms spell that out, each atom being true or false and never
// SQL's unknown: a comparison with a null selects nothing (coalesce(b < 5,
// false), != as =), IN never holds for a null (NOT IN is NOT over the
// coalesced IN), the pattern matches read a null text as the empty one
// (coalesce(s, '') LIKE ...), and an empty text is null (the reference's
// tables hold it so). NOT, AND and OR over such forms are then SQL's own.
// Double equality is near equality (the reference's near()).
#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_conditions {

namespace {

using namespace differential;

// A condition in both forms.
struct condition_text {
    std::string query, reference;
};

// Values the atoms compare with, most of them held by rows of t, so that =
// and IN select some.
struct table_values {
    std::vector<std::int64_t> a, b, ts; // ts: nanoseconds, from 1970 to 2100
    std::vector<double> p;
    std::vector<std::string> s, y; // s: texts a literal holds as they are
};

// A text that a string literal holds without escapes in both languages.
bool plain_text(const std::string& text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u) && c != ' ' && c != '-' && c != '.' && c != '~') return false;
    }
    return !text.empty() && text.size() <= 24;
}

table_values values_of(const dataset& d)
{
    table_values v;
    std::set<std::string> symbols;
    for (const row& r : d.table("t").rows) {
        if (r.a != int64_null && v.a.size() < 64) v.a.push_back(r.a);
        if (r.b != int64_null && v.b.size() < 64) v.b.push_back(r.b);
        if (!std::isnan(r.p) && v.p.size() < 64) v.p.push_back(r.p);
        if (!r.s.null && plain_text(r.s.bytes) && v.s.size() < 64) v.s.push_back(r.s.bytes);
        if (!r.y.null) symbols.insert(r.y.bytes);
        if (r.ts.tv_sec != int64_null && r.ts.tv_sec >= 0 && r.ts.tv_sec < 4'102'444'800 && v.ts.size() < 64)
            v.ts.push_back(r.ts.tv_sec * ns_per_s + r.ts.tv_nsec);
    }
    v.y.assign(symbols.begin(), symbols.end());
    // Values no row holds too.
    v.a.push_back(0);
    v.b.push_back(101);
    v.p.push_back(0.125);
    v.s.push_back("b");
    v.s.push_back("Q");
    v.y.push_back("NOPE");
    v.ts.push_back(4'000'000'000 * ns_per_s);
    return v;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// `column op literal`, and its reference form: false where the column is
// null (a literal is never null here).
condition_text compared(const std::string& column, const std::string& op, const std::string& literal,
                        const std::string& reference_literal)
{
    const std::string sql_op = op == "!=" ? "<>" : op;
    return {fmt::format("{} {} {}", column, op, literal),
            fmt::format("coalesce({} {} {}, false)", column, sql_op, reference_literal)};
}

condition_text compared(const std::string& column, const std::string& op, const std::string& literal)
{
    return compared(column, op, literal, literal);
}

// `column IN (...)` or NOT IN.
condition_text member_of(const std::string& column, const std::vector<std::string>& literals, bool negated)
{
    std::string list;
    for (const std::string& l : literals) list += (list.empty() ? "" : ", ") + l;
    const std::string in = fmt::format("coalesce({} IN ({}), false)", column, list);
    return {fmt::format("{} {}IN ({})", column, negated ? "NOT " : "", list), negated ? "NOT " + in : in};
}

condition_text is_null(const std::string& column) { return {column + " IS NULL", column + " IS NULL"}; }

const char* an_ordering(draws& r)
{
    static const char* const ops[] = {"<", "<=", ">", ">="};
    return ops[r.below(4)];
}

const char* a_comparison(draws& r)
{
    static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
    return ops[r.below(6)];
}

// LIKE and its kin: the null text is the empty one.
condition_text pattern(const std::string& column, const char* op, const std::string& p)
{
    return {fmt::format("{} {} '{}'", column, op, p), fmt::format("coalesce({}, '') {} '{}'", column, op, p)};
}

const std::string& a_pattern(draws& r)
{
    static const std::vector<std::string> patterns{"", "%", "a%", "%a%", "%z", "Q%", "%b%c%", "x"};
    return r.pick(patterns);
}

using atom = condition_text (*)(draws&, const table_values&);

// The atoms, each over a column with nulls (and t's texts with empty ones).
const atom atoms[] = {
    // int64: small values, the whole range, arithmetic over a null.
    [](draws& r, const table_values& v) { return compared("b", a_comparison(r), std::to_string(r.pick(v.b))); },
    [](draws& r, const table_values& v) {
        return member_of("b", {std::to_string(r.pick(v.b)), std::to_string(r.pick(v.b)), "7"}, r.below(2) == 0);
    },
    [](draws&, const table_values&) { return is_null("b"); },
    [](draws& r, const table_values&) {
        return compared(r.below(2) == 0 ? "b + 1" : "b * 2", an_ordering(r), std::to_string(r.between(-150, 150)));
    },
    [](draws& r, const table_values& v) { return compared("a", a_comparison(r), std::to_string(r.pick(v.a))); },
    [](draws&, const table_values&) { return is_null("a"); },
    // Doubles: orderings exact, equality near.
    [](draws& r, const table_values& v) { return compared("p", an_ordering(r), double_literal(r.pick(v.p))); },
    [](draws& r, const table_values& v) {
        const std::string literal = double_literal(r.pick(v.p));
        const bool equal = r.below(2) == 0;
        // near() takes a null for the smallest double (greatest() skips
        // nulls), so the null is left out first.
        return condition_text{fmt::format("p {} {}", equal ? "=" : "!=", literal),
                              fmt::format("(p IS NOT NULL AND {}near(p, {}))", equal ? "" : "NOT ", literal)};
    },
    [](draws& r, const table_values&) {
        static const std::vector<std::string> limits{"0.0", "1.0", "-1.0", "10000000000.0"};
        return compared("x", an_ordering(r), r.pick(limits));
    },
    [](draws&, const table_values&) { return is_null("x"); },
    // Texts: patterns, comparisons, sets, nulls.
    [](draws& r, const table_values&) {
        static const char* const ops[] = {"LIKE", "NOT LIKE", "ILIKE", "NOT ILIKE"};
        return pattern("s", ops[r.below(4)], a_pattern(r));
    },
    [](draws& r, const table_values&) { return pattern("s", r.below(2) == 0 ? "LIKE" : "NOT LIKE", ""); },
    [](draws& r, const table_values& v) { return compared("s", a_comparison(r), quoted(r.pick(v.s))); },
    [](draws& r, const table_values& v) {
        return member_of("s", {quoted(r.pick(v.s)), quoted(r.pick(v.s))}, r.below(2) == 0);
    },
    [](draws&, const table_values&) { return is_null("s"); },
    // A symbol: = and != the nodes decide on codes, an ordering and a
    // pattern the client on texts.
    [](draws& r, const table_values& v) { return compared("y", r.below(2) == 0 ? "=" : "!=", quoted(r.pick(v.y))); },
    [](draws& r, const table_values& v) {
        return member_of("y", {quoted(r.pick(v.y)), quoted(r.pick(v.y))}, r.below(2) == 0);
    },
    [](draws&, const table_values&) { return is_null("y"); },
    [](draws& r, const table_values& v) { return compared("y", an_ordering(r), quoted(r.pick(v.y))); },
    [](draws& r, const table_values&) {
        static const std::vector<std::string> patterns{"B%", "%T%", ""};
        return pattern("y", r.below(2) == 0 ? "LIKE" : "NOT LIKE", r.pick(patterns));
    },
    [](draws&, const table_values&) { return is_null("bl"); },
    // Times.
    [](draws& r, const table_values& v) {
        const std::int64_t ns = r.pick(v.ts);
        return compared("ts", a_comparison(r), time_literal(ns), std::to_string(ns));
    },
    [](draws&, const table_values&) { return is_null("ts"); },
};

condition_text draw_atom(draws& r, const table_values& v) { return atoms[r.below(std::size(atoms))](r, v); }

// An atom, or NOT, AND or OR over conditions `depth` levels deep at most.
condition_text draw_condition(draws& r, const table_values& v, int depth)
{
    const std::uint64_t kind = r.below(10);
    if (depth == 0 || kind < 4) return draw_atom(r, v);
    if (kind < 6) {
        const condition_text c = draw_condition(r, v, depth - 1);
        return {"NOT (" + c.query + ")", "NOT (" + c.reference + ")"};
    }
    const condition_text left = draw_condition(r, v, depth - 1), right = draw_condition(r, v, depth - 1);
    const char* op = kind < 8 ? "AND" : "OR";
    return {fmt::format("({}) {} ({})", left.query, op, right.query),
            fmt::format("({}) {} ({})", left.reference, op, right.reference)};
}

// Conditions per seed: each makes three runs a ring (nodes, {+}, joined).
constexpr int conditions_per_seed = 8;

// ---- HAVING over the groups of a symbol or text key ----------------------------
//
// A key is tested as its text (a symbol's code never), with the rules of
// WHERE: the null group (null and empty texts) is selected by no
// comparison and is no member of IN, the patterns (LIKE, ILIKE and the
// regular expressions, which match the whole text) read it as the empty
// text, and so does a concatenation (the null key joined with 'x' is 'x').

// The texts a key's conditions compare with and the patterns they match.
struct key_values {
    std::vector<std::string> texts;                   // most of them the key's own
    std::vector<std::string> likes;                   // LIKE and ILIKE patterns
    std::vector<std::string> regexes, regexes_folded; // ~ and ~* patterns
};

// `key ~ 'p'` and its kin: the whole text matches; '.' matches a line feed
// too (the reference's (?s)).
condition_text regex_match(const std::string& key, const char* op, const std::string& p)
{
    const std::string_view o{op};
    const bool folded = o.find('*') != std::string_view::npos, negated = o.front() == '!';
    return {fmt::format("{} {} '{}'", key, op, p), fmt::format("{}regexp_full_match(coalesce({}, ''), '(?s{}){}')",
                                                               negated ? "NOT " : "", key, folded ? "i" : "", p)};
}

// `key || 'x' op 'text'` or `'x' || key op 'text'`: the null key joins as
// the empty text, and an empty result is null.
condition_text concatenated(const std::string& key, const std::string& piece, bool before, const char* op,
                            const std::string& text)
{
    const std::string sql_op = std::string_view{op} == "!=" ? "<>" : op;
    const std::string joined = before ? fmt::format("'{}' || {}", piece, key) : fmt::format("{} || '{}'", key, piece);
    const std::string reference_joined = before ? fmt::format("'{}' || coalesce({}, '')", piece, key)
                                                : fmt::format("coalesce({}, '') || '{}'", key, piece);
    return {fmt::format("{} {} '{}'", joined, op, text),
            fmt::format("coalesce(NULLIF({}, '') {} '{}', false)", reference_joined, sql_op, text)};
}

condition_text key_atom(draws& r, const std::string& key, const key_values& v)
{
    switch (r.below(10)) {
    case 0:
    case 1:
    case 2: return compared(key, a_comparison(r), quoted(r.pick(v.texts)));
    case 3: return member_of(key, {quoted(r.pick(v.texts)), quoted(r.pick(v.texts))}, r.below(2) == 0);
    case 4:
        if (r.below(2) == 0) return is_null(key);
        return {key + " IS NOT NULL", key + " IS NOT NULL"};
    case 5:
    case 6: {
        static const char* const ops[] = {"LIKE", "NOT LIKE", "ILIKE", "NOT ILIKE"};
        return pattern(key, ops[r.below(4)], r.pick(v.likes));
    }
    case 7:
    case 8: {
        static const char* const ops[] = {"~", "!~", "~*", "!~*"};
        const char* op = ops[r.below(4)];
        return regex_match(
            key, op, r.pick(std::string_view{op}.find('*') == std::string_view::npos ? v.regexes : v.regexes_folded));
    }
    default: {
        // Compared with a text the key makes (or the piece alone, which
        // only the null key makes).
        const std::string piece = r.below(2) == 0 ? "x" : "-";
        const bool before = r.below(2) == 0;
        const std::string& text = r.pick(v.texts);
        const std::string target = r.below(4) == 0 ? piece : before ? piece + text : text + piece;
        return concatenated(key, piece, before, r.below(3) == 0 ? a_comparison(r) : "=", target);
    }
    }
}

// An atom of the key (or, now and then, of an aggregate), or NOT, AND and
// OR over such conditions `depth` levels deep at most.
condition_text key_condition(draws& r, const std::string& key, const key_values& v,
                             const std::vector<condition_text>& aggregates, int depth)
{
    const std::uint64_t kind = r.below(10);
    if (depth == 0 || kind < 4) return kind == 0 ? r.pick(aggregates) : key_atom(r, key, v);
    if (kind < 6) {
        const condition_text c = key_condition(r, key, v, aggregates, depth - 1);
        return {"NOT (" + c.query + ")", "NOT (" + c.reference + ")"};
    }
    const condition_text left = key_condition(r, key, v, aggregates, depth - 1);
    const condition_text right = key_condition(r, key, v, aggregates, depth - 1);
    const char* op = kind < 8 ? "AND" : "OR";
    return {fmt::format("({}) {} ({})", left.query, op, right.query),
            fmt::format("({}) {} ({})", left.reference, op, right.reference)};
}

std::vector<condition_text> key_aggregates(draws& r, std::int64_t largest_count)
{
    const std::int64_t n = r.between(0, largest_count);
    return {{fmt::format("count(a) > {}", n), fmt::format("count(a) > {}", n)},
            {"sum(b) < 0", "coalesce(isum(b) < 0, false)"}};
}

// The symbol texts of a table's rows, and texts between and around them.
std::vector<std::string> symbol_texts_of(const dataset& d, std::initializer_list<const char*> tables)
{
    std::set<std::string> texts{"D", "E", "ETH", "Z", "BTD", "\xc3\xa9"};
    for (const char* table : tables)
        for (const row& r : d.table(table).rows)
            if (!r.y.null) texts.insert(r.y.bytes);
    return {texts.begin(), texts.end()};
}

} // namespace

} // namespace test_differential_conditions

namespace differential {

std::vector<generated_statement> condition_statements(const dataset& d)
{
    using namespace test_differential_conditions;
    draws r{d.seed, 0xc0d1};
    const table_values v = values_of(d);
    std::vector<generated_statement> out;
    for (int i = 0; i < conditions_per_seed; ++i) {
        // The first of each seed is an atom under NOT, where a three-valued
        // evaluation parts from a two-valued one.
        condition_text c = i == 0 ? draw_atom(r, v) : draw_condition(r, v, 3);
        if (i == 0) c = {"NOT (" + c.query + ")", "NOT (" + c.reference + ")"};
        const std::string reference =
            "SELECT count(a), count(b), isum(b), count(s), count(ts) FROM t WHERE " + c.reference;
        out.push_back({fmt::format("where_{}", i), "CCICC",
                       "SELECT count(a), count(b), sum(b), count(s), count(ts){+} FROM t WHERE " + c.query, reference});
        out.push_back(
            {fmt::format("where_{}_joined", i), "CCICC",
             "SELECT count(a), count(b), sum(b), count(s), count(ts) FROM t LEFT ASOF JOIN pre WHERE " + c.query,
             reference});
    }
    // HAVING over t's groups by y, by s (over the cut range: a group a text
    // and the null group) and over ta's and tb's groups by y (two symbol
    // tables). The first of y's tests a pattern, a regular expression or a
    // concatenation, which need the texts, the second an ordering beside
    // an aggregate.
    draws k{d.seed, 0x4a71};
    const std::size_t t_rows = d.table("t").rows.size();
    const key_values y_values{symbol_texts_of(d, {"t"}),
                              {"B%", "%T%", "", "%", "e%", "%H", "ETH", "%-%", "D%E"},
                              {".*T.*", "[A-E].*", "E.*|S.*", ".*", "X.P", "BTC", "\xc3\xa9.*"},
                              {".*t.*", "b.*", "[a-e].*", "eth|sol", ".*"}};
    const key_values s_values{v.s,
                              {"", "%", "a%", "%a%", "%z", "Q%", "%b%c%", "x"},
                              {"a.*", ".*Q.*", "[a-c].*", ".*", ".*[0-9]", "x", ".*a.*b.*"},
                              {"a.*", ".*q.*", "[x-z].*", ".*"}};
    const key_values tables_values{symbol_texts_of(d, {"ta", "tb"}), y_values.likes, y_values.regexes,
                                   y_values.regexes_folded};
    const std::vector<condition_text> y_aggregates = key_aggregates(k, static_cast<std::int64_t>(t_rows / 4));
    for (int i = 0; i < 3; ++i) {
        condition_text c;
        if (i == 0) {
            do c = key_atom(k, "y", y_values);
            while (c.query.find("LIKE") == std::string::npos && c.query.find('~') == std::string::npos &&
                   c.query.find("||") == std::string::npos);
            if (k.below(2) == 0) c = {"NOT (" + c.query + ")", "NOT (" + c.reference + ")"};
        } else if (i == 1) {
            const condition_text order = compared("y", an_ordering(k), quoted(k.pick(y_values.texts)));
            const condition_text& aggregate = k.pick(y_aggregates);
            const char* op = k.below(2) == 0 ? "AND" : "OR";
            c = {fmt::format("({}) {} ({})", order.query, op, aggregate.query),
                 fmt::format("({}) {} ({})", order.reference, op, aggregate.reference)};
        } else {
            c = key_condition(k, "y", y_values, y_aggregates, 2);
        }
        out.push_back({fmt::format("having_symbol_{}", i), "TCI",
                       "SELECT y, count(a), sum(b){+} FROM t GROUP BY y HAVING " + c.query,
                       "SELECT y, count(a), isum(b) FROM t GROUP BY y HAVING " + c.reference});
    }
    const std::vector<condition_text> s_aggregates = key_aggregates(k, 3);
    for (int i = 0; i < 2; ++i) {
        const condition_text c = key_condition(k, "s", s_values, s_aggregates, 2);
        out.push_back({fmt::format("having_text_{}", i), "TCI",
                       "SELECT s, count(a), sum(b){+} FROM t {cut} GROUP BY s HAVING " + c.query,
                       "SELECT s, count(a), isum(b) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY s "
                       "HAVING " +
                           c.reference});
    }
    {
        const condition_text c = key_condition(k, "y", tables_values, y_aggregates, 2);
        out.push_back({"having_symbol_tables", "TCI",
                       "SELECT y, count(a), sum(b){+} FROM ta, tb GROUP BY y HAVING " + c.query,
                       "SELECT y, count(a), isum(b) FROM (SELECT y, a, b FROM ta UNION ALL SELECT y, a, b FROM tb) "
                       "GROUP BY y HAVING " +
                           c.reference});
    }
    return out;
}

} // namespace differential
