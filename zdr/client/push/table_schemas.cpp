/*
 * Settles the schema each table of a batch push is written with. exp_batch_push_check_schemas
 * either checks the caller's schemas against the batch and the existing tables, or infers them
 * from fetched descriptions. Bad input goes to refuse_push, while failed lookups come back as
 * error codes. fill_schema_ttls belongs before create_missing_tables, which divides the ttl as it
 * finds it. Schemas use milliseconds for the ttl and descriptions use seconds, so values are
 * converted wherever the two meet.
 */
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/client/requests/named_id.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/push_refusal.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

namespace {

std::string_view type_name(std::int32_t type) noexcept
{
    // Values that do not fit in 8 bits become -1 before the narrowing; 257 would otherwise wrap to
    // 1 and be reported under another type's name.
    return column_type_name(static_cast<std::int8_t>(type < -128 || type > 127 ? -1 : type));
}

named_id table_key(const zdr_exp_batch_push_table_t& t)
{
    // Reads at most 1024 bytes of the name, so a longer one is cut there.
    return make_entry_id(std::string_view{t.name, ::strnlen(t.name, 1024)});
}

// The fields a cached description and a schema give alike, with room for
// the columns.
template <class Table>
push_table_description table_wide_fields(const Table& table)
{
    push_table_description d;
    d.shard_size = static_cast<std::int64_t>(table.shard_size);
    d.ttl = static_cast<std::int64_t>(table.ttl);
    d.flags = table.kind;
    d.columns.reserve(table.columns.size());
    return d;
}

} // namespace

push_table_description make_push_description(const table_metadata& metadata)
{
    push_table_description d = table_wide_fields(metadata);
    for (const auto& c : metadata.columns) {
        // Names lose their terminator so that they compare equal to the plain C strings of the
        // batch in find().
        described_column out{std::string{without_terminator(c.name)}, c.type, c.index, std::nullopt};
        // An empty symbol table name leaves the optional unset, and infer_schemas then gives the
        // column a null symtable.
        if (!c.symbol_table.empty()) out.symbol_table = std::string{without_terminator(c.symbol_table)};
        d.columns.push_back(std::move(out));
    }
    d.sort_columns();
    return d;
}

push_table_description make_push_description(const table_schema& schema)
{
    push_table_description d = table_wide_fields(schema);
    for (const auto& [name, info] : schema.columns)
        d.columns.push_back({name, info.type, info.index, info.symbol_table});
    d.sort_columns();
    return d;
}

// Checks that each column of the batch exists in the description with a fitting type. Columns of
// the description that the batch leaves out are not refused. The code relies on refuse_push not
// returning: found is dereferenced right after the null test.
void check_table_columns_against_description(const zdr_exp_batch_push_table_t& table, std::uint64_t i,
                                             const push_table_description& description)
{
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        const auto& column = table.data.columns[j];
        const described_column* found = description.find(column.name);
        if (found == nullptr)
            refuse_push("Unknown column in tables[{}] ('{}').columns[{}]: column '{}' not found in schema", i,
                        table.name, j, column.name);
        const auto type = static_cast<std::int32_t>(column.data_type);
        // A column with no type set is checked by name only.
        if (type == zdr_column_type_uninitialized) continue;
        // Strings may be pushed into a symbol column; the reverse, a symbol column pushed into a
        // string column, is refused below.
        if (type == zdr_column_type_string && found->type == zdr_column_type_symbol) continue;
        if (type != found->type)
            refuse_push("Column type mismatch in tables[{}] ('{}').columns[{}] ('{}'): expected {}, but got {}", i,
                        table.name, j, column.name, type_name(found->type), type_name(type));
    }
}

