/*
 * Turns finds and creations into batches of named entries, runs them against the nodes and sorts
 * each entry's result into output containers. Batches follow one pattern: names are collected,
 * bound as aliases, run, then read back by position, so an entry's index ties its result to its
 * symbol or code. Creation goes through three steps whose order matters: codes are reserved from
 * the index, symbol entries are written in a transaction, and code entries follow for the symbols
 * that were won. Find-or-create wraps a find around that and looks again for symbols lost to
 * another client. The table's index and version use single integer requests instead of batches.
 */
#include "zdr/client/metadata/symbol_tables.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/int_entries.hpp"
#include "zdr/client/metadata/table_cache.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr std::uint16_t find_flags = chord::flag_grouped;            // 16
constexpr std::uint16_t transaction_flags = chord::flag_transaction; // 32
// Twenty lookups have nineteen pauses between them: 1 + 2 + ... + 64 = 127 ms, then twelve of 128
// ms, so at most 1663 ms of requested pause besides the lookups themselves.
constexpr int meanwhile_lookups = 20;
constexpr int meanwhile_pause_cap_ms = 128;

// The names of one batch, kept apart from the operations that point at them.
struct named_operations {
    // Runs parallel to `operations`: names[i] is the name of operations[i]. Only add() extends
    // them, one element each.
    std::vector<std::string> names;
    std::vector<batch_entry> operations;

    explicit named_operations(std::size_t n)
    {
        names.reserve(n);
        operations.reserve(n);
    }

    // The returned reference is for filling in the operands at once; a later add may move the
    // entries if more than the reserved number are added. The alias stays unset until bind().
    batch_entry& add(std::string name, batch_kind kind)
    {
        names.push_back(std::move(name));
        batch_entry& e = operations.emplace_back();
        e.kind = static_cast<std::int32_t>(kind);
        // Set before the run, so a result nobody wrote can be told from one that a reply brought.
        e.result = zdr_e_uninitialized;
        return e;
    }

    // Aliases point into `names`, which must not grow afterwards.
    void bind()
    {
        // Growing `names` would move the strings, and a short string keeps its characters inside
        // the string object, so its c_str() would dangle.
        for (std::size_t i = 0; i < operations.size(); ++i) operations[i].alias = names[i].c_str();
    }
};

// Contents of blob reads are held by the handle's object tracker until they
// are released here, on every way out.
struct release_contents {
    handle& h;
    std::span<const batch_entry> operations;
    ~release_contents()
    {
        // The destructor may run after a failed call, so the handle is checked again before its
        // tracker is touched.
        if (!handle::is_valid(&h)) return;
        for (const batch_entry& e : operations)
            if (e.p[0] != 0) h.tracker().untrack(e.pointer(0));
    }
};

} // namespace

zdr_error_t symtable_find_codes(handle& h, std::string_view table, const symbol_set& symbols, symbol_to_code_map& found,
                                symbol_set& not_found)
{
    for (const std::string& s : symbols) {
        // Aliases are handed over as C strings without a length: a name such as "a", zero byte,
        // "b" would end after the "a" and address another symbol's entry.
        if (symbol_holds_zero_byte(s)) {
            log::detail::log_message(log::level::error, "Null characters are forbidden in symbol names: see '{}'", s);
            return zdr_e_invalid_argument;
        }
    }
    const std::string prefix = symbol_entry_prefix(table);
    named_operations batch{symbols.size()};
    std::vector<const std::string*> order;
    order.reserve(symbols.size());
    for (const std::string& s : symbols) {
        batch.add(prefix + s, batch_kind::get_integer);
        // The pointers refer to the strings inside `symbols`, which must stay unmodified while
        // `order` is in use. They spare cutting the prefix off each name when results are sorted.
        order.push_back(&s);
    }
    batch.bind();
    if (batch.operations.empty()) return zdr_e_invalid_argument;

    const zdr_error_t ran = run_read_batch(h, batch.operations, find_flags);
    if (is_failure(ran)) return ran;

    found.reserve(found.size() + symbols.size());
    for (std::size_t i = 0; i < batch.operations.size(); ++i) {
        const batch_entry& e = batch.operations[i];
        // Tested before is_failure, so an absent entry goes to `not_found` and does not end the
        // whole find.
        if (e.result == zdr_e_alias_not_found) {
            not_found.insert(*order[i]);
        } else if (is_failure(e.result)) {
            return e.result;
        } else {
            found.emplace(*order[i], static_cast<std::int64_t>(e.p[0]));
        }
    }
    return zdr_e_ok;
}

