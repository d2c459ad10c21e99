/*
 * Keeps table records in memory under one mutex and combines them with the node's entries to
 * decide what a request sees. Lookups go through the entry first and then fetch the record, with a
 * transaction's staged changes replayed on a private copy. Schema changes without a transaction go
 * straight into the record, while the others wait in a shared list until they are settled. Changes
 * to a record advance a generation counter and stamp the record with it, which lets readers detect
 * that rows they kept are out of date.
 */
#include "tests/support/node/table_store.hpp"

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ring_members.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

void table_store::put(table t)
{
    std::lock_guard guard{lock_};
    ++generation_;
    stamps_.insert_or_assign(t.name, generation_);
    // The key needs its own copy: the record is built, emptying t, before the map reads its key
    // argument.
    std::string name = t.name;
    tables_.insert_or_assign(std::move(name), std::make_shared<table>(std::move(t)));
}

bool table_store::erase(std::string_view name)
{
    std::lock_guard guard{lock_};
    const auto found = tables_.find(name);
    if (found == tables_.end()) return false;
    // The counter moves on although the stamp is removed, so a table created again cannot get an
    // old stamp: put at 5, erased at 6, put again at 7.
    ++generation_;
    tables_.erase(found);
    if (const auto stamped = stamps_.find(name); stamped != stamps_.end()) stamps_.erase(stamped);
    // Changes staged for the table that is gone do not reach one created
    // again under its name.
    std::erase_if(staged_, [&](const staged_change& s) { return s.name == name; });
    return true;
}

std::uint64_t table_store::stamp(std::string_view name) const
{
    std::lock_guard guard{lock_};
    const auto found = stamps_.find(name);
    // Zero is free to mean "no record" because the counter is raised before a stamp is taken, so
    // the first stamp is 1.
    return found == stamps_.end() ? 0 : found->second;
}

std::optional<table> table_store::copy(std::string_view name) const
{
    std::lock_guard guard{lock_};
    const auto found = tables_.find(name);
    if (found == tables_.end()) return std::nullopt;
    return *found->second;
}

std::shared_ptr<const table> table_store::share(std::string_view name) const
{
    std::lock_guard guard{lock_};
    const auto found = tables_.find(name);
    if (found == tables_.end()) return nullptr;
    return found->second;
}

std::vector<std::string> table_store::names() const
{
    std::lock_guard guard{lock_};
    std::vector<std::string> out;
    for (const auto& [name, t] : tables_) out.push_back(name);
    return out;
}

std::optional<table> table_store::copy(std::string_view name, const zdr::uuid& txn) const
{
    std::lock_guard guard{lock_};
    const auto found = tables_.find(name);
    if (found == tables_.end()) return std::nullopt;
    std::optional<table> out{*found->second};
    if (txn.is_zero()) return out;
    // Changes run while the non-recursive lock is held, so a change must not call back into the
    // store. A failing one is skipped and the later ones still apply.
    for (const staged_change& s : staged_)
        if (s.txn == txn && s.name == name) (void)s.change(*out);
    return out;
}

error_code table_store::stage(const zdr::uuid& txn, std::string_view name, table_change change)
{
    std::lock_guard guard{lock_};
    for (const staged_change& s : staged_)
        if (s.name == name && !(s.txn == txn)) return zdr::kernel::error::conflict;
    staged_.push_back({txn, std::string{name}, std::move(change)});
    return {};
}

void table_store::settle_staged(const zdr::uuid& txn, std::string_view name, bool commit)
{
    std::lock_guard guard{lock_};
    std::vector<table_change> settled;
    std::erase_if(staged_, [&](staged_change& s) {
        if (!(s.txn == txn) || s.name != name) return false;
        settled.push_back(std::move(s.change));
        return true;
    });
    // The transaction's changes have left the list by now, so a rollback ends here with record and
    // stamp untouched.
    if (!commit || settled.empty()) return;
    const auto found = tables_.find(name);
    if (found == tables_.end()) return;
    ++generation_;
    stamps_.insert_or_assign(found->first, generation_);
    table& record = writable(found->second);
    for (const table_change& change : settled) {
        // Each change gets its own trial copy, so a failure undoes just that change: if the second
        // of three fails, the first and third still stand.
        table trial = record;
        if (!change(trial)) record = std::move(trial);
    }
}

std::uint64_t table_store::generation() const
{
    std::lock_guard guard{lock_};
    return generation_;
}

error_code create_table(node_core& node, table t, const zdr::uuid& txn)
{
    if (t.next_index == 0) t.next_index = t.columns.size();
    const std::string name = t.name;
    const error_code ec =
        node.state<entry_store>().modify(zdr::id_of_name(name), txn, [&](std::optional<entry>& e) -> error_code {
            if (e) return zdr::kernel::error::entry_already_exists;
            e.emplace();
            e->name = name;
            e->type = entry_type::table;
            return {};
        });
    // Stored after the entry is accepted, so a refused creation cannot overwrite the existing
    // table's record. The record is not staged; a transaction's new table stays hidden through its
    // entry.
    if (!ec) node.state<table_store>().put(std::move(t));
    return ec;
}

bool is_internal_table_entry(const entry& e) noexcept
{
    return e.type == entry_type::table && e.name.starts_with("..");
}

std::uint8_t visible_type(const entry& e) noexcept { return is_internal_table_entry(e) ? entry_type::blob : e.type; }

std::optional<table> find_table(node_core& node, std::string_view name, const zdr::uuid& txn)
{
    const std::optional<entry> e = node.state<entry_store>().find(name, txn);
    if (!e || e->type != entry_type::table || is_internal_table_entry(*e)) return std::nullopt;
    return node.state<table_store>().copy(name, txn);
}

error_code change_table(node_core& node, std::string_view name, const zdr::uuid& txn, table_change change)
{
    std::optional<table> seen = find_table(node, name, txn);
    if (!seen) return zdr::kernel::error::entry_not_found;
    table_store& store = node.state<table_store>();
    if (txn.is_zero()) {
        error_code ec;
        (void)store.update(name, [&](table& t) {
            table trial = t;
            ec = change(trial);
            if (!ec) t = std::move(trial);
        });
        return ec;
    }
    // Checked on the transaction's view first: a change that fails is not
    // staged.
    if (error_code ec = change(*seen)) return ec;
    // The change runs again for each later view by this transaction and at commit, so it must
    // depend on the table it is given and not on state left from the check above.
    return store.stage(txn, name, std::move(change));
}

std::vector<std::string> table_names(node_core& node)
{
    std::vector<std::string> out = node.state<table_store>().names();
    std::erase_if(out, [](const std::string& name) { return name.starts_with(".."); });
    return out;
}

void forget_table(node_core& owner, std::string_view name)
{
    for_each_ring_member(owner, [&](node_core& member) { (void)member.state<table_store>().erase(name); });
}

std::vector<std::uint8_t> encode_table_description(const table& t)
{
    body_writer w;
    w.svarint(-1260).u16(3);
    w.varint(t.next_index).varint(t.shard_size_ms).varint(t.ttl);
    w.varint(t.columns.size());
    // Columns go out in vector order, with the index sent separately because it need not match the
    // position.
    for (const table_column& c : t.columns)
        w.byte_run(std::string_view{c.name}).u8(c.type).varint(c.index).byte_run(std::string_view{c.symbol_table});
    w.flag(false).varint(t.kind);
    return std::move(w.bytes);
}

} // namespace zdr::test::node
