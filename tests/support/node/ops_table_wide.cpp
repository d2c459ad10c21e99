// Table-wide changes of the node double: every node of the ring gets the same
// request (routed by the node's own id) and acts on the rows it holds in its
// table_store record of the table.
//
//   137  erase where (format 5)        T; R; condition; symbol map
//   138  update (6)                    T; R; condition; symbol map; varint n,
//                                      n x (varint column index, condition)
//   139  erase ranges (2)              T; R
//   142  erase duplicates (2)          T; R; varint n, n x (varint column
//                                      index, byte run column name); condition
//   147  trim (2)                      T; R
//   149  erase columns (2)             T; varint n + n x 8 bytes column indexes
//
//   T  table block: name (with its zero byte); varint column count, per
//      column byte run name, u8 type, varint index, flag + byte run symbol
//      table; three varints
//   R  varint count, per range time begin, time end; a row lies in [begin, end)
//   symbol map: 0x80 alone when absent; 0x04, varint table count, per table a
//      byte run name, varint symbol count, per symbol 8 bytes code and a byte
//      run text
//
// Conditions: one byte (the alternative) and its content. The double reads
// and evaluates null (0), int64 (1), double (2), bool (3), timestamp (4),
// string (5), column reference (7, without JSON path), and (13), or (14), the
// six comparisons (15-20), not (21) and is null (38), in three-valued logic:
// a comparison with a null is unknown, and a row matches only when its
// condition is true. A symbol column compared with a string reads the code's
// text from the request's symbol map. Any other alternative: kernel error 4
// (not implemented); a column the table does not have: kernel error 6;
// values of kinds that do not compare: kernel error 12. An update value must
// be a literal of the column's kind (an int64 goes into a double column).
//
// Answers: 137, 138, 139, 142 and 149: varint entry count, then per entry a
// byte run (the table name) and a varint count of rows erased, rows updated
// or cells erased; a node without the table answers no entry. 147: varint
// count and varint bytes trimmed, both 0 (nothing to reclaim here).
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;
using time_value = std::pair<std::int64_t, std::int64_t>;

struct row_range {
    time_value begin;
    time_value end;
};

using symbols_by_table = std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>;

// Fails the reader when fewer than n * min_size bytes remain.
std::uint64_t count_of(body_reader& r, std::size_t min_size)
{
    const std::uint64_t n = r.varint();
    if (n > r.left() / min_size) {
        r.take(r.left() + 1);
        return 0;
    }
    return n;
}

std::string read_table_block(body_reader& r)
{
    std::string name{r.name()};
    const std::uint64_t columns = count_of(r, 5);
    for (std::uint64_t i = 0; i < columns && r.ok(); ++i) {
        (void)r.byte_run();
        (void)r.u8();
        (void)r.varint();
        if (r.flag()) (void)r.byte_run();
    }
    for (int i = 0; i < 3; ++i) (void)r.varint();
    return name;
}

std::vector<row_range> read_row_ranges(body_reader& r)
{
    std::vector<row_range> out;
    const std::uint64_t n = count_of(r, 4);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        row_range range;
        range.begin = r.time();
        range.end = r.time();
        out.push_back(range);
    }
    return out;
}

bool in_ranges(const std::vector<row_range>& ranges, const table_row& row)
{
    const time_value t{row.seconds, row.nanoseconds};
    return std::any_of(ranges.begin(), ranges.end(), [&](const row_range& g) { return g.begin <= t && t < g.end; });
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
    const std::uint64_t tables = count_of(r, 2);
    for (std::uint64_t i = 0; i < tables && r.ok(); ++i) {
        auto& symbols = out[std::string{r.byte_run()}];
        const std::uint64_t n = count_of(r, 9);
        for (std::uint64_t k = 0; k < n && r.ok(); ++k) {
            const std::int64_t code = r.value();
            symbols.emplace(code, std::string{r.byte_run()});
        }
    }
    return out;
}

