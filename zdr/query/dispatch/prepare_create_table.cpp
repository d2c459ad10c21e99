/*
 * Turns parsed CREATE TABLE statements (plain, aggregated and filled from a SELECT) into prepared
 * structures that the caller owns. Each function first copies the options, table id, TTL and tags,
 * and only then runs the checks that can fail. After an error, out is therefore partly filled and
 * must not be used.
 */
#include <algorithm>
#include <limits>

#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/expression/makers.hpp"

namespace zdr::query {

namespace {

// Keeps the statement's order and any duplicates; no tags give an empty list.
std::vector<named_id> tag_ids(const std::vector<std::string>& tags)
{
    std::vector<named_id> ids;
    ids.reserve(tags.size());
    for (const std::string& tag : tags) ids.push_back(make_entry_id(tag));
    return ids;
}

} // namespace

std::int64_t ttl_milliseconds(std::chrono::seconds ttl) noexcept
{
    // The largest count of seconds that still fits once multiplied: 9223372036854775 becomes
    // 9223372036854775000, while one second more returns the maximum instead of overflowing, which
    // would be undefined for a signed integer.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t seconds = ttl.count();
    if (seconds > limit) return std::numeric_limits<std::int64_t>::max();
    if (seconds < -limit) return std::numeric_limits<std::int64_t>::min();
    return seconds * 1000;
}

zdr_error_t prepare_create_table(prepared_create_table& out, const ast::parsed_create_table& statement,
                                 analysis_context& context)
{
    out.if_not_exists = statement.if_not_exists;
    out.table = make_entry_id(statement.table_name);
    out.shard_size = statement.shard_size.count();
    out.ttl = ttl_milliseconds(statement.ttl);
    out.tags = tag_ids(statement.tags);

    // Tested before the timestamp search, which would find nothing in an empty list and mark the
    // table as general.
    if (statement.columns.empty()) return zdr_e_invalid_argument;

    out.has_timestamp =
        std::any_of(statement.columns.begin(), statement.columns.end(),
                    [](const column_description& column) { return column.name == timestamp_column_name; });
    // Without the timestamp column the shard size asked for has no effect: this overwrites the
    // value copied above, so it has to run after that copy.
    if (!out.has_timestamp) {
        out.kind_flags = general_table_flags;
        out.shard_size = unbounded_shard_size;
    }

    auto checked = check_column_definitions(statement.columns, context.messages);
    if (!checked) return checked.error();
    out.columns = std::move(*checked);
    return zdr_e_ok;
}

zdr_error_t prepare_create_aggregated_table(prepared_create_aggregated_table& out,
                                            const ast::parsed_create_aggregated_table& statement,
                                            analysis_context& context)
{
    out.if_not_exists = statement.if_not_exists;
    out.table = make_entry_id(statement.table_name);
    out.ttl = ttl_milliseconds(std::chrono::seconds{statement.ttl});
    out.tags = tag_ids(statement.tags);
    if (statement.columns.empty()) return zdr_e_invalid_argument;
    auto checked = check_column_definitions(statement.columns, context.messages);
    if (!checked) return checked.error();
    // Must come before any position is looked up, because position_of searches out.columns: with
    // columns a and b, b gives 1 and $timestamp gives 2.
    out.columns = std::move(*checked);
    // A declared column's position; past the end for one that is not
    // declared ($timestamp, left out of the columns).
    const auto position_of = [&](std::string_view name) {
        std::uint64_t i = 0;
        while (i < out.columns.size() && out.columns[i].bare_name() != name) ++i;
        return i;
    };
    aggregated_table_definition& d = out.definition;
    d.sample_size = statement.sample_size;
    d.watermark = statement.watermark;
    d.window = statement.window_size;
    d.hop = statement.hop_size;
    // Positions and functions are appended without clearing, so out.definition must arrive with
    // both lists empty.
    for (const std::string& name : statement.partition_columns) d.partition_positions.push_back(position_of(name));
    for (const aggregated_table_function& f : statement.functions) {
        const auto key = as_aggregated_column(f.value);
        if (!key) continue; // a constant: nothing is computed for it
        const std::string& source = key->column.column_name;
        // The source column is stored by name, the result column by position. A sum of x named
        // total stores x and the position of total; unnamed, it takes the position of x itself.
        d.functions.push_back(
            {source, static_cast<std::uint8_t>(key->aggregation), position_of(f.name.empty() ? source : f.name)});
    }
    return zdr_e_ok;
}

// Columns are neither checked nor filled in here, and the shard size stays as given.
zdr_error_t prepare_create_table_from_select(prepared_create_table_from_select& out,
                                             const ast::parsed_create_table& statement)
{
    out.if_not_exists = statement.if_not_exists;
    out.table = make_entry_id(statement.table_name);
    out.shard_size = statement.shard_size.count();
    out.ttl = ttl_milliseconds(statement.ttl);
    out.tags = tag_ids(statement.tags);
    if (!statement.select) return zdr_e_invalid_argument;
    // Borrowed, not copied: statement must outlive out.
    out.select = &*statement.select;
    return zdr_e_ok;
}

} // namespace zdr::query
