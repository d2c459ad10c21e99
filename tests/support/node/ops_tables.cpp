// Table creation, alteration and the table-wide reads of the node double.
//
//   110  create table (format 2)   name; varint shard size (ms); varint TTL;
//                                  columns; flag + aggregation definition;
//                                  varint creation flags (1 a table, 2 an
//                                  aggregated one, neither a general table)
//   186  aggregation entry (1)     table name; entry name\0; definition; u8;
//                                  flag; varint TTL; the entry name must be
//                                  the one the table and TTL give
//                                  (aggregation_entry_of), else kernel
//                                  error 6
//   118  insert columns (0)        table name\0; columns
//   153  alter table (0)           table name; varint: the double takes it as
//                                  the table's new TTL
//   133  timestamps (1)            name\0; varint description value; u64 list
//                                  of column words; ranges; varint; u8 0
//   192  shards (0)                name\0
//   115  column over ranges (1)    name\0; varint description value; varint
//                                  column word (the column's index); ranges;
//                                  u8 type asked (0, 1, 2, 4, 5); varint; u8
//
//   columns      varint count; per column: name, u8 type, byte run symbol
//                table (empty: none)
//   ranges       varint count; per range: time begin, time end; a row lies
//                in [begin, end)
//   definition   varint, varint, varint count + 8 bytes each, two durations
//                (u8 0 + varint, or u8 1 + five varints), varint count of
//                (byte run, u8, varint, byte run), varint count of (byte run,
//                u8, varint, byte run, u8, varint)
//
// 110, 186, 118 and 153 must be routed by the table's (entry's) name;
// 133, 192 and 115 reach every node (routed by the node's own id) and answer
// from the rows this node holds; a node without the table answers an empty
// list.
//
// 118 and 153 sent in a transaction are staged until its commit (with the
// column changes of ops_columns.cpp: table_store::stage).
//
// Answers: 110 and 186: kernel error 2 when the entry exists. 118: kernel
// error 1 for a missing table, 2 for a column name already present. 153:
// kernel error 1 for a missing table. 118 and 153: kernel error 3 while
// another transaction holds staged changes of the table. 133: varint count,
// then 16 bytes per row time (seconds, nanoseconds) in ascending order.
// 192: varint count, then each shard start (ms) as a varint, ascending.
// 115: a range reply: index byte (0 strings and blobs, 1 doubles, 2 int64
// values and symbol codes), varint record count, one record per shard
// holding rows in the ranges: varint 0, varint shard start (ms), varint n +
// n offsets (8 bytes, ns from the shard start), then for numbers varint n +
// n values (8 bytes; a null double is NaN, a null integer the smallest
// int64) and for strings the all-ones value count and a string list (an
// empty string is null).
// A column word that names no column, or a type that does not match the
// column's: kernel error 6.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

std::vector<table_column> read_columns(body_reader& r)
{
    std::vector<table_column> out;
    const std::uint64_t n = r.varint();
    if (n > r.left() / 3) {
        r.take(r.left() + 1);
        return out;
    }
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        table_column c;
        c.name = std::string(r.name());
        c.type = r.u8();
        c.symbol_table = std::string(r.byte_run());
        out.push_back(std::move(c));
    }
    return out;
}

void skip_duration(body_reader& r)
{
    const std::uint8_t index = r.u8();
    if (index == 0) {
        (void)r.varint();
    } else if (index == 1) {
        for (int i = 0; i < 5; ++i) (void)r.varint();
    } else {
        r.take(r.left() + 1);
    }
}

// Reads (and drops) an aggregation definition.
void skip_definition(body_reader& r)
{
    (void)r.varint();
    (void)r.varint();
    const std::uint64_t values = r.varint();
    if (values > r.left() / 8) {
        r.take(r.left() + 1);
        return;
    }
    r.take(static_cast<std::size_t>(values) * 8);
    skip_duration(r);
    skip_duration(r);
    const std::uint64_t columns = r.varint();
    for (std::uint64_t i = 0; i < columns && r.ok(); ++i) {
        (void)r.byte_run();
        (void)r.u8();
        (void)r.varint();
        (void)r.byte_run();
    }
    const std::uint64_t functions = r.varint();
    for (std::uint64_t i = 0; i < functions && r.ok(); ++i) {
        (void)r.byte_run();
        (void)r.u8();
        (void)r.varint();
        (void)r.byte_run();
        (void)r.u8();
        (void)r.varint();
    }
}

struct time_range {
    std::pair<std::int64_t, std::int64_t> begin;
    std::pair<std::int64_t, std::int64_t> end;
    [[nodiscard]] bool holds(const table_row& row) const noexcept
    {
        const std::pair<std::int64_t, std::int64_t> t{row.seconds, row.nanoseconds};
        return begin <= t && t < end;
    }
};

