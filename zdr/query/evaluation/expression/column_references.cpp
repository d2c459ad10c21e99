// Column references of value expressions: the computed columns first, then
// the reserved "$" columns and the columns the statement fetched, and the
// column of a reference found in no table.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "zdr/json/json.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/query_results/operations/aggregated_columns.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/query_results/operations/json_index.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace {

using column_ptr = std::shared_ptr<timestamped_column>;

// Says that no table has given a type yet. fallback_column turns it into an untyped column,
// merged_column_reference into an empty list.
constexpr std::uint8_t no_hint = 255;
constexpr std::int32_t text_type = 5;

// The empty test comes first because front() of an empty view is undefined.
bool is_reserved(std::string_view name) noexcept { return !name.empty() && name.front() == '$'; }

// Passes null through, so a failed lookup can be handed over unchecked. Without an aggregation the
// same column comes back, shared and not copied.
column_ptr aggregate_by(const column_ptr& column, std::uint8_t kind)
{
    if (!column || kind == no_aggregation_kind) return column;
    column_ptr out;
    apply_aggregation(out, *column, kind);
    return out;
}

// The pointer leads into the table's own column list and is valid only as long as that list is
// unchanged. Names must match exactly.
const fetched_column* find_fetched_column(const fetched_table& table, const std::string& name)
{
    const auto it = std::find_if(table.columns.begin(), table.columns.end(),
                                 [&](const fetched_column& c) { return c.name == name; });
    return it == table.columns.end() ? nullptr : &*it;
}

// Flattens the blocks in their given order without sorting, the same walk as in
// make_row_id_column, so that entry i belongs to row i across all blocks.
std::vector<zdr::timespec> block_times(std::span<const row_block> blocks)
{
    std::vector<zdr::timespec> times;
    for (const row_block& block : blocks)
        for (const std::int64_t offset : block.offsets_ns) times.push_back(row_block_time(block.base_ms, offset));
    return times;
}

// The rows' times of the fetched blocks, else the union of the computed
// columns' times; nothing when neither has any.
std::optional<std::vector<zdr::timespec>> table_timestamps(const expression_context& context,
                                                           const table_identity& table)
{
    // One fetched block is enough to settle the answer, even if it holds no rows: the result is
    // then an empty list of times, not nullopt. Callers treat the two differently, as an empty
    // list gives a column without rows and nullopt means that the column is not found.
    if (const fetched_table* fetched = context.columns.fetched(table); fetched && !fetched->blocks.empty())
        return block_times(fetched->blocks);
    std::vector<zdr::timespec> times = context.columns.computed_timestamps(table);
    if (times.empty()) return std::nullopt;
    return times;
}

column_ptr make_timestamp_column(std::span<const zdr::timespec> times)
{
    auto column = make_timestamped_column(result_type::timestamp);
    auto& store = std::get<timestamp_values>(column->values);
    // Each time is stored twice, as the row's timestamp and as its value.
    store.timestamps.assign(times.begin(), times.end());
    store.values.assign(times.begin(), times.end());
    return column;
}

column_ptr make_constant_text_column(std::string_view text, std::span<const zdr::timespec> times)
{
    auto column = make_timestamped_column(result_type::string);
    auto& store = std::get<buffer_values>(column->values);
    // The text is copied once and each row holds a handle to that one buffer, so a long table
    // costs handles, not further copies of the text.
    const buffer_handle shared = zdr::make_shared_buffer_copy(text.data(), text.size());
    store.timestamps.assign(times.begin(), times.end());
    store.values.assign(times.size(), shared);
    return column;
}

std::string server_version_text(const std::string& status)
{
    boost::json::value document;
    // A true result of parse means failure, so the document is examined only after it has parsed.
    if (zdr::json::parse(status, document) || !document.is_object())
        throw_api_exception(zdr_e_internal_local, "the node's status document is not a JSON object");
    const auto& object = document.get_object();
    const auto* version = object.if_contains("engine_version");
    const auto* built = object.if_contains("engine_build_date");
    // Both members must be present and be strings before get_string is called below.
    if (version == nullptr || built == nullptr || !version->is_string() || !built->is_string())
        throw_api_exception(zdr_e_internal_local,
                            "the node's status document lacks engine_version or engine_build_date");
    return fmt::format("{} {}", std::string_view(version->get_string()), std::string_view(built->get_string()));
}

