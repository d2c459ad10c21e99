// The client's cache of symbol tables.
//
// A symbol column stores one integer code per row; the strings behind the
// codes (the symbols) live in a symbol table in the cluster. Each client
// handle keeps one record per symbol table it has used, mapping symbols to
// codes and back, together with the cluster's version of the table: a
// changed version drops the record's contents and refills it. The cache
// never assigns codes; it learns them from the cluster through the
// symbol-table operations (symbol_tables.hpp), behind `symbol_table_remote`.
//
// Use: open a `symbol_table_handle` on a table, look codes or symbols up,
// collect the misses into one set, hand the set to a resolve operation, look
// up again. Resolve operations put what they fetched into the record; a value
// still absent afterwards is the caller's to report.
//
// Entry points of the writers and readers of symbol columns:
//   batch push (strings to codes):
//     symbol_table_handle t{client, symtable};      // or symbol_table_handle_init
//     t.find_code(s) per row, or t.find_codes(rows, codes, &missing) in bulk;
//     t.insert_symbols(missing);                    // finds or creates them
//     t.find_code(s) / t.find_codes(rows, codes, nullptr) again
//   result decoding (codes to strings): t.find_symbol(code), then
//     symbol_cache_resolve_codes(t, missing_codes) and find_symbol again
//   symbol literals (no creation): symbol_cache_resolve_symbols(t, set, not_found)
// The empty symbol and the null code (0x8000000000000000) stand for each
// other in every lookup; the resolve operations never send the empty symbol.
//
// Locking (one record):
//   - a mutex serialises the operations that talk to the cluster and change
//     the record (refresh, the three resolves); it is held across their
//     remote requests;
//   - a reader-writer spin lock guards the maps; lookups hold it shared for
//     one lookup (or one bulk lookup), changes exclusively for a few map
//     operations, never across a remote request.
//   No lock is held between calls, so a thread may hold any number of handles
//   on any tables and resolve through any of them in any order without
//   deadlocking; readers never wait for a remote request.
//
// Contents live in generations: clearing the record (changed version,
// insertion conflict, fewer symbols in the cluster than cached) starts a new,
// empty generation instead of emptying the maps in place. A handle reads the
// generation it last worked with and moves to the record's current one at the
// end of each of its own operations, so what a handle saw stays valid and
// consistent while it lives: a push that resolved its symbols keeps finding
// them in its second pass although another thread cleared the record
// meanwhile. Views returned by a handle stay valid until the handle is
// destroyed.
//
// A handle is used by one thread at a time; many handles on one table may be
// used by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/spin_rw_mutex.h>

#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

// The cluster side of the cache: the five symbol-table operations.
class symbol_table_remote {
public:
    virtual ~symbol_table_remote() = default;
    // The table's version, created in the cluster when absent.
    virtual zdr_error_t get_version(std::string_view table, std::int64_t& version) = 0;
    // The number of codes handed out; 0xb1000008 when the table has none.
    virtual zdr_error_t get_index(std::string_view table, std::int64_t& index) = 0;
    virtual zdr_error_t find_symbols(std::string_view table, const code_set& codes, code_to_symbol_map& found,
                                     code_set& not_found) = 0;
    virtual zdr_error_t find_codes(std::string_view table, const symbol_set& symbols, symbol_to_code_map& found,
                                   symbol_set& not_found) = 0;
    // 0xe3000002 when a symbol is still without a code.
    virtual zdr_error_t find_or_create_codes(std::string_view table, const symbol_set& symbols,
                                             symbol_to_code_map& out) = 0;
};

// What a record holds between two clearings. Strings live in `strings` (a
// deque never moves them); both maps view them.
struct symbol_generation {
    std::deque<std::string> strings;
    boost::unordered_flat_map<std::string_view, std::int64_t, symbol_text_hash, std::equal_to<>> symbol_to_code;
    boost::unordered_flat_map<std::int64_t, std::string_view, symbol_code_hash> code_to_symbol;
};

// One symbol table's record.
struct symbol_cache_entry {
    // Held by the operations that change the record, across remote requests.
    std::mutex change_lock;
    // Guards `current`, `version` and the current generation's maps.
    mutable tbb::spin_rw_mutex lock;
    std::shared_ptr<symbol_generation> current = std::make_shared<symbol_generation>();
    std::int64_t version = unset_symbol_version;
    // What reads sent ahead of a statement's read learnt for a record that
    // had never seen a version (symbol_cache_note_version): the version and
    // the count of codes handed out, kept for one use. Guarded by
    // `change_lock`.
    std::int64_t noted_version = unset_symbol_version;
    std::uint64_t noted_count = 0;
};

class symbol_cache {
public:
    // The cache of a client handle: its remote operations go to the cluster
    // through that handle.
    explicit symbol_cache(handle& client);
    // A cache over any remote (tests, tools).
    explicit symbol_cache(std::shared_ptr<symbol_table_remote> remote);
    symbol_cache(const symbol_cache&) = delete;
    symbol_cache& operator=(const symbol_cache&) = delete;

    // The record of `table`, created empty (version unset) when new; the
    // same record for the cache's whole life.
    [[nodiscard]] std::shared_ptr<symbol_cache_entry> entry(const std::string& table);
    [[nodiscard]] symbol_table_remote& remote() noexcept { return *remote_; }
    [[nodiscard]] handle* client() const noexcept { return client_; }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    handle* client_ = nullptr;
    std::shared_ptr<symbol_table_remote> remote_;
    tbb::concurrent_hash_map<std::string, std::shared_ptr<symbol_cache_entry>> entries_;
};

