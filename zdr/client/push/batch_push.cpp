#include "zdr/client/push/batch_push.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/batch_validation.hpp"
#include "zdr/client/push/coded_symbol_steps.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/push_by_mode.hpp"
#include "zdr/client/push/push_in_flight.hpp"
#include "zdr/client/push/push_refusal.hpp"
#include "zdr/client/push/push_symbols.hpp"
#include "zdr/client/push/sorted_batch.hpp"
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

namespace {

named_id table_key(const zdr_exp_batch_push_table_t& t) { return make_entry_id({t.name, ::strnlen(t.name, 1024)}); }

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
            if (name == nullptr) refuse_push("Null pointer at tables[{}] ('{}').where_duplicate[{}]", i, t.name, j);
            if (!seen.insert(name).second)
                refuse_push("Duplicated column name at tables[{}] ('{}').where_duplicate[{}] (got '{}' twice)", i,
                            t.name, j, name);
            if (std::string_view{name} == kernel::timestamp_column_name) {
                out[i].push_back(-1);
                continue;
            }
            const described_column* c = d.find(name);
            if (c == nullptr)
                refuse_push("Unknown column name at tables[{}] ('{}').where_duplicate[{}] (name='{}')", i, t.name, j,
                            name);
            out[i].push_back(static_cast<std::int64_t>(c->index));
        }
    }
    return zdr_e_ok;
}

// Whether inferring a batch's schemas and reading its symbol columns is
// safe before its checks have run: the records they read (the columns
// array, each column's name within the name limit, the data of a column
// with rows, of a type the checks accept) are present. The checks still
// refuse whatever else is wrong, first.
bool readable_before_checks(std::span<const zdr_exp_batch_push_table_t> tables) noexcept
{
    for (const auto& t : tables) {
        if (t.name == nullptr || (t.data.column_count != 0 && t.data.columns == nullptr)) return false;
        for (std::uint64_t j = 0; j < t.data.column_count; ++j) {
            const auto& c = t.data.columns[j];
            if (c.name == nullptr || ::strnlen(c.name, 1025) > 1024) return false;
            if (t.data.row_count == 0) continue;
            if (c.data == nullptr) return false;
            // Only the types the checks accept with rows: a string column
            // is read as texts, nothing else ever is.
            switch (static_cast<std::int32_t>(c.data_type)) {
            case zdr_column_type_double:
            case zdr_column_type_blob:
            case zdr_column_type_int64:
            case zdr_column_type_timestamp:
            case zdr_column_type_string: break;
            default: return false;
            }
        }
    }
    return true;
}

// What a push without given schemas learns while its rows are checked.
struct early_push {
    std::optional<fetched_descriptions> descriptions; // empty: nothing fetched
    push_schemas schemas;                             // inferred from them, when `inferred`
    bool inferred = false;
    collected_symbols_ptr symbols; // the symbol columns as read, rows in the caller's order
    // Every row's code, when the symbol cache held all of them (nothing had
    // to be written to the cluster): rows in the caller's order.
    symbol_code_map codes;
    bool coded = false;
    // With coded symbol columns: the schemas the other symbol columns were
    // read with, and the coded columns' codes when the cache held every text.
    std::optional<schemas_without_coded> uncoded;
    coded_symbol_codes coded_codes;
    bool coded_cached = false;

    // The symbols read for rows in the caller's order, let go (the rows were
    // sorted, or reading them failed).
    void forget_symbols() noexcept
    {
        symbols.reset();
        codes.clear();
        coded = false;
        coded_codes.columns.clear();
        coded_cached = false;
    }
};

// The coded columns' codes, when the symbol cache holds every text; the
// schemas the other symbol columns are then read with.
const zdr_exp_batch_push_table_schema_t* resolve_early_coded(handle& h,
                                                             std::span<const zdr_exp_batch_push_table_t> tables,
                                                             coded_symbol_columns coded, early_push& early)
{
    const zdr_exp_batch_push_table_schema_t* symbol_schemas =
        early.uncoded.emplace(early.schemas.schemas, tables.size(), coded).get();
    bool cached = false;
    early.coded_cached =
        coded_targets_are_symbols(early.schemas.schemas, coded) &&
        !is_failure(resolve_coded_symbols(h, tables, early.schemas.schemas, coded, early.coded_codes, &cached)) &&
        cached;
    if (!early.coded_cached) early.coded_codes.columns.clear();
    return symbol_schemas;
}

