/*
 * Collects the tags of many entries in one round over the nodes. get_tag_links queues one suffix
 * listing per candidate and node, groups them and runs the batch; tag_link_steps then handles the
 * replies. The steps share one tag_link_state, which lives on the stack of the call. What ties a
 * reply to its candidate is the position in the candidate list, sent out with the request and used
 * as an index on return, so that list must not change during the call.
 */
#include "zdr/query/distributed/tag_link_requests.hpp"

#include <mutex>
#include <string_view>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"

namespace zdr::query {

namespace tag_link_requests_detail {

// One per call. `candidates` is borrowed from the caller, and `lock` guards `links`, the one
// member that the steps change.
struct tag_link_state {
    client::node_trace* trace = nullptr;
    const std::vector<found_entry>* candidates = nullptr;
    std::mutex lock;
    tag_link_map links;
};

struct tag_link_steps {
    using state_type = tag_link_state;
    using target_type = client::state_slot<tag_link_state>;
    struct decoded {
        std::vector<client::entry_record> records;
    };

    static std::optional<client::reply_error> failed(state_type&, const chord::chord_carrier_reply& reply)
    {
        return client::pass_over_missing_entries(reply);
    }
    static std::expected<target_type, client::reply_error> target(state_type& s,
                                                                  const chord::chord_carrier_reply& reply)
    {
        // The index comes from the reply, so it is checked before it is used as a slot: with three
        // candidates 0 to 2 pass and 3 ends in an error. merge() indexes the list without a
        // further check and relies on this one.
        if (reply.index >= s.candidates->size()) {
            client::reply_loop_detail::log_unknown_client_id("getting tag links", reply.index, s.candidates->size());
            return std::unexpected{client::unknown_client_id()};
        }
        return target_type{&s, static_cast<std::size_t>(reply.index)};
    }
    // Decodes into `d` alone and touches no shared state; `links` is first written in merge().
    static client::reply_error read(const target_type&, serialization::input_span& in, decoded& d)
    {
        // A reply without content adds nothing.
        if (in.size == 0) return {};
        client::reply_error ec = client::read_entry_list(in, d.records);
        // Names decoded before a failure are kept; an empty list is no
        // failure whatever the decoding said.
        if (ec && d.records.empty()) return {};
        return ec;
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& d)
    {
        const std::string& wanted = (*t.state->candidates)[t.slot].name;
        for (const client::entry_record& r : d.records) {
            const std::string_view link = client::without_terminator(r.name_view());
            std::string tag;
            std::string entry;
            // The node matched by suffix only, so the parsed entry must still equal the
            // candidate's full name. The order matters: `entry` is compared only once both parses
            // have succeeded.
            if (!client::naming::parse_tag_link_tag(link, tag) || !client::naming::parse_tag_link_entry(link, entry) ||
                entry != wanted) {
                const std::string shown{link};
                log::detail::log_message(log::level::debug, "get_tag_links: link {} ignored", shown);
                continue;
            }
            // The list is created by the first accepted link, which keeps entries without tags out
            // of the map. `tag` can be moved because each record gets a fresh one.
            t.state->links[entry].push_back(std::move(tag));
        }
    }
};

} // namespace tag_link_requests_detail

std::expected<tag_link_map, zdr_error_t> get_tag_links(client::handle& h, const chord::ring_vector* statement_ring,
                                                       const std::vector<found_entry>& candidates,
                                                       std::vector<std::string>& messages)
{
    using namespace tag_link_requests_detail;
    // Returns before a round is begun, so an empty list needs no ring.
    if (candidates.empty()) return tag_link_map{};
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, statement_ring, record); e != zdr_e_ok) return std::unexpected{e};

    // The suffix texts outlive the encoded requests that view them.
    std::vector<std::string> suffixes;
    // Needed for correctness, not only speed: the requests view these texts, and growth would move
    // the strings, taking along the bytes of short ones stored inside the string object.
    suffixes.reserve(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        suffixes.push_back(client::naming::tag_suffix(candidates[k].name));
        const client::encoded_request m =
            client::serialize_request_body<10>(client::code10_fields{suffixes.back(), 2, 0, ~std::uint64_t{0}, false});
        // `k` is the id that comes back as the reply's index: candidate 2 is slot 2 on every node.
        if (const zdr_error_t e = client::add_tagged_to_every_node(*record, m, k); e != zdr_e_ok) {
            messages.emplace_back("Could not prepare batch to get tags from entry.");
            return std::unexpected{e};
        }
    }

    tag_link_state state;
    state.trace = &h.trace();
    state.candidates = &candidates;
    // Grouping comes after the last request is added. If it fails the batch is not run, and its
    // error takes the same way out through batch_result.
    client::reply_error ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch<client::reply_policy<tag_link_steps>>(h, record, state);
    if (const zdr_error_t code = client::batch_result(h, ec); is_failure(code)) return std::unexpected{code};
    // Reached only on success, so a failed call yields its code and never a partial map.
    return std::move(state.links);
}

} // namespace zdr::query
