/*
 * Sends batches of symbol-table entry reads early and feeds the replies to the symbol cache later.
 * The constructors pick the tables, collect entry names, bind them to batch entries and start the
 * batch; `reads_` is set only when that start succeeds, so otherwise finish() and the destructor
 * do nothing. finish() waits, then matches replies to tables purely by position in the batch. The
 * two classes meet in the cache record: the version reads must be finished before the codes of
 * whole tables are requested, because that constructor works from the notes they leave.
 */
#include "zdr/client/metadata/symbol_prefetch.hpp"

#include <bit>
#include <optional>
#include <utility>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/entry_reads_ahead.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"

namespace zdr::client {

namespace symbol_prefetch_detail {

// Entry names and the batch entries whose aliases point at them: the names
// are complete before the first alias is taken.
struct named_reads {
    std::vector<std::string> names;
    std::vector<batch_entry> entries;

    // Call once, after the last name is added: each alias points into a string of `names`, and a
    // later push_back could reallocate the vector and leave the aliases dangling. Presetting the
    // result keeps an entry that never got a reply from reading as a success.
    void bind(batch_kind kind)
    {
        entries.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            entries[i].kind = static_cast<std::int32_t>(kind);
            entries[i].result = zdr_e_uninitialized;
            entries[i].alias = names[i].c_str();
        }
    }
};

// An entry's integer arrives as the raw bits of its first payload word, so it is reinterpreted,
// not converted, and negative values survive. Failed and unanswered entries both give nothing.
[[nodiscard]] std::optional<std::int64_t> integer_read(const batch_entry& e) noexcept
{
    if (e.result != zdr_e_ok) return std::nullopt;
    return std::bit_cast<std::int64_t>(e.p[0]);
}

} // namespace symbol_prefetch_detail

using symbol_prefetch_detail::integer_read;
using symbol_prefetch_detail::named_reads;

struct symbol_versions_ahead::reads {
    handle& h;
    std::vector<symbol_table_handle> tables;
    named_reads batch; // per table: its version entry, then its index entry
    entry_reads_ahead ahead;
    bool finished = false;

    explicit reads(handle& client) : h{client}, ahead{client} {}
};

symbol_versions_ahead::symbol_versions_ahead(handle& h, const std::vector<std::string>& tables)
{
    auto r = std::make_unique<reads>(h);
    for (const std::string& table : tables) {
        symbol_table_handle sh = symbol_table_handle_init(h, table);
        // A record that already has a version would ignore the note, so its table costs no entries
        // in the batch.
        if (sh.cached_version() != unset_symbol_version) continue;
        r->batch.names.push_back(symbol_version_entry(table).name);
        r->batch.names.push_back(symbol_index_entry(table).name);
        r->tables.push_back(std::move(sh));
    }
    if (r->tables.empty()) return;
    r->batch.bind(batch_kind::get_integer);
    if (r->ahead.start(r->batch.entries) != zdr_e_ok) return;
    reads_ = std::move(r);
}

symbol_versions_ahead::~symbol_versions_ahead()
{
    if (reads_) reads_->ahead.give_up();
}

void symbol_versions_ahead::finish()
{
    if (!reads_ || reads_->finished) return;
    reads_->finished = true;
    if (reads_->ahead.finish() != zdr_e_ok) return;
    for (std::size_t k = 0; k < reads_->tables.size(); ++k) {
        // Entries come in pairs in the order the constructor pushed the names: table 0 has entries
        // 0 and 1, table 1 has entries 2 and 3. A table skipped there takes no position here.
        const batch_entry& version_read = reads_->batch.entries[2 * k];
        const batch_entry& index_read = reads_->batch.entries[2 * k + 1];
        const std::optional<std::int64_t> version = integer_read(version_read);
        if (!version || *version == unset_symbol_version) continue;
        // No index entry: no code handed out yet.
        std::optional<std::int64_t> index = integer_read(index_read);
        // Only a missing entry means zero codes; any other failure leaves the count unknown, and
        // the table is then not noted at all.
        if (!index && index_read.result == zdr_e_alias_not_found) index = 0;
        if (!index || *index < 0) continue;
        symbol_cache_note_version(reads_->tables[k], *version, static_cast<std::uint64_t>(*index));
    }
}

struct symbol_codes_ahead::reads {
    handle& h;
    struct table_codes {
        symbol_table_handle table;
        std::int64_t version = 0;
        std::size_t first = 0; // its first entry, then one a code
        std::vector<std::int64_t> codes;
    };
    std::vector<table_codes> tables;
    named_reads batch;
    entry_reads_ahead ahead;
    bool finished = false;

