/*
 * Sends the entry metadata request to the node that owns an entry, through shared attempt loops.
 * One path hands back the raw answer with an error code; the other decodes the reply into a record
 * and returns a result code. Both view the caller's body bytes in place, so the arguments must
 * outlive the call.
 */
#include "zdr/client/routing/owner_call.hpp"

#include <utility>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// The entry metadata request (code 2) whose name is the caller's bytes.
encoded_request entry_metadata_request(serialization::byte_span body)
{
    // The view spans body.size() bytes instead of stopping at a zero, so a terminating zero packed
    // by the caller is part of the name.
    return serialize_request_body<request_entry_metadata>(
        {std::string_view{reinterpret_cast<const char*>(body.data()), body.size()}});
}

} // namespace

boost::system::error_code find_owner_locked(handle& h, const zdr::id& entry, std::uint16_t flags, bool skip_cache,
                                            chord::node_info& out)
{
    return h.select_node_for_key(entry, flags, skip_cache, out);
}

owner_call_outcome call_owner_with_attempts(handle& h, const owner_lookup& lookup, const zdr::id& entry,
                                            const zdr::uuid& stamp, std::uint16_t flags, serialization::byte_span body,
                                            chord::chord_message& answer)
{
    attempt_result r = run_request_attempts(
        h, attempt_arguments{entry, stamp, flags, true}, lookup, [&] { return entry_metadata_request(body); }, answer);
    // The holder travels with the error because the answer's views point into its buffer; dropping
    // the outcome early could leave them dangling.
    return {r.error, std::move(r.holder)};
}

owner_call_outcome call_owner(handle& h, const owner_call_arguments& args, chord::chord_message& answer)
{
    return call_owner_with_attempts(h, find_owner_locked, args.entry, args.stamp, args.flags,
                                    serialization::byte_span{args.body.data(), args.body.size()}, answer);
}

zdr_error_t run_entry_request(handle& h, entry_request_record& record, const owner_call_arguments& args)
{
    const serialization::byte_span body{args.body.data(), args.body.size()};
    return run_entry_attempts(
        h, attempt_arguments{args.entry, args.stamp, args.flags, true}, find_owner_locked,
        [&] { return entry_metadata_request(body); },
        [&record](const chord::chord_carrier_reply& reply, const auto&) {
            // The header is stored before the content is checked, so it changes even when the
            // reply is then refused.
            record.header = reply.uuid;
            if (reply.result.content.empty()) return zdr_e_invalid_reply;
            serialization::input_span in{reply.result.content.data(), reply.result.content.size()};
            return to_api_error(serialization::read_entry_metadata(in, record.metadata), zdr_e_origin_system_local);
        });
}

} // namespace zdr::client