column_ptr make_version_column(const expression_context& context, const table_identity& table, const std::string& name)
{
    std::optional<std::string> text;
    if (name == "$api_version") {
        text = context.columns.api_version();
    } else if (name == "$server_version") {
        // A missing or empty status is no error: the text stays unset and the column counts as not
        // found. Only a status that is there but malformed throws, from server_version_text.
        if (const auto status = context.columns.server_status(); status && !status->empty())
            text = server_version_text(*status);
    }
    if (!text || text->empty()) return nullptr;
    // Without any row times the version still gets one row, at 0 s, so that it can be selected
    // from a table that has no rows.
    const auto times = table_timestamps(context, table).value_or(std::vector<zdr::timespec>{zdr::timespec{0, 0}});
    return make_constant_text_column(*text, times);
}

// "$rowid": per row of every block, "bkt.<block start ms>.index.<row index>",
// or no text for the rows of a block read without row indexes.
column_ptr make_row_id_column(std::span<const row_block> blocks)
{
    auto column = make_timestamped_column(result_type::string);
    auto& store = std::get<buffer_values>(column->values);
    for (const row_block& block : blocks) {
        const std::vector<std::int64_t>* indexes = nullptr;
        if (const auto it = block.columns.find(row_index_column_id); it != block.columns.end()) {
            indexes = std::get_if<std::vector<std::int64_t>>(&it->second);
            // The indexes must be 64-bit integers and match the offsets one to one, since the loop
            // below reads both with the same i; a shorter list would be read past its end.
            if (indexes == nullptr || indexes->size() != block.offsets_ns.size())
                throw_api_exception(zdr_e_invalid_reply);
        }
        for (std::size_t i = 0; i < block.offsets_ns.size(); ++i) {
            const zdr::timespec t = row_block_time(block.base_ms, block.offsets_ns[i]);
            if (indexes == nullptr) {
                // The row is kept with an empty handle, so the column has as many rows as the
                // blocks.
                store.push_back(t, buffer_handle{});
                continue;
            }
            // The text holds the start of the block, not the row's own time: row index 7 of a
            // block starting at 1000 ms reads "bkt.1000.index.7", whatever its offset.
            const std::string text = fmt::format("bkt.{}.index.{}", block.base_ms, (*indexes)[i]);
            store.push_back(t, zdr::make_shared_buffer_copy(text.data(), text.size()));
        }
    }
    return column;
}

column_ptr fetched_with_path(column_ptr column, std::uint8_t kind, const identifier& reference)
{
    // The path is followed when no aggregation is asked for, or when the column holds text. For an
    // aggregation over another type the path is ignored and the column itself is aggregated. A
    // null column stays null through aggregate_by.
    if (!column || reference.path.empty() || (kind != no_aggregation_kind && column->type != text_type))
        return aggregate_by(column, kind);
    column_ptr out;
    apply_json_index(out, column, reference.path);
    return out;
}

// Gives the table column type that fallback_column should assume for a name that could not be
// resolved. Reserved names have fixed types; other names take the type in the table's description.
// A table that says nothing returns the hint passed in, so a hint from an earlier table survives,
// while a later table with its own replaces it. Only the unmerged lookup sets row_id_counts; in
// the merged one "$rowid" is typed like the other reserved names.
std::uint8_t hint_for(const expression_context& context, const table_identity& table, const std::string& name,
                      std::uint8_t hint, bool row_id_counts)
{
    if (name == "$timestamp") return 3;
    if (row_id_counts && name == "$rowid") return 2;
    if (is_reserved(name)) return 4;
    if (const fetched_table* fetched = context.columns.fetched(table))
        if (const fetched_column* column = find_fetched_column(*fetched, name))
            return static_cast<std::uint8_t>(column->table_type);
    return hint;
}

// The column of a reference found in no table: empty, of the type the
// aggregation gives the hinted type; in a statement grouped by time over
// explicit ranges, one row per bucket where the buckets are merged on the
// client (joins, or cluster aggregations over several tables merged), else
// one row at the null timestamp.
column_ptr fallback_column(const expression_context& context, std::uint8_t kind, std::uint8_t hint)
{
    const std::int32_t type = hint == no_hint ? code_of(result_type::none) : result_type_of_table_type(hint);
    // The hint describes the stored values, but the column must have the type of the aggregation's
    // result, which can differ from it.
    const std::int32_t code = kind == no_aggregation_kind ? type : aggregation_result_column_type(kind, type);
    auto column = std::make_shared<timestamped_column>(code, kind);
    const statement_facts facts = context.columns.facts();
    // Each of these conditions alone leaves the column without rows: no time grouping, further
    // grouping columns, filling suppressed, or no explicit ranges to take buckets from.
    if (time::is_zero(facts.group_interval) || facts.has_grouping_columns || facts.suppress_filling ||
        facts.ranges.empty())
        return column;
    if (facts.joins_tables || (facts.cluster_aggregations && facts.table_count > 1 && context.merge_tables)) {
        column->fill_buckets(facts.ranges, facts.group_interval, facts.bucket_origin_ns);
    } else {
        // The type of the value store is known only at run time, so the visitor picks the null
        // that fits it.
        std::visit(
            [](auto& store) {
                using V = typename std::remove_cvref_t<decltype(store)>::value_type;
                store.push_back(zdr::null_timespec, null_storage_value<V>());
            },
            column->values);
    }
    return column;
}

