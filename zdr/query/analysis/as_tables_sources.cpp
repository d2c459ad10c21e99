/*
 * Turns the AS_TABLES(...) items of a FROM part into one in-memory table.
 * resolve_as_tables_sources runs each distinct find, has the cluster read the values of the found
 * entries, and lets the builder split every name into a row key and a column. The builder carries
 * its keys and row count from one request to the next, so the rows of a later request follow those
 * of an earlier one. Columns may differ in length until build_entry_rows evens them out. The table
 * and its data enter the context only after every step has succeeded.
 */
#include "zdr/query/analysis/as_tables_sources.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/find_sources.hpp"
#include "zdr/query/as_tables_data.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/find_normalisation.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace as_tables_sources_detail {

const char* kind_name(std::uint8_t type) noexcept
{
    switch (type) {
    case entry_kind_blob: return "blob";
    case entry_kind_integer: return "integer";
    case entry_kind_hset: return "hset";
    case entry_kind_tag: return "tag";
    case entry_kind_tag_leaf: return "tag leaf";
    case entry_kind_deque: return "deque";
    case entry_kind_double: return "double";
    case entry_kind_timestamp: return "timestamp";
    case entry_kind_string: return "string";
    case entry_kind_stream: return "stream";
    case entry_kind_table: return "timeseries";
    default: return "unknown";
    }
}

// The column kind of an entry kind (as_tables_data.hpp), and back.
entry_column_kind column_kind(std::uint8_t type) noexcept
{
    switch (type) {
    case entry_kind_integer: return entry_column_kind::int64;
    case entry_kind_double: return entry_column_kind::double_;
    case entry_kind_string: return entry_column_kind::string;
    case entry_kind_blob: return entry_column_kind::blob;
    // Any kind without a case reads as a timestamp, so a new readable entry kind needs a case here
    // as well as a place in the type test of add_request.
    default: return entry_column_kind::timestamp;
    }
}

std::uint8_t entry_kind_of_column(entry_column_kind kind) noexcept
{
    switch (kind) {
    case entry_column_kind::int64: return entry_kind_integer;
    case entry_column_kind::double_: return entry_kind_double;
    case entry_column_kind::string: return entry_kind_string;
    case entry_column_kind::blob: return entry_kind_blob;
    case entry_column_kind::timestamp: return entry_kind_timestamp;
    }
    return entry_kind_timestamp;
}

// The column type of the description a column of `kind` reads as.
kernel::column_type column_type(entry_column_kind kind) noexcept
{
    switch (kind) {
    case entry_column_kind::int64: return kernel::column_type::int64;
    case entry_column_kind::double_: return kernel::column_type::double_;
    case entry_column_kind::string: return kernel::column_type::string;
    case entry_column_kind::blob: return kernel::column_type::blob;
    case entry_column_kind::timestamp: return kernel::column_type::timestamp;
    }
    return kernel::column_type::timestamp;
}

// Length of the first prefix criterion, which add_request cuts off each entry name; 0 without one,
// so names are then split whole.
std::size_t prefix_length(const find_request& r)
{
    for (const find_request::criterion& c : r.criteria)
        if (const auto* p = std::get_if<find_request::prefix>(&c)) return p->text.size();
    return 0;
}

// Fills only the vector that belongs to the column's kind, strings and blobs sharing bytes. The
// value must be of that kind, which builder::add checks beforehand.
void append(entry_column& column, const entry_value& v)
{
    switch (column.kind) {
    case entry_column_kind::int64: column.integers.push_back(v.integer); break;
    case entry_column_kind::double_: column.reals.push_back(v.real); break;
    case entry_column_kind::timestamp: column.times.push_back(zdr::timespec{v.seconds, v.nanoseconds}); break;
    default: column.bytes.push_back(v.bytes); break;
    }
}

struct builder {
    as_tables_data& data;
    std::vector<std::string>& messages;
    // Joined only when a request is finished; while one is being added, its keys are held apart in
    // request_keys.
    std::vector<std::string> keys; // of all requests
    std::size_t rows = 0;          // R

