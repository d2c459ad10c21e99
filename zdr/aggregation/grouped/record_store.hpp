// The frame of the stores whose states are one plain record per group of an
// int64 or double column: the vector of records, its size and its growth.
#pragma once

#include <cstddef>
#include <vector>

#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/grouped/state_allocator.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"

namespace zdr::aggregation {

template <typename T, typename Payload>
class record_store : public grouped_states {
public:
    using grouped_states::update;

    [[nodiscard]] std::size_t size() const noexcept final { return states_.size(); }
    void reserve_groups(std::size_t groups) final
    {
        if (groups > states_.size()) states_.resize(groups);
    }

protected:
    explicit record_store(std::size_t code)
        : grouped_states{code,
                         kernels::is_int64<T> ? aggregation::value_kind::int64 : aggregation::value_kind::double_value}
    {}

    std::vector<Payload, state_allocator<Payload>> states_;
};

} // namespace zdr::aggregation