// ---- conditions -------------------------------------------------------------

namespace cond {
inline constexpr std::uint8_t null = 0, integer = 1, floating = 2, boolean = 3, timestamp = 4, string = 5, column = 7,
                              and_ = 13, or_ = 14, equal = 15, not_equal = 16, less = 17, less_equal = 18, greater = 19,
                              greater_equal = 20, not_ = 21, is_null = 38;
}

// A scalar: null, int64, double, bool, time, string.
using scalar = std::variant<std::monostate, std::int64_t, double, bool, time_value, std::string>;

struct condition {
    std::uint8_t kind = cond::null;
    scalar literal;
    std::string qualifier;
    std::string column;
    std::vector<condition> operands;
};

enum class parse_result { ok, unsupported, malformed };

parse_result read_condition(body_reader& r, condition& c, int depth)
{
    if (depth > 64) return parse_result::unsupported;
    c.kind = r.u8();
    switch (c.kind) {
    case cond::null: break;
    case cond::integer: c.literal = r.value(); break;
    case cond::floating: c.literal = std::bit_cast<double>(r.u64()); break;
    case cond::boolean: c.literal = r.flag(); break;
    case cond::timestamp: c.literal = r.time(); break;
    case cond::string: c.literal = std::string{r.byte_run()}; break;
    case cond::column:
        c.qualifier = std::string{r.byte_run()};
        c.column = std::string{r.byte_run()};
        // A JSON path starts with 0xFF 0xFE; the double reads none. Anything
        // after the name belongs to the next field, so peek only.
        if (r.left() >= 2) {
            body_reader peek = r;
            if (peek.u8() == 0xFF && peek.u8() == 0xFE) return parse_result::unsupported;
        }
        break;
    case cond::and_:
    case cond::or_:
    case cond::equal:
    case cond::not_equal:
    case cond::less:
    case cond::less_equal:
    case cond::greater:
    case cond::greater_equal:
    case cond::not_:
    case cond::is_null: {
        const bool unary = c.kind == cond::not_ || c.kind == cond::is_null;
        c.operands.resize(unary ? 1 : 2);
        for (condition& o : c.operands)
            if (const parse_result p = read_condition(r, o, depth + 1); p != parse_result::ok) return p;
        break;
    }
    default: return r.ok() ? parse_result::unsupported : parse_result::malformed;
    }
    return r.ok() ? parse_result::ok : parse_result::malformed;
}

// A failure of evaluation: the kernel error to answer.
struct evaluation_error {
    kerr code;
};

enum class truth { no, yes, unknown };

class evaluator {
public:
    evaluator(const table& t, const symbols_by_table& symbols) : table_{t}, symbols_{symbols} {}

    truth test(const condition& c, const table_row& row) const
    {
        switch (c.kind) {
        case cond::and_: {
            const truth a = test(c.operands[0], row), b = test(c.operands[1], row);
            if (a == truth::no || b == truth::no) return truth::no;
            return a == truth::yes && b == truth::yes ? truth::yes : truth::unknown;
        }
        case cond::or_: {
            const truth a = test(c.operands[0], row), b = test(c.operands[1], row);
            if (a == truth::yes || b == truth::yes) return truth::yes;
            return a == truth::no && b == truth::no ? truth::no : truth::unknown;
        }
        case cond::not_: {
            const truth a = test(c.operands[0], row);
            return a == truth::unknown ? a : (a == truth::yes ? truth::no : truth::yes);
        }
        case cond::is_null:
            return std::holds_alternative<std::monostate>(value(c.operands[0], row)) ? truth::yes : truth::no;
        case cond::equal:
        case cond::not_equal:
        case cond::less:
        case cond::less_equal:
        case cond::greater:
        case cond::greater_equal: return compare(c.kind, value(c.operands[0], row), value(c.operands[1], row));
        default: {
            const scalar v = value(c, row);
            if (std::holds_alternative<std::monostate>(v)) return truth::unknown;
            if (const auto* b = std::get_if<bool>(&v)) return *b ? truth::yes : truth::no;
            if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0 ? truth::yes : truth::no;
            if (const auto* d = std::get_if<double>(&v)) return *d != 0 && !std::isnan(*d) ? truth::yes : truth::no;
            throw evaluation_error{kerr::incompatible_type};
        }
        }
    }

