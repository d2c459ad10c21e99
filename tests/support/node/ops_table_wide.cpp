// Table-wide changes of the node double: every node of the ring gets the same
// request (routed by the node's own id) and acts on the rows it holds of the
// table: those its batch-push buckets hold and those of its table_store
// record.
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
// Conditions are read and evaluated as conditions.hpp describes (a symbol
// column compared with a string reads the code's text from the request's
// symbol map). An update value is computed on the row as it was before the
// update (literals, arithmetic over its columns) and must be of the
// column's kind (an int64 goes into a double column).
//
// Answers: 137, 138, 139, 142 and 149: varint entry count, then per entry a
// byte run (the table name) and a varint count of rows erased, rows updated
// or cells erased; a node without the table answers no entry. A request of a
// transaction (its uuid not all zero) stages its change bucket by bucket and
// names each bucket entry it changed instead (see stage_rows), so that the
// transaction's state requests, routed by those names, commit or drop it. 147: varint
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

#include "tests/support/node/conditions.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

struct row_range {
    time_value begin;
    time_value end;
};

// The table block's name and columns: the layout the request's column
// indexes refer to.
struct table_layout {
    std::string name;
    std::vector<table_column> columns;
};

table_layout read_table_layout(body_reader& r)
{
    table_layout out;
    out.name = std::string{r.name()};
    const std::uint64_t columns = bounded_count(r, 5);
    for (std::uint64_t i = 0; i < columns && r.ok(); ++i) {
        table_column c;
        c.name = std::string{r.name()};
        c.type = r.u8();
        c.index = r.varint();
        if (r.flag()) c.symbol_table = std::string{r.byte_run()};
        out.columns.push_back(std::move(c));
    }
    for (int i = 0; i < 3; ++i) (void)r.varint();
    return out;
}

std::string read_table_block(body_reader& r) { return read_table_layout(r).name; }

std::vector<row_range> read_row_ranges(body_reader& r)
{
    std::vector<row_range> out;
    const std::uint64_t n = bounded_count(r, 4);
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

// ---- answers ------------------------------------------------------------------

void answer_counts(operation_call& call, const std::string& table_name, std::optional<std::uint64_t> count)
{
    body_writer w;
    w.varint(count ? 1 : 0);
    if (count) w.byte_run(table_name).varint(*count);
    answer_content(call, std::move(w.bytes));
}

table_cell table_cell_of(const pushed_cell& c)
{
    if (const auto* i = std::get_if<std::int64_t>(&c)) return *i;
    if (const auto* d = std::get_if<double>(&c)) return *d;
    if (const auto* t = std::get_if<std::string>(&c)) return *t;
    if (const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&c)) return *t;
    return std::monostate{};
}

pushed_cell pushed_cell_of(const table_cell& c)
{
    if (const auto* i = std::get_if<std::int64_t>(&c)) return *i;
    if (const auto* d = std::get_if<double>(&c)) return *d;
    if (const auto* t = std::get_if<std::string>(&c)) return *t;
    if (const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&c)) return *t;
    return std::monostate{};
}

