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
    std::string name = t.name;
    tables_.insert_or_assign(std::move(name), std::make_shared<table>(std::move(t)));
}

bool table_store::erase(std::string_view name)
{
    std::lock_guard guard{lock_};
    const auto found = tables_.find(name);
    if (found == tables_.end()) return false;
    ++generation_;
    tables_.erase(found);
    if (const auto stamped = stamps_.find(name); stamped != stamps_.end()) stamps_.erase(stamped);
    return true;
}

std::uint64_t table_store::stamp(std::string_view name) const
{
    std::lock_guard guard{lock_};
    const auto found = stamps_.find(name);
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

void table_store::stage_ttl(const zdr::uuid& txn, std::string_view name, std::uint64_t ttl)
{
    std::lock_guard guard{lock_};
    for (staged_ttl& s : staged_ttls_)
        if (s.txn == txn && s.name == name) {
            s.ttl = ttl;
            return;
        }
    staged_ttls_.push_back({txn, std::string{name}, ttl});
}

void table_store::settle_staged(const zdr::uuid& txn, std::string_view name, bool commit)
{
    std::lock_guard guard{lock_};
    for (auto s = staged_ttls_.begin(); s != staged_ttls_.end(); ++s) {
        if (!(s->txn == txn) || s->name != name) continue;
        if (commit) {
            if (const auto found = tables_.find(name); found != tables_.end()) {
                ++generation_;
                stamps_.insert_or_assign(found->first, generation_);
                writable(found->second).ttl = s->ttl;
            }
        }
        staged_ttls_.erase(s);
        return;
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
    return node.state<table_store>().copy(name);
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
    for (const table_column& c : t.columns)
        w.byte_run(std::string_view{c.name}).u8(c.type).varint(c.index).byte_run(std::string_view{c.symbol_table});
    w.flag(false).varint(t.kind);
    return std::move(w.bytes);
}

} // namespace zdr::test::node
