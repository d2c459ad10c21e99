// The identifier index of a condition's evaluation: for each column key
// bound to the evaluation, the identifier the evaluator reads it under. A
// vector kept sorted by key (aggregation byte, then qualifier name, column
// name and JSON path: aggregated_column_key_less), searched by binary
// search, so that binding a condition's references costs a search per
// reference instead of a scan of every bound column.
//
// Insertion goes where the lower bound says and moves the elements behind
// it one place back; a key is held once (try_emplace finds it again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/execution/aggregated_column_map.hpp"

namespace zdr::query {

// What the evaluator reads a bound column under: the kind of operand (6: a
// column of the map, numbered by its ordinal), its number and an optional
// name.
struct evaluation_identifier {
    std::uint8_t kind = 0;
    std::uint64_t number = 0;
    std::optional<std::string> name;

    friend bool operator==(const evaluation_identifier&, const evaluation_identifier&) = default;
};

// The kind of an operand that is a column of the aggregated-column map.
inline constexpr std::uint8_t map_column_operand = 6;

struct identifier_index_record {
    aggregated_column_key key;
    evaluation_identifier identifier;
};

class identifier_index {
public:
    using container = std::vector<identifier_index_record>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    // The first record whose key is not less than `key` (or than the
    // record's key); end() when every key is less. Both forms give the same
    // position.
    [[nodiscard]] const_iterator lower_bound(const aggregated_column_key& key) const noexcept;
    [[nodiscard]] const_iterator lower_bound(const identifier_index_record& record) const noexcept
    {
        return lower_bound(record.key);
    }
    [[nodiscard]] iterator lower_bound(const aggregated_column_key& key) noexcept;

    // Moves `record` in at `position`, which the caller found by
    // lower_bound and whose record (if any) has another key; the record's
    // strings are left empty. Returns where it now is.
    iterator insert_at(const_iterator position, identifier_index_record&& record);

    // The record of `key`, null when none.
    [[nodiscard]] const identifier_index_record* find(const aggregated_column_key& key) const noexcept;

    // The record of `key`, inserted at its place with an empty identifier
    // when missing; whether it was inserted.
    std::pair<identifier_index_record*, bool> try_emplace(const aggregated_column_key& key);

    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    [[nodiscard]] const_iterator begin() const noexcept { return records_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return records_.end(); }
    void reserve(std::size_t n) { records_.reserve(n); }

private:
    container records_;
};

} // namespace zdr::query
