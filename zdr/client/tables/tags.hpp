// Tag operations. A tag is an entry of type 5; that an entry carries a tag is
// recorded by a third entry, the tag link "..tag.'<tag>'.'<entry>'.tag".
// Attaching and detaching run inside a transaction and send all their
// requests as one grouped batch per ring node:
//
//   attach (n tags)   index 0        entry check (2, flags 0x24)
//                     index 3k+1     create tag k (150, type 5)
//                     index 3k+2     read tag k's privileges (17)
//                     index 3k+3     create the link (91)
//   detach (n tags)   index 2k       remove the link (12, type 255)
//                     index 2k+1     read tag k's privileges (17)
//
// Every request carries the transaction identifier (flag 0x20); names travel
// with their terminating zero byte.
//
// Reply errors that count as success: attach: "entry already exists" on a
// create-tag, "entry not found" on a privilege read, and for several tags
// "already tagged" on a create-link; detach: "entry not found" (kernel or
// persistence) on any request. A node's result is the error of its last
// failing reply. The privilege lists read are merged; when the whole batch
// succeeded and the merged list is not empty, the entry's inherited
// privileges are updated in the transaction (operation 101).
#pragma once

#include <string>
#include <vector>

#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

enum class tag_policy_kind { attach_one, attach_several, detach };

// The reply policy of a tag operation (attach_tag_policy<0>, <1> and
// detach_tag_policy): serialises the replies of all nodes with its own lock.
class tag_policy final : public batch_policy {
public:
    tag_policy(tag_policy_kind kind, node_trace* trace, transaction& tx) noexcept : kind_{kind}, trace_{trace}, tx_{tx}
    {}
    [[nodiscard]] error_code consume(const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                                     const std::shared_ptr<const zdr::buffer>& reply_buffer) override;

    [[nodiscard]] const grant_list& privileges() const noexcept { return privileges_; }
    // Whether the error of the reply to request `index` counts as success.
    [[nodiscard]] bool tolerated(std::uint64_t index, const error_code& ec) const noexcept;
    [[nodiscard]] bool reads_privileges(std::uint64_t index) const noexcept;

private:
    struct steps; // over the loop of node replies (tags.cpp)

    tag_policy_kind kind_;
    node_trace* trace_;
    transaction& tx_;
    tbb::queuing_mutex lock_;
    grant_list privileges_;
};

[[nodiscard]] zdr_error_t attach_tag(handle& h, const named_id& entry, const named_id& tag);
[[nodiscard]] zdr_error_t attach_tags(handle& h, const named_id& entry, const std::vector<named_id>& tags);
[[nodiscard]] zdr_error_t attach_tags_in_transaction(handle& h, transaction& tx, const named_id& entry,
                                                     const std::vector<named_id>& tags);
[[nodiscard]] zdr_error_t detach_tags(handle& h, const named_id& entry, const std::vector<named_id>& tags);
[[nodiscard]] zdr_error_t detach_tags_in_transaction(handle& h, transaction& tx, const named_id& entry,
                                                     const std::vector<named_id>& tags);
// `out` must be empty (else 0xc2000018); it receives the tags as records of
// type 7, sorted, finalised.
[[nodiscard]] zdr_error_t get_tags(handle& h, const named_id& entry, entry_list& out);
[[nodiscard]] zdr_error_t get_tags_in_transaction(handle& h, transaction& tx, const named_id& entry, entry_list& out);
// The names of the entries that carry the tag (in listing order). A missing
// tag: success, `out` untouched; an entry that is not a tag: 0xb1000022.
[[nodiscard]] zdr_error_t get_tagged_entries(transaction& tx, const named_id& tag, std::vector<std::string>& out);

// The tag links of every tag of `tags` ("..tag.'<tag>'." prefixes), merged
// into `out`, at most `limit` records; `flag` is carried to the nodes. Used by
// FIND.
[[nodiscard]] zdr_error_t list_tag_links(entry_list& out, handle& h, const transaction_token& token,
                                         const std::vector<std::string>& tags, std::uint64_t limit, bool flag);

// The entry's inherited privileges in the transaction: `add` ORed in,
// `withdraw` cleared (operation 101).
[[nodiscard]] zdr_error_t update_privileges(transaction& tx, const named_id& entry, const grant_list& add,
                                            const grant_list& withdraw);

} // namespace zdr::client
