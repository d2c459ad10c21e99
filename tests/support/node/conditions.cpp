#include "tests/support/node/conditions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/regex.hpp>
#include <date/tz.h>

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

bool read_list(body_reader& r)
{
    const std::uint64_t elements = bounded_count(r, 2);
    for (std::uint64_t e = 0; e < elements && r.ok(); ++e) {
        switch (r.u8()) {
        case 0:
        case 1: {
            const std::uint64_t items = bounded_count(r, 2);
            for (std::uint64_t i = 0; i < items && r.ok(); ++i) {
                const std::uint8_t item = r.u8();
                if (item == 0) {
                    (void)r.byte_run();
                } else if (item == 1) {
                    condition ignored;
                    if (!read_column_reference(r, ignored)) return false;
                } else {
                    return false;
                }
            }
            break;
        }
        case 2: (void)r.u8(); break;
        case 3:
        case 4: (void)r.byte_run(); break;
        default: return false;
        }
    }
    (void)r.flag();
    return r.ok();
}

int operand_count(std::uint8_t kind)
{
    if (kind >= cond::and_ && kind <= cond::greater_equal) return 2;
    if (kind >= cond::plus && kind <= cond::concat) return 2;
    if (kind >= cond::not_ && kind <= cond::negation) return 1;
    if (kind == cond::is_null || kind == cond::at_time_zone) return 1;
    return 0;
}

// A number as a double: a flag counts as 0.0 or 1.0.
std::optional<double> number(const scalar& s)
{
    if (const auto* i = std::get_if<std::int64_t>(&s)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&s)) return *d;
    if (const auto* b = std::get_if<bool>(&s)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// An integer: an int64, or a flag as 0 or 1.
std::optional<std::int64_t> integer(const scalar& s)
{
    if (const auto* i = std::get_if<std::int64_t>(&s)) return *i;
    if (const auto* b = std::get_if<bool>(&s)) return *b ? 1 : 0;
    return std::nullopt;
}

bool verdict(std::uint8_t kind, std::partial_ordering o)
{
    switch (kind) {
    case cond::equal: return o == 0;
    case cond::not_equal: return o != 0;
    case cond::less: return o < 0;
    case cond::less_equal: return o <= 0;
    case cond::greater: return o > 0;
    default: return o >= 0;
    }
}

// The order of two non-null values: numbers (flags as 0 or 1, an int64
// against a double as the nearest double), times, texts by their unsigned
// bytes; kernel error 12 for kinds that do not compare.
std::partial_ordering order(const scalar& a, const scalar& b)
{
    if (const auto ia = integer(a), ib = integer(b); ia && ib) return *ia <=> *ib;
    if (const auto na = number(a), nb = number(b); na && nb) return *na <=> *nb;
    if (a.index() != b.index()) throw evaluation_error{kerr::incompatible_type};
    if (const auto* x = std::get_if<time_value>(&a)) return *x <=> std::get<time_value>(b);
    if (const auto* x = std::get_if<std::string>(&a)) return *x <=> std::get<std::string>(b);
    throw evaluation_error{kerr::incompatible_type};
}

// A comparison of two values, two-valued: a null on either side (the
// smallest int64, NaN, the null time, an empty text) selects nothing, for
// != as for =. No value against no value is equal, no value against a value
// is nothing.
bool holds(std::uint8_t kind, const scalar& a, const scalar& b)
{
    const bool none_a = std::holds_alternative<std::monostate>(a);
    const bool none_b = std::holds_alternative<std::monostate>(b);
    if (none_a || none_b) return kind == cond::equal && none_a && none_b;
    if (is_null_scalar(a) || is_null_scalar(b)) return false;
    return verdict(kind, order(a, b));
}

// Whether a value, as a condition by itself, holds: a flag that is set, a
// number other than 0 and null, a time other than (0, 0) and null, a text
// that is not empty. No value never holds.
bool holds_alone(const scalar& v)
{
    if (is_null_scalar(v)) return false;
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* d = std::get_if<double>(&v)) return *d != 0;
    if (const auto* t = std::get_if<time_value>(&v)) return *t != time_value{0, 0};
    return true; // a text that is not empty
}

