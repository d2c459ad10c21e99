// Reading a node's configuration document into a node_config.
//
// The reader looks up each key of the structure in order (exact,
// case-sensitive; keys the structure does not name are ignored), converts the
// value with the reader of its kind and stops at the first failure. The
// failure names the dotted key path from the document's top (for example
// local.network.listen_on) and keeps a copy of the offending value. An absent
// key or section leaves its default. Malformed input never throws.
//
// Failures inside an element of a list or map (bootstrapping_peers,
// block_user_properties, tiered_storage, columns_options) are reported at the
// collection's key, with the whole collection as the value.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/config/node_config.hpp"

namespace zdr::config {

using error_code = boost::system::error_code;

struct read_failure {
    error_code code;          // no error, or the first failure
    std::string path;         // dotted key path; empty when none
    boost::json::value value; // the value found at `path`; null when none
};

// `config` holds its defaults (or earlier reads) and is filled in place;
// `document` is left unchanged. A document that is not an object fails with
// "Expected a JSON object", an empty path and a null value.
[[nodiscard]] read_failure read_node_config(const boost::json::value& document, node_config& config);

// The same reader under the name the connect sequence uses.
[[nodiscard]] inline read_failure read_node_configuration(const boost::json::value& document, node_config& config)
{
    return read_node_config(document, config);
}

// Collection readers; each takes one JSON value and reports with a code only.
[[nodiscard]] error_code read_user_property(const boost::json::value& v, user_property& out);
[[nodiscard]] error_code read_user_property_list(const boost::json::value& v, std::vector<user_property>& out);
[[nodiscard]] error_code read_tiered_storage(const boost::json::value& v, tiered_storage_config& out);
[[nodiscard]] error_code read_tiered_storage_list(const boost::json::value& v, std::vector<tiered_storage_config>& out);
[[nodiscard]] error_code read_column_options(const boost::json::value& v, column_options_config& out);
// null is accepted and leaves the map unchanged. Members are stored in
// document order, replacing an existing entry of the same name; on failure
// the names read before stay stored.
[[nodiscard]] error_code read_columns_options(const boost::json::value& v,
                                              std::map<std::string, column_options_config>& out);

} // namespace zdr::config