    // The column's position in the table's columns; kernel error 6 when absent.
    std::size_t position_of(const std::string& qualifier, const std::string& name) const
    {
        if (!qualifier.empty() && qualifier != table_.name) throw evaluation_error{kerr::unexpected_value};
        for (std::size_t i = 0; i < table_.columns.size(); ++i)
            if (table_.columns[i].name == name) return i;
        throw evaluation_error{kerr::unexpected_value};
    }

private:
    scalar value(const condition& c, const table_row& row) const
    {
        if (c.kind != cond::column) {
            if (!c.operands.empty()) throw evaluation_error{kerr::incompatible_type};
            return c.literal;
        }
        if (c.qualifier.empty() && c.column == "$timestamp") return time_value{row.seconds, row.nanoseconds};
        const std::size_t i = position_of(c.qualifier, c.column);
        const table_cell cell = i < row.cells.size() ? row.cells[i] : table_cell{};
        const table_column& column = table_.columns[i];
        if (const auto* d = std::get_if<double>(&cell)) return *d;
        if (const auto* n = std::get_if<std::int64_t>(&cell)) {
            if (column.type == column_type::symbol) {
                const auto t = symbols_.find(column.symbol_table);
                if (t != symbols_.end())
                    if (const auto s = t->second.find(*n); s != t->second.end()) return s->second;
            }
            return *n;
        }
        if (const auto* t = std::get_if<time_value>(&cell)) return *t;
        if (const auto* s = std::get_if<std::string>(&cell)) return *s;
        return std::monostate{};
    }

    static truth verdict(std::uint8_t kind, std::partial_ordering o)
    {
        if (o == std::partial_ordering::unordered) return truth::no;
        switch (kind) {
        case cond::equal: return o == 0 ? truth::yes : truth::no;
        case cond::not_equal: return o != 0 ? truth::yes : truth::no;
        case cond::less: return o < 0 ? truth::yes : truth::no;
        case cond::less_equal: return o <= 0 ? truth::yes : truth::no;
        case cond::greater: return o > 0 ? truth::yes : truth::no;
        default: return o >= 0 ? truth::yes : truth::no;
        }
    }

    static truth compare(std::uint8_t kind, const scalar& a, const scalar& b)
    {
        if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b))
            return truth::unknown;
        const auto number = [](const scalar& s) -> std::optional<double> {
            if (const auto* i = std::get_if<std::int64_t>(&s)) return static_cast<double>(*i);
            if (const auto* d = std::get_if<double>(&s)) return *d;
            return std::nullopt;
        };
        const auto* ia = std::get_if<std::int64_t>(&a);
        const auto* ib = std::get_if<std::int64_t>(&b);
        if (ia && ib) return verdict(kind, *ia <=> *ib);
        if (const auto na = number(a), nb = number(b); na && nb) return verdict(kind, *na <=> *nb);
        if (a.index() != b.index()) throw evaluation_error{kerr::incompatible_type};
        if (const auto* x = std::get_if<bool>(&a)) return verdict(kind, *x <=> std::get<bool>(b));
        if (const auto* x = std::get_if<time_value>(&a)) return verdict(kind, *x <=> std::get<time_value>(b));
        return verdict(kind, std::get<std::string>(a) <=> std::get<std::string>(b));
    }

    const table& table_;
    const symbols_by_table& symbols_;
};

// ---- answers ------------------------------------------------------------------

void answer_counts(operation_call& call, const std::string& table_name, std::optional<std::uint64_t> count)
{
    body_writer w;
    w.varint(count ? 1 : 0);
    if (count) w.byte_run(table_name).varint(*count);
    answer_content(call, std::move(w.bytes));
}