// Membership of a non-null needle in a set's members, null members never
// matching: numbers meet numbers (an int64 against doubles as the nearest
// double, a double against int64 values only when it is integral), times
// times, texts texts; kinds that do not meet give no member.
bool member(const scalar& needle, const std::vector<scalar>& set)
{
    for (const scalar& e : set) {
        if (is_null_scalar(e)) continue;
        if (const auto* d = std::get_if<double>(&needle); d && std::holds_alternative<std::int64_t>(e)) {
            if (std::trunc(*d) == *d && static_cast<double>(std::get<std::int64_t>(e)) == *d) return true;
            continue;
        }
        const bool numbers = number(needle) && number(e);
        if (!numbers && needle.index() != e.index()) continue;
        if (order(needle, e) == 0) return true;
    }
    return false;
}

std::int64_t wrapping(std::uint8_t kind, std::int64_t a, std::int64_t b)
{
    const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    switch (kind) {
    case cond::plus: return static_cast<std::int64_t>(ua + ub);
    case cond::minus: return static_cast<std::int64_t>(ua - ub);
    case cond::times: return static_cast<std::int64_t>(ua * ub);
    case cond::divide:
        if (b == 0) return int64_null;
        if (b == -1) return static_cast<std::int64_t>(0 - ua); // the smallest int64 stays itself
        return a / b;
    case cond::modulus:
        if (b == 0) return int64_null;
        return b == -1 ? 0 : a % b;
    default: return a & b;
    }
}

// Arithmetic on numbers: a null operand gives the null of the result's kind
// and no value gives no value; int64 results wrap (one that wraps to the
// smallest int64 reads as null); an integer divided by zero is the int64
// null, a double by a double zero NaN, a double with an integer IEEE
// division; the remainder of doubles is the IEEE remainder (the quotient
// rounded to the nearest); a remainder of an integer and a double is
// kernel error 12, as the client refuses it. Two flags: + is or, - is
// "or not", * is and; / and % refuse them.
scalar arithmetic(std::uint8_t kind, const scalar& a, const scalar& b)
{
    if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b)) {
        if (kind == cond::bitwise_and) throw evaluation_error{kerr::incompatible_type};
        return std::monostate{};
    }
    const auto* fa = std::get_if<bool>(&a);
    const auto* fb = std::get_if<bool>(&b);
    if (fa && fb && kind != cond::bitwise_and) {
        switch (kind) {
        case cond::plus: return *fa || *fb;
        case cond::minus: return *fa || !*fb;
        case cond::times: return *fa && *fb;
        default: throw evaluation_error{kerr::incompatible_type};
        }
    }
    const auto ia = integer(a), ib = integer(b);
    if (ia && ib) {
        if (is_null_scalar(a) || is_null_scalar(b)) return int64_null;
        return wrapping(kind, *ia, *ib);
    }
    const auto na = number(a), nb = number(b);
    if (!na || !nb || kind == cond::bitwise_and) throw evaluation_error{kerr::incompatible_type};
    const bool both_doubles = std::holds_alternative<double>(a) && std::holds_alternative<double>(b);
    // A remainder pairs integers with integers and doubles with doubles only.
    if (kind == cond::modulus && !both_doubles) throw evaluation_error{kerr::incompatible_type};
    if (is_null_scalar(a) || is_null_scalar(b)) return std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
    case cond::plus: return *na + *nb;
    case cond::minus: return *na - *nb;
    case cond::times: return *na * *nb;
    case cond::divide:
        if (both_doubles && *nb == 0) return std::numeric_limits<double>::quiet_NaN();
        return *na / *nb;
    default:
        if (*nb == 0) return std::numeric_limits<double>::quiet_NaN();
        return std::remainder(*na, *nb);
    }
}