zdr_error_t symtable_find_symbols(handle& h, std::string_view table, const code_set& codes, code_to_symbol_map& found,
                                  code_set& not_found)
{
    const std::string prefix = code_entry_prefix(table);
    named_operations batch{codes.size()};
    for (const std::int64_t c : codes) batch.add(prefix + code_text(c), batch_kind::get_blob);
    batch.bind();
    if (batch.operations.empty()) return zdr_e_invalid_argument;

    const zdr_error_t ran = run_read_batch(h, batch.operations, find_flags);
    // Declared before the first return after the run, so contents that arrived before a failure
    // are released too. It is also declared after `batch`, hence destroyed before it, while its
    // span is still valid.
    const release_contents release{h, batch.operations};
    if (is_failure(ran)) return ran;

    found.reserve(found.size() + codes.size());
    for (std::size_t i = 0; i < batch.operations.size(); ++i) {
        const batch_entry& e = batch.operations[i];
        const std::string_view alias = batch.names[i];
        // The code is read back from the entry's name, as the reply names it.
        const auto code = parse_code_text(alias.substr(prefix.size()));
        if (!code) {
            log::detail::log_message(log::level::error, "could not parse {}", alias);
            return to_api_error(make_error_code(boost::system::errc::invalid_argument), zdr_e_origin_system_local);
        }
        if (e.result == zdr_e_alias_not_found) {
            not_found.insert(*code);
        } else if (is_failure(e.result)) {
            return e.result;
        } else {
            const char* data = static_cast<const char*>(e.pointer(0));
            // The bytes are copied, since `release` gives up the tracked content on return. A null
            // pointer becomes an empty string, because building a std::string from a null pointer
            // is undefined.
            found.emplace(*code, data == nullptr ? std::string{} : std::string{data, static_cast<std::size_t>(e.p[1])});
        }
    }
    return zdr_e_ok;
}

std::pair<std::int64_t, zdr_error_t> symtable_get_index(handle& h, std::string_view table)
{
    std::int64_t index = 0;
    const zdr_error_t read = int_entry_get(&h, symbol_index_entry(table), index);
    if (read != zdr_e_ok) return {0, read};
    if (index < 0) {
        log::detail::log_message(log::level::error, "Got invalid symbol table index");
        return {0, zdr_e_data_corruption};
    }
    return {index, zdr_e_ok};
}

std::pair<std::int64_t, zdr_error_t> symtable_get_version(handle& h, std::string_view table)
{
    const named_id entry = symbol_version_entry(table);
    std::int64_t version = 0;
    const zdr_error_t read = int_entry_get(&h, entry, version);
    if (read == zdr_e_ok) return {version, zdr_e_ok};
    // Only an absent entry leads to creation. Creating after some other failure could hide that
    // failure from the caller.
    if (read != zdr_e_alias_not_found) return {0, read};

    // Ticks are 100 ns long, so ten make a microsecond: 10'000'000 ticks, one second, become
    // 1'000'000.
    const std::int64_t now_us = system_ticks() / 10;
    const zdr_error_t created = int_entry_put(&h, entry, now_us);
    if (created == zdr_e_alias_already_exists) {
        // Another client created it first: its value is the version.
        const zdr_error_t again = int_entry_get(&h, entry, version);
        if (again != zdr_e_ok) return {0, again};
        return {version, zdr_e_ok};
    }
    if (is_failure(created)) return {0, created};
    return {now_us, zdr_e_ok};
}

// Groups the operations by node, runs them, then walks the requests to hand the successful ones to
// the transaction. Entries must already be bound to their aliases, and `operations` must outlive
// the run, because results are written into it.
zdr_error_t symtable_run_transactional_batch(transaction& tx, handle& h, std::span<batch_entry> operations)
{
    auto g = make_grouping_record(tx.token());
    if (auto ec = group_named_requests_by_node(operations.data(), operations.size(), transaction_flags, *g,
                                               chord::strict_grouping))
        return to_api_error(ec, zdr_e_origin_system_local);
    // The run empties a batch it sent on the calling thread: what was sent is
    // kept here for the transaction's record.
    std::vector<chord::carrier_batch> sent;
    sent.reserve(g->groups.size());
    for (const routing::node_group& group : g->groups) sent.push_back(group.batch);

    update_results_batch_policy policy{&h.trace(), &h.tracker(), operations.data(), operations.size()};
    // The run's error is not returned at once: some nodes may have done their writes, and these
    // must still be recorded in the transaction.
    const error_code run = run_node_request_batch<entry_batch_policy>(h, g, policy);

    zdr_error_t result = zdr_e_ok;
    for (const chord::carrier_batch& batch : sent) {
        for (std::size_t k = 0; k < batch.requests.size(); ++k) {
            const chord::chord_carrier_request& request = batch.requests[k];
            // Grouping spreads the operations over nodes, so position k in a batch is not position
            // k in `operations`; request.index leads back to the entry.
            const batch_entry& e = operations[static_cast<std::size_t>(request.index)];
            // Already there, or held by another creator's open transaction:
            // nothing of ours to commit.
            if (e.result == zdr_e_alias_already_exists || e.result == zdr_e_conflict) continue;
            if (is_failure(e.result)) {
                result = e.result;
                // Goes on instead of returning, so writes that succeeded after this one are
                // recorded as well.
                continue;
            }
            tx.record_entry(batch.names[k], request);
        }
    }
    if (run) result = to_api_error(run, zdr_e_origin_system_remote);
    return result;
}