namespace {

// Compares by position: schema entry j describes the batch's column j. The caller must have made
// sure that the schema has at least as many entries as the batch has columns.
void check_schema_against_batch(const zdr_exp_batch_push_table_t& table, std::uint64_t i,
                                const zdr_exp_batch_push_table_schema_t& schema)
{
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        const auto& entry = schema.columns[j];
        const auto entry_type = static_cast<std::int32_t>(entry.data_type);
        const auto column_type = static_cast<std::int32_t>(table.data.columns[j].data_type);
        if (entry_type == zdr_column_type_symbol && entry.symtable == nullptr)
            refuse_push(
                "Missing symbol table in table_schemas[{}].columns[{}]: symtable is required for symbol columns", i, j);
        if (entry_type != column_type &&
            !(entry_type == zdr_column_type_symbol && column_type == zdr_column_type_string))
            refuse_push("Column type mismatch in table_schemas[{}].columns[{}]: expected {}, but got {}", i, j,
                        type_name(entry_type), type_name(column_type));
    }
}

// Compares a given schema with the table that already exists. Each entry must match by name, type,
// index and, for symbols, symbol table; existing columns that the schema omits are not reported.
void check_schema_against_existing(std::uint64_t i, const zdr_exp_batch_push_table_schema_t& schema,
                                   const push_table_description& d)
{
    if (schema.shard_size != d.shard_size)
        refuse_push("Shard size mismatch in table_schemas[{}]: expected {}, but got {}", i, d.shard_size,
                    schema.shard_size);
    // The schema's milliseconds are divided down to the description's seconds: 3600000 matches a
    // stored 3600. A placeholder matches whatever the table has, and fill_schema_ttls replaces it
    // later.
    if (schema.ttl != ttl_placeholder && schema.ttl / 1000 != d.ttl)
        refuse_push("TTL mismatch in table_schemas[{}]: expected {}, but got {}", i, d.ttl * 1000, schema.ttl);
    for (std::uint64_t k = 0; k < schema.column_count; ++k) {
        const auto& entry = schema.columns[k];
        const described_column* found = d.find(entry.name);
        if (found == nullptr)
            refuse_push("Unknown column in table_schemas[{}].columns[{}]: column '{}' not found in existing schema", i,
                        k, entry.name);
        if (found->type != static_cast<std::int32_t>(entry.data_type))
            refuse_push("Column type mismatch in table_schemas[{}].columns[{}] ('{}'): expected {}, but got {}", i, k,
                        entry.name, type_name(found->type), type_name(entry.data_type));
        if (found->index != entry.index)
            refuse_push("Column index mismatch in table_schemas[{}].columns[{}] ('{}'): expected {}, but got {}", i, k,
                        entry.name, found->index, entry.index);
        if (entry.data_type == zdr_column_type_symbol) {
            const std::string_view existing = found->symbol_table ? std::string_view{*found->symbol_table} : "";
            const std::string_view given = entry.symtable ? std::string_view{entry.symtable} : "";
            if (existing != given)
                refuse_push(
                    "Symbol table mismatch in table_schemas[{}].columns[{}] ('{}'): expected '{}', but got '{}'", i, k,
                    entry.name, existing, given);
        }
    }
}