// The text a JSON path selects in a document; the empty text (null) when
// the bytes are not JSON or the path leads nowhere.
scalar json_at(const std::string& bytes, const std::vector<std::variant<std::string, std::int32_t>>& path)
{
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(bytes, ec);
    if (ec) return std::string{};
    const boost::json::value* at = &document;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            const auto* object = at->if_object();
            at = object == nullptr ? nullptr : object->if_contains(*key);
        } else {
            const auto* array = at->if_array();
            const std::int32_t i = std::get<std::int32_t>(step);
            at = array == nullptr || i < 0 || static_cast<std::size_t>(i) >= array->size() ? nullptr : &(*array)[i];
        }
        if (at == nullptr) return std::string{};
    }
    if (const auto* text = at->if_string()) return std::string{text->data(), text->size()};
    return boost::json::serialize(*at);
}

// CAST(time AS EPOCH_*): the nanoseconds since 1970 (in 64 bits, wrapping)
// divided by the cast's unit, truncated toward zero; a null time gives the
// int64 null.
scalar epoch_count(const condition& c, const scalar& operand)
{
    if (std::holds_alternative<std::monostate>(operand)) return operand;
    const auto* t = std::get_if<time_value>(&operand);
    if (t == nullptr) throw evaluation_error{kerr::incompatible_type};
    static constexpr std::int64_t divisor[] = {0, 1, 1'000, 1'000'000, 1'000'000'000};
    const std::int64_t kind = std::get<std::int64_t>(c.literal);
    if (kind < 1 || kind > 4) throw evaluation_error{kerr::not_implemented};
    if (is_null_scalar(operand)) return int64_null;
    const std::uint64_t total =
        static_cast<std::uint64_t>(t->first) * 1'000'000'000u + static_cast<std::uint64_t>(t->second);
    return static_cast<std::int64_t>(total) / divisor[kind];
}

// time AT TIME ZONE 'name': the wall-clock time of that zone at the instant.
scalar in_zone(const condition& c, const scalar& operand)
{
    if (std::holds_alternative<std::monostate>(operand)) return operand;
    const auto* t = std::get_if<time_value>(&operand);
    if (t == nullptr) throw evaluation_error{kerr::incompatible_type};
    if (is_null_scalar(operand)) return operand; // the null time stays null
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(std::get<std::string>(c.literal));
    } catch (const std::exception&) {
        throw evaluation_error{kerr::unexpected_value};
    }
    const auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{t->first}});
    return time_value{static_cast<std::int64_t>(static_cast<std::uint64_t>(t->first) +
                                                static_cast<std::uint64_t>(info.offset.count())),
                      t->second};
}

} // namespace

bool is_null_scalar(const scalar& v) noexcept
{
    if (std::holds_alternative<std::monostate>(v)) return true;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == int64_null;
    if (const auto* d = std::get_if<double>(&v)) return std::isnan(*d);
    if (const auto* t = std::get_if<time_value>(&v)) return t->first == int64_null && t->second == int64_null;
    if (const auto* s = std::get_if<std::string>(&v)) return s->empty();
    return false;
}

scalar null_of_column(std::uint8_t type) noexcept
{
    switch (type) {
    case column_type::double_value: return std::numeric_limits<double>::quiet_NaN();
    case column_type::int64:
    case column_type::symbol: return int64_null;
    case column_type::timestamp: return time_value{int64_null, int64_null};
    default: return std::string{};
    }
}

std::uint64_t bounded_count(body_reader& r, std::size_t min_size)
{
    const std::uint64_t n = r.varint();
    if (n > r.left() / min_size) {
        r.take(r.left() + 1);
        return 0;
    }
    return n;
}

bool read_column_reference(body_reader& r, condition& c)
{
    c.qualifier = std::string{r.byte_run()};
    c.column = std::string{r.byte_run()};
    // A JSON path opens with 0xFF 0xFE, bytes no condition or field that
    // follows a reference can start with.
    if (r.left() < 2) return r.ok();
    body_reader peek = r;
    if (peek.u8() != 0xFF || peek.u8() != 0xFE) return r.ok();
    r = peek;
    c.json_path = true;
    const std::uint64_t steps = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < steps && r.ok(); ++i) {
        switch (r.u8()) {
        case 0: c.path.emplace_back(std::string{r.byte_run()}); break;
        case 1: {
            const std::uint32_t u =
                r.u8() | (r.u8() << 8) | (r.u8() << 16) | (static_cast<std::uint32_t>(r.u8()) << 24);
            c.path.emplace_back(static_cast<std::int32_t>(u));
            break;
        }
        default: return false;
        }
    }
    return r.ok();
}

