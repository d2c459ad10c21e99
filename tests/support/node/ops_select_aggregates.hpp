// Faults a test sets on one node double for its answers to the aggregated
// table read (152): what the node answers in place of what it computed, so
// that a test sees how the client takes a reply it must refuse.
//
//   kind    the group-map kind byte of every output, with `value` as every
//           group's key value (the bytes that kind's key takes on the wire)
//   state   the bytes of every group's partial result (index byte and
//           payload) in place of the computed one
// Unset fields leave the answer as computed.
//
// A refusal (aggregated_read_refusal_switch) makes the node answer every
// aggregated read, and every column aggregate batch, that asks for one
// aggregation code with a kernel error, as a node that does not compute that
// aggregation would.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zdr::test::node {

struct aggregated_read_faults {
    std::optional<std::uint8_t> kind;
    std::vector<std::uint8_t> value;
    std::optional<std::vector<std::uint8_t>> state;
};

// A node state (node_core::state<aggregated_read_fault_switch>()).
class aggregated_read_fault_switch {
public:
    void set(aggregated_read_faults f)
    {
        const std::lock_guard guard{lock_};
        faults_ = std::move(f);
    }
    [[nodiscard]] aggregated_read_faults get() const
    {
        const std::lock_guard guard{lock_};
        return faults_;
    }

private:
    mutable std::mutex lock_;
    aggregated_read_faults faults_;
};

struct aggregated_read_refusal {
    std::uint8_t aggregation = 0; // the code asked for that is refused
    int error = 4;                // the kernel error answered (4: not implemented)
};

// A node state (node_core::state<aggregated_read_refusal_switch>()); empty:
// nothing refused.
class aggregated_read_refusal_switch {
public:
    void set(std::optional<aggregated_read_refusal> r)
    {
        const std::lock_guard guard{lock_};
        refusal_ = r;
    }
    [[nodiscard]] std::optional<aggregated_read_refusal> get() const
    {
        const std::lock_guard guard{lock_};
        return refusal_;
    }

private:
    mutable std::mutex lock_;
    std::optional<aggregated_read_refusal> refusal_;
};

} // namespace zdr::test::node
