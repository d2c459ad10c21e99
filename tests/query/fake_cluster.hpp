// A cluster of the test's own for the query engine: it keeps the tables it
// is asked to create and can be told to fail.
//
// Creation follows the cluster client's rules: a table that exists answers
// 0xb1000009 ("already exists"), which IF NOT EXISTS turns into success; a
// time-indexed table (kind flags bit 0 or 1) declared without $timestamp
// throws "Missing required $timestamp column.". Transactions apply their
// creations and tags at a commit (finish with 0) and drop them otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/cluster_operations.hpp"

namespace zdr::test {

// Keeps created tables in a map by name, so that a test can run the query engine against it and
// then look at the result. Direct creations and those of a transaction both go through
// create_locked; they differ in the map it fills, the cluster's tables or the transaction's
// pending ones. One mutex in the cluster guards the maps and the counters, and a transaction locks
// it too. A transaction holds a reference to its cluster, so the cluster must outlive it.
struct fake_column {
    std::string name;
    kernel::column_type type = kernel::column_type::double_;
    std::string symbol_table;

    friend bool operator==(const fake_column&, const fake_column&) = default;
};

struct fake_table {
    zdr::id id;
    std::int64_t shard_size = 0;
    std::int64_t ttl = 0;
    std::vector<fake_column> columns;
    bool has_timestamp = false;
    std::uint64_t kind_flags = 0;
    std::vector<std::string> tags;
};

class fake_cluster : public query::cluster_operations {
public:
    // Called before every creation; a code other than 0 is answered instead.
    std::function<zdr_error_t(const query::table_creation&)> creation_fault;
    // Answered by attach_tags when set.
    std::optional<zdr_error_t> tag_fault;
    // Answered by begin_transaction when set.
    std::optional<zdr_error_t> transaction_fault;

    zdr_error_t create_table(const query::table_creation& creation) override
    {
        std::lock_guard guard{lock_};
        return create_locked(creation, tables_);
    }

    zdr_error_t begin_transaction(std::unique_ptr<query::cluster_transaction>& out) override;

    // Returns a copy taken under the lock, so later creations or tags do not change it. A table
    // still pending in a transaction is not found.
    [[nodiscard]] std::optional<fake_table> table(const std::string& name) const
    {
        std::lock_guard guard{lock_};
        auto found = tables_.find(name);
        if (found == tables_.end()) return std::nullopt;
        return found->second;
    }
    [[nodiscard]] std::size_t table_count() const
    {
        std::lock_guard guard{lock_};
        return tables_.size();
    }
    // Counts attempts, not tables: a creation that is refused, that meets an existing name or
    // whose transaction is dropped counts as well.
    [[nodiscard]] int creations() const
    {
        std::lock_guard guard{lock_};
        return creations_;
    }
    [[nodiscard]] int commits() const
    {
        std::lock_guard guard{lock_};
        return commits_;
    }
    [[nodiscard]] int rollbacks() const
    {
        std::lock_guard guard{lock_};
        return rollbacks_;
    }

private:
    friend class fake_transaction;

    // The caller must hold lock_. A creation that is refused leaves `into` as it was.
    zdr_error_t create_locked(const query::table_creation& creation, std::map<std::string, fake_table>& into)
    {
        ++creations_;
        if (creation_fault) {
            // The callback runs with lock_ held, so it must not call back into the cluster, not
            // even table(): one thread cannot lock a std::mutex twice.
            const zdr_error_t code = creation_fault(creation);
            if (code != zdr_e_ok) return code;
        }
        // Flags of 1, 2 or 3 need the timestamp; 4 does not, since 4 & 3 is 0. A creation without
        // columns skips this check.
        if (!creation.columns.empty() && !creation.has_timestamp && (creation.kind_flags & 3) != 0)
            throw api_exception(zdr_e_invalid_argument, std::string{"Missing required $timestamp column."});
        const std::string& name = creation.table->name;
        // Looking in both maps lets a transaction see the committed tables as well as its own
        // earlier creations. With if_not_exists the existing table stays as it is, even if the new
        // declaration has other columns.
        if (tables_.contains(name) || into.contains(name))
            return creation.if_not_exists ? zdr_e_ok : zdr_e_alias_already_exists;
        fake_table table;
        table.id = creation.table->id;
        table.shard_size = creation.shard_size;
        table.ttl = creation.ttl;
        table.has_timestamp = creation.has_timestamp;
        table.kind_flags = creation.kind_flags;
        for (const query::checked_column& c : creation.columns)
            table.columns.push_back({std::string{c.bare_name()}, c.type, std::string{c.symbol_table}});
        into.emplace(name, std::move(table));
        return zdr_e_ok;
    }

    mutable std::mutex lock_;
    std::map<std::string, fake_table> tables_;
    int creations_ = 0;
    int commits_ = 0;
    int rollbacks_ = 0;
};

class fake_transaction : public query::cluster_transaction {
public:
    explicit fake_transaction(fake_cluster& cluster) : cluster_{cluster} {}
    ~fake_transaction() override
    {
        // A transaction destroyed without finish counts as a rollback. finish clears open_, so
        // that none is counted twice.
        if (open_) {
            std::lock_guard guard{cluster_.lock_};
            ++cluster_.rollbacks_;
        }
    }

    zdr_error_t create_table(const query::table_creation& creation) override
    {
        std::lock_guard guard{cluster_.lock_};
        return cluster_.create_locked(creation, pending_);
    }

    zdr_error_t attach_tags(const named_id& entry, std::span<const named_id> tags) override
    {
        std::lock_guard guard{cluster_.lock_};
        if (cluster_.tag_fault) return *cluster_.tag_fault;
        // Only the names are noted here; whether the entry exists is looked up at the commit.
        for (const named_id& tag : tags) pending_tags_.emplace_back(entry.name, tag.name);
        return zdr_e_ok;
    }

    zdr_error_t finish(zdr_error_t code) override
    {
        std::lock_guard guard{cluster_.lock_};
        open_ = false;
        if (code != zdr_e_ok) {
            ++cluster_.rollbacks_;
            return code;
        }
        ++cluster_.commits_;
        // The tables go in before the tags, because a tag is attached by looking its entry up in
        // tables_, and that entry may be a table of this same transaction.
        for (auto& [name, table] : pending_) cluster_.tables_.emplace(name, std::move(table));
        for (const auto& [entry, tag] : pending_tags_) {
            auto found = cluster_.tables_.find(entry);
            if (found != cluster_.tables_.end()) found->second.tags.push_back(tag);
        }
        return zdr_e_ok;
    }

private:
    fake_cluster& cluster_;
    bool open_ = true;
    std::map<std::string, fake_table> pending_;
    std::vector<std::pair<std::string, std::string>> pending_tags_;
};

// Defined down here because make_unique needs the complete fake_transaction. When a fault is set,
// `out` is left untouched.
inline zdr_error_t fake_cluster::begin_transaction(std::unique_ptr<query::cluster_transaction>& out)
{
    if (transaction_fault) return *transaction_fault;
    out = std::make_unique<fake_transaction>(*this);
    return zdr_e_ok;
}

} // namespace zdr::test
