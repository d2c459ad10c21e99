/*
 * Keeps two maps behind one mutex: the committed entries by id, and for each open transaction its
 * staged entries, where an empty optional stands for a removal. Changes with a zero uuid write the
 * committed map directly; others wait in the staged map until set_state moves or drops them. Each
 * committed change advances generation_. Callbacks run with lock_ held, and the mutex is not
 * recursive, so a callback must not call back into the same store.
 */
#include "tests/support/node/entry_store.hpp"

#include <algorithm>
#include <tuple>

#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ring_members.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

bool entry_store::uuid_less::operator()(const zdr::uuid& a, const zdr::uuid& b) const noexcept
{
    return std::tie(a.first, a.second, a.node_id, a.counter) < std::tie(b.first, b.second, b.node_id, b.counter);
}

std::optional<entry> entry_store::find(const zdr::id& key, const zdr::uuid& txn) const
{
    std::lock_guard guard{lock_};
    if (!txn.is_zero()) {
        // A staged removal returns its empty optional here, so the committed entry stays hidden
        // from the transaction that removed it.
        if (const auto t = staged_.find(txn); t != staged_.end())
            if (const auto c = t->second.find(key); c != t->second.end()) return c->second;
    }
    if (const auto e = committed_.find(key); e != committed_.end()) return e->second;
    return std::nullopt;
}

std::optional<entry> entry_store::find(std::string_view name, const zdr::uuid& txn) const
{
    // Takes no lock of its own: the overload called here locks, and locking twice would deadlock.
    return find(zdr::id_of_name(name), txn);
}

error_code entry_store::modify(const zdr::id& key, const zdr::uuid& txn, const change& fn)
{
    std::lock_guard guard{lock_};
    if (txn.is_zero()) {
        // fn works on a copy, so an error leaves the committed entry and generation_ as they were.
        std::optional<entry> e;
        if (const auto found = committed_.find(key); found != committed_.end()) e = found->second;
        if (error_code ec = fn(e)) return ec;
        ++generation_;
        if (e) {
            ++e->version;
            e->stamp = generation_;
            committed_[key] = std::move(*e);
        } else {
            committed_.erase(key);
        }
        return {};
    }
    // Tested before staged_[txn] creates a map, so a refused change leaves no empty transaction
    // behind. It also keeps each key staged by at most one transaction.
    for (const auto& [other, changed] : staged_)
        if (!(other == txn) && changed.contains(key)) return zdr::kernel::error::conflict;
    changes& mine = staged_[txn];
    std::optional<entry> e;
    if (const auto c = mine.find(key); c != mine.end()) {
        e = c->second;
    } else if (const auto found = committed_.find(key); found != committed_.end()) {
        e = found->second;
    }
    if (error_code ec = fn(e)) {
        // Drops the map if this call created it; a transaction with earlier changes keeps them.
        if (mine.empty()) staged_.erase(txn);
        return ec;
    }
    // Versions count staged changes, not commits: version 3 changed twice in a transaction commits
    // as 5. The stamp waits for the commit.
    if (e) ++e->version;
    mine[key] = std::move(e);
    return {};
}

error_code entry_store::modify_in_place(const zdr::id& key, const zdr::uuid& txn, const growth& fn)
{
    std::lock_guard guard{lock_};
    if (txn.is_zero()) {
        const auto [at, created] = committed_.try_emplace(key);
        ++generation_;
        fn(at->second, created);
        ++at->second.version;
        // Set after fn has run, so a stamp written by fn does not survive.
        at->second.stamp = generation_;
        return {};
    }
    for (const auto& [other, changed] : staged_)
        if (!(other == txn) && changed.contains(key)) return zdr::kernel::error::conflict;
    changes& mine = staged_[txn];
    auto [at, first] = mine.try_emplace(key);
    std::optional<entry>& e = at->second;
    bool created = false;
    // Only a newly inserted key copies the committed entry. A key already staged as a removal
    // stays empty and is created afresh below, with its version starting again.
    if (first) {
        // The transaction's first change starts from the committed entry.
        if (const auto found = committed_.find(key); found != committed_.end()) e = found->second;
    }
    if (!e) {
        e.emplace();
        created = true;
    }
    fn(*e, created);
    ++e->version;
    return {};
}

