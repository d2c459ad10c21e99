// Entry lists: the collection that affix listings answer and that the client
// merges from the replies of several nodes (grant lists: bodies/grant_list.hpp).
//
// Wire forms (varints are unsigned LEB128):
//
//   entry list      varint64 count; per entry: name (varint64 length, bytes),
//                   entry type (1 byte)
//
// A count larger than ten times the bytes left after it is refused with
// serialization error 2 before anything is allocated.
//
// Entry records order by name (unsigned bytes, a prefix first), then by type
// as a signed byte; an entry list keeps them ascending and without equal
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zdr/client/requests/trace.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

using serialization::error_code;

// The C API's entry type code of a node's entry type byte; -1 when none.
[[nodiscard]] int to_c_entry_type(std::uint8_t node_type) noexcept;

struct entry_record {
    zdr::buffer name;      // the bytes received; with a terminating zero once finalised
    std::int8_t type = -1; // -1: undefined

    [[nodiscard]] std::string_view name_view() const noexcept
    {
        return {reinterpret_cast<const char*>(name.data()), name.size()};
    }
};

// Record order and equality (see the file comment).
[[nodiscard]] bool entry_record_less(const entry_record& a, const entry_record& b) noexcept;
[[nodiscard]] bool entry_record_equal(const entry_record& a, const entry_record& b) noexcept;

// Sorts into record order (not stable).
void sort_entry_records(entry_record* first, entry_record* last);
inline void sort_entry_records(std::vector<entry_record>& records)
{
    sort_entry_records(records.data(), records.data() + records.size());
}

class entry_list {
public:
    [[nodiscard]] const std::vector<entry_record>& records() const noexcept { return records_; }
    [[nodiscard]] std::vector<entry_record>& records() noexcept { return records_; }
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    // One pointer per record, valid after finalize() until the records change.
    [[nodiscard]] const std::vector<const char*>& c_strings() const noexcept { return c_strings_; }

    // Adds copies of `run` (already in record order), keeping the list ordered
    // and free of equal records; among equals the record already held stays.
    void merge_sorted(std::span<const entry_record> run);
    // Cuts to n records or extends with default records.
    void resize(std::size_t n) { records_.resize(n); }
    // Removes the records from n to the end.
    void truncate(std::size_t n)
    {
        if (n < records_.size()) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(n), records_.end());
    }
    // Gives every name its terminating zero byte and rebuilds c_strings().
    void finalize();

private:
    std::vector<entry_record> records_;
    std::vector<const char*> c_strings_;
};

// Decodes an entry list into `records`, replacing what they held. On failure
// the records read so far keep their values and the rest are default.
[[nodiscard]] error_code read_entry_list(serialization::input_span& in, std::vector<entry_record>& records);

// Handles one node's reply to an affix listing: traces the node; a failed
// result gives its code (remote origin); otherwise copies the result's uuid,
// refuses an empty content (0xa3000031) and decodes the content as an entry
// list (a decoding error with the local origin).
[[nodiscard]] zdr_error_t decode_affix_reply(const zdr::protocol::result& reply, zdr::uuid& uuid_record,
                                             std::vector<entry_record>& records, client::node_trace* trace);

} // namespace zdr::client
