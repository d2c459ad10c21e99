// zdr::protocol::result: the result record a node sends back.
//
// In a decoded result the content refers to the bytes of the received reply
// in place and stays valid as long as the reply's buffer. The wire form
// belongs to the chord message codec.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/serialization/slice.hpp"
#include "zdr/serialization/uuid.hpp"

namespace zdr::protocol {

struct result {
    boost::system::error_code error; // empty on success
    zdr::slice content;
    std::int64_t value = 0;
    zdr::uuid uuid{};
    std::string node_text;                                       // the node that answered
    std::vector<std::pair<std::uint8_t, std::uint64_t>> profile; // (code, number) entries
};

} // namespace zdr::protocol