// The schemas inferred from the fetched descriptions and the symbol columns
// read (and coded, when the cache knows every value), while the checks run.
void read_early(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                std::span<const zdr_exp_batch_push_table_t> typed, coded_symbol_columns coded,
                const worker_threads& workers, early_push& early)
{
    try {
        early.inferred = !is_failure(infer_schemas(typed, *early.descriptions, early.schemas));
        if (early.inferred) {
            const zdr_exp_batch_push_table_schema_t* symbol_schemas = early.schemas.schemas;
            if (!coded.empty()) symbol_schemas = resolve_early_coded(h, tables, coded, early);
            early.symbols = collect_push_symbols(tables, symbol_schemas, workers);
            // The codes the cache already holds, while the checks still
            // run; a symbol it lacks leaves the step to its place after
            // the checks, where it may be created.
            bool cached = false;
            early.coded = !is_failure(exp_batch_push_resolve_symbols(h, tables, symbol_schemas, early.codes,
                                                                     early.symbols.get(), &cached)) &&
                          cached;
            if (!early.coded) early.codes.clear();
        }
    } catch (...) {
        // Refused or failed: the steps after the checks run again.
        early.inferred = false;
        early.forget_symbols();
    }
}

// validate_batch, with the descriptions of a push without given schemas
// fetched meanwhile: they depend on the tables' names alone, so their round
// trip runs on this thread while an event-loop thread checks the rows (this
// thread checks them itself when no loop thread is free first, and takes a
// share of the rows' ranges once its own work is done). The
// schemas are then inferred and the symbol columns read (and coded, when
// the symbol cache knows every value), as far as the records allow it
// before the checks. A refusal of the checks comes before
// anything found meanwhile (the schema step refuses again, in its order);
// nothing here writes to the cluster. Returns validate_batch's result.
//
// `typed` is `tables` with the coded columns typed as strings, which the
// schemas are inferred from; the symbol columns of `coded` are resolved on
// their own.
bool validate_fetching_descriptions(handle& h, const zdr_exp_batch_options_t& options,
                                    std::span<const zdr_exp_batch_push_table_t> tables,
                                    const zdr_exp_batch_push_table_schema_t** table_schemas,
                                    std::vector<bool>& in_order, early_push& early,
                                    std::span<const zdr_exp_batch_push_table_t> typed, coded_symbol_columns coded)
{
    const worker_threads workers = worker_threads::of(h);
    bool fetch = schemas_inferred(table_schemas) && !tables.empty();
    for (const auto& t : tables) fetch = fetch && t.name != nullptr;
    if (!fetch) return validate_batch(options, tables, workers, &in_order);

    bool valid = false;
    // The rows' ranges are offered to this thread too, once its own work
    // below is done: it checks beside the loop's threads instead of waiting.
    shared_jobs board;
    fan_out checks{workers, 1,
                   [&](std::size_t) {
                       struct closing {
                           shared_jobs& b;
                           ~closing() { b.close(); }
                       } const close_board{board};
                       valid = validate_batch(options, tables, {workers.io, workers.helpers, &board}, &in_order);
                   },
                   true};
    std::exception_ptr fetch_failure;
    try {
        early.descriptions.emplace(fetch_push_descriptions(h, tables));
    } catch (...) {
        fetch_failure = std::current_exception();
    }
    if (!fetch_failure && *early.descriptions && readable_before_checks(tables))
        read_early(h, tables, typed, coded, workers, early);
    // Nobody took the checks yet: finish() runs them here. Otherwise this
    // thread claims the ranges of rows they offer until they are done.
    while (checks.claimed(0) && board.help()) {}
    checks.finish(0);
    if (fetch_failure) std::rethrow_exception(fetch_failure);
    return valid;
}