zdr_error_t check_given_schemas(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                const zdr_exp_batch_push_table_schema_t* schemas)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& table = tables[i];
        const auto& schema = schemas[i];
        if (schema.shard_size == 0)
            refuse_push("Invalid shard size in table_schemas[{}]: shard_size must be greater than zero", i);
        if (schema.columns == nullptr) refuse_push("Invalid schema in table_schemas[{}]: columns pointer is null", i);
        // Must come before check_schema_against_batch, which indexes the schema's columns by the
        // batch's column positions.
        if (schema.column_count < table.data.column_count)
            refuse_push("Invalid schema at table_schemas[{}]: expected at least {} columns, but only {} provided", i,
                        table.data.column_count, schema.column_count);
        check_schema_against_batch(table, i, schema);
        // The index and name checks and the comparison with an existing table apply only to tables
        // the push may create.
        if (table.creation == zdr_exp_batch_dont_create) continue;
        for (std::uint64_t k = 0; k < schema.column_count; ++k) {
            const auto& entry = schema.columns[k];
            // Indexes run from 0 to column_count - 1, so three columns allow 0, 1 and 2.
            if (entry.index >= schema.column_count)
                refuse_push(
                    "Invalid column index in table_schemas[{}].columns[{}]: column index is out of bounds ({} out "
                    "of {})",
                    i, k, entry.index, schema.column_count);
            // check_schema_against_existing looks entries up by name, so a null pointer has to be
            // refused before it.
            if (entry.name == nullptr)
                refuse_push("Invalid column name in table_schemas[{}].columns[{}]: name pointer is null", i, k);
        }
        const auto found = get_table_columns(h, table_key(table), true);
        // Tested ahead of is_failure: a table that does not exist yet has nothing to be compared
        // with and must not end the check.
        if (found.code == zdr_e_alias_not_found) continue;
        if (is_failure(found.code)) return found.code;
        const push_table_description d = make_push_description(found.metadata);
        check_schema_against_existing(i, schema, d);
        check_table_columns_against_description(table, i, d);
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t exp_batch_push_check_schemas(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                         const zdr_exp_batch_push_table_schema_t** argument, push_schemas& out)
{
    // A null argument and a pointer to a null array both mean that no schemas were given, so they
    // are inferred.
    if (argument != nullptr && *argument != nullptr) {
        // The caller's array: only its ttl placeholders are ever written.
        out.schemas = const_cast<zdr_exp_batch_push_table_schema_t*>(*argument);
        return check_given_schemas(h, tables, out.schemas);
    }

    return infer_schemas(tables, fetch_push_descriptions(h, tables), out);
}

// The keys follow the order of the tables, which infer_schemas relies on when it pairs result i
// with table i.
fetched_descriptions fetch_push_descriptions(handle& h, std::span<const zdr_exp_batch_push_table_t> tables)
{
    std::vector<named_id> keys;
    keys.reserve(tables.size());
    for (const auto& t : tables) keys.push_back(table_key(t));
    return fetch_table_descriptions(h, keys);
}

// Works in three passes: describe and check the tables, count the storage, then fill it. Nothing
// is stored in `out` unless all tables pass.
zdr_error_t infer_schemas(std::span<const zdr_exp_batch_push_table_t> tables, const fetched_descriptions& fetched,
                          push_schemas& out)
{
    if (!fetched) return fetched.error();
    std::vector<push_table_description> descriptions;
    descriptions.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        descriptions.push_back(make_push_description((*fetched)[i]));
        // This check also guarantees that the find() calls in the later passes return a column,
        // which is why they use the result without a null test.
        check_table_columns_against_description(tables[i], i, descriptions.back());
    }

    auto storage = std::make_unique<table_schema_storage>();
    // The totals are exact, because the entries will hold pointers into these arrays and a later
    // resize could move them. Each symbol table name counts one byte more for its terminator: "ab"
    // and "cde" need 3 + 4 = 7 bytes.
    std::size_t column_total = 0, name_bytes = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        column_total += tables[i].data.column_count;
        for (std::uint64_t j = 0; j < tables[i].data.column_count; ++j) {
            const described_column* c = descriptions[i].find(tables[i].data.columns[j].name);
            if (c->symbol_table) name_bytes += c->symbol_table->size() + 1;
        }
    }
    storage->schemas.resize(tables.size());
    storage->columns.resize(column_total);
    storage->symbol_tables.resize(name_bytes);
    std::size_t next_column = 0, next_byte = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        auto& s = storage->schemas[i];
        s.shard_size = descriptions[i].shard_size;
        // Seconds to milliseconds: a stored 3600 becomes 3600000.
        s.ttl = descriptions[i].ttl * 1000;
        s.columns = storage->columns.data() + next_column;
        // The inferred schema covers only the batch's columns, in the batch's order, not the whole
        // table.
        s.column_count = tables[i].data.column_count;
        for (std::uint64_t j = 0; j < tables[i].data.column_count; ++j) {
            const described_column* c = descriptions[i].find(tables[i].data.columns[j].name);
            auto& entry = storage->columns[next_column++];
            entry.data_type = static_cast<zdr_column_type_t>(c->type);
            entry.index = c->index;
            // Inferred entries carry no name; entry j belongs to the batch's column j.
            entry.name = nullptr;
            entry.symtable = nullptr;
            if (c->symbol_table) {
                char* place = storage->symbol_tables.data() + next_byte;
                std::memcpy(place, c->symbol_table->data(), c->symbol_table->size());
                place[c->symbol_table->size()] = '\0';
                next_byte += c->symbol_table->size() + 1;
                entry.symtable = place;
            }
        }
    }
    // out.schemas points into the storage. Moving the unique_ptr leaves the arrays where they are,
    // but the pointer is valid only while the storage lives.
    out.schemas = storage->schemas.data();
    out.storage = std::move(storage);
    return zdr_e_ok;
}