    // Puts a value in the last open row of its column. The first value of a column fixes its kind,
    // and a later value of another kind is refused.
    zdr_error_t add(const std::string& name, const std::string& column_name, const entry_value& value)
    {
        const entry_column_kind kind = column_kind(value.kind);
        auto [it, made] = data.columns.try_emplace(column_name);
        entry_column& column = it->second;
        if (made) column.kind = kind;
        if (column.kind != kind)
            return report_rule(messages, zdr_e_incompatible_type,
                               "entry '{}' of type '{}' is incompatible with previous elements of column '{}' (of "
                               "type '{}')",
                               name, kind_name(value.kind), column_name, kind_name(entry_kind_of_column(column.kind)));
        // Fills the rows this column missed: with rows at 3 and an empty column it grows to 2, and
        // the value lands at index 2. The test for 0 keeps the unsigned rows - 1 from wrapping.
        if (rows > 0 && column.size() < rows - 1) column.resize(rows - 1);
        append(column, value);
        // Changes rows only when the column already had a value in the last row; otherwise the
        // append just reaches it.
        rows = std::max(rows, column.size());
        return zdr_e_ok;
    }

    void pad_all(std::size_t n)
    {
        for (auto& [name, column] : data.columns)
            if (column.size() < n) column.resize(n);
    }

    // Entries with the same key must lie next to each other, since a key is compared only with the
    // one before it: a/x, b/x, a/y opens three rows. Keys are not matched across requests either,
    // so a key found by two requests gets a row from each.
    zdr_error_t add_request(cluster_operations& cluster, const find_request& request,
                            const std::vector<found_entry>& entries)
    {
        const std::size_t skip = prefix_length(request);
        std::vector<found_entry> read;
        for (const found_entry& e : entries) {
            // Tables are passed over without a message, while the other unsupported types below
            // end the request before any of its values are read.
            if (e.type == entry_kind_table) continue;
            if (e.type == 255) return zdr_e_internal_local;
            if (e.type != entry_kind_blob && e.type != entry_kind_integer && e.type != entry_kind_double &&
                e.type != entry_kind_timestamp && e.type != entry_kind_string)
                return report_rule(messages, zdr_e_incompatible_type, "entry '{}' is of unsupported type '{}'", e.name,
                                   kind_name(e.type));
            read.push_back(e);
        }
        if (read.empty()) return zdr_e_ok;
        std::vector<entry_value> values;
        // One call reads all values; the loop below takes values[i] as the answer for read[i].
        if (const zdr_error_t e = cluster.read_entry_values(read, values); is_failure(e)) return e;
        const std::size_t earlier = keys.size();
        std::vector<std::string> request_keys;
        std::string previous;
        // Needed because previous starts out empty and an empty key is valid: without the flag, a
        // first entry with no slash would open no row.
        bool first = true;
        for (std::size_t i = 0; i < read.size(); ++i) {
            const entry_value& v = values[i];
            // A failure code is returned as it is; a result that is neither ok nor a failure
            // becomes an incompatible type.
            if (v.result != zdr_e_ok) return is_failure(v.result) ? v.result : zdr_e_incompatible_type;
            // substr throws when the start lies past the end, so the cut is limited to the length
            // of the name.
            const std::string_view rest = std::string_view{read[i].name}.substr(std::min(skip, read[i].name.size()));
            // Splits at the first slash: with prefix cfg/, cfg/eu/a/b gives key eu and column a/b,
            // while cfg/limit gives an empty key and column limit.
            const std::size_t slash = rest.find('/');
            const std::string key{slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash)};
            const std::string column{slash == std::string_view::npos ? rest : rest.substr(slash + 1)};
            const bool new_key = first || key != previous;
            // A new key opens the next row (counting the rows of the
            // requests before this one).
            if (new_key) {
                request_keys.push_back(key);
                // With 2 keys from earlier requests, the first key here raises rows to at least 3.
                rows = std::max(rows, earlier + request_keys.size());
            }
            if (const zdr_error_t e = add(read[i].name, column, v); e != zdr_e_ok) return e;
            // Closes the rows before the new one: with rows at 3, every column shorter than 2 is
            // padded to 2. The first key of a request skips this; later padding fills those gaps.
            if (new_key && !first) pad_all(rows - 1);
            previous = key;
            first = false;
        }
        keys.insert(keys.end(), request_keys.begin(), request_keys.end());
        rows = std::max(rows, keys.size());
        return zdr_e_ok;
    }
};

} // namespace as_tables_sources_detail