parse_result read_condition(body_reader& r, condition& c, int depth)
{
    if (depth > 64) return parse_result::unsupported;
    c.kind = r.u8();
    if (!r.ok()) return parse_result::malformed;
    switch (c.kind) {
    case cond::null: break;
    case cond::integer: c.literal = r.value(); break;
    case cond::floating: c.literal = std::bit_cast<double>(r.u64()); break;
    case cond::boolean: c.literal = r.flag(); break;
    case cond::timestamp: c.literal = r.time(); break;
    case cond::string: c.literal = std::string{r.byte_run()}; break;
    case cond::regex:
        c.insensitive = r.flag();
        c.literal = std::string{r.byte_run()};
        break;
    case cond::column:
        if (!read_column_reference(r, c)) return parse_result::malformed;
        break;
    case cond::list:
        if (!read_list(r)) return parse_result::malformed;
        break;
    case cond::int64_set: {
        const std::uint64_t n = bounded_count(r, 8);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) c.set.emplace_back(r.value());
        break;
    }
    case cond::double_set: {
        const std::uint64_t n = bounded_count(r, 8);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) c.set.emplace_back(std::bit_cast<double>(r.u64()));
        break;
    }
    case cond::timestamp_set: {
        const std::uint64_t n = bounded_count(r, 16);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            const std::int64_t s = r.value();
            c.set.emplace_back(time_value{s, r.value()});
        }
        break;
    }
    case cond::string_set: {
        const std::uint64_t n = bounded_count(r, 1);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) c.set.emplace_back(std::string{r.byte_run()});
        break;
    }
    case cond::cast: c.literal = static_cast<std::int64_t>(r.u8()); break;
    case cond::aggregation:
        c.literal = static_cast<std::int64_t>(r.u8());
        (void)r.varint();
        break;
    case cond::at_time_zone: c.literal = std::string{r.byte_run()}; break;
    default:
        if (operand_count(c.kind) == 0) return parse_result::unsupported;
        break;
    }
    if (!r.ok()) return parse_result::malformed;
    c.operands.resize(static_cast<std::size_t>(operand_count(c.kind)));
    for (condition& o : c.operands)
        if (const parse_result p = read_condition(r, o, depth + 1); p != parse_result::ok) return p;
    return r.ok() ? parse_result::ok : parse_result::malformed;
}

evaluator::evaluator(const table& t, const symbols_by_table& symbols) : table_{t}, symbols_{symbols} {}

evaluator::~evaluator() = default;

bool evaluator::test(const condition& c, const row_view& row) const
{
    switch (c.kind) {
    case cond::and_: return test(c.operands[0], row) && test(c.operands[1], row);
    case cond::or_: return test(c.operands[0], row) || test(c.operands[1], row);
    case cond::not_: return !test(c.operands[0], row);
    case cond::is_null: {
        // No value (a NULL literal) is no null of any kind, and a flag has none.
        const scalar v = value(c.operands[0], row);
        return !std::holds_alternative<std::monostate>(v) && is_null_scalar(v);
    }
    case cond::equal:
    case cond::not_equal:
    case cond::less:
    case cond::less_equal:
    case cond::greater:
    case cond::greater_equal: return compare(c, row);
    case cond::in_: return contains(c, row);
    case cond::match:
    case cond::no_match:
    case cond::insensitive_match:
    case cond::no_insensitive_match: return matches(c, row);
    case cond::regex:
    case cond::int64_set:
    case cond::double_set:
    case cond::timestamp_set:
    case cond::string_set: throw evaluation_error{kerr::incompatible_type};
    default: return holds_alone(value(c, row));
    }
}

std::size_t evaluator::position_of(const std::string& qualifier, const std::string& name) const
{
    if (!qualifier.empty() && qualifier != table_.name) throw evaluation_error{kerr::unexpected_value};
    for (std::size_t i = 0; i < table_.columns.size(); ++i)
        if (table_.columns[i].name == name) return i;
    throw evaluation_error{kerr::unexpected_value};
}

