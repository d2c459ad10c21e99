// Aggregates the node double computes over the rows it holds of one table:
// the aggregated table read (request 152, format 3; LOOKBACK and the table
// range estimate send it) and the column aggregate batch (113, 114, 121, 123,
// format 0). Every node of the ring gets the same request, routed by the
// node's own id.
//
// 152 body: the fields of the table read (ops_select.cpp) up to the row
// limit, then three conditions (first, filter, pushed; a row counts when all
// three are true), then:
//   u8          restriction code: 21 (none); any other is kernel error 4
//   column      u8 type (255 or 0 to 5), varint position, flag + byte run
//   pairs       varint count, per pair a varint and a byte run
//   outputs     varint count, per output: u8 aggregation code, column
//               reference (conditions.hpp), varint parameter count and the
//               parameters (u8 kind, then 0 a varint, 1 five varints, 2 a
//               byte run; any parameter is kernel error 4), varint index, varint
//               parameter, u8 type, varint value, flag + byte run name
//   symbol map  0x80 absent; 0x04 and the map
//   interval    five varints (years, months, days, seconds, nanoseconds):
//               all zero, else kernel error 4 (no time buckets here)
//   pairs       grouping columns: none, else kernel error 4
//   time point  flag + varint (the grouping option), read and not used
// Reply content: varint point count (the rows that satisfied the
// conditions), then varint column count and per output, in request order:
// its aggregation code, the column reference as the request gave it
// (qualifier, name), varint 0 parameters, group-map kind 0 (time only), and
// one group when the output has a value (none otherwise): the group key is
// the begin of the first time range (two varints), then the partial result.
// A node that holds nothing of the table answers kernel error 1 (the entry
// was not found), as a node of a real cluster does.
//
// Column aggregate batch body: table name (counting its zero byte), varint
// shard size, varint column index, varint item count, per item four varints
// (begin s, begin ns, end s, end ns) and u8 aggregation code. The request
// code gives the column's kind: 114 double, 113 blob or string, 121 int64 or
// symbol, 123 timestamp. Reply content: varint count, then one partial
// result per item, in item order.
//
// Partial results (one index byte, then the body; TF is a time as two 8-byte
// words, F one 8-byte word):
//   first (0), last (1), min (2), max (3) of the non-null values, with the
//   time of the row that holds it: 4 double (TF, F, F bits), 5 int64 and
//   symbol codes, 6 timestamps (TF, F, TF), 3 blobs and 7 strings (TF, F,
//   0x80 + byte run); min and max of texts: kernel error 4. The F after the
//   time is the point's row count, which merging reads as "present" when it
//   is not 0: 1 for first and last, the number of non-null values behind
//   the point for min and max
//   count (8): 1 and a varint, the non-null values
//   sum (9): 10, varint count and F: the double sum's bits, or the int64 sum
//   wrapping; of texts or times: kernel error 4
//   no value (no row, or only nulls): 0
// `$timestamp` is a timestamp column whose values are the rows' times. Any
// other aggregation code: kernel error 4.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "tests/support/node/conditions.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_rows.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// A failure to answer with: the kernel error.
struct refusal {
    kerr code;
};

namespace agg {
inline constexpr std::uint8_t first = 0, last = 1, min = 2, max = 3, count = 8, sum = 9;
}

// One value of a row for an aggregation: the row's time and the cell.
struct point {
    time_value at;
    table_cell value;
};

bool null_cell(const table_cell& c)
{
    if (std::holds_alternative<std::monostate>(c)) return true;
    if (const auto* i = std::get_if<std::int64_t>(&c)) return *i == std::numeric_limits<std::int64_t>::min();
    if (const auto* d = std::get_if<double>(&c)) return std::isnan(*d);
    if (const auto* t = std::get_if<time_value>(&c))
        return t->first == std::numeric_limits<std::int64_t>::min() &&
               t->second == std::numeric_limits<std::int64_t>::min();
    return std::get<std::string>(c).empty();
}

