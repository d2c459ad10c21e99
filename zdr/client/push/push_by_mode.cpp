#include "zdr/client/push/push_by_mode.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/coded_symbol_steps.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/push_refusal.hpp"
#include "zdr/client/push/push_sending.hpp"
#include "zdr/client/push/shard_plan.hpp"
#include "zdr/client/push/shard_request.hpp"
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// Symbol code cursors: the next unread code of each (symbol table, index).
struct symbol_cursor {
    const std::int64_t* next = nullptr;
    const std::int64_t* end = nullptr;
};
using symbol_cursors = boost::unordered_flat_map<std::pair<std::string, std::uint64_t>, symbol_cursor, symbol_key_hash>;

// The value kind a table column's type sends, and whether the caller's
// column may feed it. Checked before any value of the table is read: an
// int64 array is never read as (pointer, size) pairs.
column_values::kind_type kind_of(std::int8_t table_type) noexcept
{
    switch (table_type) {
    case zdr_column_type_double: return column_values::double_;
    case zdr_column_type_blob:
    case zdr_column_type_string: return column_values::bytes;
    case zdr_column_type_timestamp: return column_values::timestamp;
    default: return column_values::int64; // int64, and the codes of symbol columns
    }
}

void check_table_against_description(const zdr_exp_batch_push_table_t& table, std::size_t ti,
                                     const zdr_exp_batch_push_table_schema_t& schema, const push_table_description& d,
                                     const table_push_plan& plan, const coded_symbol_codes* coded)
{
    if (schema.shard_size != d.shard_size)
        refuse_push(zdr_e_invalid_argument, "Shard size mismatch in table_schemas[{}]: expected {}, but got {}", ti,
                    d.shard_size, schema.shard_size);
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        const auto& column = table.data.columns[j];
        const described_column* found = d.find(plan.column_names[j]);
        if (found == nullptr) continue; // logged and sent without values
        const auto caller = static_cast<std::int32_t>(column.data_type);
        const bool fits =
            caller == found->type || (caller == zdr_column_type_string && found->type == zdr_column_type_symbol) ||
            (found->type == zdr_column_type_symbol && coded != nullptr && coded->find(ti, j) != nullptr) ||
            (caller == zdr_column_type_uninitialized && table.data.row_count == 0);
        if (!fits)
            refuse_push(zdr_e_invalid_argument,
                        "Column type mismatch in tables[{}] ('{}').columns[{}] ('{}'): expected {}, but got {}", ti,
                        table.name, j, column.name, column_type_name(found->type),
                        column_type_name(static_cast<std::int8_t>(caller)));
        if (found->index != plan.column_indexes[j])
            refuse_push(zdr_e_invalid_argument,
                        "Column index mismatch in table_schemas[{}].columns[{}] ('{}'): expected {}, but got {}", ti, j,
                        column.name, found->index, plan.column_indexes[j]);
    }
}

// The loan of a push's value arrays, for the push's lifetime; the pending
// payloads go before the loan waits.
class in_place_values {
public:
    in_place_values(push_context& ctx, bool wanted) : ctx_{ctx}
    {
        if (wanted) ctx_.loan = &loan_.emplace();
    }
    in_place_values(const in_place_values&) = delete;
    in_place_values& operator=(const in_place_values&) = delete;
    ~in_place_values()
    {
        ctx_.loan = nullptr;
        ctx_.clear_pending();
    }

private:
    push_context& ctx_;
    std::optional<value_loan> loan_;
};

std::uint8_t fast_byte(std::int32_t mode) noexcept { return mode == zdr_exp_batch_push_fast ? 1 : 0; }

// Every table's description, every mapping checked, before any request is
// admitted.
zdr_error_t describe_push_tables(push_context& ctx, std::span<const zdr_exp_batch_push_table_t> tables,
                                 const zdr_exp_batch_push_table_schema_t* schemas, const shard_plan& plan,
                                 const coded_symbol_codes* coded,
                                 std::vector<std::optional<push_table_description>>& descriptions)
{
    descriptions.resize(tables.size());
    for (std::size_t ti = 0; ti < tables.size(); ++ti) {
        if (plan.tables[ti].shard_count == 0) continue;
        const auto& table = tables[ti];
        const auto found = get_table_columns(ctx.h, make_entry_id({table.name, ::strnlen(table.name, 1024)}), true);
        if (is_failure(found.code)) return found.code;
        descriptions[ti] = make_push_description(found.metadata);
        check_table_against_description(table, ti, schemas[ti], *descriptions[ti], plan.tables[ti], coded);
    }
    return zdr_e_ok;
}