scalar evaluator::value(const condition& c, const row_view& row) const
{
    switch (c.kind) {
    case cond::null:
    case cond::integer:
    case cond::floating:
    case cond::boolean:
    case cond::timestamp:
    case cond::string: return c.literal;
    case cond::column: return column_value(c, row);
    case cond::cast: return epoch_count(c, value(c.operands[0], row));
    case cond::at_time_zone: return in_zone(c, value(c.operands[0], row));
    case cond::negation: {
        // Numbers negate (an int64 wraps, so its null stays null), a flag
        // inverts.
        const scalar v = value(c.operands[0], row);
        if (std::holds_alternative<std::monostate>(v)) return v;
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*i));
        if (const auto* d = std::get_if<double>(&v)) return -*d;
        if (const auto* f = std::get_if<bool>(&v)) return !*f;
        throw evaluation_error{kerr::incompatible_type};
    }
    case cond::plus:
    case cond::minus:
    case cond::times:
    case cond::divide:
    case cond::modulus:
    case cond::bitwise_and: return arithmetic(c.kind, value(c.operands[0], row), value(c.operands[1], row));
    case cond::concat: {
        // A symbol column takes part with its codes' texts.
        const scalar a = text_value(c.operands[0], row), b = text_value(c.operands[1], row);
        const auto* sa = std::get_if<std::string>(&a);
        const auto* sb = std::get_if<std::string>(&b);
        if ((!sa && !std::holds_alternative<std::monostate>(a)) || (!sb && !std::holds_alternative<std::monostate>(b)))
            throw evaluation_error{kerr::incompatible_type};
        return (sa ? *sa : std::string{}) + (sb ? *sb : std::string{});
    }
    case cond::and_:
    case cond::or_:
    case cond::not_:
    case cond::is_null:
    case cond::equal:
    case cond::not_equal:
    case cond::less:
    case cond::less_equal:
    case cond::greater:
    case cond::greater_equal:
    case cond::in_:
    case cond::match:
    case cond::no_match:
    case cond::insensitive_match:
    case cond::no_insensitive_match: return test(c, row);
    case cond::regex:
    case cond::int64_set:
    case cond::double_set:
    case cond::timestamp_set:
    case cond::string_set: throw evaluation_error{kerr::incompatible_type};
    default: throw evaluation_error{kerr::not_implemented};
    }
}

scalar evaluator::column_value(const condition& c, const row_view& row) const
{
    if (c.json_path) {
        condition plain = c;
        plain.json_path = false;
        plain.path.clear();
        const scalar bytes = column_value(plain, row);
        const auto* text = std::get_if<std::string>(&bytes);
        if (text == nullptr) throw evaluation_error{kerr::incompatible_type};
        return json_at(*text, c.path);
    }
    if (c.qualifier.empty() || c.qualifier == table_.name) {
        if (c.column == "$timestamp") return row.time();
        if (c.column == "$table") return table_.name;
    }
    const std::size_t i = position_of(c.qualifier, c.column);
    const table_cell cell = row.cell(i);
    if (const auto* d = std::get_if<double>(&cell)) return *d;
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n;
    if (const auto* t = std::get_if<time_value>(&cell)) return *t;
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
    // A row without a value holds its column's null, which the operators
    // treat by the column's kind.
    return null_of_column(table_.columns[i].type);
}

bool evaluator::is_symbol_column(const condition& c) const
{
    if (c.kind != cond::column || c.json_path || c.column.starts_with('$')) return false;
    return table_.columns[position_of(c.qualifier, c.column)].type == column_type::symbol;
}

std::optional<std::string> evaluator::code_text(const condition& c, std::int64_t code) const
{
    if (code == int64_null) return std::string{};
    const table_column& column = table_.columns[position_of(c.qualifier, c.column)];
    const auto t = symbols_.find(column.symbol_table);
    if (t == symbols_.end()) return std::nullopt;
    const auto s = t->second.find(code);
    if (s == t->second.end()) return std::nullopt;
    return s->second;
}

