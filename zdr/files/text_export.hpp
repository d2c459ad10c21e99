// Delimited text export (CSV, TSV) of result columns: one line per row,
// values separated by the delimiter, a line feed after each, the column
// names first when the header is on. Values are never quoted: special
// characters are escaped with the escape character instead.
//
//   time point  YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ (UTC; before 1970 too, the
//               fraction counted forward from the second); the null time
//               point as the empty cell
//   int64       decimal; the null prints as -9223372036854775808
//   double      the shortest text that reads back as the same double (0.1,
//               1e+20, 100, 0.30000000000000004); NaN (the null) as nan,
//               infinities as inf, -inf
//   text, blob  UTF-8 decoded (broken sequences dropped): backspace, tab,
//               line feed, form feed and carriage return as E b, E t, E n,
//               E f, E r; the delimiter, quote and escape characters as E
//               and the character; U+0020..U+007E as they are; any other
//               code point as \uXXXX (UTF-16 surrogates above U+FFFF)
//
// The file is written beside the target under a temporary name and renamed
// over it by close(); the text goes out in groups of 10000 rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zdr/files/result_columns.hpp"
#include "zdr/files/status.hpp"

namespace zdr::files {

struct text_format {
    char delimiter = ',';
    char quote = '"';
    char escape = '\\';
    bool header = true;
};

void append_escaped_text(std::string& out, const char* data, std::size_t size, const text_format& format);
void append_text_value(std::string& out, column_kind kind, const void* values, std::size_t row,
                       const text_format& format);

class text_file_writer {
public:
    static constexpr std::size_t rows_per_write = 10'000;
    // Above this bound of a group's text the values are appended one by one.
    static constexpr std::size_t max_group_room = 64u << 20;

    text_file_writer() = default;
    text_file_writer(const text_file_writer&) = delete;
    text_file_writer& operator=(const text_file_writer&) = delete;
    ~text_file_writer(); // abandons an unclosed file

    status open(const std::string& path, std::vector<column_layout> columns, text_format format);
    // One pointer per column to n values in the column's layout.
    status write(const std::vector<const void*>& columns, std::size_t n);
    status close();
    void abandon() noexcept;
    // Writes of the file so far (one per group of rows, and the header's).
    [[nodiscard]] std::size_t write_count() const noexcept { return writes_; }

private:
    status flush();

    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    std::vector<column_layout> columns_;
    text_format format_;
    std::string buffer_;
    bool header_pending_ = false;
    std::size_t writes_ = 0;
};

} // namespace zdr::files
