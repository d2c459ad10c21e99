/*
 * Answers the messages sent to one simulated ring node. A message is sorted by kind, a carrier
 * request is refused unless the node owns its key, and then its header, operation code and access
 * are checked in turn before a handler runs. Handlers sit in process-wide tables filled by
 * registrar objects during static initialisation, so all nodes share them, while parameters and
 * counters belong to each node and have locks of their own. A batch is checked for ownership as a
 * whole, may be prepared in parallel, and is then carried out in order.
 */
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/access_rules.hpp"
#include "tests/support/node/ring_members.hpp"
#include "tests/support/node/side_by_side.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

// The arc excludes its start and includes its end: from 10 to 20 holds 20 but not 10. When the end
// is not above the start the arc wraps past zero, so 90 to 10 holds 95 and 5 but not 50. Equal
// ends cover the whole ring, which is what a single node that is its own predecessor needs.
bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept
{
    if (to > from) return from < key && key <= to;
    return key > from || key <= to;
}

// The code is the first two bytes, low byte first: 0x98 0x00 is 152. A payload too short for the
// 3-byte header gives 0, so callers that must tell the two apart check the size themselves.
std::uint16_t operation_of(const chord::chord_carrier_request& request) noexcept
{
    const auto payload = request.payload.bytes();
    return payload.size() < 3 ? 0 : static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
}

namespace {

// The table is a function-local static because registrars in other source files may run before
// this file's own globals are set up; the first call builds it.
std::unordered_map<std::uint16_t, operation_handler>& operations()
{
    static std::unordered_map<std::uint16_t, operation_handler> table;
    return table;
}

// Kept apart from the handlers because preparing is optional: an operation may have a handler and
// no entry here.
std::unordered_map<std::uint16_t, operation_preparer>& preparers()
{
    static std::unordered_map<std::uint16_t, operation_preparer> table;
    return table;
}

// Operation 23 returns the parameter named by its kind byte (2 replication
// factor, 3 buffer maximum size, 5 profiling) in the result's value.
const operation_registrar parameter_request{23, [](operation_call& call) {
                                                const node_parameters p = call.node.parameters();
                                                // An empty body reads as kind 0, which no case
                                                // matches, so it gets the not_implemented answer.
                                                switch (call.body.empty() ? 0 : call.body[0]) {
                                                case 2:
                                                    call.reply.result.value =
                                                        static_cast<std::int64_t>(p.replication_factor);
                                                    break;
                                                case 3:
                                                    call.reply.result.value =
                                                        static_cast<std::int64_t>(p.buffer_max_size);
                                                    break;
                                                case 5:
                                                    call.reply.result.value = static_cast<std::int64_t>(p.profiling);
                                                    break;
                                                default:
                                                    call.reply.result.error = zdr::protocol::error::not_implemented;
                                                    break;
                                                }
                                            }};

// Echoes the payload after its 3-byte header as content.
const operation_registrar echo{echo_operation, [](operation_call& call) {
                                   call.reply.result.content = zdr::slice{call.body.data(), call.body.size()};
                                   call.reply.result.value = static_cast<std::int64_t>(call.body.size());
                               }};

constexpr std::uint16_t flag_write_through = 0x10;
constexpr std::uint16_t flag_transactional = 0x20;

// A put (a new entry of any kind) is always sent as a write-through or as a
// transaction's write, never with neither flag.
bool is_put(std::uint16_t operation) noexcept
{
    return operation == 30 || operation == 60 || operation == 65 || operation == 70 || operation == 160;
}

// The carrier fields every request's layout fixes: no origin node record,
// count byte 1, flag 0x40 exactly when a context travels, the payload kind of
// the operation, and a put's write flags. A node refuses anything else as an
// invalid header.
bool carrier_header_holds(const chord::chord_carrier_request& request, std::uint16_t operation) noexcept
{
    if (request.node != chord::node_info{}) return false;
    if (request.count != 1) return false;
    // Both sides are true when something is wrong, or both false: flag set with an empty context
    // compares true with true, flag clear with a context compares false with false. Each is
    // refused.
    if (((request.flags & chord::flag_has_context) != 0) == request.context.empty()) return false;
    if (is_put(operation) && (request.flags & (flag_write_through | flag_transactional)) == 0) return false;
    // An operation without a listed kind passes with whatever kind it carries.
    const auto kind = layout_payload_kind(operation);
    return !kind || *kind == request.payload_kind;
}

} // namespace

