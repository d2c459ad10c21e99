/*
 * Looks up metadata records of entries by name in two ways. The batched path turns each name into
 * a carrier request, groups the requests by node in one shared record and runs them as node
 * batches whose merge step appends to the caller's vector. The typed listing is built on that path
 * and sorts its reduced copy, while the single-entry path goes through the owner call.
 */
#include "zdr/client/metadata/entries_metadata.hpp"

#include <algorithm>
#include <string_view>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/routing/owner_call.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

client_request encode_metadata_request(std::string_view name_with_zero)
{
    return serialize_request_body<request_entry_metadata>({name_with_zero});
}

zdr_error_t get_entries_metadata(handle& h, const ring_snapshot& snapshot, const std::vector<std::string>& names,
                                 std::vector<kernel::entry_metadata>& result)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = snapshot.ring;
    record->groups.reserve(record->ring.size());
    for (const std::string& name : names) {
        // The view takes in the string's own terminator: "ab" gives 3 bytes, 61 62 00.
        const std::string_view wire{name.c_str(), name.size() + 1};
        client_request encoded = encode_metadata_request(wire);
        chord::chord_carrier_request request =
            routing::make_carrier_request(zdr::id_of_name(name), 0, record->context, 0, encoded);
        // Must follow make_carrier_request, which reads `encoded` while it still holds its buffer.
        record->payloads.push_back(std::move(encoded.buffer));
        if (routing::error_code ec = routing::group_by_entry(*record, name, std::move(request)); ec.failed())
            return to_api_error(ec, zdr_e_origin_system_local);
    }
    // Cleared only once every name is grouped, so a grouping failure leaves the caller's old
    // records in place; a failed run does not.
    result.clear();
    result.reserve(names.size());
    get_metadata_batch_policy::state_type state;
    state.trace = &h.trace();
    state.result = &result;
    const routing::error_code ec = client::run_node_request_batch<get_metadata_batch_policy>(h, record, state);
    return ec.failed() ? to_api_error(ec, zdr_e_origin_system_remote) : zdr_e_ok;
}

zdr_error_t get_entries_types(handle& h, const ring_snapshot& snapshot, const std::vector<std::string>& names,
                              std::vector<reduced_entry>& out)
{
    // Collected in a local vector so that a failure returns before `out` is touched.
    std::vector<kernel::entry_metadata> records;
    if (const zdr_error_t e = get_entries_metadata(h, snapshot, names, records); is_failure(e)) return e;
    out.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) out[i] = reduced_entry{records[i].content, records[i].entry_type};
    std::sort(out.begin(), out.end(), [](const reduced_entry& a, const reduced_entry& b) {
        // Bytewise, a prefix first. Compared through a character view: g++ 12 at -O3 reads the
        // vectors' own ordering as a memcmp of unbounded length and fails the build.
        const auto bytes = [](const std::vector<std::uint8_t>& v) {
            return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
        };
        // string_view compares chars as unsigned bytes, so 0x80 sorts after 0x7f; type decides
        // only between equal names.
        if (const int c = bytes(a.name).compare(bytes(b.name)); c != 0) return c < 0;
        return a.type < b.type;
    });
    return zdr_e_ok;
}

zdr_error_t get_entry_metadata_of_id(handle& h, const zdr::id& id, std::string_view name, kernel::entry_metadata& out)
{
    owner_call_arguments args;
    args.entry = id;
    args.body.assign(name.begin(), name.end());
    args.body.push_back(0);
    entry_request_record record;
    // Any code but zdr_e_ok returns here, before the record's metadata is moved out.
    if (const zdr_error_t e = run_entry_request(h, record, args); e != zdr_e_ok) return e;
    out = std::move(record.metadata);
    return zdr_e_ok;
}

int entry_type_to_api(std::uint32_t internal) noexcept
{
    // Higher bits are dropped before the mapping: 0x0102 is looked up as 0x02.
    return to_c_entry_type(static_cast<std::uint8_t>(internal & 0xFF));
}

} // namespace zdr::client
