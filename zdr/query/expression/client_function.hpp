// One item of a statement's select list: what is computed for one output
// column and where it goes.
//
// `output_position` places the item among the statement's output columns
// (from 0, set by statement analysis); a hidden item is computed (an ORDER BY
// key, a helper of another item) but not shown.
//
// `expression` is what the item computes (a star form is the column "*",
// "t.*" or "*.c"); `alias` the name after AS, empty without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

struct client_function {
    query::expression expression;
    std::string alias;
    std::string text; // the item as the query wrote it
    std::optional<std::uint64_t> output_position;
    bool hidden = false;

    friend bool operator==(const client_function&, const client_function&) = default;
};

} // namespace zdr::query
