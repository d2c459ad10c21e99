/*
 * Turns the entry listings that nodes answer into one ordered list and hands its names out as C
 * strings. decode_affix_reply checks a reply and lets read_entry_list fill a vector in the order
 * received; such a run must be in record order, which sort_entry_records gives it, before
 * merge_sorted takes it. finalize belongs after the last merge: it appends zero bytes to the
 * names, and a name with its zero no longer compares equal to the same name without it.
 */
#include "zdr/client/requests/entry_list.hpp"

#include <algorithm>
#include <cstring>

#include "zdr/serialization/containers.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

int to_c_entry_type(std::uint8_t t) noexcept
{
    // The C codes of blobs, integers, hash sets, tags, deques, streams and
    // time series; the other types keep their own.
    using kernel::entry_type;
    switch (static_cast<entry_type>(t)) {
    case entry_type::blob: return 0;
    case entry_type::integer: return 1;
    case entry_type::hset:
    case entry_type::hset_leaf: return 2;
    case entry_type::tag:
    case entry_type::tag_leaf: return 3;
    case entry_type::deque:
    case entry_type::deque_leaf: return 4;
    case entry_type::stream: return 5;
    case entry_type::timeseries: return 6;
    case entry_type::double_:
    case entry_type::timestamp:
    case entry_type::string:
    case entry_type::double_column:
    case entry_type::blob_column:
    case entry_type::int64_column:
    case entry_type::timestamp_column:
    case entry_type::string_column:
    case entry_type::double_column_index:
    case entry_type::blob_column_index:
    case entry_type::int64_column_index:
    case entry_type::timestamp_column_index:
    case entry_type::string_column_index:
    case entry_type::directory: return t;
    default: return -1;
    }
}

namespace {

int compare_names(const entry_record& a, const entry_record& b) noexcept
{
    // The length guard keeps memcmp away from the data pointer of an empty name. For "ab" and
    // "abc" two bytes compare equal, so the sizes decide and "ab" comes first.
    const std::size_t n = std::min(a.name.size(), b.name.size());
    if (n != 0) {
        const int c = std::memcmp(a.name.data(), b.name.data(), n);
        if (c != 0) return c;
    }
    if (a.name.size() == b.name.size()) return 0;
    return a.name.size() < b.name.size() ? -1 : 1;
}

} // namespace

bool entry_record_less(const entry_record& a, const entry_record& b) noexcept
{
    const int c = compare_names(a, b);
    if (c != 0) return c < 0;
    return a.type < b.type;
}

bool entry_record_equal(const entry_record& a, const entry_record& b) noexcept
{
    return a.type == b.type && compare_names(a, b) == 0;
}

void sort_entry_records(entry_record* first, entry_record* last) { std::sort(first, last, entry_record_less); }

void entry_list::merge_sorted(std::span<const entry_record> run)
{
    // Kept as an index because the insert may reallocate. inplace_merge is stable and puts held
    // records before equal new ones, and unique keeps the first of each pair: held a, c and run a,
    // b become a, a, b, c and then a, b, c. The run must not view records_ itself.
    const std::size_t middle = records_.size();
    records_.insert(records_.end(), run.begin(), run.end());
    std::inplace_merge(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(middle), records_.end(),
                       entry_record_less);
    records_.erase(std::unique(records_.begin(), records_.end(), entry_record_equal), records_.end());
}

void entry_list::finalize()
{
    for (entry_record& r : records_) {
        // A name that already ends in zero is left alone, so a second call adds nothing; an empty
        // name becomes a single zero byte.
        if (r.name.empty() || r.name.data()[r.name.size() - 1] != 0) {
            const std::uint8_t zero = 0;
            r.name.append(&zero, 1);
        }
    }
    c_strings_.resize(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i)
        c_strings_[i] = reinterpret_cast<const char*>(records_[i].name.data());
}

error_code read_entry_list(serialization::input_span& in, std::vector<entry_record>& records)
{
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    if (serialization::count_exceeds_input(count, in.size)) return serialization::error::unexpected_eof;
    // Clearing first makes every record a default one; resize alone would keep old names and types
    // in a reused vector.
    records.clear();
    records.resize(static_cast<std::size_t>(count));
    for (entry_record& r : records) {
        if (auto ec = serialization::read_buffer_copy(in, r.name)) return ec;
        std::uint8_t type = 0;
        if (auto ec = serialization::read_byte(in, type)) return ec;
        // The byte turns signed here, so 0xFF becomes -1, the value of an undefined type.
        r.type = static_cast<std::int8_t>(type);
    }
    return {};
}

zdr_error_t decode_affix_reply(const zdr::protocol::result& reply, zdr::uuid& uuid_record,
                               std::vector<entry_record>& records, client::node_trace* trace)
{
    client::trace_result(trace, reply);
    if (reply.error.failed()) return to_api_error(reply.error, zdr_e_origin_system_remote);
    uuid_record = reply.uuid;
    // Even a list of no entries has its count byte, so empty content is not an empty list. The
    // uuid has been stored by this point, while the records are still untouched.
    if (reply.content.empty()) return zdr_e_invalid_reply;
    serialization::input_span in{reply.content.data(), reply.content.size()};
    return to_api_error(read_entry_list(in, records), zdr_e_origin_system_local);
}

} // namespace zdr::client
