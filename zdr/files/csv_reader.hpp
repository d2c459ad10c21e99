// The CSV (and TSV) reader of IMPORT: every column arrives as UTF-8 text,
// none as null (an empty field is the empty text); converting the texts is
// the importer's work.
//
// open() takes the column names from the header line (header flag set) or,
// without a header, "$timestamp" followed by the table's columns by their
// index. Rows with another number of fields than there are names are
// skipped and listed (take_invalid_rows) with their line; a byte-order mark
// at the start of the file is ignored. An unterminated quote at the end of
// the file, or a field that is not valid UTF-8, fails read_next with the
// file, line and column in last_error().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zdr/files/csv_tokenizer.hpp"
#include "zdr/files/import_reader.hpp"

namespace zdr::files {

class csv_reader final : public import_reader {
public:
    // Bytes read at a time; a batch holds the complete rows of one block.
    static constexpr std::size_t block_size = 10u << 20;

    // `table_columns`: (name, column index) of the target table, used for
    // the names when there is no header.
    [[nodiscard]] zdr_error_t open(const std::string& path, char delimiter, char quote, bool header,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& table_columns);
    // The same over bytes in memory (`name` stands for the file in texts).
    [[nodiscard]] zdr_error_t open_bytes(std::string bytes, std::string name, char delimiter, char quote, bool header,
                                         const std::vector<std::pair<std::string, std::uint64_t>>& table_columns,
                                         std::size_t block = block_size);
    ~csv_reader() override;

    [[nodiscard]] bool is_typed() const noexcept override { return false; }
    [[nodiscard]] zdr_error_t read_next(batch_ptr* batch) override;
    [[nodiscard]] std::vector<invalid_row> take_invalid_rows() override { return std::exchange(invalid_rows_, {}); }

private:
    zdr_error_t start(bool header, const std::vector<std::pair<std::string, std::uint64_t>>& table_columns);
    // Reads the next block (at least `want` bytes) behind the kept bytes;
    // false on a read error.
    bool fill(std::size_t want = 0);
    zdr_error_t fail(std::string text);
    // The batch to fill next, its columns empty text columns with room for
    // about what the last batch held.
    batch_ptr take_batch();
    // The tokenizer's row, which began at `row_start` of the buffer, as the
    // batch's next row; a failure when a field is not UTF-8.
    zdr_error_t append_row(std::size_t row_start, record_batch& batch);
    // The row at consumed_ taken and consumed when it is the common kind:
    // as many unquoted fields as there are names, ended by a line feed, all
    // of it ASCII and inside the buffer. False, with nothing taken or
    // consumed, for any other row (the tokenizer's to read). The rows taken
    // are appended to the batch a run at a time (flush_plain_rows), before
    // any other row and at the end of the batch.
    bool append_plain_row(record_batch& batch);
    void flush_plain_rows(record_batch& batch);

    std::string name_;
    char delimiter_ = ',';
    char quote_ = '"';
    int fd_ = -1;
    std::string memory_;
    std::size_t memory_at_ = 0;
    std::size_t block_ = block_size;
    bool eof_ = false;
    bool opened_ = false;
    std::string buffer_;
    std::size_t consumed_ = 0;
    // buffer_[0, ascii_end_) is known to be ASCII, so valid UTF-8: the rows
    // inside it skip their check (one scan a block instead of one a row).
    std::size_t ascii_end_ = 0;
    std::unique_ptr<csv_tokenizer> tokenizer_;
    std::vector<invalid_row> invalid_rows_;
    // Plain rows taken and not yet appended: per row its first byte, then
    // the end of each field, in the buffer (which only grows meanwhile).
    static constexpr std::size_t plain_run = 256;
    std::vector<std::size_t> plain_ends_;
    std::size_t plain_rows_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> reserve_; // per column: texts, bytes of the last batch
    // The batches handed out, each refilled once nobody else holds it:
    // their buffers keep their capacity and their pages. A reader read ahead
    // of its caller hands out the next batch while the last ones are still
    // held, so a few are kept.
    std::vector<batch_ptr> handed_;
    static constexpr std::size_t kept_batches = 8;
};

} // namespace zdr::files

namespace zdr::query {
using arrow_csv_reader = zdr::files::csv_reader;
} // namespace zdr::query
