#include "zdr/files/parquet_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zdr/files/output_file.hpp"

namespace zdr::files {

using namespace zdr::files::parquet;

std::int32_t parquet_codec_of_setting(std::int32_t setting) noexcept
{
    switch (setting) {
    case 0: return snappy;
    case 1: return gzip;
    case 2: return brotli;
    case 3: return zstd;
    case 4: return lz4_raw;
    case 5: return uncompressed;
    default: return -1;
    }
}

parquet_file_writer::~parquet_file_writer() { abandon(); }

void parquet_file_writer::abandon() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_path_.c_str());
        fd_ = -1;
    }
}

status parquet_file_writer::open(const std::string& path, std::vector<column_layout> columns,
                                 parquet_write_options options)
{
    abandon();
    path_ = path;
    columns_ = std::move(columns);
    options_ = options;
    groups_.clear();
    writers_.clear();
    group_rows_ = total_rows_ = 0;
    offset_ = 0;
    if (auto s = open_temporary_beside(path_, fd_, temp_path_); !s.ok()) return s;
    chunk_options co;
    co.codec = options_.codec;
    co.level = options_.level;
    co.page_bytes = options_.page_bytes;
    co.dictionary = options_.dictionary;
    co.empty_text_is_null = options_.empty_text_is_null;
    for (const auto& c : columns_) writers_.push_back(std::make_unique<column_chunk_writer>(c, co));
    static constexpr std::uint8_t magic[4] = {'P', 'A', 'R', '1'};
    return write_bytes(magic, 4);
}

status parquet_file_writer::write_bytes(const std::uint8_t* data, std::size_t size)
{
    if (!write_whole(fd_, data, size))
        return status::io_error(fmt::format("cannot write '{}': {}", temp_path_, std::strerror(errno)));
    offset_ += size;
    return {};
}

status parquet_file_writer::write(const std::vector<const void*>& columns, std::size_t n)
{
    if (fd_ < 0) return status::invalid("the Parquet writer is not open");
    if (columns.size() != writers_.size()) return status::invalid("column count differs from the schema");
    std::size_t done = 0;
    while (done < n) {
        const auto room = static_cast<std::size_t>(options_.max_rows_per_row_group - group_rows_);
        const std::size_t take = std::min(room, n - done);
        for (std::size_t c = 0; c < writers_.size(); ++c) {
            const auto* base = static_cast<const std::uint8_t*>(columns[c]);
            std::size_t width = 0;
            switch (columns_[c].kind) {
            case column_kind::timestamp: width = sizeof(zdr_timespec_t); break;
            case column_kind::int64: width = sizeof(std::int64_t); break;
            case column_kind::float64: width = sizeof(double); break;
            case column_kind::string: width = sizeof(zdr_string_t); break;
            case column_kind::blob: width = sizeof(zdr_blob_t); break;
            }
            if (auto s = writers_[c]->append(base + done * width, take); !s.ok()) return s;
        }
        group_rows_ += static_cast<std::int64_t>(take);
        done += take;
        if (group_rows_ == options_.max_rows_per_row_group)
            if (auto s = flush_row_group(); !s.ok()) return s;
    }
    return {};
}

status parquet_file_writer::flush_row_group()
{
    if (group_rows_ == 0) return {};
    row_group g;
    g.num_rows = group_rows_;
    for (auto& w : writers_) {
        buffer_.clear();
        column_chunk cc;
        cc.has_meta = true;
        if (auto s = w->finish(buffer_, cc.meta); !s.ok()) return s;
        const auto at = static_cast<std::int64_t>(offset_);
        cc.meta.data_page_offset += at;
        if (cc.meta.dictionary_page_offset) *cc.meta.dictionary_page_offset += at;
        cc.file_offset = at;
        g.total_byte_size += cc.meta.total_uncompressed_size;
        if (auto s = write_bytes(buffer_.data(), buffer_.size()); !s.ok()) return s;
        g.columns.push_back(std::move(cc));
    }
    total_rows_ += group_rows_;
    group_rows_ = 0;
    groups_.push_back(std::move(g));
    return {};
}

status parquet_file_writer::close()
{
    if (fd_ < 0) return status::invalid("the Parquet writer is not open");
    if (auto s = flush_row_group(); !s.ok()) return s;
    file_metadata meta;
    meta.version = 1;
    meta.num_rows = total_rows_;
    meta.created_by = "zdr files";
    schema_element root;
    root.name = "schema";
    root.num_children = static_cast<std::int32_t>(columns_.size());
    meta.schema.push_back(root);
    for (const auto& c : columns_) {
        schema_element e;
        e.name = c.name;
        e.repetition_type = c.nullable ? optional : required;
        switch (c.kind) {
        case column_kind::timestamp:
            e.type = int64;
            e.logical.kind = logical_type::timestamp;
            e.logical.unit = 3;
            e.logical.utc = false;
            break;
        case column_kind::int64: e.type = int64; break;
        case column_kind::float64: e.type = float64; break;
        case column_kind::string:
            e.type = byte_array;
            e.converted_type = ct_utf8;
            e.logical.kind = logical_type::string;
            break;
        case column_kind::blob: e.type = byte_array; break;
        }
        meta.schema.push_back(std::move(e));
    }
    meta.row_groups = std::move(groups_);
    buffer_.clear();
    encode_file_metadata(meta, buffer_);
    const auto footer = static_cast<std::uint32_t>(buffer_.size());
    for (int i = 0; i < 4; ++i) buffer_.push_back(static_cast<std::uint8_t>(footer >> (8 * i)));
    for (char ch : {'P', 'A', 'R', '1'}) buffer_.push_back(static_cast<std::uint8_t>(ch));
    if (auto s = write_bytes(buffer_.data(), buffer_.size()); !s.ok()) return s;
    const int fd = std::exchange(fd_, -1);
    return finish_temporary(fd, temp_path_, path_);
}

} // namespace zdr::files