class symbol_table_handle {
public:
    // On the cache of a client handle (its extension slot).
    symbol_table_handle(handle& client, std::string name);
    symbol_table_handle(symbol_cache& cache, std::string name);
    symbol_table_handle(symbol_table_handle&&) noexcept = default;
    symbol_table_handle& operator=(symbol_table_handle&&) noexcept = default;
    symbol_table_handle(const symbol_table_handle&) = delete;
    symbol_table_handle& operator=(const symbol_table_handle&) = delete;
    ~symbol_table_handle() = default;

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] handle* client() const noexcept { return cache_->client(); }
    [[nodiscard]] symbol_cache& cache() const noexcept { return *cache_; }
    [[nodiscard]] symbol_cache_entry& entry() const noexcept { return *entry_; }

    // The empty symbol is the null code; otherwise the cached code of the
    // exact string, or nothing. Never asks the cluster.
    [[nodiscard]] std::optional<std::int64_t> find_code(std::string_view symbol) const;
    // The null code is the empty symbol; otherwise the cached symbol, or
    // nothing. The view lives as long as this handle.
    [[nodiscard]] std::optional<std::string_view> find_symbol(std::int64_t code) const;

    // Bulk form of find_code under one lock: out[i] is the code of
    // symbols[i]; a miss leaves out[i] as it was, is put into `missing` when
    // given and counted in the result. out.size() must be >= symbols.size().
    std::size_t find_codes(std::span<const std::string_view> symbols, std::span<std::int64_t> out,
                           symbol_set* missing) const;

    // Finds or creates the codes of the symbols in the cluster and caches
    // them (symbol_cache_resolve_or_insert_symbols). Empty set: 0, nothing sent.
    [[nodiscard]] zdr_error_t insert_symbols(const symbol_set& symbols);

    // The generation this handle reads and the record's cached version (tests
    // and diagnostics).
    [[nodiscard]] std::size_t cached_symbols() const;
    [[nodiscard]] std::int64_t cached_version() const;

private:
    friend struct symbol_cache_operation;

    // Reads the generation this handle last worked with.
    [[nodiscard]] const symbol_generation& view() const noexcept { return *pinned_.back(); }
    // Moves to the record's current generation, keeping the older ones alive
    // for the views already handed out.
    void catch_up();

    symbol_cache* cache_;
    std::string name_;
    std::shared_ptr<symbol_cache_entry> entry_;
    std::vector<std::shared_ptr<const symbol_generation>> pinned_;
};

// The handle on `name` in the cache of `client` (created on first use).
[[nodiscard]] symbol_table_handle symbol_table_handle_init(handle& client, std::string name);

// Version check, then fill: after it the record holds every code below the
// cluster's index that was readable.
[[nodiscard]] zdr_error_t symbol_cache_refresh(symbol_table_handle& h);
// symbol_cache_refresh for a record missing at most `most_codes` of the
// codes the cluster handed out: a reader about to meet many codes of a small
// table takes them all in one lookup, and a large table is left to the codes
// met. The count of codes is asked first, and the version (which asking
// creates in the cluster when absent, a write a reader should not make) only
// when there are codes to fetch.
[[nodiscard]] zdr_error_t symbol_cache_fill_within(symbol_table_handle& h, std::uint64_t most_codes);
// A version and a count of codes read together ahead of a statement's read
// (symbol_prefetch.hpp). A record that had never seen a version takes the
// version, as its first version check would, and keeps both noted for one
// use: the count for a fill ahead of a read (symbol_cache_take_noted), or the
// version for the check of the first resolution of codes after it
// (symbol_cache_resolve_codes), which then asks only for the codes. A record
// with a version keeps its own and its contents.
void symbol_cache_note_version(symbol_table_handle& h, std::int64_t version, std::uint64_t count);
// The count noted with the record's current version, taken once, while the
// record holds no code; nothing otherwise.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::uint64_t>> symbol_cache_take_noted(symbol_table_handle& h);
// The count symbol_cache_take_noted would take, left noted (a reader choosing
// whether to fetch a table whole); nothing in the same cases.
[[nodiscard]] std::optional<std::uint64_t> symbol_cache_noted_count(symbol_table_handle& h);
// Symbols fetched ahead under `version`: cached while the record still has
// that version, dropped otherwise (then the codes are asked again when met).
// A conflict with what the record holds clears it, as any insertion's does.
void symbol_cache_take_fetched(symbol_table_handle& h, std::int64_t version, const code_to_symbol_map& found);
// Fetches the symbols of the codes and caches them (after the version check,
// or a version noted ahead: symbol_cache_note_version); codes the cluster does
// not know are logged and stay absent. Empty set: 0 at once.
[[nodiscard]] zdr_error_t symbol_cache_resolve_codes(symbol_table_handle& h, const code_set& codes);
// Fetches the codes of existing symbols and caches them; the symbols the
// cluster does not know go into `not_found`. Creates nothing.
[[nodiscard]] zdr_error_t symbol_cache_resolve_symbols(symbol_table_handle& h, const symbol_set& symbols,
                                                       symbol_set& not_found);
// Fetches the codes of the symbols, creating the missing ones in the cluster,
// and caches them.
[[nodiscard]] zdr_error_t symbol_cache_resolve_or_insert_symbols(symbol_table_handle& h, const symbol_set& symbols);

// find_symbol as a free function.
[[nodiscard]] inline std::optional<std::string_view> find_symbol_string(const symbol_table_handle& h, std::int64_t code)
{
    return h.find_symbol(code);
}

} // namespace zdr::client
