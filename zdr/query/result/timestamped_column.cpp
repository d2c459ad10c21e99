#include "zdr/query/result/timestamped_column.hpp"

#include "zdr/query/result/result_view.hpp"

namespace zdr::query {

namespace {

template <std::size_t... I>
column_store make_store(std::size_t kind, std::index_sequence<I...>)
{
    column_store store;
    ((kind == I ? (void)store.emplace<I>() : (void)0), ...);
    return store;
}

} // namespace

std::size_t storage_kind_of(std::int32_t type) noexcept
{
    switch (type) {
    case zdr_query_cell_int64:
    case zdr_query_cell_count: return 0;
    case zdr_query_cell_blob:
    case zdr_query_cell_string: return 2;
    case zdr_query_cell_timestamp: return 3;
    case zdr_query_cell_double_array: return 4;
    case zdr_query_cell_int64_array: return 5;
    case zdr_query_cell_timestamp_array: return 6;
    case zdr_query_cell_string_array: return 7;
    case zdr_query_cell_blob_array: return 8;
    default: return 1;
    }
}

timestamped_column::timestamped_column(std::int32_t type_code, std::uint8_t aggregation_code)
    : type{type_code},
      values{make_store(storage_kind_of(type_code), std::make_index_sequence<std::variant_size_v<column_store>>{})},
      aggregation{aggregation_code}
{}

std::size_t column_values_size(const timestamped_column & column)
{
    return std::visit([](const auto & store) { return store.timestamps.size(); }, column.values);
}

std::shared_ptr<timestamped_column> make_timestamped_column(std::int32_t type)
{
    return std::make_shared<timestamped_column>(type);
}

} // namespace zdr::query