std::vector<time_range> read_time_ranges(body_reader& r)
{
    std::vector<time_range> out;
    const std::uint64_t n = r.varint();
    if (n > r.left() / 4) {
        r.take(r.left() + 1);
        return out;
    }
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        time_range t;
        t.begin = r.time();
        t.end = r.time();
        out.push_back(t);
    }
    return out;
}

bool in_any(const std::vector<time_range>& ranges, const table_row& row)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const time_range& t) { return t.holds(row); });
}

const operation_registrar create_table_request{110, [](operation_call& call) {
                                                   body_reader r{call.body};
                                                   table t;
                                                   t.name = std::string(r.name());
                                                   t.shard_size_ms = r.varint();
                                                   t.ttl = r.varint();
                                                   t.columns = read_columns(r);
                                                   const bool aggregated = r.flag();
                                                   if (aggregated) skip_definition(r);
                                                   const std::uint64_t flags = r.varint();
                                                   if (!read_whole(call, r, 2) || !routed_by_name(call, t.name)) return;
                                                   for (std::size_t i = 0; i < t.columns.size(); ++i)
                                                       t.columns[i].index = i;
                                                   // Bit 0 a table, bit 1 an aggregated one,
                                                   // neither a general table (no row times;
                                                   // the client sends 4); no other bit.
                                                   if ((flags & ~std::uint64_t{7}) != 0)
                                                       return fail(call, kerr::unexpected_value);
                                                   t.kind = (flags & 2) ? 2 : (flags & 1) ? 1 : flags;
                                                   if (const error_code ec =
                                                           create_table(call.node, std::move(t), transaction_of(call)))
                                                       fail(call, ec);
                                               }};

// The internal entry of aggregated table `table`, named from the table and
// its TTL: bucket 0 of the table ("..ts.{table}.bkt." and 18 zero digits),
// then, for a TTL, the storage suffix of the largest 64-bit shard value and
// the TTL (".shrd.{:018}.ttl.{:018}"). Without a TTL the name is that of the
// table's first bucket, where an unsliced table's rows lie: the entry is
// that bucket.
std::string aggregation_entry_of(std::string_view table, std::uint64_t ttl)
{
    const auto padded = [](std::uint64_t v) {
        std::string digits = std::to_string(v);
        if (digits.size() < 18) digits.insert(0, 18 - digits.size(), '0');
        return digits;
    };
    std::string name = "..ts." + std::string{table} + ".bkt." + padded(0);
    if (ttl != 0) name += ".shrd." + padded(std::numeric_limits<std::uint64_t>::max()) + ".ttl." + padded(ttl);
    return name;
}

const operation_registrar aggregation_entry_request{
    186, [](operation_call& call) {
        body_reader r{call.body};
        const std::string table_name{r.name()};
        table t;
        t.name = std::string(r.name_with_zero());
        skip_definition(r);
        (void)r.u8();
        (void)r.flag();
        t.ttl = r.varint();
        if (!read_whole(call, r, 1) || !routed_by_name(call, t.name)) return;
        // The entry takes the name the table and its TTL give it, not
        // whatever name the request carries.
        if (table_name.empty() || t.name != aggregation_entry_of(table_name, t.ttl))
            return fail(call, kerr::unexpected_value);
        t.kind = 2;
        if (const error_code ec = create_table(call.node, std::move(t), transaction_of(call))) fail(call, ec);
    }};

const operation_registrar insert_columns_request{
    118, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name_with_zero()};
        std::vector<table_column> columns = read_columns(r);
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        const error_code ec = change_table(call.node, name, transaction_of(call), [columns](table& t) -> error_code {
            for (const table_column& c : columns)
                if (std::any_of(t.columns.begin(), t.columns.end(),
                                [&](const table_column& o) { return o.name == c.name; }))
                    return kerr::entry_already_exists;
            for (table_column c : columns) {
                c.index = t.next_index++;
                t.columns.push_back(std::move(c));
                for (auto& [start, rows] : t.shards)
                    for (table_row& row : rows) row.cells.emplace_back();
            }
            return {};
        });
        if (ec) fail(call, ec);
    }};

const operation_registrar alter_table_request{
    153, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name()};
        const std::uint64_t value = r.varint();
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        const error_code ec = change_table(call.node, name, transaction_of(call), [value](table& t) -> error_code {
            t.ttl = value;
            return {};
        });
        if (ec) fail(call, ec);
    }};