// The push's schemas: those inferred while the checks ran, else inferred
// from the descriptions fetched then, else the caller's checked.
zdr_error_t settle_schemas(handle& h, std::span<const zdr_exp_batch_push_table_t> typed,
                           const zdr_exp_batch_push_table_schema_t** table_schemas, early_push& early,
                           push_schemas& schemas)
{
    if (early.inferred) {
        schemas = std::move(early.schemas);
        return zdr_e_ok;
    }
    return early.descriptions ? infer_schemas(typed, *early.descriptions, schemas)
                              : exp_batch_push_check_schemas(h, typed, table_schemas, schemas);
}

// Rows of a table whose description keeps timestamps come with theirs.
zdr_error_t check_row_timestamps(handle& h, std::span<const zdr_exp_batch_push_table_t> tables)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        if (t.data.row_count == 0 || t.data.timestamps != nullptr) continue;
        const auto found = get_table_columns(h, table_key(t), true);
        if (is_failure(found.code)) return found.code;
        if ((found.metadata.kind & 3) != 0)
            refuse_push("Null pointer at tables[{}].data.timestamps (expected {} rows)", i, t.data.row_count);
    }
    return zdr_e_ok;
}

// The codes of the symbol columns read with `symbol_schemas` and of the
// coded columns: those the cache held while the checks ran, else resolved
// now (symbols it lacks created).
zdr_error_t resolve_push_codes(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                               const zdr_exp_batch_push_table_schema_t* symbol_schemas,
                               const zdr_exp_batch_push_table_schema_t* schemas, coded_symbol_columns coded,
                               early_push& early, symbol_code_map& symbols, coded_symbol_codes& coded_codes)
{
    if (early.coded) {
        symbols = std::move(early.codes);
    } else if (const zdr_error_t resolved =
                   exp_batch_push_resolve_symbols(h, tables, symbol_schemas, symbols, early.symbols.get());
               is_failure(resolved)) {
        return resolved;
    }
    if (early.coded_cached) {
        coded_codes = std::move(early.coded_codes);
    } else if (!coded.empty()) {
        if (const zdr_error_t resolved = resolve_coded_symbols(h, tables, schemas, coded, coded_codes);
            is_failure(resolved))
            return resolved;
    }
    return zdr_e_ok;
}

// The push's transaction token; the transactional and truncate modes stamp
// it with the time.
zdr_error_t build_push_token(handle& h, const zdr_exp_batch_options_t& options, transaction_token& token)
{
    const bool with_timestamp =
        options.mode == zdr_exp_batch_push_transactional || options.mode == zdr_exp_batch_push_truncate;
    return chord::ring::build_transaction_token(token, h, zdr::id{}, false, with_timestamp);
}

// The tables' TTLs filled into their schemas, and the tables that do not
// exist yet created.
zdr_error_t ready_push_tables(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                              zdr_exp_batch_push_table_schema_t* schemas)
{
    if (const zdr_error_t filled = fill_schema_ttls(h, tables, schemas, true); is_failure(filled)) return filled;
    return create_missing_tables(h, tables, schemas);
}

// The push with its coded columns sent as the string columns of their
// texts.
zdr_error_t push_coded_as_texts(handle& h, const zdr_exp_batch_options_t& options,
                                std::span<const zdr_exp_batch_push_table_t> tables,
                                const zdr_exp_batch_push_table_schema_t** table_schemas, coded_symbol_columns coded,
                                push_in_flight* in_flight)
{
    const coded_table_records texts{tables, coded, coded_table_records::form::texts};
    return exp_batch_push(h, options, texts.tables(), table_schemas, {}, in_flight);
}

