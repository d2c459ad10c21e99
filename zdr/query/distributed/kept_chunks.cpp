#include "zdr/query/distributed/kept_chunks.hpp"

#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/table_readers.hpp"

namespace zdr::query {

namespace ser = serialization;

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
    for (std::size_t i = 0; i < views.size(); ++i) client::copy_chunk_view(views[i], chunks[i]);
    out = std::move(chunks);
    return {};
}

} // namespace zdr::query
