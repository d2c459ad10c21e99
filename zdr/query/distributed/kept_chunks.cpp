#include "zdr/query/distributed/kept_chunks.hpp"

#include <bit>
#include <type_traits>

#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/table_readers.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;

template <typename T>
void copy_kept_values(const client::bulk_chunk_view::column& c, std::size_t rows, column_vector<T>& out)
{
    out.resize(rows);
    const std::uint8_t* p = c.values;
    for (T& v : out) {
        if constexpr (std::is_same_v<T, zdr::timespec>) {
            v.tv_sec = static_cast<std::int64_t>(ser::load_le64(p));
            v.tv_nsec = static_cast<std::int64_t>(ser::load_le64(p + 8));
            p += 16;
        } else {
            v = std::bit_cast<T>(ser::load_le64(p));
            p += 8;
        }
    }
}

// The values a checked view names, copied.
void copy_kept_chunk(const client::bulk_chunk_view& view, kept_chunk& c)
{
    c.base_ms = view.base_ms;
    c.offsets_ns.resize(view.rows);
    for (std::size_t r = 0; r < view.rows; ++r) c.offsets_ns[r] = view.offset(r);
    c.columns.reserve(view.columns.size());
    for (const client::bulk_chunk_view::column& column : view.columns) {
        kept_column_values& values = c.columns.emplace_back(column.index, kept_column_values{}).second;
        switch (column.kind) {
        case 0: {
            auto& strings = values.emplace<0>();
            strings.resize(view.rows);
            ser::input_span in{column.values, column.bytes};
            for (std::string& s : strings) {
                ser::byte_span bytes;
                (void)ser::read_span(in, bytes);
                s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            break;
        }
        case 1: copy_kept_values(column, view.rows, values.emplace<1>()); break;
        case 2: copy_kept_values(column, view.rows, values.emplace<2>()); break;
        default: copy_kept_values(column, view.rows, values.emplace<3>()); break;
        }
    }
}

} // namespace

zdr::timespec kept_chunk::row_time(std::size_t row) const noexcept
{
    return client::row_time(base_ms, offsets_ns[row]);
}

const kept_column_values* kept_chunk::find(std::uint64_t index) const noexcept
{
    for (const auto& [i, values] : columns)
        if (i == index) return &values;
    return nullptr;
}

ser::error_code read_kept_chunks(ser::input_span& in, std::vector<kept_chunk>& out)
{
    std::vector<client::bulk_chunk_view> views;
    if (auto ec = client::read_bulk_chunk_views(in, views)) return ec;
    std::vector<kept_chunk> chunks(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) copy_kept_chunk(views[i], chunks[i]);
    out = std::move(chunks);
    return {};
}

} // namespace zdr::query
