#include "zdr/util/kernel_types.hpp"

#include <array>
#include <cstddef>

namespace zdr::kernel {

namespace {

struct column_type_texts {
    std::string_view name;
    std::string_view word;
};

// Indexed by the column type's code.
constexpr std::array<column_type_texts, 6> column_type_table{{
    {"double", "DOUBLE"},
    {"blob", "BLOB"},
    {"int64", "INT64"},
    {"timestamp", "TIMESTAMP"},
    {"string", "STRING"},
    {"symbol", "SYMBOL"},
}};

const column_type_texts* column_type_texts_of(std::int64_t type) noexcept
{
    if (type < 0 || type >= static_cast<std::int64_t>(column_type_table.size())) return nullptr;
    return &column_type_table[static_cast<std::size_t>(type)];
}

} // namespace

std::optional<std::string_view> column_type_name(std::int64_t type) noexcept
{
    if (const column_type_texts* texts = column_type_texts_of(type)) return texts->name;
    return std::nullopt;
}

std::optional<std::string_view> column_type_word(std::int64_t type) noexcept
{
    if (const column_type_texts* texts = column_type_texts_of(type)) return texts->word;
    return std::nullopt;
}

std::string_view entry_type_name(std::int8_t type) noexcept
{
    switch (static_cast<entry_type>(type)) {
    case entry_type::undefined: return "undefined";
    case entry_type::blob: return "blob";
    case entry_type::integer: return "integer";
    case entry_type::hset: return "hset";
    case entry_type::hset_leaf: return "hset leaf (internal)";
    case entry_type::tag: return "tag";
    case entry_type::tag_leaf: return "tag leaf (internal)";
    case entry_type::deque: return "deque";
    case entry_type::deque_leaf: return "deque leaf (internal)";
    case entry_type::double_: return "double";
    case entry_type::timestamp: return "timestamp";
    case entry_type::string: return "string";
    case entry_type::stream: return "stream";
    case entry_type::timeseries: return "timeseries";
    case entry_type::double_column: return "double column (internal)";
    case entry_type::blob_column: return "blob column (internal)";
    case entry_type::int64_column: return "int64 column (internal)";
    case entry_type::timestamp_column: return "timestamp column (internal)";
    case entry_type::string_column: return "string column (internal)";
    case entry_type::double_column_index: return "double column index (internal)";
    case entry_type::blob_column_index: return "blob column index (internal)";
    case entry_type::int64_column_index: return "int64 column index (internal)";
    case entry_type::timestamp_column_index: return "timestamp column index (internal)";
    case entry_type::string_column_index: return "string column index (internal)";
    case entry_type::directory: return "directory (internal)";
    default: return "unknown";
    }
}

} // namespace zdr::kernel