error_code entry_store::set_state(const zdr::id& key, const zdr::uuid& txn, std::uint8_t state)
{
    if (state < 1 || state > 4) return zdr::kernel::error::unexpected_value;
    std::lock_guard guard{lock_};
    const auto t = staged_.find(txn);
    // Precommit leaves the change staged. A zero uuid also ends here, as nothing is staged under
    // it.
    if (state == 1 || t == staged_.end()) return {};
    const auto c = t->second.find(key);
    if (c == t->second.end()) return {};
    // Rollback (3) skips this block and only erases the staged change below.
    if (state == 2 || state == 4) {
        ++generation_;
        if (c->second) {
            c->second->last_transaction = txn;
            c->second->stamp = generation_;
            committed_[key] = std::move(*c->second);
        } else {
            committed_.erase(key);
        }
    }
    t->second.erase(c);
    if (t->second.empty()) staged_.erase(t);
    return {};
}

std::vector<entry> entry_store::select(const std::function<bool(const entry&)>& keep) const
{
    std::vector<entry> out;
    {
        // The lock covers the copying only; sorting works on the copies after it is released.
        std::lock_guard guard{lock_};
        for (const auto& [key, e] : committed_)
            if (keep(e)) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    return out;
}

std::vector<entry> entry_store::remove_if(const std::function<bool(const entry&)>& keep)
{
    std::vector<entry> out;
    std::lock_guard guard{lock_};
    for (auto it = committed_.begin(); it != committed_.end();) {
        if (keep(it->second)) {
            // Advances once per entry removed: three removals take generation 10 to 13. Staged
            // changes stay, so a later commit can bring a removed entry back.
            ++generation_;
            out.push_back(std::move(it->second));
            it = committed_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void entry_store::put(entry e)
{
    // The key is taken from the name before the entry is moved from.
    const zdr::id key = zdr::id_of_name(e.name);
    std::lock_guard guard{lock_};
    ++generation_;
    e.stamp = generation_;
    committed_[key] = std::move(e);
}

std::uint64_t entry_store::generation() const
{
    std::lock_guard guard{lock_};
    return generation_;
}

std::size_t entry_store::size() const
{
    std::lock_guard guard{lock_};
    return committed_.size();
}

std::size_t entry_store::staged() const
{
    std::lock_guard guard{lock_};
    std::size_t n = 0;
    // Staged removals count too.
    for (const auto& [txn, changed] : staged_) n += changed.size();
    return n;
}

std::size_t entry_store::staged(const zdr::uuid& txn) const
{
    std::lock_guard guard{lock_};
    const auto t = staged_.find(txn);
    return t == staged_.end() ? 0 : t->second.size();
}

bool entry_store::staged_by_other(const zdr::uuid& txn, const std::function<bool(const entry&)>& match) const
{
    std::lock_guard guard{lock_};
    for (const auto& [other, changed] : staged_) {
        if (other == txn) continue;
        for (const auto& [key, e] : changed) {
            if (e) {
                if (match(*e)) return true;
            } else if (const auto found = committed_.find(key); found != committed_.end() && match(found->second)) {
                return true;
            }
        }
    }
    return false;
}

bool staged_on_ring(const node_core& node, const zdr::uuid& txn, const std::function<bool(const entry&)>& match)
{
    bool staged = false;
    for_each_ring_member(
        node, [&](node_core& member) { staged = staged || member.state<entry_store>().staged_by_other(txn, match); });
    return staged;
}

} // namespace zdr::test::node