// Kind 0 is a real answer here, so "not listed" has to be nullopt, and callers must test for
// presence and not for zero. A new operation's payload kind goes unchecked until its code is added
// to a case.
std::optional<std::uint64_t> layout_payload_kind(std::uint16_t operation) noexcept
{
    switch (operation) {
    case 29:
    case 47:
    case 144:
    case 146: return 0;
    case 12:
    case 90:
    case 91:
    case 110:
    case 118:
    case 141:
    case 145:
    case 150:
    case 153:
    case 183:
    case 184:
    case 186: return 1;
    case 2:
    case 21:
    case 23:
    case 46:
    case 115:
    case 117:
    case 113:
    case 114:
    case 121:
    case 123:
    case 133:
    case 151:
    case 152:
    case 192: return 2;
    case 8:
    case 16:
    case 30:
    case 31:
    case 32:
    case 34:
    case 60:
    case 61:
    case 62:
    case 65:
    case 66:
    case 67:
    case 70:
    case 71:
    case 72:
    case 100:
    case 101:
    case 160:
    case 161:
    case 162:
    case 164: return 5;
    case 1:
    case 10:
    case 15:
    case 17:
    case 18:
    case 102: return 6;
    default: return std::nullopt;
    }
}

operation_registrar::operation_registrar(std::uint16_t operation, operation_handler handler)
{
    // Two files answering one code would make the answer depend on link order.
    if (!operations().emplace(operation, std::move(handler)).second) {
        // This runs during static initialisation, where no caller could catch an exception, so the
        // code is printed and the process ends.
        std::fprintf(stderr, "node double: operation %u registered twice\n", static_cast<unsigned>(operation));
        std::abort();
    }
}

// The delegated constructor runs first and aborts on a duplicate, so a preparer is stored only
// beside its own handler.
operation_registrar::operation_registrar(std::uint16_t operation, operation_handler handler, operation_preparer prepare)
    : operation_registrar(operation, std::move(handler))
{
    preparers().emplace(operation, std::move(prepare));
}

// The bytes of a batch from which a node keeping no pushed rows reads it
// side by side.
constexpr std::size_t side_by_side_unkept_bytes = std::size_t{16} << 20;

// Returns either an empty vector, meaning nothing was prepared, or one slot for each request in
// batch order. A slot left empty tells carry to use the registered handler.
std::vector<operation_handler> node_core::prepare_batch(const chord::carrier_requests& batch)
{
    std::vector<std::size_t> preparable;
    // The size test protects the reads of the header below, as the payload is cut at byte 3
    // without another check.
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i].payload.bytes().size() >= 3 && preparers().contains(operation_of(batch[i])))
            preparable.push_back(i);
    std::vector<operation_handler> steps;
    // A single preparable request has nothing to run beside.
    if (preparable.size() < 2) return steps;
    // A node that keeps no pushed rows only reads and checks them, at a few
    // GB/s: waking the helpers for a batch costs more than they save unless
    // it is large, so its requests are read on the connection's own thread
    // (each connection already runs beside the others).
    if (!parameters().keep_pushed_rows) {
        std::size_t bytes = 0;
        for (const std::size_t i : preparable) bytes += batch[i].payload.bytes().size();
        if (bytes < side_by_side_unkept_bytes) return steps;
    }
    // Sized before the parallel part starts: each step writes only its own slot, so no lock is
    // needed, but growing the vector inside the steps would break that.
    steps.resize(batch.size());
    run_side_by_side(preparable.size(), [&](std::size_t k) {
        const chord::chord_carrier_request& request = batch[preparable[k]];
        const auto payload = request.payload.bytes();
        // The preparer runs before carry has checked the header or the access rights, and possibly
        // beside other preparers. Effects on the node therefore belong in the handler it returns,
        // which carry runs in order. The lookup only reads the table, which relies on registration
        // being over by then.
        steps[preparable[k]] = preparers().at(operation_of(request))(*this, request, payload[2], payload.subspan(3));
    });
    return steps;
}

