// Symbol columns of a batch push: strings become the codes of their symbol
// table before the rows are cut into shards.
//
// A column is a symbol column when its schema entry names a symbol table.
// Each column's distinct strings are collected first (rows that share a
// string's address share its entry) and looked up in the cache with one
// bulk call; the strings no cache knows are collected per symbol table (each
// once) and inserted in one call per table, after which the columns' distinct
// strings are looked up once more. Every row's code is then read from its
// column's local table. The codes of one (symbol table, column index) key are
// appended table after table, and the per-table push reads them with a
// cursor.
//
// The empty symbol (null pointer or length 0) has the null code
// 0x8000000000000000 and is never sent. A symbol still unknown after a
// successful insert fails the push (0xe3000002, "failed to lookup symbol
// '{}' in symtable '{}' after resolve"): a row is never stored with a made-up
// code.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/client/push/fan_out.hpp"
#include "zdr/util/default_init_allocator.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

class handle;

// The code of the empty symbol, never sent.
inline constexpr std::int64_t symbol_null_code = std::numeric_limits<std::int64_t>::min();

// Whether a schema entry makes its column a symbol column.
[[nodiscard]] inline bool is_symbol_column(const zdr_exp_batch_push_column_schema_t& entry) noexcept
{
    return entry.symtable != nullptr && entry.symtable[0] != '\0';
}

// Fails the push for `symbol`, still without a code in `symtable` after a
// successful insert (logged, then thrown as the caller's fault).
[[noreturn]] void fail_unresolved_symbol(std::string_view symbol, std::string_view symtable);

struct symbol_key_hash {
    std::size_t operator()(const std::pair<std::string, std::uint64_t>& k) const noexcept;
};
// The scalable allocator, whose vectors grow without zeroing their new
// elements: a push's codes and row maps are as many as its rows and each is
// written once, so zeroing them first would write every row twice.
template <typename T>
using unzeroed_allocator = default_init_allocator<T, tbb::scalable_allocator<T>>;

// A push's codes are as many as its rows: the scalable allocator keeps such
// blocks for the next push, where fresh pages would be faulted in again.
using symbol_codes = std::vector<std::int64_t, unzeroed_allocator<std::int64_t>>;
using symbol_code_map = boost::unordered_flat_map<std::pair<std::string, std::uint64_t>, symbol_codes, symbol_key_hash>;

// The symbol columns' distinct values and each row's place among them, read
// before any code is known; for the resolution of the same tables (rows in
// the same order) and schemas, which must outlive it.
struct collected_symbols;
struct collected_symbols_deleter {
    void operator()(collected_symbols* c) const noexcept;
};
using collected_symbols_ptr = std::unique_ptr<collected_symbols, collected_symbols_deleter>;
// Reads the rows of every symbol column: their shapes (a string column with
// its data) must have been checked.
[[nodiscard]] collected_symbols_ptr collect_push_symbols(std::span<const zdr_exp_batch_push_table_t> tables,
                                                         const zdr_exp_batch_push_table_schema_t* schemas,
                                                         worker_threads workers);

// `collected`, when given, is what collect_push_symbols read of these tables
// and schemas; otherwise the rows are read here.
//
// With `cached_only`, nothing is written to the cluster: when the symbol
// cache already holds every symbol of the batch, `out` is filled as above
// and *cached_only set; otherwise `out` is left empty and *cached_only
// cleared (the caller resolves again without it once it may write).
[[nodiscard]] zdr_error_t exp_batch_push_resolve_symbols(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                                         const zdr_exp_batch_push_table_schema_t* schemas,
                                                         symbol_code_map& out, collected_symbols* collected = nullptr,
                                                         bool* cached_only = nullptr);

} // namespace zdr::client
