#include "zdr/query/executors/copy.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <boost/system/error_code.hpp>
#include <fmt/format.h>

#include "zdr/files/output_file.hpp"
#include "zdr/files/parquet_writer.hpp"
#include "zdr/files/text_export.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

bool is_pseudo_column(const char* name) noexcept
{
    const std::string_view n{name == nullptr ? "" : name};
    return n == kernel::timestamp_column_name || n == "$table";
}

// The file layer's form of one batch column; nothing for a type it cannot
// write (a reply that passed the reader's checks never has one).
std::optional<files::column_kind> kind_of(zdr_column_type_t type) noexcept
{
    switch (type) {
    case zdr_column_type_double: return files::column_kind::float64;
    case zdr_column_type_blob: return files::column_kind::blob;
    case zdr_column_type_int64: return files::column_kind::int64;
    case zdr_column_type_timestamp: return files::column_kind::timestamp;
    case zdr_column_type_string:
    case zdr_column_type_symbol: return files::column_kind::string;
    default: return std::nullopt;
    }
}

// The writers' columns from the first batch: the COPY columns by name, in
// their order, with the batch's types.
zdr_error_t column_layouts(const prepared_copy_select& prepared, const bulk_batch& batch,
                           std::vector<files::column_layout>& out)
{
    if (batch.columns == nullptr || batch.column_count != prepared.columns.size()) return zdr_e_internal_local;
    out.clear();
    for (std::size_t c = 0; c < prepared.columns.size(); ++c) {
        const zdr_exp_batch_push_column_t& column = batch.columns[c];
        const auto kind = kind_of(column.data_type);
        if (!kind || column.name == nullptr || prepared.columns[c] != column.name) return zdr_e_internal_local;
        out.push_back({prepared.columns[c], *kind, !is_pseudo_column(column.name)});
    }
    return zdr_e_ok;
}

// The value arrays of a batch in the COPY columns' order; every later batch
// must carry the first one's columns.
zdr_error_t batch_values(const std::vector<files::column_layout>& layouts, const bulk_batch& batch,
                         std::vector<const void*>& out)
{
    if (batch.columns == nullptr || batch.column_count != layouts.size()) return zdr_e_internal_local;
    out.clear();
    for (std::size_t c = 0; c < layouts.size(); ++c) {
        const zdr_exp_batch_push_column_t& column = batch.columns[c];
        const auto kind = kind_of(column.data_type);
        if (!kind || *kind != layouts[c].kind || column.data == nullptr) return zdr_e_internal_local;
        out.push_back(column.data);
    }
    return zdr_e_ok;
}

zdr_error_t file_failure(const copy_frame& frame, const files::status& s)
{
    return files::report_failure(s, frame.result != nullptr ? &frame.result->messages : nullptr);
}

// A zero-byte file at the path (a COPY without rows), put in place as the
// writers put theirs.
zdr_error_t write_empty_file(const copy_frame& frame, const std::string& path)
{
    int fd = -1;
    std::string temp;
    if (files::status s = files::open_temporary_beside(path, fd, temp); !s.ok()) return file_failure(frame, s);
    if (files::status s = files::finish_temporary(fd, temp, path); !s.ok()) return file_failure(frame, s);
    return zdr_e_ok;
}

// The COPY columns' layouts from the table's description, for a file that
// holds no row: $timestamp and $table required, the others by their type.
zdr_error_t described_layouts(const copy_frame& frame, std::vector<files::column_layout>& out)
{
    const prepared_copy_select& p = *frame.prepared;
    described_table table;
    if (const zdr_error_t e = frame.host.cluster.describe_table(make_entry_id(p.table), table); is_failure(e)) {
        if (frame.result != nullptr)
            frame.result->messages.push_back(fmt::format("Could not find table '{}'.", p.table));
        return e;
    }
    out.clear();
    for (std::size_t c = 0; c < p.columns.size(); ++c) {
        const std::string& name = p.columns[c];
        if (name == kernel::timestamp_column_name) {
            out.push_back({name, files::column_kind::timestamp, false});
            continue;
        }
        if (name == "$table") {
            out.push_back({name, files::column_kind::string, false});
            continue;
        }
        const auto found = std::find_if(table.columns.begin(), table.columns.end(),
                                        [&name](const described_column& d) { return d.name == name; });
        const auto kind =
            found == table.columns.end() ? std::nullopt : kind_of(static_cast<zdr_column_type_t>(found->type));
        if (!kind) {
            if (frame.result != nullptr)
                frame.result->messages.push_back(
                    fmt::format("The column name not found at tables['{}'].columns[{}]", p.table, c));
            return zdr_e_column_not_found;
        }
        out.push_back({name, *kind, true});
    }
    return zdr_e_ok;
}