// Where each pushed column's values go: its column in the description, or
// none (logged; the column is sent without values). A symbol column needs
// its symbol table.
std::vector<const described_column*> column_targets(const zdr_exp_batch_push_table_t& table, const table_push_plan& tp,
                                                    const push_table_description& d, std::string_view name)
{
    std::vector<const described_column*> targets(table.data.column_count, nullptr);
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        targets[j] = d.find(tp.column_names[j]);
        if (targets[j] == nullptr) {
            log::detail::log_message(log::level::error, "could not find column {} in the table info for table '{}'",
                                     tp.column_names[j], name);
        } else if (targets[j]->type == zdr_column_type_symbol && !targets[j]->symbol_table) {
            refuse_push(zdr_e_incompatible_type, "symbol column '{}' has no symtable in table info for table '{}'",
                        tp.column_names[j], name);
        }
    }
    return targets;
}

// The values of a shard's `n` rows, from row `consumed` of table `ti` on:
// the caller's arrays, the coded columns' codes, or the symbol codes
// resolved for the column's symbol table.
void fill_shard_values(shard_request& r, const zdr_exp_batch_push_table_t& table, std::size_t ti,
                       std::span<const described_column* const> targets, std::uint64_t consumed, std::uint64_t n,
                       symbol_cursors& cursors, const coded_symbol_codes* coded)
{
    r.values.resize(table.data.column_count);
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        const described_column* target = targets[j];
        if (target == nullptr) continue;
        auto& v = r.values[j];
        v.kind = kind_of(target->type);
        if (const std::int64_t* codes =
                target->type == zdr_column_type_symbol && coded != nullptr ? coded->find(ti, j) : nullptr) {
            v.data = codes + consumed;
            v.count = n;
        } else if (target->type == zdr_column_type_symbol) {
            const auto it = cursors.find(std::make_pair(*target->symbol_table, target->index));
            if (it == cursors.end())
                refuse_push(zdr_e_incompatible_type, "could not find column {} in the symbol codes for symtable '{}'",
                            target->index, *target->symbol_table);
            if (static_cast<std::uint64_t>(it->second.end - it->second.next) < n)
                refuse_push(zdr_e_internal_local, "symbol codes of column {} in symtable '{}' run short", target->index,
                            *target->symbol_table);
            v.data = it->second.next;
            v.count = n;
            it->second.next += n;
        } else if (n != 0) {
            v.data = static_cast<const std::uint8_t*>(table.data.columns[j].data) + consumed * v.width();
            v.count = n;
        }
    }
}

// What the shard's request writes, by the push's mode: rows (fast or not),
// or rows and the truncate pieces of the shard, from `piece_at` on.
void set_write_kind(shard_request& r, std::int32_t mode, const zdr_exp_batch_push_table_t& table,
                    const shard_entry& entry, const shard_plan& plan, std::size_t& piece_at)
{
    if (mode == zdr_exp_batch_push_transactional || mode == zdr_exp_batch_push_fast ||
        (mode == zdr_exp_batch_push_truncate && entry.truncate_piece_count == 0)) {
        r.write_kind = 0;
        r.fast = fast_byte(mode);
        r.options = static_cast<std::uint8_t>(table.options);
    } else if (mode == zdr_exp_batch_push_truncate) {
        r.write_kind = 1;
        r.truncate_pieces = std::span{plan.truncate_pieces}.subspan(piece_at, entry.truncate_piece_count);
        piece_at += entry.truncate_piece_count;
    } else {
        r.write_kind = 2;
        r.options = static_cast<std::uint8_t>(table.options);
    }
}

// Where a table's shards are in the plan: its next entry, row offset and
// truncate piece.
struct plan_cursor {
    std::size_t entry = 0;
    std::size_t offset = 0;
    std::size_t piece = 0;
};

