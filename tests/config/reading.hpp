// Reads a JSON text (known to be valid) into a default node configuration.
#pragma once

#include <string_view>

#include <boost/json/parse.hpp>

#include "zdr/config/reader.hpp"

namespace zdr::test {

struct config_read {
    zdr::config::node_config config;
    zdr::config::read_failure failure;
};

inline config_read read_config(std::string_view json)
{
    config_read r;
    r.failure = zdr::config::read_node_config(boost::json::parse(json), r.config);
    return r;
}

} // namespace zdr::test
