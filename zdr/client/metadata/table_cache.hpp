// The client handle's cache of table descriptions.
//
// Maps a table's entry id to a shared, read-only `table_info`: the table's
// description as the cluster returned it, its column name indexes and the
// moment it goes stale. The cache only answers from what it holds; fetching a
// description is the caller's (the handle's table-information operations:
// find with the expiry check, on a miss fetch and insert, and use what insert
// returns).
//
//   find(key, check_expiry)  the cached description or null; with the
//                            check, a stale one is erased and null returned
//   insert(key, metadata)    builds the description, stores it (replacing
//                            an older one) and returns it; with a lifetime
//                            of 0 nothing is stored
//   erase(key)               drops the cached description, if any
//
// Descriptions stay fresh `lifetime` seconds (the handle uses 60). Time is
// read from an injectable clock of 100-nanosecond ticks of the system clock.
// Nothing sweeps stale descriptions: one stays until it is looked up with the
// check, replaced or erased, or the cache goes away.
//
// Threads: any. The map locks per element (a reader lock while `find`
// copies the shared pointer, a writer lock while `insert` replaces it); a
// `table_info` never changes after construction, so holders read it without
// locks. Column views of a description live as long as its `table_info`:
// whoever keeps the views keeps the shared pointer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <oneapi/tbb/concurrent_hash_map.h>

#include "zdr/client/metadata/table_metadata.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

// 100-nanosecond ticks of the system clock since 1970-01-01 UTC.
using tick_clock = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t system_ticks() noexcept;

inline constexpr std::int64_t ticks_per_second = 10'000'000;

// Name index of a description: column name (without a trailing zero byte) to
// its column_info. Lookups take any string_view.
struct column_name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using column_name_index = std::unordered_map<std::string, kernel::column_info, column_name_hash, std::equal_to<>>;

// A lighter owned index of one description (the batch push uses it).
struct table_schema {
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    std::uint64_t kind = 0;
    column_name_index columns; // the first column of a name wins
};

// shard_size, ttl and kind copied; one entry per column name (one trailing
// zero byte dropped), the first column of a name winning.
[[nodiscard]] table_schema make_table_schema(const table_metadata& metadata);

class table_cache_storage {
public:
    // One cached description, built once, never changed afterwards.
    //
    // Every column name and non-empty symbol-table view of `metadata` (its
    // columns, the aggregated columns and the aggregated description's own
    // column list) points at a string this record owns: the name index keys
    // and their symbol-table strings, or the record's own copies.
    class table_info {
    public:
        table_info(table_metadata metadata, std::int64_t expires_at);
        table_info(const table_info&) = delete;
        table_info& operator=(const table_info&) = delete;

        table_metadata metadata;
        column_name_index columns_by_name;
        column_name_index aggregated_columns_by_name; // empty unless aggregated
        std::int64_t expires_at = 0;                  // 100-ns ticks

        // The column of that name (one trailing zero byte of `name` ignored),
        // or null.
        [[nodiscard]] const kernel::column_info* find_column(std::string_view name) const;
        [[nodiscard]] const kernel::column_info* find_aggregated_column(std::string_view name) const;

        // The description's columns: the aggregated columns' records for an
        // aggregated table, else its columns.
        [[nodiscard]] std::vector<table_column> effective_columns() const;

    private:
        std::string_view own(std::string_view text);
        std::deque<std::string> strings_; // copies for views outside the indexes
    };

    using info_pointer = std::shared_ptr<const table_info>;

    // Seconds a description stays fresh; 0: nothing is stored.
    static constexpr std::uint64_t default_lifetime = 60;

    explicit table_cache_storage(std::uint64_t lifetime_seconds = default_lifetime, tick_clock clock = system_ticks);
    table_cache_storage(const table_cache_storage&) = delete;
    table_cache_storage& operator=(const table_cache_storage&) = delete;

    [[nodiscard]] info_pointer find(const zdr::id& key, bool check_expiry) const;
    [[nodiscard]] info_pointer find(const named_id& key, bool check_expiry) const { return find(key.id, check_expiry); }

    // Always returns the new description, also when nothing is stored.
    info_pointer insert(const zdr::id& key, table_metadata metadata);
    info_pointer insert(const named_id& key, table_metadata metadata) { return insert(key.id, std::move(metadata)); }

    void erase(const zdr::id& key);
    void erase(const named_id& key) { erase(key.id); }

    [[nodiscard]] std::uint64_t lifetime() const noexcept { return lifetime_; }
    // Number of stored descriptions, stale ones included.
    [[nodiscard]] std::size_t size() const;

    // Keys are equal when all four words are; the hash combines word k plus
    // k times 0x9e3779b9.
    struct id_hash_compare {
        static std::size_t hash(const zdr::id& key) noexcept
        {
            return key.words[0] ^ (key.words[1] + 0x9e3779b9ull) ^ (key.words[2] + 0x13c6ef372ull) ^
                   (key.words[3] + 0x1daa66d2bull);
        }
        static bool equal(const zdr::id& a, const zdr::id& b) noexcept { return a == b; }
    };
    using map_type = tbb::concurrent_hash_map<zdr::id, info_pointer, id_hash_compare>;

private:
    [[nodiscard]] std::int64_t now() const { return clock_(); }

    // Made with the cache and never replaced: the pointer itself needs no
    // synchronisation, the map locks per element.
    const std::shared_ptr<map_type> entries_;
    const std::uint64_t lifetime_;
    const tick_clock clock_;
};

using table_info = table_cache_storage::table_info;

} // namespace zdr::client
