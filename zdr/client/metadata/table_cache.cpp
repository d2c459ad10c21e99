#include "zdr/client/metadata/table_cache.hpp"

#include <chrono>
#include <limits>

#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

std::string_view column_type_name(std::int8_t type) noexcept
{
    return kernel::column_type_name(type).value_or("unknown");
}

std::int64_t system_ticks() noexcept
{
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, ticks_per_second>>;
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

// Fills `index` from the columns: the later column of a name sets type and
// index, the last one that has a symbol table sets it.
void fill_index(column_name_index& index, std::size_t count, auto&& column_at)
{
    index.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const table_column& c = column_at(i);
        auto [it, inserted] = index.try_emplace(std::string{bare_column_name(c.name)});
        it->second.type = c.type;
        it->second.index = c.index;
        if (!c.symbol_table.empty()) it->second.symbol_table.emplace(c.symbol_table);
    }
}

} // namespace

table_cache_storage::table_info::table_info(table_metadata m, std::int64_t expires)
    : metadata{std::move(m)}, expires_at{expires}
{
    // Two passes: the index is complete before any view is pointed into it,
    // so a column whose symbol table a later column of the same name
    // replaced keeps a view of its own text.
    auto repoint = [this](column_name_index& index, table_column& c) {
        const auto found = index.find(bare_column_name(c.name));
        // The key's storage ends in a zero byte (c_str), so a name that came
        // with its zero byte keeps it in the view.
        c.name = std::string_view{found->first.data(), c.name.size()};
        if (c.symbol_table.empty()) {
            c.symbol_table = {};
        } else if (found->second.symbol_table && *found->second.symbol_table == c.symbol_table) {
            c.symbol_table = *found->second.symbol_table;
        } else {
            c.symbol_table = own(c.symbol_table);
        }
    };

    fill_index(columns_by_name, metadata.columns.size(),
               [&](std::size_t i) -> const table_column& { return metadata.columns[i]; });
    for (table_column& c : metadata.columns) repoint(columns_by_name, c);

    if (metadata.aggregated) {
        auto& agg = *metadata.aggregated;
        fill_index(aggregated_columns_by_name, agg.aggregated_columns.size(),
                   [&](std::size_t i) -> const table_column& { return agg.aggregated_columns[i].column; });
        for (aggregated_column& c : agg.aggregated_columns) repoint(aggregated_columns_by_name, c.column);
        for (table_column& c : agg.columns) {
            c.name = own(c.name);
            c.symbol_table = c.symbol_table.empty() ? std::string_view{} : own(c.symbol_table);
        }
    }
}

std::string_view table_cache_storage::table_info::own(std::string_view text) { return strings_.emplace_back(text); }

const kernel::column_info* table_cache_storage::table_info::find_column(std::string_view name) const
{
    const auto found = columns_by_name.find(bare_column_name(name));
    return found == columns_by_name.end() ? nullptr : &found->second;
}

const kernel::column_info* table_cache_storage::table_info::find_aggregated_column(std::string_view name) const
{
    const auto found = aggregated_columns_by_name.find(bare_column_name(name));
    return found == aggregated_columns_by_name.end() ? nullptr : &found->second;
}

std::vector<table_column> table_cache_storage::table_info::effective_columns() const
{
    if ((metadata.kind & table_kind_aggregated) != 0 && metadata.aggregated) {
        std::vector<table_column> out;
        out.reserve(metadata.aggregated->aggregated_columns.size());
        for (const aggregated_column& c : metadata.aggregated->aggregated_columns) out.push_back(c.column);
        return out;
    }
    return metadata.columns;
}

table_cache_storage::table_cache_storage(std::uint64_t lifetime_seconds, tick_clock clock)
    : entries_{std::make_shared<map_type>()}, lifetime_{lifetime_seconds}, clock_{std::move(clock)}
{}

table_cache_storage::info_pointer table_cache_storage::find(const zdr::id& key, bool check_expiry) const
{
    const std::shared_ptr<map_type> map = entries_;
    info_pointer found;
    {
        map_type::const_accessor reader;
        if (!map->find(reader, key)) return nullptr;
        found = reader->second;
    }
    if (!check_expiry || now() < found->expires_at) return found;

    // Stale: erase it unless another thread has replaced it meanwhile.
    map_type::accessor writer;
    if (map->find(writer, key) && writer->second == found) map->erase(writer);
    return nullptr;
}

table_cache_storage::info_pointer table_cache_storage::insert(const zdr::id& key, table_metadata metadata)
{
    // The product saturates: a lifetime too long to count in ticks never expires.
    constexpr auto max_ticks = std::numeric_limits<std::int64_t>::max();
    const std::int64_t start = now();
    std::int64_t expires = max_ticks;
    if (lifetime_ <= static_cast<std::uint64_t>(max_ticks / ticks_per_second)) {
        const std::int64_t span = static_cast<std::int64_t>(lifetime_) * ticks_per_second;
        if (start <= max_ticks - span) expires = start + span;
    }
    auto info = std::make_shared<const table_info>(std::move(metadata), expires);
    if (lifetime_ == 0) return info;

    const std::shared_ptr<map_type> map = entries_;
    map_type::accessor writer;
    map->insert(writer, key);
    writer->second = info; // the old description lives on in its holders
    return info;
}

void table_cache_storage::erase(const zdr::id& key)
{
    const std::shared_ptr<map_type> map = entries_;
    map->erase(key);
}

std::size_t table_cache_storage::size() const { return entries_->size(); }

table_schema make_table_schema(const table_metadata& metadata)
{
    table_schema out;
    out.shard_size = metadata.shard_size;
    out.ttl = metadata.ttl;
    out.kind = metadata.kind;
    out.columns.reserve(metadata.columns.size());
    for (const table_column& c : metadata.columns) {
        kernel::column_info info;
        info.type = c.type;
        info.index = c.index;
        if (!c.symbol_table.empty()) info.symbol_table.emplace(c.symbol_table);
        out.columns.try_emplace(std::string{bare_column_name(c.name)}, std::move(info));
    }
    return out;
}

} // namespace zdr::client