void write_point(body_writer& w, std::uint8_t type, const point& p, std::uint64_t rows)
{
    const auto time_fixed = [&](const time_value& t) { w.value(t.first).value(t.second); };
    switch (type) {
    case column_type::double_value:
        w.u8(4);
        time_fixed(p.at);
        w.u64(rows).u64(std::bit_cast<std::uint64_t>(std::get<double>(p.value)));
        return;
    case column_type::int64:
    case column_type::symbol:
        w.u8(5);
        time_fixed(p.at);
        w.u64(rows).value(std::get<std::int64_t>(p.value));
        return;
    case column_type::timestamp:
        w.u8(6);
        time_fixed(p.at);
        w.u64(rows);
        time_fixed(std::get<time_value>(p.value));
        return;
    default:
        w.u8(type == column_type::blob ? 3 : 7);
        time_fixed(p.at);
        w.u64(rows).u8(0x80).byte_run(std::string_view{std::get<std::string>(p.value)});
    }
}

// The points of a column over rows in time order, nulls included, made one
// at a time as a partial result needs them (a range estimate reads a
// million rows for two points): the rows' times for `$timestamp`.
struct column_points {
    const std::vector<const table_row*>& rows;
    std::optional<std::size_t> position;

    [[nodiscard]] table_cell value(std::size_t i) const
    {
        const table_row& row = *rows[i];
        if (position) return row.cells[*position];
        return time_value{row.seconds, row.nanoseconds};
    }
    [[nodiscard]] bool null_at(std::size_t i) const
    {
        if (position) return null_cell(rows[i]->cells[*position]);
        return null_cell(value(i));
    }
    [[nodiscard]] point at(std::size_t i) const { return {{rows[i]->seconds, rows[i]->nanoseconds}, value(i)}; }
};

// The partial result of `code` over the points of a column of `type`.
// Throws refusal.
void write_partial(body_writer& w, std::uint8_t code, std::uint8_t type, const column_points& points)
{
    const bool text = type == column_type::blob || type == column_type::string;
    const std::size_t n = points.rows.size();
    switch (code) {
    case agg::count: {
        std::size_t values = 0;
        for (std::size_t i = 0; i < n; ++i) values += points.null_at(i) ? 0 : 1;
        w.u8(1).varint(values);
        return;
    }
    case agg::first:
    case agg::last:
    case agg::min:
    case agg::max: {
        const bool ordered = code == agg::min || code == agg::max;
        if (ordered && text) throw refusal{kerr::not_implemented};
        if (!ordered) {
            // The first non-null point from the front (first) or the back
            // (last): a range estimate over a million rows reads two.
            std::optional<std::size_t> chosen;
            if (code == agg::first) {
                for (std::size_t i = 0; i < n && !chosen; ++i)
                    if (!points.null_at(i)) chosen = i;
            } else {
                for (std::size_t i = n; i-- > 0 && !chosen;)
                    if (!points.null_at(i)) chosen = i;
            }
            if (!chosen) {
                w.u8(0);
                return;
            }
            write_point(w, type, points.at(*chosen), 1);
            return;
        }
        // The first non-null value, replaced by each strictly smaller (min)
        // or larger (max) one.
        std::optional<std::size_t> chosen;
        std::size_t values = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (points.null_at(i)) continue;
            ++values;
            if (!chosen) {
                chosen = i;
                continue;
            }
            const table_cell best = points.value(*chosen);
            const bool before = std::visit(
                [&](const auto& a) -> bool {
                    using T = std::decay_t<decltype(a)>;
                    if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::string>) {
                        return false;
                    } else {
                        const T& b = std::get<T>(best);
                        return code == agg::min ? a < b : b < a;
                    }
                },
                points.value(i));
            if (before) chosen = i;
        }
        if (!chosen) {
            w.u8(0);
            return;
        }
        write_point(w, type, points.at(*chosen), values);
        return;
    }
    case agg::sum: {
        if (text || type == column_type::timestamp) throw refusal{kerr::not_implemented};
        std::size_t values = 0;
        double double_sum = 0;
        std::uint64_t int_sum = 0; // wraps, as int64 sums do
        for (std::size_t i = 0; i < n; ++i) {
            if (points.null_at(i)) continue;
            ++values;
            const table_cell v = points.value(i);
            if (type == column_type::double_value)
                double_sum += std::get<double>(v);
            else
                int_sum += static_cast<std::uint64_t>(std::get<std::int64_t>(v));
        }
        if (values == 0) {
            w.u8(0);
            return;
        }
        w.u8(10).varint(values);
        w.u64(type == column_type::double_value ? std::bit_cast<std::uint64_t>(double_sum) : int_sum);
        return;
    }
    default: throw refusal{kerr::not_implemented};
    }
}

