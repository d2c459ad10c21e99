// Tokenizer of delimited text (CSV, TSV): splits a block of bytes into rows
// of fields.
//
// Rules: fields are separated by the delimiter and rows end at a line feed,
// a carriage return and line feed, or a carriage return alone. A field that
// begins with the quote character is quoted: up to the closing quote,
// delimiters and line breaks are text and a doubled quote stands for one
// quote; characters after the closing quote continue the same field. A
// quote inside an unquoted field is text. Empty lines are skipped.
//
// Rows are handed out complete; a row cut by the end of a block that is not
// the last is left for the next block (the caller keeps the bytes from
// `consumed` on). Positions count lines from 1 and columns (bytes) from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zdr::files {

struct csv_dialect {
    char delimiter = ',';
    char quote = '"';
};

class csv_tokenizer {
public:
    explicit csv_tokenizer(csv_dialect dialect) noexcept;

    // One row: its fields, the line it begins on. A field is a view into
    // the block given to next() (unquoted fields) or into the tokenizer's
    // own copy (quoted ones); both stay valid until the next call.
    [[nodiscard]] std::size_t field_count() const noexcept { return count_; }
    [[nodiscard]] std::string_view field(std::size_t i) const noexcept
    {
        const auto& f = fields_[i];
        return {(f.copied ? data_.data() : input_) + f.offset, f.size};
    }
    // Byte column (from 1) of field i within its row's first line.
    [[nodiscard]] std::uint64_t field_column(std::size_t i) const noexcept { return fields_[i].column; }
    [[nodiscard]] std::uint64_t row_line() const noexcept { return row_line_; }

    enum class result : std::uint8_t { row, need_more, end, unterminated_quote };

    // Next row of [p + consumed, end). need_more: the rest is a partial row
    // (only when !last). end: nothing left. unterminated_quote: the last
    // block ends inside a quoted field (error_line/error_column tell where
    // it opened).
    result next(const char* p, std::size_t size, std::size_t& consumed, bool last);

    // Line of the byte at `consumed`: rows before it counted.
    void set_line(std::uint64_t line) noexcept { line_ = line; }
    [[nodiscard]] std::uint64_t line() const noexcept { return line_; }
    [[nodiscard]] std::uint64_t error_line() const noexcept { return error_line_; }
    [[nodiscard]] std::uint64_t error_column() const noexcept { return error_column_; }

private:
    // Where a row being read stands: the next byte, the line breaks inside
    // its quoted fields so far, and the first byte of its current line.
    struct row_cursor {
        std::size_t i;
        std::uint64_t lines;
        std::size_t line_start;
    };

    // Position of the first delimiter or line break from i on (size when none).
    [[nodiscard]] std::size_t scan_unquoted(const char* p, std::size_t i, std::size_t size) const noexcept;
    // Moves `consumed` past empty lines; row when a row begins there.
    result skip_empty_lines(const char* p, std::size_t size, std::size_t& consumed, bool last);
    // The row at `consumed`, which is no empty line.
    result read_row(const char* p, std::size_t size, std::size_t& consumed, bool last);
    // The quoted field whose opening quote is at at.i, added to the row;
    // row when it was read whole.
    result read_quoted_field(const char* p, std::size_t size, bool last, std::uint64_t column, row_cursor& at);

    struct field_place {
        std::size_t offset;
        std::size_t size;
        std::uint64_t column;
        bool copied;
    };

    csv_dialect dialect_;
    bool stops_[256] = {}; // delimiter, line feed, carriage return
    const char* input_ = nullptr;
    std::string data_;
    std::vector<field_place> fields_; // the first count_ are the row's
    std::size_t count_ = 0;

    void add_field(std::size_t offset, std::size_t size, std::uint64_t column, bool copied)
    {
        if (count_ == fields_.size()) fields_.resize(fields_.size() * 2 + 8);
        fields_[count_++] = {offset, size, column, copied};
    }
    std::uint64_t line_ = 1;
    std::uint64_t row_line_ = 1;
    std::uint64_t error_line_ = 0;
    std::uint64_t error_column_ = 0;
};

// Splits one header line by the header rules of IMPORT: fields trimmed of
// spaces and tabs; a quote opens quoting only at a field's first character.
// False when the line ends inside quotes (the last field is still added).
bool split_header_line(std::string_view line, char delimiter, char quote, std::vector<std::string>& names);
// The text without its leading and trailing spaces and tabs (the header's
// names, and the cells IMPORT converts).
[[nodiscard]] std::string_view trim_blanks(std::string_view text) noexcept;

} // namespace zdr::files
