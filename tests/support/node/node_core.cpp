#include "tests/support/node/node_core.hpp"

#include <chrono>

#include <fmt/format.h>

#include "zdr/network/endpoint.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::test::node {

bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept
{
    if (to > from) return from < key && key <= to;
    return key > from || key <= to;
}

node_core::node_core(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json,
                     node_parameters parameters)
    : self_{std::move(self)}, ring_{std::move(ring)}, config_{std::move(config_json)}, parameters_{parameters}
{
}

std::string node_core::name() const
{
    return fmt::format("node {}", zdr::network::endpoint_to_string(self_.node.endpoint));
}

void node_core::set_parameters(const node_parameters& p)
{
    std::lock_guard guard{lock_};
    parameters_ = p;
}

chord::arc node_core::successor_of(const zdr::id& key) const
{
    for (const chord::arc& a : *ring_)
        if (in_arc(a.predecessor.id, a.node.id, key)) return a;
    return self_;
}

chord::chord_carrier_reply node_core::carry(const chord::chord_carrier_request& request)
{
    chord::chord_carrier_reply reply;
    reply.node = self_.node;
    reply.uuid = request.uuid;
    reply.index = request.index;
    reply.result.node_text = name();
    const auto payload = request.payload.bytes();
    if (payload.size() < 3) {
        reply.result.error = zdr::chord::error::not_implemented;
        return reply;
    }
    const std::uint16_t operation = static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
    if (operation == 23 && payload.size() >= 4) {
        std::lock_guard guard{lock_};
        switch (payload[3]) {
        case 2: reply.result.value = static_cast<std::int64_t>(parameters_.replication_factor); break;
        case 3: reply.result.value = static_cast<std::int64_t>(parameters_.buffer_max_size); break;
        case 5: reply.result.value = static_cast<std::int64_t>(parameters_.profiling); break;
        default: reply.result.error = zdr::protocol::error::not_implemented; break;
        }
        return reply;
    }
    if (operation == echo_operation) {
        reply.result.content = zdr::slice{payload.data() + 3, payload.size() - 3};
        reply.result.value = static_cast<std::int64_t>(payload.size() - 3);
        return reply;
    }
    reply.result.error = zdr::chord::error::not_implemented;
    return reply;
}

chord::chord_message node_core::handle(const chord::chord_message& request)
{
    ++handled_;
    if (std::holds_alternative<chord::chord_request_ping>(request)) return self_;
    if (std::holds_alternative<chord::chord_request_timestamp>(request)) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
        zdr::uuid stamp;
        stamp.first = static_cast<std::uint64_t>(seconds.count());
        stamp.second = static_cast<std::uint64_t>((now - seconds).count());
        stamp.node_id = self_.node.id;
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
        if (!in_arc(self_.predecessor.id, self_.node.id, c->id)) return self_;
        return carry(*c);
    }
    if (const auto* v = std::get_if<chord::carrier_requests>(&request)) {
        chord::carrier_replies replies;
        for (const auto& c : *v) {
            if (!in_arc(self_.predecessor.id, self_.node.id, c.id)) return self_;
            replies.push_back(carry(c));
        }
        return replies;
    }
    zdr::protocol::result r;
    r.error = zdr::chord::error::not_implemented;
    r.node_text = name();
    return r;
}

} // namespace zdr::test::node
