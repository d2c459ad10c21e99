// Member types that several statement records share.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zdr/time/timespec.hpp"
#include "zdr/util/privilege.hpp"

namespace zdr::query::ast {

// The file kinds COPY writes and IMPORT reads.
enum class file_kind : std::uint8_t { csv = 0, tsv = 1, parquet = 2 };

// The format arguments of COPY and IMPORT.
struct file_format_args {
    file_kind format = file_kind::csv;
    char delimiter = ',';
    char quote = '"';
    char escape = '\\';
    bool header = true;

    friend bool operator==(const file_format_args&, const file_format_args&) = default;
};

// A literal of PUT, INSERT and UPDATE: nothing (NULL), an integer, a double,
// a time point or a text, in this order.
using literal_value = std::variant<std::monostate, std::int64_t, double, zdr::timespec, std::string>;

// A set of privileges: the flags of zdr::auth::privilege.
using privilege_set = zdr::auth::privilege;

} // namespace zdr::query::ast