namespace {

using found_requests = std::vector<std::pair<find_request, std::vector<found_entry>>>;

// Each request once, in the order written, with what it found.
zdr_error_t find_requests(cluster_operations& cluster, const ast::table_list& main_part, analysis_context& context,
                          found_requests& requests)
{
    for (const table_source& item : main_part) {
        const auto* as_tables = std::get_if<as_tables_request>(&item);
        if (as_tables == nullptr) continue;
        find_request folded = as_tables->request;
        // Merged before the comparison, so that requests differing only in how their literal tag
        // parts are split count as one. A repeated request would otherwise add its rows twice.
        merge_literal_tag_parts_of_request(folded.criteria);
        const bool seen =
            std::any_of(requests.begin(), requests.end(), [&folded](const auto& r) { return r.first == folded; });
        if (seen) continue;
        find_result found;
        if (const zdr_error_t e = run_find_table_source(cluster, folded, context, found); is_failure(e)) return e;
        requests.emplace_back(std::move(folded), std::move(found.entries));
    }
    return zdr_e_ok;
}

zdr_error_t build_entry_rows(cluster_operations& cluster, const found_requests& requests, analysis_context& context,
                             as_tables_data& data)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    // Whole seconds plus the remainder: 12.5 s since the epoch becomes 12 and 500000000.
    data.created =
        zdr::timespec{seconds.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count()};
    as_tables_sources_detail::builder b{data, context.messages, {}, 0};
    for (const auto& [request, entries] : requests)
        if (const zdr_error_t e = b.add_request(cluster, request, entries); e != zdr_e_ok) return e;
    // Columns with no value in the last rows are still short here; from now on all have one
    // element per row.
    for (auto& [name, column] : data.columns) column.resize(b.rows);
    const auto timestamps = data.columns.find("$timestamp");
    if (timestamps != data.columns.end() && timestamps->second.kind != entry_column_kind::timestamp)
        return report_rule(context.messages, zdr_e_incompatible_type,
                           "$timestamp column in AS_TABLES(...) query should be of type 'timestamp'");
    // A column the entries themselves named $key is kept; the row keys are used only in its
    // absence.
    if (!data.columns.contains("$key")) {
        entry_column keys;
        keys.kind = entry_column_kind::string;
        keys.bytes = std::move(b.keys);
        keys.resize(b.rows);
        data.columns.emplace("$key", std::move(keys));
    }
    data.rows = b.rows;
    return zdr_e_ok;
}

// The entries read as one table of the FROM part, a column per field.
void add_entries_table(const as_tables_data& data, analysis_context& context)
{
    statement_table table;
    table.table = make_entry_id(as_tables_table);
    table.alias = table.table;
    table.parts = table_part_from;
    table_columns columns;
    std::uint64_t n = 0;
    for (const auto& [name, column] : data.columns) {
        // The time column is left out of the description and takes no number: if $key, $timestamp
        // and x come in that order, $key gets 0 and x gets 1.
        if (name == kernel::timestamp_column_name) continue;
        columns.columns.emplace(
            name, kernel::column_info{static_cast<std::int8_t>(as_tables_sources_detail::column_type(column.kind)), n++,
                                      std::nullopt});
    }
    table.columns = std::move(columns);
    context.tables.insert_or_assign(as_tables_table, std::move(table));
}

} // namespace

zdr_error_t resolve_as_tables_sources(cluster_operations& cluster, const ast::table_list& main_part,
                                      const ast::table_list& joined_part, analysis_context& context)
{
    // Tested first, so a refused statement costs no find on the cluster.
    if (std::any_of(joined_part.begin(), joined_part.end(),
                    [](const table_source& s) { return std::holds_alternative<as_tables_request>(s); }))
        return report_rule(context.messages, zdr_e_not_implemented,
                           "AS_TABLES(...) in the right part of a join is not supported yet.");

    found_requests requests;
    if (const zdr_error_t e = find_requests(cluster, main_part, context, requests); is_failure(e)) return e;
    // Empty only when the FROM part has no AS_TABLES item. A find that matches nothing still
    // counts as a request and yields a table with $key and no rows.
    if (requests.empty()) return zdr_e_ok;

    auto data = std::make_shared<as_tables_data>();
    if (const zdr_error_t e = build_entry_rows(cluster, requests, context, *data); e != zdr_e_ok) return e;
    // Must precede the move below, which empties the pointer, and follow build_entry_rows, which
    // adds the $key column it has to list.
    add_entries_table(*data, context);
    context.as_tables = std::move(data);
    return zdr_e_ok;
}

} // namespace zdr::query