// Runs `fn(table&)` on the node's record of the table and answers its count
// (none when the node has no such table); an evaluation error is answered
// instead, with the rows left as they were.
template <class F>
void change_rows(operation_call& call, const std::string& name, F&& fn)
{
    std::optional<std::uint64_t> count;
    std::optional<kerr> failure;
    call.node.state<table_store>().update(name, [&](table& t) {
        table copy = t;
        try {
            count = fn(copy);
            t = std::move(copy);
        } catch (const evaluation_error& e) {
            failure = e.code;
        }
    });
    if (failure) return fail(call, *failure);
    answer_counts(call, name, count);
}

// Reads a condition; false with the reply's error set when it cannot be used.
bool read_condition_into(operation_call& call, body_reader& r, condition& c)
{
    switch (read_condition(r, c, 0)) {
    case parse_result::ok: return true;
    case parse_result::unsupported: fail(call, kerr::not_implemented); return false;
    default: fail(call, zdr::serialization::error::unexpected_eof); return false;
    }
}

// Removes the rows in the ranges for which `matches(row)` holds; answers
// how many.
template <class Matches>
std::uint64_t erase_rows(table& t, const std::vector<row_range>& ranges, Matches&& matches)
{
    std::uint64_t erased = 0;
    for (auto& [start, rows] : t.shards) {
        const auto kept = std::remove_if(rows.begin(), rows.end(),
                                         [&](const table_row& row) { return in_ranges(ranges, row) && matches(row); });
        erased += static_cast<std::uint64_t>(rows.end() - kept);
        rows.erase(kept, rows.end());
    }
    return erased;
}

const operation_registrar erase_where{
    137, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name = read_table_block(r);
        const std::vector<row_range> ranges = read_row_ranges(r);
        condition c;
        if (!read_condition_into(call, r, c)) return;
        const symbols_by_table symbols = read_symbols(r);
        if (!read_whole(call, r, 5)) return;
        change_rows(call, name, [&](table& t) {
            const evaluator e{t, symbols};
            return erase_rows(t, ranges, [&](const table_row& row) { return e.test(c, row) == truth::yes; });
        });
    }};

const operation_registrar erase_ranges{
    139, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name = read_table_block(r);
        const std::vector<row_range> ranges = read_row_ranges(r);
        if (!read_whole(call, r, 2)) return;
        change_rows(call, name, [&](table& t) { return erase_rows(t, ranges, [](const table_row&) { return true; }); });
    }};

const operation_registrar erase_duplicates{
    142, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name = read_table_block(r);
        const std::vector<row_range> ranges = read_row_ranges(r);
        std::vector<std::pair<std::uint64_t, std::string>> keys;
        const std::uint64_t n = count_of(r, 2);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            const std::uint64_t index = r.varint();
            keys.emplace_back(index, std::string{r.name()});
        }
        condition c;
        if (!read_condition_into(call, r, c)) return;
        if (!read_whole(call, r, 2)) return;
        change_rows(call, name, [&](table& t) {
            const evaluator e{t, {}};
            // The key of a row: its time for $timestamp, else the cell of the
            // column with that index.
            std::vector<std::optional<std::size_t>> positions;
            for (const auto& [index, key_name] : keys) {
                if (key_name == "$timestamp") {
                    positions.emplace_back();
                    continue;
                }
                const auto found = std::find_if(t.columns.begin(), t.columns.end(),
                                                [&](const table_column& col) { return col.index == index; });
                if (found == t.columns.end()) throw evaluation_error{kerr::unexpected_value};
                positions.emplace_back(static_cast<std::size_t>(found - t.columns.begin()));
            }
            using key = std::vector<table_cell>;
            std::vector<key> seen;
            return erase_rows(t, ranges, [&](const table_row& row) {
                if (e.test(c, row) != truth::yes) return false;
                key k;
                for (const auto& p : positions) {
                    if (!p)
                        k.emplace_back(time_value{row.seconds, row.nanoseconds});
                    else
                        k.push_back(*p < row.cells.size() ? row.cells[*p] : table_cell{});
                }
                if (std::find(seen.begin(), seen.end(), k) != seen.end()) return true;
                seen.push_back(std::move(k));
                return false;
            });
        });
    }};