node_core::node_core(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json,
                     node_parameters parameters)
    : self_{std::move(self)},
      ring_{std::move(ring)},
      config_{std::move(config_json)},
      name_{fmt::format("node {}", zdr::network::endpoint_to_string(self_.node.endpoint))},
      parameters_{parameters}
{
    // Joining comes last, when every member is set, because the ring can hand this node to others
    // from then on.
    join_ring(*this);
}

// Leaving happens in the destructor's body, while the members still exist.
node_core::~node_core() { leave_ring(*this); }

std::string node_core::name() const { return name_; }

void node_core::set_parameters(const node_parameters& p)
{
    std::lock_guard guard{lock_};
    parameters_ = p;
}

// Returns a copy taken under the lock, so a caller works with one consistent set even if
// set_parameters runs meanwhile.
node_parameters node_core::parameters() const
{
    std::lock_guard guard{lock_};
    return parameters_;
}

bool node_core::owns(const zdr::id& key) const noexcept { return in_arc(self_.predecessor.id, self_.node.id, key); }

// Walks the arcs one by one until one holds the key. Arcs that cover the full circle always give a
// match; the node's own arc is the answer if they leave a gap.
chord::arc node_core::successor_of(const zdr::id& key) const
{
    for (const chord::arc& a : *ring_)
        if (in_arc(a.predecessor.id, a.node.id, key)) return a;
    return self_;
}

chord::chord_carrier_reply node_core::carry(const chord::chord_carrier_request& request, answer_storage& storage,
                                            std::string_view user, const operation_handler* prepared)
{
    chord::chord_carrier_reply reply;
    // The identifying fields are filled before any check, so a refusal can still be matched to its
    // request by uuid and index.
    reply.node = self_.node;
    reply.uuid = request.uuid;
    reply.index = request.index;
    reply.result.node_text = name();
    const auto payload = request.payload.bytes();
    // Everything below reads payload[2] and the bytes from 3 on, so shorter payloads must leave
    // here.
    if (payload.size() < 3) {
        reply.result.error = zdr::chord::error::not_implemented;
        return reply;
    }
    const std::uint16_t operation = operation_of(request);
    if (!carrier_header_holds(request, operation)) {
        reply.result.error = zdr::protocol::error::invalid_header;
        return reply;
    }
    {
        std::lock_guard guard{counts_lock_};
        // Requests with an invalid header are not counted, whereas unknown operations and those
        // denied access are. The lock is released before the handler runs, so slow handlers do not
        // hold up the counters.
        ++counts_[operation];
    }
    const auto found = operations().find(operation);
    if (found == operations().end()) {
        reply.result.error = zdr::chord::error::not_implemented;
        return reply;
    }
    operation_call call{*this, request, operation, payload[2], payload.subspan(3), reply, storage, user};
    // This check covers prepared steps too: a request prepared earlier in its batch has no effect
    // if access is denied here.
    if (!access_allowed(call)) {
        reply.result.error = zdr::kernel::error::access_denied;
        return reply;
    }
    // The pointer is null for a request outside a prepared batch, and the function behind it is
    // empty for a batch member that was not prepared. Both cases fall back to the registered
    // handler.
    if (prepared != nullptr && *prepared)
        (*prepared)(call);
    else
        found->second(call);
    return reply;
}

std::uint64_t node_core::operation_count(std::uint16_t operation) const
{
    std::lock_guard guard{counts_lock_};
    const auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
}

std::map<std::uint16_t, std::uint64_t> node_core::operation_counts() const
{
    std::lock_guard guard{counts_lock_};
    return counts_;
}

