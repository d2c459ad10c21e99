#include "zdr/client/push/batch_push.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/push/batch_validation.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/push_by_mode.hpp"
#include "zdr/client/push/push_symbols.hpp"
#include "zdr/client/push/sorted_batch.hpp"
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/tables/table_operations.hpp"

namespace zdr::client {

namespace {

named_id table_key(const zdr_exp_batch_push_table_t& t) { return make_entry_id({t.name, ::strnlen(t.name, 1024)}); }

template <typename... Args>
[[noreturn]] void refuse(fmt::format_string<Args...> format, Args&&... args)
{
    throw api_exception{zdr_e_invalid_argument, api_exception::default_level,
                        fmt::format(format, std::forward<Args>(args)...)};
}

// The where_duplicate names of every table as column indexes (-1 for
// "$timestamp"); the descriptions are fetched once, only when some table
// asks for deduplication.
zdr_error_t resolve_where_duplicate(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                    std::vector<std::vector<std::int64_t>>& out)
{
    out.assign(tables.size(), {});
    bool any = false;
    for (const auto& t : tables) any = any || t.options != zdr_exp_batch_deduplication_disabled;
    if (!any) return zdr_e_ok;
    std::vector<named_id> keys;
    keys.reserve(tables.size());
    for (const auto& t : tables) keys.push_back(table_key(t));
    auto fetched = fetch_table_descriptions(h, keys);
    if (!fetched) return fetched.error();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        if (t.options == zdr_exp_batch_deduplication_disabled || t.where_duplicate == nullptr) continue;
        const push_table_description d = make_push_description((*fetched)[i]);
        std::unordered_set<std::string_view> seen;
        for (std::uint64_t j = 0; j < t.where_duplicate_count; ++j) {
            const char* name = t.where_duplicate[j];
            if (name == nullptr) refuse("Null pointer at tables[{}] ('{}').where_duplicate[{}]", i, t.name, j);
            if (!seen.insert(name).second)
                refuse("Duplicated column name at tables[{}] ('{}').where_duplicate[{}] (got '{}' twice)", i, t.name, j,
                       name);
            if (std::strcmp(name, "$timestamp") == 0) {
                out[i].push_back(-1);
                continue;
            }
            const described_column* c = d.find(name);
            if (c == nullptr)
                refuse("Unknown column name at tables[{}] ('{}').where_duplicate[{}] (name='{}')", i, t.name, j, name);
            out[i].push_back(static_cast<std::int64_t>(c->index));
        }
    }
    return zdr_e_ok;
}

// validate_batch, with the descriptions of a push without given schemas
// fetched meanwhile: they depend on the tables' names alone, so their round
// trip runs on this thread while an event-loop thread checks the rows (this
// thread checks them itself when no loop thread is free first). A refusal
// of the checks comes before anything the fetch found; the fetch only reads.
// Returns validate_batch's result; `prefetched` is left empty when nothing
// was fetched (the schema step then fetches as before).
bool validate_fetching_descriptions(handle& h, const zdr_exp_batch_options_t& options,
                                    std::span<const zdr_exp_batch_push_table_t> tables,
                                    const zdr_exp_batch_push_table_schema_t** table_schemas,
                                    std::vector<bool>& in_order, std::optional<fetched_descriptions>& prefetched)
{
    const worker_threads workers = worker_threads::of(h);
    bool fetch = schemas_inferred(table_schemas) && !tables.empty();
    for (const auto& t : tables) fetch = fetch && t.name != nullptr;
    if (!fetch) return validate_batch(options, tables, workers, &in_order);

    bool valid = false;
    fan_out checks{workers, 1, [&](std::size_t) { valid = validate_batch(options, tables, workers, &in_order); },
                   true};
    std::exception_ptr fetch_failure;
    try {
        prefetched.emplace(fetch_push_descriptions(h, tables));
    } catch (...) {
        fetch_failure = std::current_exception();
    }
    checks.finish(0);
    if (fetch_failure) std::rethrow_exception(fetch_failure);
    return valid;
}

} // namespace

zdr_error_t exp_batch_push(handle& h, const zdr_exp_batch_options_t& options,
                           std::span<const zdr_exp_batch_push_table_t> tables,
                           const zdr_exp_batch_push_table_schema_t** table_schemas)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The rows are read once, side by side on the event loop's threads: their
    // values checked and their timestamp order noted.
    std::vector<bool> in_order;
    std::optional<fetched_descriptions> prefetched;
    if (!validate_fetching_descriptions(h, options, tables, table_schemas, in_order, prefetched)) return zdr_e_ok;

    const auto sorted = sort_batch_by_timestamp(tables, &in_order);
    if (sorted) tables = sorted->tables();

    transaction_token token;
    const bool with_timestamp =
        options.mode == zdr_exp_batch_push_transactional || options.mode == zdr_exp_batch_push_truncate;
    if (const zdr_error_t built = chord::ring::build_transaction_token(token, h, zdr::id{}, false, with_timestamp);
        is_failure(built))
        return built;

    push_schemas schemas;
    if (const zdr_error_t checked = prefetched ? infer_schemas(tables, *prefetched, schemas)
                                               : exp_batch_push_check_schemas(h, tables, table_schemas, schemas);
        is_failure(checked))
        return checked;

    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        if (t.data.row_count == 0 || t.data.timestamps != nullptr) continue;
        const auto found = get_table_columns(h, table_key(t), true);
        if (is_failure(found.code)) return found.code;
        if ((found.metadata.kind & 3) != 0)
            refuse("Null pointer at tables[{}].data.timestamps (expected {} rows)", i, t.data.row_count);
    }

    symbol_code_map symbols;
    if (const zdr_error_t resolved = exp_batch_push_resolve_symbols(h, tables, schemas.schemas, symbols);
        is_failure(resolved))
        return resolved;

    std::vector<std::vector<std::int64_t>> where_duplicate;
    if (const zdr_error_t resolved = resolve_where_duplicate(h, tables, where_duplicate); is_failure(resolved))
        return resolved;

    if (const zdr_error_t filled = fill_schema_ttls(h, tables, schemas.schemas, true); is_failure(filled))
        return filled;
    if (const zdr_error_t created = create_missing_tables(h, tables, schemas.schemas); is_failure(created))
        return created;

    if (const zdr_error_t pushed =
            exp_batch_push_by_mode(h, token, options, tables, schemas.schemas, symbols, where_duplicate);
        is_failure(pushed))
        return pushed;

    if (table_schemas != nullptr && *table_schemas == nullptr && schemas.storage) {
        *table_schemas = schemas.storage->schemas.data();
        track_table_schemas(h, std::move(schemas.storage));
    }
    return zdr_e_ok;
}

} // namespace zdr::client