// Folds the column of each table into the single entry result.front(). Tables that lack the column
// add only a type hint, which matters if no table has it.
table_column_list merged_column_reference(const expression_context& context, std::uint8_t kind,
                                          const identifier& reference)
{
    table_column_list result;
    std::uint8_t hint = no_hint;
    const auto merge = [&](const table_identity& table) {
        auto found = resolve_table_column(context, table, kind, reference);
        if (!found) {
            hint = hint_for(context, table, reference.column_name, hint, false);
            return;
        }
        if (result.empty()) {
            // The first column is copied, so the result does not share the object that the lookup
            // returned.
            result.push_back({table, std::make_shared<timestamped_column>(*found)});
            return;
        }
        std::shared_ptr<timestamped_column> merged;
        // Writes into a new column, as the left input is still owned by the result; the entry is
        // replaced only afterwards. The table label is merged along with the values.
        merge_aggregated_columns(merged, *result.front().column, *found);
        result.front().table = merge_operand_tables(result.front().table, table);
        result.front().column = std::move(merged);
    };
    bool listed = false;
    for (const auto& table : context.columns.tables()) {
        listed = listed || table.name == multi_tables().name;
        merge(table);
    }
    // The pseudo-table is asked last, and only if the loop has not met it. Asking twice would fold
    // its values in twice, making a count of 5 into 10.
    if (!listed) merge(multi_tables());
    if (result.empty() && hint != no_hint) result.push_back({no_table(), fallback_column(context, kind, hint)});
    return result;
}

} // namespace

// Null means that the name is not here and lets the caller try something else. A described column
// of an unknown type is a different case: it is found, but has no rows.
column_ptr fetch_table_column(const expression_columns& columns, const table_identity& table,
                              const identifier& reference)
{
    const fetched_table* fetched = columns.fetched(table);
    if (fetched == nullptr) return nullptr;
    const fetched_column* described = find_fetched_column(*fetched, reference.column_name);
    if (described == nullptr) {
        // Comes after the search of the descriptions, so a fetched column that is itself called
        // "$rowid" wins over the computed text.
        if (reference.column_name == "$rowid") return make_row_id_column(fetched->blocks);
        return nullptr;
    }
    auto column = make_timestamped_column(result_type_of_table_type(described->table_type));
    // The type is looked up a second time with symbols read as text, which sends symbol columns to
    // the byte reader. A type without a result type becomes none and ends in the default case.
    switch (result_type_of_column(described->table_type, symbols_read_as::text).value_or(result_type::none)) {
    case result_type::double_value: append_bucket_rows_double(*column, fetched->blocks, described->id); break;
    case result_type::int64: append_bucket_rows_int64(*column, fetched->blocks, described->id); break;
    case result_type::timestamp: append_bucket_rows_timestamp(*column, fetched->blocks, described->id); break;
    // Blobs and strings are read by the same function; the type given to the column above tells
    // them apart.
    case result_type::blob:
    case result_type::string: append_bucket_rows_blob(*column, fetched->blocks, described->id); break;
    default: break; // a type this client does not know reads as an empty column
    }
    return column;
}

