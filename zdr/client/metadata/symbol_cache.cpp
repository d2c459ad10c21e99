/*
 * Keeps, per table, a shared record of symbol/code pairs and fills it from the cluster through
 * symbol_table_remote. Handles answer lookups from a pinned generation of that record and never go
 * to the cluster for them; the symbol_cache_* functions change the record, each through a
 * symbol_cache_operation. Two locks divide the work: the change lock serialises operations and is
 * held across their cluster calls, while the spin lock covers the short reads and writes of maps
 * and version. Contents are dropped by putting a new generation in place, and an operation ends by
 * pinning the current one in its handle.
 */
#include "zdr/client/metadata/symbol_cache.hpp"

#include <limits>
#include <utility>

#include <boost/dynamic_bitset.hpp>

#include "zdr/log/log.hpp"

namespace zdr::client {

// ---- the cache ----------------------------------------------------------------

symbol_cache::symbol_cache(std::shared_ptr<symbol_table_remote> remote) : remote_{std::move(remote)} {}

std::shared_ptr<symbol_cache_entry> symbol_cache::entry(const std::string& table)
{
    {
        // The common case takes only a shared lock on the element. The inner scope releases it
        // before the exclusive accessor below is requested for the same key.
        decltype(entries_)::const_accessor reader;
        if (entries_.find(reader, table)) return reader->second;
    }
    decltype(entries_)::accessor writer;
    // Only the thread whose insert created the element fills it in. Others wait for the accessor
    // and then find the record already set, so all handles of a table share one record.
    if (entries_.insert(writer, table)) writer->second = std::make_shared<symbol_cache_entry>();
    return writer->second;
}

// ---- the handle ---------------------------------------------------------------

symbol_table_handle::symbol_table_handle(symbol_cache& cache, std::string name)
    : cache_{&cache}, name_{std::move(name)}, entry_{cache.entry(name_)}
{
    // Pinning here means pinned_ is never empty afterwards, which catch_up relies on when it calls
    // back().
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    pinned_.push_back(entry_->current);
}

void symbol_table_handle::catch_up()
{
    std::shared_ptr<const symbol_generation> current;
    {
        tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
        current = entry_->current;
    }
    // Older generations stay pinned, so views that find_symbol returned earlier keep their storage
    // after the record has been cleared.
    if (current != pinned_.back()) pinned_.push_back(std::move(current));
}

std::optional<std::int64_t> symbol_table_handle::find_code(std::string_view symbol) const
{
    // The empty symbol is answered without the maps. For others, nullopt means only that the pair
    // is not cached here; the cluster may still know the symbol.
    if (symbol.empty()) return null_symbol_code;
    // Needed although the generation is pinned: another handle's operation may be inserting into
    // this same generation.
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    const auto& map = view().symbol_to_code;
    const auto found = map.find(symbol);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string_view> symbol_table_handle::find_symbol(std::int64_t code) const
{
    // An engaged but empty view stands for the null symbol, which callers must tell apart from
    // nullopt for a code that is not cached.
    if (code == null_symbol_code) return std::string_view{};
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    const auto& map = view().code_to_symbol;
    const auto found = map.find(code);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::size_t symbol_table_handle::find_codes(std::span<const std::string_view> symbols, std::span<std::int64_t> out,
                                            symbol_set* missing) const
{
    // Counts positions, not distinct symbols. With only "a" cached, the input "a", "", "x", "x"
    // returns 2 and puts "x" into missing once; out[2] and out[3] are left as they were.
    std::size_t misses = 0;
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    const auto& map = view().symbol_to_code;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const std::string_view s = symbols[i];
        if (s.empty()) {
            // out is written at the input's index and is not range-checked, so it needs at least
            // as many elements as symbols.
            out[i] = null_symbol_code;
            continue;
        }
        const auto found = map.find(s);
        if (found != map.end()) {
            out[i] = found->second;
            continue;
        }
        ++misses;
        if (missing != nullptr) missing->emplace(s);
    }
    return misses;
}

std::size_t symbol_table_handle::cached_symbols() const
{
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    return view().symbol_to_code.size();
}

std::int64_t symbol_table_handle::cached_version() const
{
    tbb::spin_rw_mutex::scoped_lock guard{entry_->lock, /*write=*/false};
    return entry_->version;
}

zdr_error_t symbol_table_handle::insert_symbols(const symbol_set& symbols)
{
    return symbol_cache_resolve_or_insert_symbols(*this, symbols);
}

// ---- operations -------------------------------------------------------------------

namespace {

// The two-valued "some"/"any" of the messages about missing codes.
const char* some_or_any(bool found_some) noexcept { return found_some ? "some" : "any"; }

// The empty symbol stands for the null code and never goes to the cluster.
const symbol_set& without_empty_symbol(const symbol_set& in, symbol_set& scratch)
{
    if (!in.contains(std::string_view{})) return in;
    // The set is copied only when the empty symbol has to be removed. The result refers to either
    // argument, so both must outlive it.
    scratch = in;
    scratch.erase(std::string_view{});
    return scratch;
}

} // namespace

// One operation on a record, run with the record's change lock held. Reads of
// the record need no lock here (only change-lock holders write it); writes
// take the spin lock exclusively for the map operations alone.
struct symbol_cache_operation {
    symbol_table_handle& h;
    symbol_cache_entry& e;
    symbol_table_remote& remote;
    // Members are destroyed after the destructor's body, so catch_up still runs under the change
    // lock and no other operation can replace the generation in between.
    std::unique_lock<std::mutex> changing;

    // The change lock is a plain std::mutex, so a thread must not start a second operation on the
    // same record while one is alive; helpers call each other's member functions instead.
    explicit symbol_cache_operation(symbol_table_handle& handle)
        : h{handle}, e{*handle.entry_}, remote{handle.cache_->remote()}, changing{e.change_lock}
    {}

    // Whatever happens, the handle ends on the record's current generation.
    ~symbol_cache_operation() { h.catch_up(); }

    // Drops the record's contents; with `unset_version` also its version.
    void clear(bool unset_version)
    {
        // A new generation replaces the old one, which is not emptied, because handles may still
        // be reading it. It is allocated before the spin lock is taken, to keep that lock short.
        auto fresh = std::make_shared<symbol_generation>();
        tbb::spin_rw_mutex::scoped_lock guard{e.lock, /*write=*/true};
        e.current = std::move(fresh);
        if (unset_version) e.version = unset_symbol_version;
    }

    zdr_error_t check_version()
    {
        // Three outcomes: an equal version changes nothing; a first version is stored and the
        // contents stay; a different one, say 5 becoming 6, is stored, the contents are dropped
        // and the record is filled again.
        std::int64_t version = 0;
        const zdr_error_t read = remote.get_version(h.name(), version);
        if (is_failure(read)) return read;
        if (version == e.version) return zdr_e_ok;
        // Saved before the overwrite, since it decides below between adopting a first version and
        // starting over.
        const std::int64_t previous = e.version;
        {
            tbb::spin_rw_mutex::scoped_lock guard{e.lock, /*write=*/true};
            e.version = version;
        }
        // A record that had never seen a version is not filled here.
        if (previous == unset_symbol_version) return zdr_e_ok;
        log::detail::log_message(log::level::warning, "Symbol table version changed");
        clear(false);
        return fill();
    }

    // A version noted ahead of the statement's read (and not used since)
    // stands for the check, once: it was read from the cluster for this
    // record moments before, as the check would read it now.
    zdr_error_t check_version_once_noted()
    {
        // The exchange uses the note up even when it no longer matches, so the next call goes to
        // the cluster.
        const std::int64_t noted = std::exchange(e.noted_version, unset_symbol_version);
        if (noted != unset_symbol_version && noted == e.version) return zdr_e_ok;
        return check_version();
    }

    zdr_error_t reset()
    {
        // Unsetting the version makes check_version adopt the cluster's version without filling.
        // The record therefore ends empty, and a conflict met inside fill_to cannot lead back into
        // another fill.
        clear(true);
        return check_version();
    }

    // Runs `lookup`; when what it found conflicts with the record
    // (zdr_e_internal_local), starts the record over and runs `lookup` once
    // more, after `forget` has dropped what the first run collected.
    template <class Lookup, class Forget>
    zdr_error_t lookup_with_one_reset(Lookup lookup, Forget forget)
    {
        // There is no third attempt: a conflict in the second run goes back to the caller, with
        // the record already cleared by insert_all.
        const zdr_error_t first = lookup();
        if (first != zdr_e_internal_local) return first;
        const zdr_error_t reset_code = reset();
        if (is_failure(reset_code)) return reset_code;
        forget();
        return lookup();
    }

    // 0 inserted or already there; 1 conflict. Spin lock held exclusively.
    static bool try_insert(symbol_generation& g, std::string_view symbol, std::int64_t code)
    {
        // Both directions have to agree. With "a" and 1 stored, the pair "a", 1 returns true,
        // while "a", 2 and "b", 1 return false and store nothing.
        if (const auto s = g.symbol_to_code.find(symbol); s != g.symbol_to_code.end()) return s->second == code;
        if (const auto c = g.code_to_symbol.find(code); c != g.code_to_symbol.end()) return c->second == symbol;
        // The text is copied into the generation first and the maps are given that copy, so an
        // entry does not depend on the string the caller passed.
        const std::string_view stored = g.strings.emplace_back(symbol);
        g.symbol_to_code.emplace(stored, code);
        g.code_to_symbol.emplace(code, stored);
        return true;
    }

    // Adds pairs of either map type, with project turning each into symbol and code. The first
    // conflict stops the loop and discards the whole generation, including pairs added before it,
    // and is reported as zdr_e_internal_local, the code on which callers start over.
    template <typename Pairs, typename Project>
    zdr_error_t insert_all(const Pairs& pairs, Project project)
    {
        bool conflict = false;
        {
            // This scope must end before clear below, which takes the same non-recursive lock
            // exclusively.
            tbb::spin_rw_mutex::scoped_lock guard{e.lock, /*write=*/true};
            symbol_generation& g = *e.current;
            g.symbol_to_code.reserve(g.symbol_to_code.size() + pairs.size());
            g.code_to_symbol.reserve(g.code_to_symbol.size() + pairs.size());
            for (const auto& pair : pairs) {
                const auto [symbol, code] = project(pair);
                if (!try_insert(g, symbol, code)) {
                    conflict = true;
                    break;
                }
            }
        }
        if (!conflict) return zdr_e_ok;
        log::detail::log_message(log::level::error, "Symbol cache mismatch while inserting mapping for table '{}'",
                                 h.name());
        clear(false);
        return zdr_e_internal_local;
    }

    zdr_error_t insert_symbol_pairs(const symbol_to_code_map& pairs)
    {
        return insert_all(pairs, [](const auto& p) {
            return std::pair<std::string_view, std::int64_t>{p.first, p.second};
        });
    }

    zdr_error_t insert_code_pairs(const code_to_symbol_map& pairs)
    {
        return insert_all(pairs, [](const auto& p) {
            return std::pair<std::string_view, std::int64_t>{p.second, p.first};
        });
    }

    // The number of codes the cluster handed out (0 for a table without).
    zdr_error_t read_count(std::uint64_t& count)
    {
        std::int64_t index = 0;
        const zdr_error_t read = remote.get_index(h.name(), index);
        // A table without an index entry has handed out no codes yet, so this counts as 0 and not
        // as an error.
        if (read == zdr_e_alias_not_found) {
            index = 0;
        } else if (is_failure(read)) {
            return read;
        }
        count = static_cast<std::uint64_t>(index);
        return zdr_e_ok;
    }

    zdr_error_t fill()
    {
        std::uint64_t count = 0;
        if (const zdr_error_t read = read_count(count); read != zdr_e_ok) return read;
        return fill_to(count);
    }

    // Every code below `count` into the record.
    zdr_error_t fill_to(std::uint64_t count)
    {
        // Codes are taken to run from 0 to count - 1, so equal sizes count as complete and save
        // the lookup.
        const std::uint64_t cached = e.current->symbol_to_code.size();
        if (count == cached) return zdr_e_ok;
        if (cached > count) {
            log::detail::log_message(log::level::error,
                                     "Symbol table '{}' has fewer symbols ({}) than cached ({}), clearing local cache.",
                                     h.name(), count, cached);
            // With the version dropped too, the next check_version adopts what the cluster reports
            // instead of clearing once more.
            clear(true);
            if (count == 0) return zdr_e_ok;
        }

        code_set wanted;
        {
            // One bit per code, set while the code is missing. With count 3 and codes 0 and 2
            // cached, only bit 1 stays set and wanted becomes {1}.
            boost::dynamic_bitset<std::uint64_t> missing(static_cast<std::size_t>(count));
            missing.set();
            for (const auto& [code, symbol] : e.current->code_to_symbol)
                if (code >= 0 && static_cast<std::uint64_t>(code) < count)
                    missing.reset(static_cast<std::size_t>(code));
            wanted.reserve(missing.count());
            for (auto bit = missing.find_first(); bit != missing.npos; bit = missing.find_next(bit))
                wanted.insert(static_cast<std::int64_t>(bit));
        }
        // Every code below the count is cached although the numbers differ
        // (the maps hold codes at or above the count): nothing to ask.
        if (wanted.empty()) return zdr_e_ok;

        code_to_symbol_map found;
        code_set not_found;
        const zdr_error_t lookup = remote.find_symbols(h.name(), wanted, found, not_found);
        if (lookup != zdr_e_ok) return lookup;
        // Unresolved codes do not fail the fill: those found are still inserted, and a later fill
        // sees the smaller size and asks again.
        if (!not_found.empty()) {
            log::detail::log_message(log::level::warning,
                                     "Could not resolve {} symbol codes from symtable '{}' while refreshing cache "
                                     "(first one: '{}'). Likely concurrent inserts, skipping missing codes for now.",
                                     some_or_any(!found.empty()), h.name(), *not_found.begin());
        }
        const zdr_error_t inserted = insert_code_pairs(found);
        // After a conflict the fill can still succeed, but with an empty record; later resolves
        // load what they need.
        if (inserted == zdr_e_internal_local) return reset();
        return inserted;
    }

    // One lookup of the codes the record lacks and the insertion of what it
    // found. A code the record holds under the version just checked stands
    // as it is: a statement that meets the same codes again asks for none.
    zdr_error_t lookup_codes(const code_set& codes)
    {
        code_set missing;
        for (const std::int64_t code : codes)
            if (!e.current->code_to_symbol.contains(code)) missing.insert(code);
        if (missing.empty()) return zdr_e_ok;
        code_to_symbol_map found;
        code_set not_found;
        found.reserve(missing.size());
        const zdr_error_t lookup = remote.find_symbols(h.name(), missing, found, not_found);
        if (is_failure(lookup)) return lookup;
        // Codes without a symbol are logged, yet the result can still be success. The caller
        // notices them when find_symbol returns nullopt.
        if (!not_found.empty()) {
            log::detail::log_message(log::level::error,
                                     "Could not resolve {} symbol codes from symtable '{}' (first one: '{}')",
                                     some_or_any(!found.empty()), h.name(), *not_found.begin());
        }
        return insert_code_pairs(found);
    }

    zdr_error_t lookup_symbols(const symbol_set& symbols, symbol_set& not_found)
    {
        symbol_to_code_map found;
        found.reserve(symbols.size());
        // All given symbols are asked for, cached or not, so insertion also compares the cluster's
        // codes with those already held.
        const zdr_error_t lookup = remote.find_codes(h.name(), symbols, found, not_found);
        if (is_failure(lookup)) return lookup;
        return insert_symbol_pairs(found);
    }
};

zdr_error_t symbol_cache_refresh(symbol_table_handle& h)
{
    symbol_cache_operation op{h};
    const zdr_error_t checked = op.check_version();
    if (is_failure(checked)) return checked;
    // When check_version has just refilled the record, this normally finds the sizes equal and
    // stops after reading the count.
    return op.fill();
}

zdr_error_t symbol_cache_fill_within(symbol_table_handle& h, std::uint64_t most_codes)
{
    symbol_cache_operation op{h};
    std::uint64_t count = 0;
    if (const zdr_error_t read = op.read_count(count); read != zdr_e_ok) return read;
    const std::uint64_t cached = op.e.current->symbol_to_code.size();
    // The first test also keeps the unsigned subtraction from wrapping. With 90 cached and a count
    // of 100, a limit of 5 fetches nothing and still returns success, while a limit of 20 goes on.
    if (count <= cached || count - cached > most_codes) return zdr_e_ok;
    // Codes were handed out, so the table has its version: learnt before the
    // codes, as every resolve does.
    const zdr_error_t checked = op.check_version();
    if (is_failure(checked)) return checked;
    return op.fill_to(count);
}

void symbol_cache_note_version(symbol_table_handle& h, std::int64_t version, std::uint64_t count)
{
    symbol_cache_operation op{h};
    // A record that already has a version keeps it; replacing it here would bypass the clearing
    // that check_version does on a change.
    if (op.e.version != unset_symbol_version) return;
    {
        tbb::spin_rw_mutex::scoped_lock guard{op.e.lock, /*write=*/true};
        op.e.version = version;
    }
    // Written outside the spin lock because the noted fields are used only by operations, which
    // hold the change lock.
    op.e.noted_version = version;
    op.e.noted_count = count;
}

std::optional<std::pair<std::int64_t, std::uint64_t>> symbol_cache_take_noted(symbol_table_handle& h)
{
    symbol_cache_operation op{h};
    // The note is consumed even when nullopt is returned. It counts only while the record is empty
    // and still has the noted version.
    const std::int64_t noted = std::exchange(op.e.noted_version, unset_symbol_version);
    if (noted == unset_symbol_version || noted != op.e.version || !op.e.current->code_to_symbol.empty())
        return std::nullopt;
    return std::pair{noted, op.e.noted_count};
}

std::optional<std::uint64_t> symbol_cache_noted_count(symbol_table_handle& h)
{
    symbol_cache_operation op{h};
    // Same conditions as symbol_cache_take_noted, but the note is only looked at and stays for a
    // later call.
    const std::int64_t noted = op.e.noted_version;
    if (noted == unset_symbol_version || noted != op.e.version || !op.e.current->code_to_symbol.empty())
        return std::nullopt;
    return op.e.noted_count;
}

void symbol_cache_take_fetched(symbol_table_handle& h, std::int64_t version, const code_to_symbol_map& found)
{
    symbol_cache_operation op{h};
    // Pairs fetched under another version may carry codes that mean something else now, so they
    // are dropped.
    if (op.e.version != version || found.empty()) return;
    // A conflict has cleared the record already: the codes met are asked
    // again after the read.
    (void)op.insert_code_pairs(found);
}

zdr_error_t symbol_cache_resolve_codes(symbol_table_handle& h, const code_set& codes)
{
    if (codes.empty()) return zdr_e_ok;
    symbol_cache_operation op{h};
    const zdr_error_t checked = op.check_version_once_noted();
    if (is_failure(checked)) return checked;
    // Nothing needs forgetting between the runs, because lookup_codes collects into sets of its
    // own.
    return op.lookup_with_one_reset([&] { return op.lookup_codes(codes); }, [] {});
}

zdr_error_t symbol_cache_resolve_symbols(symbol_table_handle& h, const symbol_set& input, symbol_set& not_found)
{
    symbol_set scratch;
    const symbol_set& symbols = without_empty_symbol(input, scratch);
    if (symbols.empty()) return zdr_e_ok;
    symbol_cache_operation op{h};
    const zdr_error_t checked = op.check_version();
    if (is_failure(checked)) return checked;
    // A retry asks for every symbol again, so names left over from the first run are cleared from
    // not_found before it.
    return op.lookup_with_one_reset([&] { return op.lookup_symbols(symbols, not_found); }, [&] { not_found.clear(); });
}

zdr_error_t symbol_cache_resolve_or_insert_symbols(symbol_table_handle& h, const symbol_set& input)
{
    symbol_set scratch;
    const symbol_set& symbols = without_empty_symbol(input, scratch);
    if (symbols.empty()) return zdr_e_ok;
    symbol_cache_operation op{h};
    const zdr_error_t checked = op.check_version();
    if (is_failure(checked)) return checked;

    symbol_to_code_map codes;
    codes.reserve(symbols.size());
    zdr_error_t result = op.remote.find_or_create_codes(h.name(), symbols, codes);
    if (is_failure(result)) return result;
    result = op.insert_symbol_pairs(codes);
    // Codes that are neither a failure nor the conflict are turned into plain success here.
    if (result != zdr_e_internal_local) return is_failure(result) ? result : zdr_e_ok;

    const zdr_error_t reset = op.reset();
    if (is_failure(reset)) return reset;
    // Emptied so that pairs from the first answer, which conflicted with the old contents, are not
    // inserted into the fresh record.
    codes.clear();
    result = op.remote.find_or_create_codes(h.name(), symbols, codes);
    if (is_failure(result)) return result;
    // A second conflict is returned as zdr_e_internal_local, and the record is empty again by
    // then.
    return op.insert_symbol_pairs(codes);
}

} // namespace zdr::client