namespace {

// Reserves `count` codes: V - count .. V - 1, where V is the index after the
// reservation; `first_code` is V - count.
[[nodiscard]] zdr_error_t reserve_codes(handle& h, std::string_view table, std::int64_t count, std::int64_t& first_code)
{
    // Runs outside the transaction, before it exists, so reserved codes stay used up even if the
    // creation fails later.
    const named_id index_entry = symbol_index_entry(table);
    std::int64_t after = 0;
    zdr_error_t reserved = int_entry_add(&h, index_entry, count, &after);
    if (reserved == zdr_e_alias_not_found) {
        // With no index yet, codes start at 0: for count 3 the index is created as 3 and
        // first_code is 3 - 3 = 0. If another client created it as 5 in between, the add gives 8
        // and first_code is 5.
        reserved = int_entry_put(&h, index_entry, count);
        after = count;
        // Another client created the index meanwhile: take codes after its.
        if (reserved == zdr_e_alias_already_exists) reserved = int_entry_add(&h, index_entry, count, &after);
    }
    if (is_failure(reserved)) return reserved;
    // With the index at 10 and count 3, the add yields 13, so the caller owns 10, 11 and 12.
    first_code = after - count;
    return reserved;
}

// Symbol entries: symbol -> code, the codes in the order of `symbols`.
void add_symbol_writes(std::string_view table, const symbol_set& symbols, std::int64_t first_code,
                       named_operations& symbol_writes, std::vector<const std::string*>& order)
{
    const std::string symbol_prefix = symbol_entry_prefix(table);
    order.reserve(symbols.size());
    std::int64_t next = first_code;
    for (const std::string& s : symbols) {
        batch_entry& e = symbol_writes.add(symbol_prefix + s, batch_kind::put_integer);
        // Each symbol takes the next code in the set's iteration order, which is arbitrary. The
        // code stays in p[0], where take_symbol_writes picks it up after the run.
        e.p[0] = static_cast<std::uint64_t>(next++);
        e.p[1] = 0; // no expiry
        order.push_back(&s);
    }
    symbol_writes.bind();
}

// Sorts the written symbols into those created here (`won`, with their
// codes) and those another client created meanwhile.
[[nodiscard]] zdr_error_t take_symbol_writes(const named_operations& symbol_writes,
                                             const std::vector<const std::string*>& order, symbol_to_code_map& created,
                                             symbol_set& created_meanwhile,
                                             std::vector<std::pair<std::int64_t, const std::string*>>& won)
{
    const std::size_t n = order.size();
    won.reserve(n);
    created.reserve(created.size() + n);
    for (std::size_t i = 0; i < symbol_writes.operations.size(); ++i) {
        const batch_entry& e = symbol_writes.operations[i];
        if (e.result == zdr_e_alias_already_exists || e.result == zdr_e_conflict) {
            created_meanwhile.insert(*order[i]);
        } else if (is_failure(e.result)) {
            // `created` may already hold symbols from earlier entries; they are not committed, so
            // the outputs count only when the whole creation succeeds.
            return e.result;
        } else {
            const auto code = static_cast<std::int64_t>(e.p[0]);
            created.emplace(*order[i], code);
            won.emplace_back(code, order[i]);
        }
    }
    return zdr_e_ok;
}

[[nodiscard]] zdr_error_t write_code_entries(transaction& tx, handle& h, std::string_view table,
                                             const std::vector<std::pair<std::int64_t, const std::string*>>& won)
{
    const std::string code_prefix = code_entry_prefix(table);
    named_operations code_writes{won.size()};
    for (const auto& [code, symbol] : won) {
        batch_entry& e = code_writes.add(code_prefix + code_text(code), batch_kind::put_blob);
        // The entry points at the symbol's own bytes without copying them. They belong to the
        // caller's symbol set, which outlives the run.
        e.set_pointer(0, symbol->data());
        e.p[1] = symbol->size();
        e.p[2] = 0;
    }
    code_writes.bind();
    return symtable_run_transactional_batch(tx, h, code_writes.operations);
}

} // namespace