// Tries the sources in a fixed order, and the first to have the name wins: computed columns,
// reserved names, then fetched rows. Null tells the callers to note a hint and go on to the next
// table.
column_ptr resolve_table_column(const expression_context& context, const table_identity& table, std::uint8_t kind,
                                const identifier& reference)
{
    // The kind is part of this lookup, so aggregate_by is not applied to what it finds. The
    // columns built further down carry raw values.
    if (auto found = context.columns.resolve(table, kind, reference)) return found;
    const std::string& name = reference.column_name;
    if (name == "$timestamp") {
        const auto times = table_timestamps(context, table);
        return times ? aggregate_by(make_timestamp_column(*times), kind) : nullptr;
    }
    if (name == "$table") {
        const auto times = table_timestamps(context, table);
        if (!times) return nullptr;
        const fetched_table* fetched = context.columns.fetched(table);
        // The name that came with the fetched rows is preferred; the name of the table identity
        // stands in when nothing was fetched or that name is empty.
        return make_constant_text_column(fetched && !fetched->name.empty() ? fetched->name : table.name, *times);
    }
    // The versions belong to the tables; the pseudo-table of merged columns
    // would only repeat them as a second entry.
    if (name == "$api_version" || name == "$server_version")
        return table.name == multi_tables().name ? nullptr : make_version_column(context, table, name);
    auto fetched = fetched_with_path(fetch_table_column(context.columns, table, reference), kind, reference);
    // Rows read without their blocks (the statement's computed columns) have
    // no row index: "$rowid" is then null on each of the table's rows, not
    // a column without rows.
    if (!fetched && name == "$rowid" && reference.path.empty() && table.name != multi_tables().name &&
        table.name != no_table().name) {
        const auto times = table_timestamps(context, table);
        if (!times) return nullptr;
        auto column = make_timestamped_column(result_type::string);
        auto& store = std::get<buffer_values>(column->values);
        // Takes the table's times as rows with an empty handle on each, the same null text that
        // make_row_id_column writes for a block without indexes.
        store.timestamps.assign(times->begin(), times->end());
        store.values.assign(times->size(), buffer_handle{});
        return aggregate_by(column, kind);
    }
    return fetched;
}

// Picks one of three routes: a named table is asked alone, merged aggregations go to
// merged_column_reference, and other references are looked up table by table, after the joined
// rows if the statement is a join.
table_column_list evaluate_column_reference(const expression_context& context, std::uint8_t kind,
                                            const identifier& reference)
{
    if (!reference.table_name.empty()) {
        const table_identity table = table_identity::of(reference.table_name);
        auto found = resolve_table_column(context, table, kind, reference);
        // The empty column keeps the kind, and the entry keeps the table that was named, so a
        // missing column does not change the number of entries.
        if (!found) found = std::make_shared<timestamped_column>(code_of(result_type::none), kind);
        return {table_column{table, std::move(found)}};
    }
    // Must precede the join branch: a merged aggregation over joined tables is folded table by
    // table and does not read the joined timestamps.
    if (context.merge_tables && kind != no_aggregation_kind) return merged_column_reference(context, kind, reference);

    const std::string& name = reference.column_name;
    if (context.columns.facts().joins_tables) {
        // Only "$timestamp" and "$table" are answered from the joined rows. Other reserved names,
        // such as "$rowid", fall through to the loop over the tables.
        if (is_reserved(name)) {
            const auto times = context.columns.joined_timestamps();
            if (!times) return {};
            if (name == "$timestamp") return {table_column{multi_tables(), make_timestamp_column(*times)}};
            if (name == "$table")
                return {table_column{multi_tables(), make_constant_text_column("$multitables", *times)}};
        } else if (auto merged = resolve_table_column(context, multi_tables(), kind, reference)) {
            // The joined rows' merged column of a name several tables have
            // is what the name reads; the tables' own columns of it beside
            // it are read only with their table named.
            return {table_column{multi_tables(), std::move(merged)}};
        }
    }

    table_column_list result;
    // The extra place is for the pseudo-table.
    result.reserve(context.columns.tables().size() + 1);
    std::uint8_t hint = no_hint;
    for (const auto& table : context.columns.tables()) {
        // Found columns are moved in as they are, still shared with their source, unlike the copy
        // made when merging.
        if (auto found = resolve_table_column(context, table, kind, reference))
            result.push_back({table, std::move(found)});
        else
            hint = hint_for(context, table, name, hint, true);
    }
    // The pseudo-table is asked once: the groups of several tables merged
    // into one set stand under it as the statement's one table.
    const auto& tables = context.columns.tables();
    const bool listed = std::any_of(tables.begin(), tables.end(),
                                    [](const table_identity& t) { return t.name == multi_tables().name; });
    if (!listed)
        if (auto found = resolve_table_column(context, multi_tables(), kind, reference))
            result.push_back({multi_tables(), std::move(found)});
    // A statement without a table (SELECT $server_version) still has the
    // versions: one row at 0 s.
    if (result.empty() && context.columns.tables().empty() && (name == "$api_version" || name == "$server_version"))
        if (auto version = make_version_column(context, no_table(), name))
            result.push_back({no_table(), aggregate_by(std::move(version), kind)});
    // On this route the list is never empty: a name found nowhere still gives one entry, typed by
    // the last hint.
    if (result.empty()) result.push_back({no_table(), fallback_column(context, kind, hint)});
    return result;
}

} // namespace zdr::query
