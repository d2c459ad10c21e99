// The requests of one operation bound for one node: the unit of sending.
// Name i is the entry name request i concerns (empty where a request has
// none, as in walks); the node answers with one carrier reply per request,
// in the same order.
#pragma once

#include <string>
#include <vector>

#include "zdr/chord/messages.hpp"

namespace zdr::chord {

struct carrier_batch {
    std::vector<std::string> names;
    carrier_requests requests;

    void clear() noexcept
    {
        names.clear();
        requests.clear();
    }
};

} // namespace zdr::chord