// ---- 152 ----------------------------------------------------------------------

struct output {
    std::uint8_t code = 0;
    std::string qualifier;
    std::string column;
};

void answer_aggregated_read(operation_call& call)
{
    body_reader r{call.body};
    const table layout = read_table_description(r);
    const std::vector<time_span> spans = read_time_spans(r);
    if (r.u8() > 1) r.take(r.left() + 1);
    (void)r.varint();
    condition conditions[3];
    for (condition& c : conditions) {
        if (!r.ok()) break;
        const parse_result p = read_condition(r, c);
        if (p == parse_result::unsupported) return fail(call, kerr::not_implemented);
        if (p == parse_result::malformed) r.take(r.left() + 1);
    }
    const std::uint8_t restriction = r.u8();
    const std::uint8_t restriction_type = r.u8();
    if (restriction_type > column_type::symbol && restriction_type != 255) r.take(r.left() + 1);
    (void)r.varint();
    if (r.flag()) (void)r.byte_run();
    const std::uint64_t restricted = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < restricted && r.ok(); ++i) {
        (void)r.varint();
        (void)r.byte_run();
    }
    std::vector<output> outputs;
    bool unsupported = restriction != 21;
    const std::uint64_t count = bounded_count(r, 8);
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        output o;
        o.code = r.u8();
        condition reference;
        if (!read_column_reference(r, reference)) r.take(r.left() + 1);
        unsupported = unsupported || reference.json_path;
        o.qualifier = std::move(reference.qualifier);
        o.column = std::move(reference.column);
        // Parameters are read whole (a varint, an interval of five varints
        // or a byte run), then refused.
        const std::uint64_t parameters = bounded_count(r, 2);
        for (std::uint64_t p = 0; p < parameters && r.ok(); ++p) {
            const std::uint8_t kind = r.u8();
            if (kind == 0) {
                (void)r.varint();
            } else if (kind == 1) {
                for (int k = 0; k < 5; ++k) (void)r.varint();
            } else if (kind == 2) {
                (void)r.byte_run();
            } else {
                r.take(r.left() + 1);
            }
        }
        unsupported = unsupported || parameters != 0;
        (void)r.varint(); // index
        (void)r.varint(); // parameter
        const std::uint8_t type = r.u8();
        if (type > column_type::symbol && type != 255) r.take(r.left() + 1);
        (void)r.varint();
        if (r.flag()) (void)r.byte_run();
        outputs.push_back(std::move(o));
    }
    const symbols_by_table symbols = read_symbols(r);
    std::uint64_t interval = 0;
    for (int i = 0; i < 5; ++i) interval |= r.varint();
    const std::uint64_t grouping = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < grouping && r.ok(); ++i) {
        (void)r.varint();
        (void)r.byte_run();
    }
    (void)r.flag();
    (void)r.varint();
    if (!read_whole(call, r, 3)) return;
    if (unsupported || interval != 0 || grouping != 0) return fail(call, kerr::not_implemented);

    const std::shared_ptr<const shard_rows> stored = stored_rows(call.node, layout);
    const shard_rows& shards = *stored;
    if (shards.empty()) return fail(call, kerr::entry_not_found);
    std::vector<const table_row*> rows;
    try {
        const evaluator e{layout, symbols};
        const bool every_row = std::all_of(std::begin(conditions), std::end(conditions), always_true);
        for (const auto& [start, shard] : shards)
            for (const auto& [first, last] : rows_in_spans(shard, spans))
                for (std::size_t i = first; i < last; ++i)
                    if (every_row || std::all_of(std::begin(conditions), std::end(conditions), [&](const condition& c) {
                            return e.test(c, shard[i]) == truth::yes;
                        }))
                        rows.push_back(&shard[i]);

        body_writer w;
        w.varint(rows.size()).varint(outputs.size());
        for (const output& o : outputs) {
            std::optional<std::size_t> position;
            std::uint8_t type = column_type::timestamp;
            if (o.column != "$timestamp" || !(o.qualifier.empty() || o.qualifier == layout.name)) {
                position = e.position_of(o.qualifier, o.column);
                type = layout.columns[*position].type;
            }
            w.u8(o.code).byte_run(std::string_view{o.qualifier}).byte_run(std::string_view{o.column}).varint(0).u8(0);
            body_writer partial;
            write_partial(partial, o.code, type, column_points{rows, position});
            if (partial.bytes == std::vector<std::uint8_t>{0}) {
                w.varint(0);
                continue;
            }
            const time_value key = spans.empty() ? time_value{0, 0} : spans.front().begin;
            w.varint(1).time(key.first, key.second).raw(partial.bytes);
        }
        answer_content(call, std::move(w.bytes));
    } catch (const evaluation_error& e) {
        fail(call, e.code);
    } catch (const refusal& e) {
        fail(call, e.code);
    }
}