scalar evaluator::text_value(const condition& c, const row_view& row) const
{
    scalar v = value(c, row);
    if (const auto* code = std::get_if<std::int64_t>(&v); code && is_symbol_column(c)) {
        std::optional<std::string> text = code_text(c, *code);
        if (!text) throw evaluation_error{kerr::unexpected_value};
        return std::move(*text);
    }
    return v;
}

bool evaluator::compare(const condition& c, const row_view& row) const
{
    scalar a = value(c.operands[0], row), b = value(c.operands[1], row);
    // A symbol code against a text: the code's text (the null code's is the
    // empty text, a null). A code the request's map has no text for is a
    // text other than every text the map holds: = and != decide it, an
    // ordering cannot.
    const auto resolve = [&](scalar& code, const condition& column) {
        std::optional<std::string> found = code_text(column, std::get<std::int64_t>(code));
        if (found) {
            code = std::move(*found);
            return true;
        }
        if (c.kind != cond::equal && c.kind != cond::not_equal) throw evaluation_error{kerr::unexpected_value};
        return false;
    };
    if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::string>(b) &&
        is_symbol_column(c.operands[0])) {
        if (!resolve(a, c.operands[0])) return c.kind == cond::not_equal && !is_null_scalar(b);
    } else if (std::holds_alternative<std::string>(a) && std::holds_alternative<std::int64_t>(b) &&
               is_symbol_column(c.operands[1])) {
        if (!resolve(b, c.operands[1])) return c.kind == cond::not_equal && !is_null_scalar(a);
    }
    return holds(c.kind, a, b);
}

bool evaluator::contains(const condition& c, const row_view& row) const
{
    const condition& set = c.operands[1];
    if (set.kind < cond::int64_set || set.kind > cond::string_set) throw evaluation_error{kerr::not_implemented};
    scalar a = value(c.operands[0], row);
    // A null needle (the null code of a symbol too) is in no set.
    if (is_null_scalar(a)) return false;
    if (set.kind == cond::string_set && std::holds_alternative<std::int64_t>(a) && is_symbol_column(c.operands[0])) {
        // A code the map has no text for is none of the set's texts.
        std::optional<std::string> text = code_text(c.operands[0], std::get<std::int64_t>(a));
        if (!text) return false;
        a = std::move(*text);
    }
    return member(a, set.set);
}

bool evaluator::matches(const condition& c, const row_view& row) const
{
    // Patterns see no null: a null text, and the null code of a symbol,
    // are the empty text.
    const scalar a = text_value(c.operands[0], row);
    const auto* subject = std::get_if<std::string>(&a);
    const condition& pattern = c.operands[1];
    const auto* text = std::get_if<std::string>(&pattern.literal);
    if (!subject || (pattern.kind != cond::regex && pattern.kind != cond::string) || !text)
        throw evaluation_error{kerr::incompatible_type};
    const bool insensitive =
        pattern.insensitive || c.kind == cond::insensitive_match || c.kind == cond::no_insensitive_match;
    bool found = false;
    try {
        // A pattern matches the whole text, as LIKE's translation relies on.
        found = boost::regex_match(*subject, compiled(*text, insensitive));
    } catch (const std::runtime_error&) {
        throw evaluation_error{kerr::unexpected_value}; // a runaway match
    }
    const bool negated = c.kind == cond::no_match || c.kind == cond::no_insensitive_match;
    return found != negated;
}

const boost::regex& evaluator::compiled(const std::string& pattern, bool insensitive) const
{
    auto& slot = regexes_[{pattern, insensitive}];
    if (!slot) {
        try {
            slot = std::make_unique<boost::regex>(pattern, insensitive ? boost::regex::perl | boost::regex::icase
                                                                       : boost::regex::perl);
        } catch (const boost::regex_error&) {
            regexes_.erase({pattern, insensitive});
            throw evaluation_error{kerr::unexpected_value};
        }
    }
    return *slot;
}