// The checked rows pushed: their timestamps present where the tables keep
// them, their codes resolved, their tables made ready, then sent.
zdr_error_t push_checked(handle& h, const transaction_token& token, const zdr_exp_batch_options_t& options,
                         std::span<const zdr_exp_batch_push_table_t> tables, zdr_exp_batch_push_table_schema_t* schemas,
                         const zdr_exp_batch_push_table_schema_t* symbol_schemas, coded_symbol_columns coded,
                         early_push& early, push_in_flight* in_flight)
{
    if (const zdr_error_t checked = check_row_timestamps(h, tables); is_failure(checked)) return checked;

    symbol_code_map symbols;
    coded_symbol_codes coded_codes;
    if (const zdr_error_t resolved =
            resolve_push_codes(h, tables, symbol_schemas, schemas, coded, early, symbols, coded_codes);
        is_failure(resolved))
        return resolved;

    std::vector<std::vector<std::int64_t>> where_duplicate;
    if (const zdr_error_t resolved = resolve_where_duplicate(h, tables, where_duplicate); is_failure(resolved))
        return resolved;

    if (const zdr_error_t ready = ready_push_tables(h, tables, schemas); is_failure(ready)) return ready;

    if (const zdr_error_t pushed = exp_batch_push_by_mode(h, token, options, tables, schemas, symbols, where_duplicate,
                                                          coded.empty() ? nullptr : &coded_codes, in_flight);
        is_failure(pushed))
        return pushed;

    return zdr_e_ok;
}

// Schemas the push made for a caller who gave none go back to the caller,
// kept by the handle.
void hand_back_schemas(handle& h, const zdr_exp_batch_push_table_schema_t** table_schemas, push_schemas& schemas)
{
    if (table_schemas != nullptr && *table_schemas == nullptr && schemas.storage) {
        *table_schemas = schemas.storage->schemas.data();
        track_table_schemas(h, std::move(schemas.storage));
    }
}

} // namespace

zdr_error_t exp_batch_push(handle& h, const zdr_exp_batch_options_t& options,
                           std::span<const zdr_exp_batch_push_table_t> tables,
                           const zdr_exp_batch_push_table_schema_t** table_schemas, coded_symbol_columns coded,
                           push_in_flight* in_flight)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The batch an earlier push left in flight comes first: after its
    // failure nothing more is sent.
    if (in_flight != nullptr)
        if (const zdr_error_t before = in_flight->wait(); is_failure(before)) return before;
    // Coded columns whose texts the checks would refuse go as the string
    // columns of their texts, refused as those are.
    if (!coded.empty() && !coded_texts_pass(tables, coded))
        return push_coded_as_texts(h, options, tables, table_schemas, coded, in_flight);
    // The schemas are checked against the coded columns as string columns.
    std::optional<coded_table_records> typed_records;
    std::span<const zdr_exp_batch_push_table_t> typed = tables;
    if (!coded.empty())
        typed = typed_records.emplace(tables, coded, coded_table_records::form::typed_as_strings).tables();
    // The rows are read once, side by side on the event loop's threads: their
    // values checked and their timestamp order noted.
    std::vector<bool> in_order;
    early_push early;
    if (!validate_fetching_descriptions(h, options, tables, table_schemas, in_order, early, typed, coded))
        return zdr_e_ok;

    const auto sorted = sort_batch_by_timestamp(tables, &in_order);
    if (sorted) tables = sorted->tables();

    transaction_token token;
    if (const zdr_error_t built = build_push_token(h, options, token); is_failure(built)) return built;

    // Schemas inferred during the checks are the ones the sorted copy would
    // give (the same names and columns); the symbols read then are only of
    // use for rows in the caller's order.
    push_schemas schemas;
    if (const zdr_error_t settled = settle_schemas(h, typed, table_schemas, early, schemas); is_failure(settled))
        return settled;
    if (sorted) early.forget_symbols();
    // A coded column bound for a column that is no symbol column goes as the
    // string column of its texts (the rows, sorted or not, are the same).
    if (!coded.empty() && !coded_targets_are_symbols(schemas.schemas, coded))
        return push_coded_as_texts(h, options, tables, table_schemas, coded, in_flight);
    // The other symbol columns are collected and resolved without the coded
    // ones.
    std::optional<schemas_without_coded> uncoded;
    const zdr_exp_batch_push_table_schema_t* symbol_schemas = schemas.schemas;
    if (!coded.empty())
        symbol_schemas = early.inferred && early.uncoded ? early.uncoded->get()
                                                         : uncoded.emplace(schemas.schemas, tables.size(), coded).get();

    if (const zdr_error_t pushed =
            push_checked(h, token, options, tables, schemas.schemas, symbol_schemas, coded, early, in_flight);
        is_failure(pushed))
        return pushed;

    hand_back_schemas(h, table_schemas, schemas);
    return zdr_e_ok;
}

} // namespace zdr::client