const operation_registrar aggregated_read{152, answer_aggregated_read};

// ---- column aggregate batch ---------------------------------------------------

void answer_column_aggregates(operation_call& call, std::uint8_t kind)
{
    body_reader r{call.body};
    const std::string name{r.name_with_zero()};
    (void)r.varint();
    const std::uint64_t index = r.varint();
    struct item {
        time_span span;
        std::uint8_t code;
    };
    std::vector<item> items;
    const std::uint64_t n = bounded_count(r, 5);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        item it;
        it.span.begin = r.time();
        it.span.end = r.time();
        it.code = r.u8();
        items.push_back(it);
    }
    if (!read_whole(call, r, 0)) return;

    // The column as the table's record describes it here, else as the
    // request code does.
    table layout;
    layout.name = name;
    std::uint8_t type = kind;
    if (const std::optional<table> record = call.node.state<table_store>().copy(name))
        for (const table_column& c : record->columns)
            if (c.index == index) type = c.type;
    const bool fits = type == kind || (kind == column_type::string && type == column_type::blob) ||
                      (kind == column_type::int64 && type == column_type::symbol);
    if (!fits) return fail(call, kerr::incompatible_type);
    layout.columns.push_back({"", type, index, ""});

    const std::shared_ptr<const shard_rows> stored = stored_rows(call.node, layout);
    const shard_rows& shards = *stored;
    try {
        body_writer w;
        w.varint(items.size());
        for (const item& it : items) {
            std::vector<const table_row*> rows;
            for (const auto& [start, shard] : shards)
                for (const auto& [first, last] : rows_in_spans(shard, {it.span}))
                    for (std::size_t i = first; i < last; ++i) rows.push_back(&shard[i]);
            write_partial(w, it.code, type, column_points{rows, 0});
        }
        answer_content(call, std::move(w.bytes));
    } catch (const refusal& e) {
        fail(call, e.code);
    }
}

const operation_registrar double_aggregates{
    114, [](operation_call& call) { answer_column_aggregates(call, column_type::double_value); }};
const operation_registrar text_aggregates{
    113, [](operation_call& call) { answer_column_aggregates(call, column_type::string); }};
const operation_registrar int64_aggregates{
    121, [](operation_call& call) { answer_column_aggregates(call, column_type::int64); }};
const operation_registrar timestamp_aggregates{
    123, [](operation_call& call) { answer_column_aggregates(call, column_type::timestamp); }};

} // namespace

} // namespace zdr::test::node