zdr_error_t symtable_create_codes(handle& h, std::string_view table, const symbol_set& symbols,
                                  symbol_to_code_map& created, symbol_set& created_meanwhile)
{
    const std::size_t n = symbols.size();
    // The bound also keeps the conversion of the size to a signed 64-bit count exact.
    if (n > max_symbols_per_creation) return zdr_e_internal_local;
    // The empty symbol stands for the null code; it has no entry of its own.
    if (symbols.contains(std::string_view{})) return zdr_e_invalid_argument;
    const auto count = static_cast<std::int64_t>(n);

    std::int64_t first_code = 0;
    if (const zdr_error_t reserved = reserve_codes(h, table, count, first_code); is_failure(reserved)) return reserved;

    transaction_token token;
    if (const zdr_error_t built = chord::ring::build_transaction_token(token, h, zdr::id{}, false, true);
        built != zdr_e_ok)
        return built;
    transaction tx{h, std::move(token)};

    named_operations symbol_writes{n};
    std::vector<const std::string*> order;
    add_symbol_writes(table, symbols, first_code, symbol_writes, order);
    if (const zdr_error_t ran = symtable_run_transactional_batch(tx, h, symbol_writes.operations); ran != zdr_e_ok)
        return ran;

    // Only won symbols get a code entry. Writing one for a lost symbol would make a second code
    // lead to a symbol whose own entry names the other client's code.
    std::vector<std::pair<std::int64_t, const std::string*>> won;
    if (const zdr_error_t taken = take_symbol_writes(symbol_writes, order, created, created_meanwhile, won);
        taken != zdr_e_ok)
        return taken;

    // Code entries: code -> symbol bytes, in the same transaction.
    zdr_error_t written = zdr_e_ok;
    // When every symbol was lost there is nothing to write, and an empty batch would be refused at
    // grouping.
    if (!won.empty()) written = write_code_entries(tx, h, table, won);
    // The result of the code writes is passed on even when it is a failure, so precommit ends the
    // transaction with knowledge of it, and its answer is the creation's result.
    return tx.precommit(written);
}

// Take symbols A, B and C with only A stored: the find puts A into `out`, the creation gets B and
// C. If another client wins C, B is added from `made` and C alone enters the lookup loop.
zdr_error_t symtable_find_or_create_codes(handle& h, std::string_view table, const symbol_set& symbols,
                                          symbol_to_code_map& out)
{
    symbol_set missing;
    if (const zdr_error_t found = symtable_find_codes(h, table, symbols, out, missing); found != zdr_e_ok) return found;
    if (missing.empty()) return zdr_e_ok;

    // Creation fills local containers, merged into `out` only after success, so codes of an
    // uncommitted transaction never reach the caller.
    symbol_to_code_map made;
    symbol_set meanwhile;
    if (const zdr_error_t created = symtable_create_codes(h, table, missing, made, meanwhile); created != zdr_e_ok)
        return created;
    for (auto& [symbol, code] : made) out.emplace(symbol, code);
    if (meanwhile.empty()) return zdr_e_ok;

    // The symbols another client created meanwhile become readable when its
    // transaction commits, which may still be under way (longer on a busy
    // machine): look again, pausing 1, 2, 4 ... 128 ms and then 128 ms, about
    // two seconds in all, on the handle's clock.
    for (int round = 0;; ++round) {
        made.clear();
        symbol_set still_missing;
        if (const zdr_error_t found = symtable_find_codes(h, table, meanwhile, made, still_missing); found != zdr_e_ok)
            return found;
        for (auto& [symbol, code] : made) out.emplace(symbol, code);
        if (still_missing.empty()) return zdr_e_ok;
        // Checked before the pause, so the last lookup is not followed by a useless wait. Symbols
        // found until then remain in `out`.
        if (round == meanwhile_lookups - 1) return zdr_e_internal_local;
        // Each round asks only for what the one before did not find.
        meanwhile = std::move(still_missing);
        // Never past the call's deadline: the next look then fails with it.
        h.clock().sleep_for(network::within_call_deadline(
            std::chrono::milliseconds{std::min(1 << std::min(round, 30), meanwhile_pause_cap_ms)}));
    }
}

} // namespace zdr::client
