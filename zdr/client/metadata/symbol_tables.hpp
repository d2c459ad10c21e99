// Symbol tables in the cluster, and the client operations that read and
// extend them.
//
// A symbol table T lives in the cluster as ordinary entries (names in
// entry_names.hpp):
//
//   entry     kind      holds
//   index     integer   number of codes handed out so far (the next code)
//   version   integer   creation time of the version entry, microseconds
//                       since 1970-01-01 UTC; only compared for equality
//   symbol    integer   the symbol's code (one entry per symbol)
//   code      blob      the symbol's bytes (one entry per code)
//
// A symbol is any non-empty byte string without a zero byte (the empty
// symbol stands for the null code, 0x8000000000000000, and is never stored:
// creating it is refused with 0xc2000018); a code a signed 64-bit integer. Codes are handed out consecutively from the index; a code whose
// creation lost a race is never written, so codes in use may have gaps.
// Nothing here removes or rewrites an entry: a symbol's code is final.
//
// Each operation runs on the calling thread; finds and creations address the
// entries through one batch of entry operations per owning node, the index
// and version through single integer-entry requests (int_entries.hpp). No
// state is kept between calls; the cache (symbol_cache.hpp) decides what runs
// under its locks.
//
// Results are zdr_error_t codes. Not found is no failure of a find: the item
// goes into the not-found output. Inputs must not be empty (an empty set
// fails with 0xc2000018 once grouped). Output containers keep what was
// inserted before a failure; an output map keeps the first pair of a key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;
class transaction;

// More symbols than this in one creation: 0xe3000002, nothing sent.
inline constexpr std::size_t max_symbols_per_creation = 1'000'000'000;

// Codes of existing symbols. A symbol holding a zero byte is logged ("Null
// characters are forbidden in symbol names: see '{}'") and refused with
// 0xc2000018 before anything is sent.
[[nodiscard]] zdr_error_t symtable_find_codes(handle& h, std::string_view table, const symbol_set& symbols,
                                              symbol_to_code_map& found, symbol_set& not_found);

// Symbols of codes.
[[nodiscard]] zdr_error_t symtable_find_symbols(handle& h, std::string_view table, const code_set& codes,
                                                code_to_symbol_map& found, code_set& not_found);

// Creates the symbols: reserves as many codes from the index (creating the
// index when the table has none), then writes the symbol entries and the
// code entries in one transaction. A symbol that another client created
// first goes into `created_meanwhile` (its reserved code stays unused).
[[nodiscard]] zdr_error_t symtable_create_codes(handle& h, std::string_view table, const symbol_set& symbols,
                                                symbol_to_code_map& created, symbol_set& created_meanwhile);

// Finds the codes, creates the missing symbols, and finds those another
// client created meanwhile. Such a symbol becomes readable when the other
// client's transaction commits: it is looked up again, after pauses of 1 to
// 64 ms on the handle's clock (eight lookups at most); 0xe3000002 when one
// is still not readable then (the caller resets and calls once more).
[[nodiscard]] zdr_error_t symtable_find_or_create_codes(handle& h, std::string_view table, const symbol_set& symbols,
                                                        symbol_to_code_map& out);

// The index (0 with the failure, 0xb1000008 when the table has no index);
// a negative index is logged ("Got invalid symbol table index") and refused
// with 0xf3000048.
[[nodiscard]] std::pair<std::int64_t, zdr_error_t> symtable_get_index(handle& h, std::string_view table);

// The version, created with the current time when absent; when another
// client created it first, its value.
[[nodiscard]] std::pair<std::int64_t, zdr_error_t> symtable_get_version(handle& h, std::string_view table);

// Runs write operations inside the transaction (request flags 32): grouped
// on the transaction's ring snapshot, sent one batch per node. Each
// operation's result lands in its entry. Successful operations are recorded
// in the transaction for its commit or rollback; 0xb1000009 and 0xb200001a
// (another creator holds the entry) change nothing; any other failure is the
// result (the last one wins), and a failed run replaces it.
[[nodiscard]] zdr_error_t symtable_run_transactional_batch(transaction& tx, handle& h,
                                                           std::span<batch_entry> operations);

} // namespace zdr::client
