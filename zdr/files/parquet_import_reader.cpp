/*
 * Hands out the rows of a Parquet file one row group at a time, in file order. Both forms of
 * open() end in opened(), which goes back to the first group and drops what the last file left;
 * read_next() then decodes the next group into a batch. A null batch returned with zdr_e_ok marks
 * the end of the rows.
 */
#include "zdr/files/parquet_import_reader.hpp"

namespace zdr::files {

zdr_error_t parquet_import_reader::opened(const status& s)
{
    open_ = s.ok();
    next_group_ = 0;
    handed_.clear();
    names_.clear();
    if (!s.ok()) {
        last_error_ = s.message();
        return input_status_to_error(s);
    }
    names_ = file_.column_names();
    return zdr_e_ok;
}

zdr_error_t parquet_import_reader::open(const std::string& path, parquet_read_limits limits)
{
    open_ = false;
    return opened(file_.open(path, limits));
}

zdr_error_t parquet_import_reader::open(std::unique_ptr<byte_source> source, std::string name,
                                        parquet_read_limits limits)
{
    open_ = false;
    return opened(file_.open(std::move(source), std::move(name), limits));
}

zdr_error_t parquet_import_reader::read_next(batch_ptr* out)
{
    if (!open_) {
        last_error_ = "no file is open";
        return zdr_e_internal_local;
    }
    while (next_group_ < file_.row_group_count()) {
        batch_ptr batch = reusable_batch(handed_, kept_batches);
        if (auto s = file_.read_row_group(next_group_++, *batch); !s.ok()) {
            last_error_ = s.message();
            // A failed group closes the reader, so later calls report that no file is open until
            // open() succeeds again.
            open_ = false;
            return input_status_to_error(s);
        }
        // Empty row groups are passed over, so a batch handed out has at least one row.
        if (batch->rows == 0) continue;
        *out = std::move(batch);
        return zdr_e_ok;
    }
    out->reset();
    return zdr_e_ok;
}

} // namespace zdr::files
