// The Parquet reader of IMPORT: the schema's field names and the file's
// rows, one row group per batch, each column with the type the file stores
// (see parquet_reader.hpp). It never skips a row.
#pragma once

#include <string>
#include <vector>

#include "zdr/files/import_reader.hpp"
#include "zdr/files/parquet_reader.hpp"

namespace zdr::files {

class parquet_import_reader final : public import_reader {
public:
    // May be called again: each call first releases what the last one left.
    [[nodiscard]] zdr_error_t open(const std::string& path, parquet_read_limits limits = {});
    [[nodiscard]] zdr_error_t open(std::unique_ptr<byte_source> source, std::string name,
                                   parquet_read_limits limits = {});

    [[nodiscard]] bool is_typed() const noexcept override { return true; }
    [[nodiscard]] zdr_error_t read_next(batch_ptr* batch) override;
    [[nodiscard]] std::vector<invalid_row> take_invalid_rows() override { return {}; }
    [[nodiscard]] const std::vector<data_type>& column_types() const noexcept { return file_.column_types(); }

private:
    zdr_error_t opened(const status& s);

    parquet_file_reader file_;
    // The batches handed out, each refilled once nobody else holds it: its
    // buffers keep their capacity and their pages. A reader read ahead of
    // its caller hands out the next batch while the last ones are still
    // held, so a few are kept.
    std::vector<batch_ptr> handed_;
    static constexpr std::size_t kept_batches = 4;
    bool open_ = false;
    std::size_t next_group_ = 0;
};

} // namespace zdr::files

namespace zdr::query {
using arrow_parquet_reader = zdr::files::parquet_import_reader;
} // namespace zdr::query
