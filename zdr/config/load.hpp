// The node configuration reply, from its JSON text to a node_config.
//
// The document carries cloud credentials, so nothing of its text reaches a
// log line or an error text unless it is the value that failed outside the
// cloud settings: a syntax error is described by line, column and the
// parser's message only, and a failing value under local.depot.rocksdb.cloud
// is shown by its kind alone.
#pragma once

#include <string>
#include <string_view>

#include "zdr/config/node_config.hpp"
#include "zdr/config/reader.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::config {

struct load_outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message; // empty on success
};

// "At key '{path}': {message}.\n<{kind}>: {value as indented JSON}"; the value
// is replaced by "(withheld)" for paths within the cloud settings.
[[nodiscard]] std::string describe_failure(const read_failure& failure);

// "At line {line} column {column}: {message}" for a text that is not one
// JSON document (line and column count from 1, in bytes); nothing else of the
// text is quoted.
[[nodiscard]] std::string describe_syntax_error(std::string_view text, std::size_t offset,
                                                const boost::system::error_code& ec);

// Parses `reply_text` and reads it into `config` (which holds its defaults).
// An empty text, a text that is not JSON, or a document that does not read
// gives 0xa3000004 (zdr_e_remote_protocol_mismatch), logged at level error as
// "cannot deserialize the JSON config received from the server: {message}".
[[nodiscard]] load_outcome load_node_config(std::string_view reply_text, node_config& config);

} // namespace zdr::config