// The cell an update literal makes in a column of `type`.
table_cell cell_for(const condition& value, std::uint8_t type)
{
    if (!value.operands.empty() || value.kind == cond::column) throw evaluation_error{kerr::not_implemented};
    const scalar& v = value.literal;
    if (std::holds_alternative<std::monostate>(v)) return std::monostate{};
    switch (type) {
    case column_type::double_value:
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        break;
    case column_type::int64:
    case column_type::symbol:
        if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
        break;
    case column_type::timestamp:
        if (const auto* t = std::get_if<time_value>(&v)) return *t;
        break;
    default:
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        break;
    }
    throw evaluation_error{kerr::incompatible_type};
}

const operation_registrar update_rows{
    138, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name = read_table_block(r);
        const std::vector<row_range> ranges = read_row_ranges(r);
        condition c;
        if (!read_condition_into(call, r, c)) return;
        const symbols_by_table symbols = read_symbols(r);
        std::vector<std::pair<std::uint64_t, condition>> assignments;
        const std::uint64_t n = count_of(r, 2);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            auto& [target, value] = assignments.emplace_back();
            target = r.varint();
            if (!read_condition_into(call, r, value)) return;
        }
        if (!read_whole(call, r, 6)) return;
        change_rows(call, name, [&](table& t) {
            const evaluator e{t, symbols};
            std::vector<std::pair<std::size_t, table_cell>> sets;
            for (const auto& [target, value] : assignments) {
                const auto found = std::find_if(t.columns.begin(), t.columns.end(),
                                                [&](const table_column& col) { return col.index == target; });
                if (found == t.columns.end()) throw evaluation_error{kerr::unexpected_value};
                sets.emplace_back(static_cast<std::size_t>(found - t.columns.begin()), cell_for(value, found->type));
            }
            std::uint64_t updated = 0;
            for (auto& [start, rows] : t.shards)
                for (table_row& row : rows) {
                    if (!in_ranges(ranges, row) || e.test(c, row) != truth::yes) continue;
                    for (const auto& [position, cell] : sets) {
                        if (row.cells.size() <= position) row.cells.resize(t.columns.size());
                        row.cells[position] = cell;
                    }
                    ++updated;
                }
            return updated;
        });
    }};

const operation_registrar trim{147, [](operation_call& call) {
                                   body_reader r{call.body};
                                   (void)read_table_block(r);
                                   (void)read_row_ranges(r);
                                   if (!read_whole(call, r, 2)) return;
                                   body_writer w;
                                   w.varint(0).varint(0);
                                   answer_content(call, std::move(w.bytes));
                               }};

const operation_registrar erase_columns{
    149, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name = read_table_block(r);
        std::vector<std::uint64_t> indexes;
        const std::uint64_t n = count_of(r, 8);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) indexes.push_back(r.u64());
        if (!read_whole(call, r, 2)) return;
        change_rows(call, name, [&](table& t) {
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < t.columns.size(); ++i)
                if (std::find(indexes.begin(), indexes.end(), t.columns[i].index) != indexes.end())
                    positions.push_back(i);
            std::uint64_t erased = 0;
            for (auto& [start, rows] : t.shards)
                for (table_row& row : rows)
                    for (const std::size_t p : positions)
                        if (p < row.cells.size() && !std::holds_alternative<std::monostate>(row.cells[p])) {
                            row.cells[p] = std::monostate{};
                            ++erased;
                        }
            return erased;
        });
    }};

} // namespace

} // namespace zdr::test::node