zdr_error_t fill_schema_ttls(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                             zdr_exp_batch_push_table_schema_t* schemas, bool use_cache)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // A ttl already set is kept, and its table is not looked up.
        if (schemas[i].ttl != ttl_placeholder) continue;
        const auto found = get_table_columns(h, table_key(tables[i]), use_cache);
        if (is_failure(found.code)) return found.code;
        // A lookup that is no failure but also not zdr_e_ok gives a ttl of 0; otherwise the stored
        // seconds become milliseconds.
        schemas[i].ttl = found.code != zdr_e_ok ? 0 : static_cast<std::int64_t>(found.metadata.ttl) * 1000;
    }
    return zdr_e_ok;
}

// Creates the tables whose creation mode allows it and whose lookup fails. It stops at the first
// failed creation, and nothing here removes the tables created before it.
zdr_error_t create_missing_tables(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                  const zdr_exp_batch_push_table_schema_t* schemas)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].creation == zdr_exp_batch_dont_create) continue;
        const named_id key = table_key(tables[i]);
        const auto found = get_table_columns(h, key, true);
        if (!is_failure(found.code)) continue;
        const auto& schema = schemas[i];
        std::vector<const zdr_exp_batch_push_column_schema_t*> ordered;
        ordered.reserve(schema.column_count);
        for (std::uint64_t k = 0; k < schema.column_count; ++k) ordered.push_back(&schema.columns[k]);
        // Sorts pointers, so the schema array keeps its order, which is matched to the batch by
        // position. Entries with indexes 2, 0, 1 are created in the order of entries 1, 2, 0.
        std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->index < b->index; });
        std::vector<column_info_text> columns;
        columns.reserve(ordered.size() + 1);
        // The timestamp column is put first and is not taken from the schema; the extra place
        // reserved above is for it.
        columns.push_back({kernel::timestamp_column_name.data(), zdr_column_type_timestamp, nullptr});
        for (const auto* c : ordered) columns.push_back({c->name, static_cast<int>(c->data_type), c->symtable});
        const zdr_error_t created =
            create_table(h, key, schema.shard_size, static_cast<std::uint64_t>(schema.ttl / 1000), columns, false);
        if (is_failure(created)) return created;
    }
    return zdr_e_ok;
}

// Hands inferred schemas to the handle's tracker, which owns them from then on. The storage must
// not be null, as it is dereferenced at once.
void track_table_schemas(handle& h, std::unique_ptr<table_schema_storage> storage)
{
    // The key is the address of the schema array, the same pointer infer_schemas puts in
    // out.schemas, not that of the storage object. It has to be read before release() empties the
    // unique_ptr.
    const void* key = storage->schemas.data();
    h.tracker().track(key, zdr::detail::invoke_deleter::owning(storage.release()), table_schemas_label);
}

} // namespace zdr::client
