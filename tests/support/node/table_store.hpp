// The node double's tables: one store per node (`node.state<table_store>()`),
// a table's record by name: its columns, shard size, TTL and rows per shard.
//
// A table is also an entry of type 18 in the node's entry_store: the entry
// decides whether the table exists for a request (so a table created in a
// transaction is seen only by it until commit, and removing the entry with
// operation 12 or 183 removes the table); the record here holds the rest.
// A record whose entry is gone is stale and replaced by the next creation.
//
// Operations that create or change tables (ops files of their own) use
// create_table(), change_table() and table_store::update(); the table description request
// (operation 117, ops_table_info.cpp) answers from find_table().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tests/support/node/entry_store.hpp"

namespace zdr::test::node {

class node_core;

// Column type codes of tables.
namespace column_type {
inline constexpr std::uint8_t double_value = 0;
inline constexpr std::uint8_t blob = 1;
inline constexpr std::uint8_t int64 = 2;
inline constexpr std::uint8_t timestamp = 3;
inline constexpr std::uint8_t string = 4;
inline constexpr std::uint8_t symbol = 5;
} // namespace column_type

struct table_column {
    std::string name;
    std::uint8_t type = column_type::double_value;
    std::uint64_t index = 0;  // the column's number in the table
    std::string symbol_table; // symbol columns; empty for the others
    friend bool operator==(const table_column&, const table_column&) = default;
};

// One value of a row: none (null), double, int64 (also symbol codes),
// timestamp (seconds, nanoseconds), bytes (blob and string).
using table_cell =
    std::variant<std::monostate, double, std::int64_t, std::pair<std::int64_t, std::int64_t>, std::string>;

struct table_row {
    std::int64_t seconds = 0; // the row's $timestamp
    std::int64_t nanoseconds = 0;
    std::vector<table_cell> cells; // one per column, in column order
};

struct table {
    std::string name;
    std::vector<table_column> columns;
    std::uint64_t shard_size_ms = 86'400'000;
    std::uint64_t ttl = 0;
    std::uint64_t next_index = 0; // next free column index; 0: the column count
    // Bit 0 plain table, bit 1 aggregated table, neither (4 as the client
    // creates it) a general table, whose rows keep no time.
    std::uint64_t kind = 1;
    std::map<std::int64_t, std::vector<table_row>> shards; // rows by shard start (ms since the epoch)
};

// A change of one table's schema: checks the table and changes it, or
// answers why it cannot, leaving it as it was.
using table_change = std::function<error_code(table&)>;

class table_store {
public:
    // Stores the record, replacing one of the same name.
    void put(table t);
    bool erase(std::string_view name);
    [[nodiscard]] std::optional<table> copy(std::string_view name) const;
    // The record as it stands, shared, never changed: a later change of the
    // record replaces it in the store (copy on write), so a read holds its
    // rows without copying them. Null when there is none.
    [[nodiscard]] std::shared_ptr<const table> share(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;
    // A number that grows with every change of the records.
    [[nodiscard]] std::uint64_t generation() const;
    // The generation at the last change of the record of that name (0 when
    // there is none): two reads that see the same stamp see the same record.
    [[nodiscard]] std::uint64_t stamp(std::string_view name) const;

    // Runs `fn(table&)` on the record under the store's lock (on a copy
    // that replaces it when a read still shares it); false when there is no
    // record of that name.
    template <class F>
    bool update(std::string_view name, F&& fn)
    {
        std::lock_guard guard{lock_};
        const auto found = tables_.find(name);
        if (found == tables_.end()) return false;
        ++generation_;
        stamps_.insert_or_assign(found->first, generation_);
        std::forward<F>(fn)(writable(found->second));
        return true;
    }

    // The record as transaction `txn` sees it: with the changes it staged
    // applied in their order (all zero: the record as committed).
    [[nodiscard]] std::optional<table> copy(std::string_view name, const zdr::uuid& txn) const;

    // A change of the table's schema (columns, TTL) made by transaction
    // `txn` (not all zero): kept apart from the record, in the order made,
    // until the transaction's state request for the table's entry commits
    // the changes (settle_staged with commit: each applied to the record)
    // or rolls them back (dropped). While one transaction holds staged
    // changes of a table, another transaction's change of it is refused
    // with kernel error 3 ("conflicts with another"), as a change of any
    // entry is. A change is all or nothing: one that fails when it is
    // applied at commit (the record moved meanwhile) leaves the record as it
    // was.
    [[nodiscard]] error_code stage(const zdr::uuid& txn, std::string_view name, table_change change);
    void settle_staged(const zdr::uuid& txn, std::string_view name, bool commit);

private:
    struct staged_change {
        zdr::uuid txn;
        std::string name;
        table_change change;
    };

    // The record itself when no read shares it, else a copy put in its
    // place. Under the lock: no share is taken meanwhile, so a count of one
    // means no reader holds it.
    static table& writable(std::shared_ptr<table>& held)
    {
        if (held.use_count() > 1) held = std::make_shared<table>(*held);
        return *held;
    }

    mutable std::mutex lock_;
    std::vector<staged_change> staged_;
    std::map<std::string, std::shared_ptr<table>, std::less<>> tables_;
    std::map<std::string, std::uint64_t, std::less<>> stamps_;
    std::uint64_t generation_ = 0;
};

// Creates the table on `node`: its entry (type 18, staged when `txn` is not
// all zero) and its record. Kernel error 2 when an entry of that name exists.
// A next_index of 0 becomes the column count.
error_code create_table(node_core& node, table t, const zdr::uuid& txn = {});

// The table as a request of transaction `txn` sees it: its entry is visible
// and has type 18, and its record exists; the record with the schema
// changes `txn` staged.
[[nodiscard]] std::optional<table> find_table(node_core& node, std::string_view name, const zdr::uuid& txn = {});

// Applies a schema change (ALTER TABLE's columns and TTL) to the table as
// the request of transaction `txn` sees it: without a transaction at once,
// else staged until the transaction's state request settles it. Kernel
// error 1 for a table the transaction does not see, kernel error 3 while
// another transaction holds staged changes of the table, else what the
// change answers.
[[nodiscard]] error_code change_table(node_core& node, std::string_view name, const zdr::uuid& txn,
                                      table_change change);

// The internal entry an aggregated table keeps beside it (request 186,
// named "..ts.{table}.bkt..."): this double keeps it as a table entry with a
// record, yet it is storage of that table (its bucket), no table a request
// can name. Requests about one entry see it as what it is, a bucket (a blob
// entry): its type, a table removal refusing it, no table description.
[[nodiscard]] bool is_internal_table_entry(const entry& e) noexcept;
// The type requests about the entry see: blob for the internal entry of an
// aggregated table, else the entry's own.
[[nodiscard]] std::uint8_t visible_type(const entry& e) noexcept;

// The tables this node holds a record of, in name order, without the
// internal entry that an aggregated table keeps beside it (named
// "..ts.{table}.bkt...", kept as a table record here): it is storage of
// that table, no table of its own to list or count.
[[nodiscard]] std::vector<std::string> table_names(node_core& node);

// The table `name` is gone for good: its entry was removed (outside any
// transaction) on `owner`. Every node of the owner's ring forgets its
// record of the table and the rows the record held, as the cluster removes
// a dropped table's data wherever it lies; a table created again under the
// name starts empty on every node.
void forget_table(node_core& owner, std::string_view name);

// The content of a table description reply: the versioned marker (varint
// -1260, u16 layout 3), then varint next_index, varint shard size (ms),
// varint TTL, varint column count and per column: byte run name, u8 type,
// varint index, byte run symbol table; flag false (no aggregation
// extension); varint kind.
[[nodiscard]] std::vector<std::uint8_t> encode_table_description(const table& t);

} // namespace zdr::test::node
