// Int64 group keys that are symbol codes, listed as their texts would be.
//
// A GROUP BY over one symbol column merges the nodes' groups keyed by
// (bucket, code); the result lists them by (bucket, text). Rewriting every
// key as its text (string_group_map) costs a new map per aggregation; where
// the groups go straight into result rows they are instead walked in text
// order through the map keyed by codes, with each code's text looked up
// once per distinct code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zdr/aggregation/merge/group_maps.hpp"

namespace zdr::query {

// The text of every code one table's int64 keys hold, with the rank of each
// text among them (equal texts one rank: codes the cluster does not know
// are all the empty text).
class code_key_texts {
public:
    struct code_text {
        std::int64_t code = 0;
        const std::uint8_t* begin = nullptr; // null: the empty text
        const std::uint8_t* end = nullptr;
        std::uint32_t rank = 0;
    };

    code_key_texts() = default;
    // The codes with their texts in any order (their ranks are set here);
    // the bytes must outlive this table and every key made of it.
    explicit code_key_texts(std::vector<code_text> codes);

    [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
    [[nodiscard]] const code_text& operator[](std::size_t i) const noexcept { return codes_[i]; }
    [[nodiscard]] string_group_key key_of(std::size_t i, const zdr::timespec& bucket) const noexcept
    {
        return {bucket, codes_[i].begin, codes_[i].end};
    }

    // The entry of `code`, searching the ascending codes from `from` on (a
    // bucket's codes ascend too). Every code of the table's keys is here:
    // one that is not throws the internal check.
    [[nodiscard]] std::size_t find(std::int64_t code, std::size_t from) const;

private:
    std::vector<code_text> codes_; // ascending by code
};

// The groups of a code-keyed map in the order of their keys' texts: per
// row, the map entry it takes its key and state from and the entry of its
// code in the texts. Within a bucket, of two codes with one text the group
// given first stays, as a map built of the text keys in the code map's
// order keeps it; the other is left out. Past the call's deadline it
// throws the time-out.
struct code_key_rows {
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> codes;
};
[[nodiscard]] code_key_rows rows_in_text_order(const int64_group_map& map, const code_key_texts& texts);
// The same for the map's groups from `begin` to `end`, each the first group
// of a bucket or the map's end (bucket_start): the rows of consecutive such
// ranges, one after another, are the rows of the whole map.
[[nodiscard]] code_key_rows rows_in_text_order(const int64_group_map& map, const code_key_texts& texts,
                                               std::size_t begin, std::size_t end);
// The first group at or after `at` that begins a bucket (the map's size if
// none does).
[[nodiscard]] std::size_t bucket_start(const int64_group_map& map, std::size_t at) noexcept;

// The map as the map of its keys' texts, in the order of rows_in_text_order
// (the states moved out of `map`).
[[nodiscard]] string_group_map texts_for_codes(int64_group_map& map, const code_key_texts& texts);

} // namespace zdr::query
