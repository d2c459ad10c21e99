// One parsed FIND(...) request: entries selected by their tags, the start or
// end of their names and their kind. All criteria must hold.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "zdr/query_results/identifier.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

struct find_request {
    // A piece of a tag name: literal text, or the identifier $table standing
    // for the name of a table of the statement. The pieces are concatenated.
    using tag_part = std::variant<std::string, identifier>;

    // TAG = name
    struct tag {
        std::vector<tag_part> parts;
        friend bool operator==(const tag&, const tag&) = default;
    };

    // NOT TAG = name
    template <class T>
    struct negation {
        T negated;
        friend bool operator==(const negation&, const negation&) = default;
    };

    // TYPE = kind
    struct entry_type {
        zdr::kernel::entry_type type = zdr::kernel::entry_type::undefined;
        friend bool operator==(const entry_type&, const entry_type&) noexcept = default;
    };

    // PREFIX = 'text'
    struct prefix {
        std::string text;
        friend bool operator==(const prefix&, const prefix&) = default;
    };

    // SUFFIX = 'text'
    struct suffix {
        std::string text;
        friend bool operator==(const suffix&, const suffix&) = default;
    };

    using criterion = std::variant<tag, negation<tag>, entry_type, prefix, suffix>;

    std::vector<criterion> criteria;
    bool recursive = false;

    friend bool operator==(const find_request&, const find_request&) = default;
};

// FIND(TAG='a'||$table AND NOT TAG='b' AND TYPE=TS AND PREFIX='p',RECURSIVE=TRUE).
// Nothing is escaped; a valueless criterion raises std::bad_variant_access.
[[nodiscard]] std::string stream_format_value(const find_request& request);

} // namespace zdr::query