// Counts batches that contain the operation, not requests: one batch with three requests of code
// 30 adds 1 here and, if their headers hold, 3 to operation_count.
std::uint64_t node_core::batch_count(std::uint16_t operation) const
{
    std::lock_guard guard{counts_lock_};
    const auto found = batch_counts_.find(operation);
    return found == batch_counts_.end() ? 0 : found->second;
}

// Clears both maps under one lock, so no reader sees one emptied and the other not. The handled
// and refused totals keep running.
void node_core::reset_operation_counts()
{
    std::lock_guard guard{counts_lock_};
    counts_.clear();
    batch_counts_.clear();
}

chord::chord_message node_core::handle(const chord::chord_message& request)
{
    // The node has one default storage, emptied at the start of each such call. Anything in an
    // earlier reply that refers to it is valid only until the next call.
    default_storage_.clear();
    return handle(request, default_storage_);
}

chord::chord_message node_core::handle(const chord::chord_message& request, answer_storage& storage,
                                       std::string_view user)
{
    ++handled_;
    if (std::holds_alternative<chord::chord_request_ping>(request)) return self_;
    if (std::holds_alternative<chord::chord_request_timestamp>(request)) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
        zdr::uuid stamp;
        stamp.first = static_cast<std::uint64_t>(seconds.count());
        // The part below a second, in the clock's own ticks. With nanosecond ticks, 5.25 s gives
        // first = 5 and second = 250000000.
        stamp.second = static_cast<std::uint64_t>((now - seconds).count());
        stamp.node_id = self_.node.id;
        // Keeps two stamps of this node apart when the clock has not moved between them.
        stamp.counter = ++counter_;
        return stamp;
    }
    if (std::holds_alternative<chord::chord_request_config>(request)) {
        zdr::protocol::result r;
        r.content = zdr::slice{reinterpret_cast<const std::uint8_t*>(config_.data()), config_.size()};
        r.node_text = name();
        return r;
    }
    if (const auto* s = std::get_if<chord::chord_request_get_successor_of>(&request)) return successor_of(s->id);
    if (const auto* c = std::get_if<chord::chord_carrier_request>(&request)) {
        if (!owns(c->id)) {
            ++refused_;
            // A refusal is the node's own arc in place of a carrier reply, which shows the sender
            // which keys this node does cover.
            return self_;
        }
        return carry(*c, storage, user);
    }
    if (const auto* v = std::get_if<chord::carrier_requests>(&request)) {
        chord::carrier_replies replies;
        // The whole batch is refused before any of it runs.
        for (const auto& c : *v) {
            if (!owns(c.id)) {
                ++refused_;
                return self_;
            }
        }
        {
            // The set makes an operation count once however often the batch repeats it. It is
            // filled before the lock is taken, which keeps the locked part short.
            std::set<std::uint16_t> operations_seen;
            for (const auto& c : *v) {
                const auto payload = c.payload.bytes();
                if (payload.size() >= 2)
                    operations_seen.insert(static_cast<std::uint16_t>(payload[0] | (payload[1] << 8)));
            }
            std::lock_guard guard{counts_lock_};
            for (const std::uint16_t operation : operations_seen) ++batch_counts_[operation];
        }
        // What prepares apart is prepared side by side; every request then
        // takes effect in the batch's order.
        const std::vector<operation_handler> prepared = prepare_batch(*v);
        replies.reserve(v->size());
        // An empty vector has no slot to point to, so null is passed for every request. All
        // requests of the batch write to the same storage, which must outlive the combined reply.
        for (std::size_t i = 0; i < v->size(); ++i)
            replies.push_back(carry((*v)[i], storage, user, prepared.empty() ? nullptr : &prepared[i]));
        return replies;
    }
    // Message kinds not handled above get an error result, so the sender still receives an answer.
    zdr::protocol::result r;
    r.error = zdr::chord::error::not_implemented;
    r.node_text = name();
    return r;
}

} // namespace zdr::test::node