    explicit reads(handle& client, entry_reads_ahead::sender by = entry_reads_ahead::sender::loop)
        : h{client}, ahead{client, by}
    {}

    // The entries of `codes` of `table`, asked under `version`.
    void add(symbol_table_handle table, std::int64_t version, std::vector<std::int64_t> codes);
    // Sends the entries added, if any, and hands `r` to `out` once sent.
    static void start(std::unique_ptr<reads> r, std::unique_ptr<reads>& out);

    // The blob contents go back to the tracker, however the reads ended.
    ~reads()
    {
        // Runs before the members are destroyed, while the entries can still be read. The tracker
        // is reached through the handle, hence the validity check first. Content is released by
        // pointer, not by result, so a batch that failed part way gives back what it did receive.
        if (!handle::is_valid(&h)) return;
        for (const batch_entry& e : batch.entries)
            if (e.p[0] != 0) h.tracker().untrack(e.pointer(0));
    }
};

void symbol_codes_ahead::reads::add(symbol_table_handle table, std::int64_t version, std::vector<std::int64_t> codes)
{
    const std::string prefix = code_entry_prefix(table.name());
    // `first` is the number of names before this table's own are added: after a table with 3
    // codes, the next one starts at 3. The prefix is built beforehand because `table` is moved
    // from here.
    table_codes& t = tables.emplace_back(table_codes{std::move(table), version, batch.names.size(), std::move(codes)});
    for (const std::int64_t code : t.codes) batch.names.push_back(prefix + code_text(code));
}

void symbol_codes_ahead::reads::start(std::unique_ptr<reads> r, std::unique_ptr<reads>& out)
{
    if (r->tables.empty()) return;
    r->batch.bind(batch_kind::get_blob);
    if (r->ahead.start(r->batch.entries) != zdr_e_ok) return;
    out = std::move(r);
}

symbol_codes_ahead::symbol_codes_ahead(handle& h, const std::vector<std::string>& tables, std::uint64_t most_codes)
{
    auto r = std::make_unique<reads>(h);
    for (const std::string& table : tables) {
        symbol_table_handle sh = symbol_table_handle_init(h, table);
        if (sh.cached_symbols() != 0) continue;
        const auto noted = symbol_cache_take_noted(sh);
        // Both ends count: with most_codes 100, a count of 100 is fetched whole, while 0 and 101
        // are skipped.
        if (!noted || noted->second == 0 || noted->second > most_codes) continue;
        std::vector<std::int64_t> codes(noted->second);
        // Codes are handed out from 0 upwards, so a count of 3 asks for 0, 1 and 2.
        for (std::size_t code = 0; code < codes.size(); ++code) codes[code] = static_cast<std::int64_t>(code);
        r->add(std::move(sh), noted->first, std::move(codes));
    }
    reads::start(std::move(r), reads_);
}

symbol_codes_ahead::symbol_codes_ahead(handle& h, std::vector<wanted> codes)
{
    auto r = std::make_unique<reads>(h, entry_reads_ahead::sender::by_caller);
    for (wanted& w : codes)
        if (!w.codes.empty()) r->add(symbol_table_handle_init(h, w.table), w.version, std::move(w.codes));
    reads::start(std::move(r), reads_);
}

symbol_codes_ahead::~symbol_codes_ahead()
{
    if (reads_) reads_->ahead.give_up();
}

void symbol_codes_ahead::finish()
{
    if (!reads_ || reads_->finished) return;
    // Set before waiting, so a second call neither waits again nor caches the replies twice, even
    // when the first one failed.
    reads_->finished = true;
    if (reads_->ahead.finish() != zdr_e_ok) return;
    for (reads::table_codes& t : reads_->tables) {
        code_to_symbol_map found;
        found.reserve(t.codes.size());
        for (std::size_t k = 0; k < t.codes.size(); ++k) {
            const batch_entry& e = reads_->batch.entries[t.first + k];
            if (e.result != zdr_e_ok) continue; // asked again when met
            const char* data = static_cast<const char*>(e.pointer(0));
            // The second payload word is the length in bytes. The string is a copy, so the blob
            // can be released later without touching the cache; a null pointer stands for empty
            // content and must not reach the pointer-and-length constructor.
            found.emplace(t.codes[k],
                          data == nullptr ? std::string{} : std::string{data, static_cast<std::size_t>(e.p[1])});
        }
        symbol_cache_take_fetched(t.table, t.version, found);
    }
}

} // namespace zdr::client
