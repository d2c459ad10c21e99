#include "zdr/client/push/push_symbols.hpp"

#include <limits>
#include <memory>
#include <string_view>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

std::size_t symbol_key_hash::operator()(const std::pair<std::string, std::uint64_t>& k) const noexcept
{
    return std::hash<std::string>{}(k.first) ^ (std::hash<std::uint64_t>{}(k.second) * 0x9e3779b97f4a7c15ull);
}

namespace {

constexpr std::int64_t null_code = std::numeric_limits<std::int64_t>::min();

bool is_symbol_column(const zdr_exp_batch_push_column_schema_t& entry) noexcept
{
    return entry.symtable != nullptr && entry.symtable[0] != '\0';
}

std::string_view value_of(const zdr_string_t& v) noexcept
{
    return v.data == nullptr ? std::string_view{} : std::string_view{v.data, v.length};
}

struct resolver_entry {
    std::unique_ptr<symbol_table_handle> table;
    symbol_set missing;
};

// Calls f(table index, column index, schema entry) for every symbol column
// of a table that has rows and columns.
template <typename F>
void for_each_symbol_column(std::span<const zdr_exp_batch_push_table_t> tables,
                            const zdr_exp_batch_push_table_schema_t* schemas, F&& f)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& data = tables[i].data;
        if (data.row_count == 0 || data.column_count == 0) continue;
        for (std::uint64_t j = 0; j < data.column_count; ++j) {
            const auto& entry = schemas[i].columns[j];
            if (is_symbol_column(entry)) f(i, j, entry);
        }
    }
}

} // namespace

zdr_error_t exp_batch_push_resolve_symbols(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                           const zdr_exp_batch_push_table_schema_t* schemas, symbol_code_map& out)
{
    boost::unordered_flat_map<std::string, resolver_entry> resolver;
    auto entry_of = [&](const char* name) -> resolver_entry& {
        auto [it, made] = resolver.try_emplace(name);
        if (made) it->second.table = std::make_unique<symbol_table_handle>(symbol_table_handle_init(h, name));
        return it->second;
    };

    std::size_t symbol_columns = 0;
    for_each_symbol_column(tables, schemas, [&](std::size_t i, std::uint64_t j, const auto& schema_entry) {
        resolver_entry& e = entry_of(schema_entry.symtable);
        const auto* values = static_cast<const zdr_string_t*>(tables[i].data.columns[j].data);
        for (std::uint64_t row = 0; row < tables[i].data.row_count; ++row) {
            const std::string_view s = value_of(values[row]);
            if (!e.table->find_code(s)) e.missing.emplace(s);
        }
        ++symbol_columns;
    });
    if (resolver.empty()) return zdr_e_ok;

    for (auto& [name, e] : resolver) {
        if (e.missing.empty()) continue;
        const zdr_error_t inserted = e.table->insert_symbols(e.missing);
        if (is_failure(inserted)) return inserted;
        e.missing.clear();
    }

    out.reserve(symbol_columns);
    for_each_symbol_column(tables, schemas, [&](std::size_t i, std::uint64_t j, const auto& schema_entry) {
        resolver_entry& e = entry_of(schema_entry.symtable);
        auto& codes = out[{std::string{schema_entry.symtable}, schema_entry.index}];
        const auto rows = tables[i].data.row_count;
        codes.reserve(codes.size() + rows);
        const auto* values = static_cast<const zdr_string_t*>(tables[i].data.columns[j].data);
        for (std::uint64_t row = 0; row < rows; ++row) {
            const std::string_view s = value_of(values[row]);
            if (s.empty()) {
                codes.push_back(null_code);
                continue;
            }
            const auto code = e.table->find_code(s);
            if (!code) {
                log::detail::log_message(log::level::error,
                                         "failed to lookup symbol '{}' in symtable '{}' after resolve", s,
                                         schema_entry.symtable);
                throw api_exception{zdr_e_internal_local, "failed to lookup symbol '{}' in symtable '{}' after resolve",
                                    s, std::string_view{schema_entry.symtable}};
            }
            codes.push_back(*code);
        }
    });
    return zdr_e_ok;
}

} // namespace zdr::client