const operation_registrar timestamps_request{133, [](operation_call& call) {
                                                 body_reader r{call.body};
                                                 const std::string name{r.name_with_zero()};
                                                 (void)r.varint();
                                                 const std::uint64_t words = r.varint();
                                                 if (words > r.left() / 8) r.take(r.left() + 1);
                                                 r.take(static_cast<std::size_t>(words) * 8);
                                                 const std::vector<time_range> ranges = read_time_ranges(r);
                                                 (void)r.varint();
                                                 (void)r.u8();
                                                 if (!read_whole(call, r, 1)) return;
                                                 std::vector<std::pair<std::int64_t, std::int64_t>> times;
                                                 table layout;
                                                 layout.name = name;
                                                 for (const auto& [start, rows] : rows_of(call.node, layout))
                                                     for (const table_row& row : rows)
                                                         if (in_any(ranges, row))
                                                             times.emplace_back(row.seconds, row.nanoseconds);
                                                 std::sort(times.begin(), times.end());
                                                 body_writer w;
                                                 w.varint(times.size());
                                                 for (const auto& [s, ns] : times) w.value(s).value(ns);
                                                 answer_content(call, std::move(w.bytes));
                                             }};

const operation_registrar shards_request{192, [](operation_call& call) {
                                             body_reader r{call.body};
                                             const std::string name{r.name_with_zero()};
                                             if (!read_whole(call, r)) return;
                                             body_writer w;
                                             const std::vector<std::int64_t> starts = shard_starts_of(call.node, name);
                                             w.varint(starts.size());
                                             for (const std::int64_t start : starts) w.svarint(start);
                                             answer_content(call, std::move(w.bytes));
                                         }};

bool type_matches(std::uint8_t asked, std::uint8_t column)
{
    if (asked == column) return true;
    return (asked == column_type::string && column == column_type::blob) ||
           (asked == column_type::blob && column == column_type::string);
}

const operation_registrar column_ranges_request{
    115, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name_with_zero()};
        (void)r.varint();
        const std::uint64_t word = r.varint();
        const std::vector<time_range> ranges = read_time_ranges(r);
        const std::uint8_t asked = r.u8();
        (void)r.varint();
        (void)r.u8();
        if (!read_whole(call, r, 1)) return;

        const bool strings = asked == column_type::string || asked == column_type::blob;
        const std::uint8_t index = strings ? 0 : (asked == column_type::double_value ? 1 : 2);
        body_writer w;
        w.u8(index);
        // Without the table's record here, the asked type describes the
        // column of the pushed rows.
        std::optional<table> t = call.node.state<table_store>().copy(name);
        if (!t) {
            t.emplace();
            t->name = name;
            t->columns.push_back({"", asked, word, ""});
        }
        const auto column =
            std::find_if(t->columns.begin(), t->columns.end(), [&](const table_column& c) { return c.index == word; });
        if (column == t->columns.end() || !type_matches(asked, column->type)) return fail(call, kerr::unexpected_value);
        const auto position = static_cast<std::size_t>(column - t->columns.begin());

        const std::map<std::int64_t, std::vector<table_row>> shards = rows_of(call.node, *t);
        std::vector<std::pair<std::int64_t, std::vector<const table_row*>>> records;
        for (const auto& [start, rows] : shards) {
            std::vector<const table_row*> picked;
            for (const table_row& row : rows)
                if (in_any(ranges, row)) picked.push_back(&row);
            if (!picked.empty()) records.emplace_back(start, std::move(picked));
        }
        w.varint(records.size());
        for (const auto& [start, rows] : records) {
            w.varint(0).svarint(start);
            w.varint(rows.size());
            for (const table_row* row : rows) {
                const __int128 ns = static_cast<__int128>(row->seconds) * 1'000'000'000 + row->nanoseconds -
                                    static_cast<__int128>(start) * 1'000'000;
                w.value(static_cast<std::int64_t>(ns));
            }
            if (strings) {
                w.varint(~std::uint64_t{0}).varint(rows.size());
                for (const table_row* row : rows) {
                    const table_cell& c = position < row->cells.size() ? row->cells[position] : table_cell{};
                    const auto* s = std::get_if<std::string>(&c);
                    w.byte_run(s ? std::string_view{*s} : std::string_view{});
                }
                continue;
            }
            w.varint(rows.size());
            for (const table_row* row : rows) {
                const table_cell& c = position < row->cells.size() ? row->cells[position] : table_cell{};
                if (index == 1) {
                    const auto* d = std::get_if<double>(&c);
                    w.u64(std::bit_cast<std::uint64_t>(d ? *d : std::numeric_limits<double>::quiet_NaN()));
                } else {
                    const auto* i = std::get_if<std::int64_t>(&c);
                    w.value(i ? *i : std::numeric_limits<std::int64_t>::min());
                }
            }
        }
        answer_content(call, std::move(w.bytes));
    }};

} // namespace

} // namespace zdr::test::node