// The rows of one shard as a table of the request's layout, and back.
std::vector<table_row> rows_of_layout(const table_layout& layout, const std::vector<pushed_row>& pushed)
{
    std::vector<table_row> out;
    out.reserve(pushed.size());
    for (const pushed_row& p : pushed) {
        table_row row{p.seconds, p.nanoseconds, std::vector<table_cell>(layout.columns.size())};
        for (std::size_t i = 0; i < layout.columns.size(); ++i) {
            const std::uint64_t index = layout.columns[i].index;
            if (index < p.cells.size()) row.cells[i] = table_cell_of(p.cells[index]);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<pushed_row> pushed_of_layout(const table_layout& layout, std::int64_t start,
                                         const std::vector<table_row>& rows)
{
    std::vector<pushed_row> back;
    back.reserve(rows.size());
    for (const table_row& row : rows) {
        pushed_row p{start, row.seconds, row.nanoseconds, {}};
        for (std::size_t i = 0; i < layout.columns.size() && i < row.cells.size(); ++i) {
            const std::uint64_t index = layout.columns[i].index;
            if (p.cells.size() <= index) p.cells.resize(index + 1);
            p.cells[index] = pushed_cell_of(row.cells[i]);
        }
        back.push_back(std::move(p));
    }
    return back;
}

// The change of a request that carries a transaction: each bucket's rows are
// changed apart and staged under the transaction, and the answer names every
// bucket it changed with its count (the entries the client commits or rolls
// back). The table's own record holds no rows in a transaction's reach: a
// record with rows is refused rather than changed outside the transaction.
template <class F>
void stage_rows(operation_call& call, const table_layout& layout, F&& fn)
{
    const zdr::uuid& txn = transaction_of(call);
    if (const std::optional<table> record = call.node.state<table_store>().copy(layout.name))
        for (const auto& [start, rows] : record->shards)
            if (!rows.empty()) return fail(call, kerr::not_implemented);
    std::vector<staged_bucket> staged;
    error_code ec;
    try {
        ec = stage_pushed_rows(
            call.node, layout.name, txn,
            [&](std::vector<pushed_row>& pushed, std::int64_t start) -> std::uint64_t {
                table scratch;
                scratch.name = layout.name;
                scratch.columns = layout.columns;
                scratch.shards[start] = rows_of_layout(layout, pushed);
                const std::uint64_t n = fn(scratch);
                if (n != 0) pushed = pushed_of_layout(layout, start, scratch.shards[start]);
                return n;
            },
            staged);
    } catch (const evaluation_error& e) {
        return fail(call, e.code);
    }
    if (ec) return fail(call, ec);
    body_writer w;
    w.varint(staged.size());
    for (const staged_bucket& b : staged) w.byte_run(b.name).varint(b.count);
    answer_content(call, std::move(w.bytes));
}

// Runs `fn(table&)` on what the node holds of the table: the rows batch
// pushes stored in its buckets (laid out by the request's table block),
// then its own record of the table; answers the sum of the counts (no
// entry when the node holds neither). An evaluation error is answered
// instead; the pushed rows are then left as they were.
template <class F>
void change_rows(operation_call& call, const table_layout& layout, F&& fn)
{
    if (!transaction_of(call).is_zero()) return stage_rows(call, layout, std::forward<F>(fn));
    std::optional<std::uint64_t> count;
    std::optional<kerr> failure;
    try {
        edit_pushed_rows(call.node, layout.name, [&](std::map<std::int64_t, std::vector<pushed_row>>& pushed) {
            table scratch;
            scratch.name = layout.name;
            scratch.columns = layout.columns;
            for (const auto& [start, rows] : pushed)
                if (!rows.empty()) scratch.shards[start] = rows_of_layout(layout, rows);
            count = fn(scratch);
            for (auto& [start, rows] : pushed) rows = pushed_of_layout(layout, start, scratch.shards[start]);
        });
    } catch (const evaluation_error& e) {
        failure = e.code;
    }
    if (!failure)
        call.node.state<table_store>().update(layout.name, [&](table& t) {
            table copy = t;
            try {
                count = count.value_or(0) + fn(copy);
                t = std::move(copy);
            } catch (const evaluation_error& e) {
                failure = e.code;
            }
        });
    if (failure) return fail(call, *failure);
    answer_counts(call, layout.name, count);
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

// The head of a request that changes the rows a condition selects (erase
// 137, update 138): the table, its row ranges, the condition and the
// request's symbol maps; nothing when the condition does not read (the
// call is then answered with the failure).
struct conditional_change {
    table_layout layout;
    std::vector<row_range> ranges;
    condition c;
    symbols_by_table symbols;
};

std::optional<conditional_change> read_conditional_change(operation_call& call, body_reader& r)
{
    conditional_change out{read_table_layout(r), read_row_ranges(r), {}, {}};
    if (!read_condition_into(call, r, out.c)) return std::nullopt;
    out.symbols = read_symbols(r);
    return out;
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
        const std::optional<conditional_change> head = read_conditional_change(call, r);
        if (!head || !read_whole(call, r, 5)) return;
        change_rows(call, head->layout, [&](table& t) {
            const evaluator e{t, head->symbols};
            return erase_rows(t, head->ranges, [&](const table_row& row) { return e.test(head->c, row); });
        });
    }};

const operation_registrar erase_ranges{139, [](operation_call& call) {
                                           body_reader r{call.body};
                                           const table_layout layout = read_table_layout(r);
                                           const std::vector<row_range> ranges = read_row_ranges(r);
                                           if (!read_whole(call, r, 2)) return;
                                           change_rows(call, layout, [&](table& t) {
                                               return erase_rows(t, ranges, [](const table_row&) { return true; });
                                           });
                                       }};

const operation_registrar erase_duplicates{
    142, [](operation_call& call) {
        body_reader r{call.body};
        const table_layout layout = read_table_layout(r);
        const std::vector<row_range> ranges = read_row_ranges(r);
        std::vector<std::pair<std::uint64_t, std::string>> keys;
        const std::uint64_t n = bounded_count(r, 2);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            const std::uint64_t index = r.varint();
            keys.emplace_back(index, std::string{r.name()});
        }
        condition c;
        if (!read_condition_into(call, r, c)) return;
        if (!read_whole(call, r, 2)) return;
        // Duplicates span buckets, which a transaction stages one by one.
        if (!transaction_of(call).is_zero()) return fail(call, kerr::not_implemented);
        change_rows(call, layout, [&](table& t) {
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
                if (!e.test(c, row)) return false;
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

// The cell an update value makes in a column of `type`: a value of the
// column's kind (an int64 goes into a double column; a symbol column takes
// the code), NULL or a null of any kind for any column; anything else is
// refused.
table_cell cell_for(const scalar& v, std::uint8_t type)
{
    if (is_null_scalar(v)) return std::monostate{};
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
        const std::optional<conditional_change> head = read_conditional_change(call, r);
        if (!head) return;
        const auto& [layout, ranges, c, symbols] = *head;
        std::vector<std::pair<std::uint64_t, condition>> assignments;
        const std::uint64_t n = bounded_count(r, 2);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
            auto& [target, value] = assignments.emplace_back();
            target = r.varint();
            if (!read_condition_into(call, r, value)) return;
        }
        if (!read_whole(call, r, 6)) return;
        change_rows(call, layout, [&](table& t) {
            const evaluator e{t, symbols};
            // Each assignment's column position and type; every value is
            // computed from the row as it was before any of them applies.
            std::vector<std::pair<std::size_t, const condition*>> sets;
            for (const auto& [target, value] : assignments) {
                const auto found = std::find_if(t.columns.begin(), t.columns.end(),
                                                [&](const table_column& col) { return col.index == target; });
                if (found == t.columns.end()) throw evaluation_error{kerr::unexpected_value};
                sets.emplace_back(static_cast<std::size_t>(found - t.columns.begin()), &value);
            }
            std::uint64_t updated = 0;
            std::vector<table_cell> cells(sets.size());
            for (auto& [start, rows] : t.shards)
                for (table_row& row : rows) {
                    if (!in_ranges(ranges, row) || !e.test(c, row)) continue;
                    for (std::size_t i = 0; i < sets.size(); ++i)
                        cells[i] = cell_for(e.evaluate(*sets[i].second, row), t.columns[sets[i].first].type);
                    if (row.cells.size() < t.columns.size()) row.cells.resize(t.columns.size());
                    for (std::size_t i = 0; i < sets.size(); ++i) row.cells[sets[i].first] = cells[i];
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
        const table_layout layout = read_table_layout(r);
        std::vector<std::uint64_t> indexes;
        const std::uint64_t n = bounded_count(r, 8);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) indexes.push_back(r.u64());
        if (!read_whole(call, r, 2)) return;
        change_rows(call, layout, [&](table& t) {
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