table read_table_description(body_reader& r)
{
    table t;
    const std::string_view name = r.byte_run();
    // The name counts its terminating zero byte; an empty name is sent empty.
    if (!name.empty() && name.back() != '\0') r.take(r.left() + 1);
    t.name = std::string{name.substr(0, name.empty() ? 0 : name.size() - 1)};
    const std::uint64_t columns = bounded_count(r, 4);
    for (std::uint64_t i = 0; i < columns && r.ok(); ++i) {
        table_column c;
        c.name = std::string{r.byte_run()};
        c.type = r.u8();
        c.index = r.varint();
        if (r.flag()) c.symbol_table = std::string{r.byte_run()};
        if (c.type > column_type::symbol) r.take(r.left() + 1);
        t.columns.push_back(std::move(c));
    }
    t.shard_size_ms = r.varint();
    t.ttl = r.varint();
    t.kind = r.varint();
    return t;
}

std::vector<time_span> read_time_spans(body_reader& r)
{
    std::vector<time_span> out;
    const std::uint64_t n = bounded_count(r, 4);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        time_span s;
        s.begin = r.time();
        s.end = r.time();
        out.push_back(s);
    }
    return out;
}

bool shard_covered(const std::vector<time_span>& spans, std::int64_t start_ms, std::uint64_t size_ms) noexcept
{
    const __int128 begin = static_cast<__int128>(start_ms) * 1'000'000;
    const __int128 end = begin + static_cast<__int128>(size_ms) * 1'000'000;
    const auto ns = [](const time_value& t) { return static_cast<__int128>(t.first) * 1'000'000'000 + t.second; };
    return std::any_of(spans.begin(), spans.end(),
                       [&](const time_span& s) { return ns(s.begin) <= begin && end <= ns(s.end); });
}

namespace {

// rows_in_spans over `n` rows in time order whose time `time_of(i)` gives.
template <typename Time>
std::vector<std::pair<std::size_t, std::size_t>> runs_in_spans(std::size_t n, Time&& time_of,
                                                               const std::vector<time_span>& spans)
{
    const auto first_at_or_after = [&](const time_value& t) {
        std::size_t lo = 0, hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (time_of(mid) < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (n == 0) return runs;
    // A span holding the shard's first and last rows holds them all (rows are
    // in time order): two rows looked at instead of two binary searches, each
    // a cache miss per step over a large shard.
    const time_value earliest = time_of(0);
    const time_value latest = time_of(n - 1);
    for (const time_span& s : spans)
        if (!(earliest < s.begin) && latest < s.end) {
            runs.emplace_back(0, n);
            return runs;
        }
    for (const time_span& s : spans) {
        const std::size_t first = first_at_or_after(s.begin);
        const std::size_t last = first_at_or_after(s.end);
        if (first < last) runs.emplace_back(first, last);
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::size_t, std::size_t>> joined;
    for (const auto& run : runs) {
        if (!joined.empty() && run.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, run.second);
        else
            joined.push_back(run);
    }
    return joined;
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> rows_in_spans(const std::vector<table_row>& rows,
                                                               const std::vector<time_span>& spans)
{
    return runs_in_spans(
        rows.size(),
        [&](std::size_t i) {
            return time_value{rows[i].seconds, rows[i].nanoseconds};
        },
        spans);
}

std::vector<std::pair<std::size_t, std::size_t>> rows_in_spans(const shard_columns& rows,
                                                               const std::vector<time_span>& spans)
{
    return runs_in_spans(
        rows.size(), [&](std::size_t i) { return rows.time(i); }, spans);
}

bool always_true(const condition& c) noexcept
{
    const auto* b = std::get_if<bool>(&c.literal);
    return c.kind == cond::boolean && b != nullptr && *b;
}

symbols_by_table read_symbols(body_reader& r)
{
    symbols_by_table out;
    const std::uint8_t presence = r.u8();
    if (presence == 0x80) return out;
    if (presence != 0x04) {
        r.take(r.left() + 1);
        return out;
    }
    const std::uint64_t tables = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < tables && r.ok(); ++i) {
        auto& symbols = out[std::string{r.byte_run()}];
        const std::uint64_t n = bounded_count(r, 9);
        for (std::uint64_t k = 0; k < n && r.ok(); ++k) {
            const std::int64_t code = r.value();
            symbols.emplace(code, std::string{r.byte_run()});
        }
    }
    return out;
}

} // namespace zdr::test::node
