// Symbol-table reads sent ahead of a statement's own round trips. A handle's
// first statement over a symbol column asked, once its read was in, the
// symbol table's version and then the symbols of the codes it met, one after
// the other; a large read asked the count of codes and the version before
// fetching a small table whole. With the version and the count noted beside
// the range estimate, the first asks the codes alone and the second fetches
// at once (symbol_cache_note_version says how a note is used, once).
//
//   symbol_versions_ahead  for each table whose record has never seen a
//                          version: its version entry and its index entry
//                          (the count of codes handed out) in one batch,
//                          started at construction while the caller runs a
//                          round of its own; finish() notes both
//                          (symbol_cache_note_version). A table without a
//                          version entry, or whose reads fail, is left as it
//                          was: its first resolution checks it as before.
//                          Nothing is created in the cluster.
//   symbol_codes_ahead     for each table whose record holds no code and has
//                          a noted count of 1 .. most_codes: the symbols of
//                          every code below the count, started at
//                          construction; finish() caches what came under the
//                          noted version (symbol_cache_take_fetched).
//                          Or the symbols of given codes, each table's
//                          under the version the caller took with its note,
//                          sent by the calling thread (a read of a few rows
//                          asking for the codes its replies met while it
//                          folds them: its connections are free by then).
//
// Both are advisory: a failure leaves the record to the resolutions after
// the read, which ask what is still missing by the usual rules. finish()
// waits for the replies within the request time-out; destroyed unfinished
// (the caller's own round failed) they give up at once and note or cache
// nothing. The batches go through the handle's event loop, but for given
// codes (entry_reads_ahead.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zdr::client {

class handle;

class symbol_versions_ahead {
public:
    symbol_versions_ahead(handle& h, const std::vector<std::string>& tables);
    symbol_versions_ahead(const symbol_versions_ahead&) = delete;
    symbol_versions_ahead& operator=(const symbol_versions_ahead&) = delete;
    ~symbol_versions_ahead();
    void finish();

private:
    struct reads;
    std::unique_ptr<reads> reads_;
};

class symbol_codes_ahead {
public:
    symbol_codes_ahead(handle& h, const std::vector<std::string>& tables, std::uint64_t most_codes);
    // Codes of one table to ask under a version taken with its note.
    struct wanted {
        std::string table;
        std::int64_t version = 0;
        std::vector<std::int64_t> codes;
    };
    symbol_codes_ahead(handle& h, std::vector<wanted> codes);
    symbol_codes_ahead(const symbol_codes_ahead&) = delete;
    symbol_codes_ahead& operator=(const symbol_codes_ahead&) = delete;
    ~symbol_codes_ahead();
    void finish();

private:
    struct reads;
    std::unique_ptr<reads> reads_;
};

} // namespace zdr::client
