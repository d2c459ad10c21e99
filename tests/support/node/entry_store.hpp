// The node double's entries: one store per node (`node.state<entry_store>()`),
// keyed by the entry's 256-bit id, holding blob, integer, double, timestamp
// and string entries, tags, tag links and the entries of tables.
//
// Transactions: a change made for a transaction (a request whose uuid is not
// all zero) is staged under that uuid and seen only by requests of the same
// transaction until a state request for the entry commits it (codes 2 and 4)
// or rolls it back (code 3). While one transaction holds a staged change of an
// entry, another transaction's change of it fails with kernel error 3
// ("conflicts with another"); a change without a transaction goes to the
// committed state at once (a later commit overwrites it). A removal that
// would take what an open transaction staged on any node of the ring asks
// staged_on_ring first (a table's rows: ops_push.hpp).
//
// Expiry times are stored as sent and never enforced.
//
// Thread-safe: one mutex guards the store, so each change is atomic (an add
// answers the value right after its own addition).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::test::node {

using error_code = boost::system::error_code;

// Entry type codes of the nodes.
namespace entry_type {
inline constexpr std::uint8_t blob = 0;
inline constexpr std::uint8_t integer = 1;
inline constexpr std::uint8_t tag = 5;
inline constexpr std::uint8_t tag_link = 7; // "tag leaf (internal)"
inline constexpr std::uint8_t double_value = 10;
inline constexpr std::uint8_t timestamp = 11;
inline constexpr std::uint8_t string = 12;
inline constexpr std::uint8_t table = 18; // "timeseries"
inline constexpr std::uint8_t any = 255;
} // namespace entry_type

// Access of one user on an entry.
struct access_rights {
    std::uint64_t privileges = 0;
    std::uint64_t inherited = 0;
    friend bool operator==(const access_rights&, const access_rights&) = default;
};

struct entry {
    std::string name; // without a terminating zero byte
    std::uint8_t type = entry_type::blob;
    std::vector<std::uint8_t> content; // blob and string entries
    std::int64_t number = 0;           // integer value, or the bits of a double
    std::int64_t seconds = 0;          // timestamp entries
    std::int64_t nanoseconds = 0;
    std::int64_t expiry_seconds = 0; // as sent; (0, 0) none
    std::int64_t expiry_nanoseconds = 0;
    std::map<std::uint32_t, access_rights> access; // by user id
    std::uint64_t version = 0;                     // changes so far
    // The store's generation when the committed entry last changed: no two
    // committed states of any entry share one, so equal stamps mean equal
    // contents (set by the store).
    std::uint64_t stamp = 0;
    zdr::uuid last_transaction{}; // of the last committed transactional change
};

class entry_store {
public:
    // Alters the entry as the transaction sees it: empty when absent; leave it
    // empty (or reset it) to remove the entry. An error cancels the change.
    using change = std::function<error_code(std::optional<entry>&)>;

    // The entry as transaction `txn` sees it (all zero: the committed state).
    [[nodiscard]] std::optional<entry> find(const zdr::id& key, const zdr::uuid& txn = {}) const;
    [[nodiscard]] std::optional<entry> find(std::string_view name, const zdr::uuid& txn = {}) const;

    // One atomic change of one entry; staged when `txn` is not all zero.
    error_code modify(const zdr::id& key, const zdr::uuid& txn, const change& fn);

    // A change that cannot fail and keeps the entry, made where the entry is
    // stored instead of on a copy (appending to a large entry then costs
    // what is appended). `fn(e, created)` gets the entry as the transaction
    // sees it, made empty when absent. Fails only with the conflict of
    // another transaction's staged change.
    using growth = std::function<void(entry& e, bool created)>;
    error_code modify_in_place(const zdr::id& key, const zdr::uuid& txn, const growth& fn);

    // Transaction state request for one entry: 1 precommit, 2 commit,
    // 3 rollback, 4 one-step commit. Committing or rolling back an entry the
    // transaction never changed does nothing. Other codes: kernel error 6.
    error_code set_state(const zdr::id& key, const zdr::uuid& txn, std::uint8_t state);

    // Committed entries passing `keep`, sorted by name.
    [[nodiscard]] std::vector<entry> select(const std::function<bool(const entry&)>& keep) const;
    // Removes the committed entries passing `keep`; returns them.
    std::vector<entry> remove_if(const std::function<bool(const entry&)>& keep);

    // Writes an entry straight into the committed state (test set-up).
    void put(entry e);
    [[nodiscard]] std::size_t size() const;
    // A number that grows with every change of the committed state (staged
    // changes do not count until they commit): equal numbers, equal entries.
    [[nodiscard]] std::uint64_t generation() const;
    // Entries changed by transactions that neither committed nor rolled them back.
    [[nodiscard]] std::size_t staged() const;
    [[nodiscard]] std::size_t staged(const zdr::uuid& txn) const;
    // Whether a transaction other than `txn` (all zero: any) holds a staged
    // change of an entry passing `match`: the entry as that transaction left
    // it, or as committed when the change removes it.
    [[nodiscard]] bool staged_by_other(const zdr::uuid& txn, const std::function<bool(const entry&)>& match) const;

private:
    struct uuid_less {
        bool operator()(const zdr::uuid& a, const zdr::uuid& b) const noexcept;
    };
    using changes = std::map<zdr::id, std::optional<entry>>;

    mutable std::mutex lock_;
    std::map<zdr::id, entry> committed_;
    std::map<zdr::uuid, changes, uuid_less> staged_;
    std::uint64_t generation_ = 0;
};

class node_core;

// entry_store::staged_by_other on every node of `node`'s ring (ring_members.hpp).
[[nodiscard]] bool staged_on_ring(const node_core& node, const zdr::uuid& txn,
                                  const std::function<bool(const entry&)>& match);

} // namespace zdr::test::node
