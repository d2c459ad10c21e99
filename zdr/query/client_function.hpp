// One item of a statement's select list: what is computed for one output
// column and where it goes.
//
// `output_position` places the item among the statement's output columns
// (from 0, set by statement analysis); a hidden item is computed (an ORDER BY
// key, a helper of another item) but not shown.
//
// The value expression of the item joins this record with the expression
// tree; the record holds only what the stages built so far read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zdr::query {

struct client_function {
    std::string alias;
    std::string text; // the item as the query wrote it
    std::optional<std::uint64_t> output_position;
    bool hidden = false;
};

} // namespace zdr::query