zdr_error_t exp_batch_push_tables(push_context& ctx, std::span<const zdr_exp_batch_push_table_t> tables,
                                  const zdr_exp_batch_push_table_schema_t* schemas, symbol_cursors& cursors,
                                  std::span<const std::vector<std::int64_t>> where_duplicate,
                                  const coded_symbol_codes* coded)
{
    const auto mode = static_cast<std::int32_t>(ctx.options.mode);
    const shard_plan plan = cut_rows_into_shards(tables, {schemas, tables.size()}, mode == zdr_exp_batch_push_truncate,
                                                 worker_threads::of(ctx.h));
    // A push that waits for its replies and sends its bodies uncompressed
    // sends the value arrays (the caller's, the symbol codes, the plan's row
    // offsets) from where they lie; whatever still holds a payload when the
    // push ends is let go before the loan waits for the pieces' last reader.
    const in_place_values lent{ctx, !ctx.asynchronous() && ctx.h.compression() == 0 && ctx.in_flight == nullptr};
    std::vector<std::optional<push_table_description>> descriptions;
    if (const zdr_error_t described = describe_push_tables(ctx, tables, schemas, plan, coded, descriptions);
        is_failure(described))
        return described;

    // Every request is built (and every refusal made) before the first send.
    // The properties a table's requests share are made once per table.
    std::vector<chord::request_context> table_contexts(tables.size());
    std::vector<shard_request> requests;
    requests.reserve(plan.entries.size());
    plan_cursor at;
    for (std::size_t ti = 0; ti < tables.size(); ++ti) {
        const auto& table = tables[ti];
        const auto& tp = plan.tables[ti];
        if (tp.shard_count == 0) continue;
        const push_table_description& d = *descriptions[ti];
        const std::string_view name{table.name, ::strnlen(table.name, 1024)};
        const std::vector<const described_column*> targets = column_targets(table, tp, d, name);
        std::uint64_t consumed = 0;
        for (std::uint64_t s = 0; s < tp.shard_count; ++s) {
            const shard_entry& entry = plan.entries[at.entry++];
            const std::uint64_t n = entry.row_count;
            shard_request r;
            r.table_name = name;
            r.description = &d;
            r.shard_entry_name = shard_bucket_text(name, entry.shard_start, d.shard_size, d.ttl);
            r.shard_start = entry.shard_start;
            r.column_names = tp.column_names;
            r.column_indexes = tp.column_indexes;
            if (s == 0) table_contexts[ti] = shard_table_context(ctx.properties, r);
            r.table_context = &table_contexts[ti];
            if (d.rows_have_timestamps() && table.data.timestamps != nullptr)
                r.row_offsets = std::span{plan.row_offsets}.subspan(at.offset, n);
            fill_shard_values(r, table, ti, targets, consumed, n, cursors, coded);
            if (!where_duplicate.empty()) r.where_duplicate = where_duplicate[ti];
            set_write_kind(r, mode, table, entry, plan, at.piece);
            requests.push_back(std::move(r));
            consumed += n;
            if (table.data.timestamps != nullptr) at.offset += n;
        }
    }
    return push_shard_requests(ctx, requests);
}

} // namespace

zdr_error_t exp_batch_push_by_mode(handle& h, const transaction_token& token, const zdr_exp_batch_options_t& options,
                                   std::span<const zdr_exp_batch_push_table_t> tables,
                                   const zdr_exp_batch_push_table_schema_t* schemas, const symbol_code_map& symbols,
                                   std::span<const std::vector<std::int64_t>> where_duplicate,
                                   const coded_symbol_codes* coded, push_in_flight* in_flight)
{
    symbol_cursors cursors;
    cursors.reserve(symbols.size());
    for (const auto& [key, codes] : symbols) cursors[key] = {codes.data(), codes.data() + codes.size()};

    push_context ctx{h, token};
    ctx.limit = h.buffer_max_size() * 3 / 4;
    ctx.options = options;
    h.fetch_status(ctx.properties);
    ctx.client_properties = !ctx.properties.empty();
    ctx.properties["$batch_write_mode"] = std::string{push_mode_name(options.mode)};
    ctx.properties["$batch_write_flags"] = push_flags_words(options.push_flags);

    std::optional<transaction> tx;
    if (options.mode == zdr_exp_batch_push_transactional || options.mode == zdr_exp_batch_push_truncate) {
        tx.emplace(h, token);
        ctx.tx = &*tx;
    }
    // Only a push without a transaction, compression or hand-over to the
    // event loop leaves its last batch in flight.
    if (in_flight != nullptr && !tx && !ctx.asynchronous() && h.compression() == 0) ctx.in_flight = in_flight;
    zdr_error_t result = exp_batch_push_tables(ctx, tables, schemas, cursors, where_duplicate, coded);
    if (tx) result = tx->precommit(result);
    ctx.clear_pending();
    if (tx) tx->destroy();
    return result;
}

} // namespace zdr::client