// What a COPY of no row writes: a Parquet file with the columns and no row
// group, which every Parquet reader opens as zero rows; for CSV and TSV an
// empty file, without the header.
zdr_error_t write_empty_copy(const copy_frame& frame)
{
    const prepared_copy_select& p = *frame.prepared;
    if (p.format.format != ast::file_kind::parquet) return write_empty_file(frame, p.output_path);
    std::vector<files::column_layout> layouts;
    if (const zdr_error_t e = described_layouts(frame, layouts); is_failure(e)) return e;
    files::parquet_write_options options;
    const auto [codec, level] = frame.host.cluster.parquet_compression();
    options.codec = files::parquet_codec_of_setting(codec);
    if (options.codec < 0) return zdr_e_invalid_argument;
    options.level = level;
    files::parquet_file_writer writer;
    if (files::status s = writer.open(p.output_path, std::move(layouts), options); !s.ok())
        return file_failure(frame, s);
    if (files::status s = writer.close(); !s.ok()) return file_failure(frame, s);
    return zdr_e_ok;
}

// Either writer behind one face.
class copy_writer {
public:
    copy_writer(const copy_frame& frame) : frame_{frame} {}

    zdr_error_t open(const std::string& path, std::vector<files::column_layout> layouts)
    {
        const prepared_copy_select& p = *frame_.prepared;
        files::status s;
        if (p.format.format == ast::file_kind::parquet) {
            files::parquet_write_options options;
            const auto [codec, level] = frame_.host.cluster.parquet_compression();
            options.codec = files::parquet_codec_of_setting(codec);
            if (options.codec < 0) return zdr_e_invalid_argument;
            options.level = level;
            parquet_ = std::make_unique<files::parquet_file_writer>();
            s = parquet_->open(path, std::move(layouts), options);
        } else {
            text_ = std::make_unique<files::text_file_writer>();
            s = text_->open(path, std::move(layouts),
                            files::text_format{p.format.delimiter, p.format.quote, p.format.escape, p.format.header});
        }
        return s.ok() ? zdr_e_ok : file_failure(frame_, s);
    }

    zdr_error_t write(const std::vector<const void*>& values, std::size_t rows)
    {
        files::status s = parquet_ ? parquet_->write(values, rows) : text_->write(values, rows);
        return s.ok() ? zdr_e_ok : file_failure(frame_, s);
    }

    zdr_error_t close()
    {
        files::status s = parquet_ ? parquet_->close() : text_->close();
        return s.ok() ? zdr_e_ok : file_failure(frame_, s);
    }

private:
    const copy_frame& frame_;
    std::unique_ptr<files::parquet_file_writer> parquet_; // abandons an unclosed file
    std::unique_ptr<files::text_file_writer> text_;
};

zdr_error_t write_copy(const copy_frame& frame, bulk_read_stream& stream)
{
    const prepared_copy_select& p = *frame.prepared;
    bulk_batch batch;
    zdr_error_t fetched = stream.next(copy_batch_rows, batch);
    if (is_failure(fetched)) return fetched;
    if (fetched == zdr_e_iterator_end || batch.row_count == 0) return write_empty_copy(frame);

    std::vector<files::column_layout> layouts;
    if (const zdr_error_t e = column_layouts(p, batch, layouts); is_failure(e)) return e;
    copy_writer writer{frame};
    if (const zdr_error_t e = writer.open(p.output_path, layouts); is_failure(e)) return e;

    std::vector<const void*> values;
    while (!is_failure(fetched) && fetched != zdr_e_iterator_end) {
        if (batch.row_count != 0) {
            if (const zdr_error_t e = batch_values(layouts, batch, values); is_failure(e)) return e;
            if (const zdr_error_t e = writer.write(values, batch.row_count); is_failure(e)) return e;
        }
        fetched = stream.next(copy_batch_rows, batch);
    }
    // A failed fetch abandons the file: the target keeps what it held.
    if (is_failure(fetched)) return fetched;
    return writer.close();
}

} // namespace

zdr_error_t ensure_parent_directory(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path{path}.parent_path();
    if (parent.empty()) return zdr_e_ok;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(parent, ec);
    if (!ec && std::filesystem::exists(st)) return zdr_e_ok;
    ec.clear();
    std::filesystem::create_directories(parent, ec);
    return ec ? to_api_error(ec, boost::system::system_category(), zdr_e_origin_system_local) : zdr_e_ok;
}

zdr_error_t execute_copy_select(const copy_frame& frame)
{
    if (frame.prepared == nullptr) return zdr_e_invalid_argument;
    const prepared_copy_select& p = *frame.prepared;
    if (!p.overwrite) return zdr_e_not_implemented;
    if (p.format.format > ast::file_kind::parquet) return zdr_e_invalid_argument;
    // A general table keeps no row times for the read: refused before any
    // directory or file is touched. A table that cannot be described is no
    // objection here: the bulk read reports it.
    if (is_failure(frame.host.cluster.check_timestamped_table(make_entry_id(p.table)))) return zdr_e_not_implemented;
    if (const zdr_error_t e = ensure_parent_directory(p.output_path); is_failure(e)) return e;

    if (p.no_rows) return write_empty_copy(frame);

    bulk_read_request request{p.table, p.columns, p.ranges};
    std::unique_ptr<bulk_read_stream> stream;
    if (const zdr_error_t e = frame.host.cluster.open_bulk_read(request, stream); is_failure(e)) return e;
    if (!stream) return zdr_e_internal_local;

    const zdr_error_t code = write_copy(frame, *stream);
    return is_failure(code) ? code : zdr_e_ok;
}

} // namespace zdr::query
