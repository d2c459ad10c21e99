// Conversion of the columns an import reader hands out into the value
// buffers of a push: typed columns copied or converted, text columns
// trimmed and parsed cell by cell. A cell that does not parse becomes a null
// and, unless its text is a null token ("n/a", "NULL", ...), a failed cell of
// the import's problem log, which enforces the import's error limit. A
// column type that cannot feed the buffer's kind stops the import with a
// message.
//
//   file type        int64 buf   double buf  timestamps    strings  blobs
//   int64            copy        convert     -             -        -
//   double           truncate    copy        -             -        -
//   string, binary   parse int   parse dbl   parse time    view     view
//   date64           -           -           from ms       -        -
//   timestamp(unit)  -           -           by unit       -        -
//   decimal(p, s)    -           scaled      -             -        -
//
// Text cells are trimmed of spaces and tabs before they are parsed or
// viewed; a binary value goes into a string or blob column as it is, every
// byte kept. Times before 1970 are split with the nanoseconds in
// 0..999,999,999 (-1 ms is -1 s and 999,000,000 ns), whatever the unit.
//
// String and blob views point into the batch's data: the batch must live
// until the rows are pushed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/files/columnar.hpp"
#include "zdr/files/csv_tokenizer.hpp"
#include "zdr/util/default_init_allocator.hpp"
#include "zdr/zdr_api.h"

namespace zdr::files {

// The allocator of the push's value buffers, whose resize leaves the new
// values unwritten: the conversion writes every row once (its value or the
// null), so writing the null first would write every row twice.
template <typename T>
using unwritten_allocator = default_init_allocator<T>;
template <typename T>
using push_values = std::vector<T, unwritten_allocator<T>>;

// Value buffer of one pushed column; the kind follows the column's type.
using push_column_buffer = std::variant<push_values<std::int64_t>,   // int64, null INT64_MIN
                                        push_values<double>,         // double, null quiet NaN
                                        push_values<zdr_timespec_t>, // timestamp, null (INT64_MIN, INT64_MIN)
                                        push_values<zdr_string_t>,   // string and symbol, null {nullptr, 0}
                                        push_values<zdr_blob_t>>;    // blob, null {nullptr, 0}

// The buffer kind of a column type (0 double, 1 blob, 2 int64, 3 timestamp,
// 4 string, 5 symbol); false for any other type.
bool make_push_column_buffer(std::int32_t column_type, push_column_buffer& out);

// "double", "blob", "int64", "timestamp", "string", "symbol";
// "uninitialized" for -1 and any other value.
[[nodiscard]] const char* column_type_name(std::int32_t column_type) noexcept;

struct import_column {
    std::string name;
    std::int32_t type = -1; // symbols are converted as strings (type 4)
};

// Problems of one import, reported in the order: rows skipped by the
// reader, failed cells by column then row, other problems as found.
class import_error_log {
public:
    import_error_log(std::uint64_t limit, std::vector<std::string>& messages) noexcept
        : limit_{limit}, messages_{messages}
    {}

    // Each returns false when the problem count now exceeds the limit.
    bool add_invalid_row(std::int64_t row, bool not_enough);
    bool add_failed_cell(std::uint64_t column, std::uint64_t row, std::string_view text);
    bool add_problem(std::uint64_t column, std::uint64_t row, std::string text);

    [[nodiscard]] std::uint64_t problem_count() const noexcept
    {
        return invalid_rows_.size() + failed_cells_.size() + problems_.size();
    }
    [[nodiscard]] std::vector<std::string>& messages() noexcept { return messages_; }

    // The log as it stands before the rows from `first_row` on are read,
    // and back to it: their problems forgotten (the rows they were found in
    // are not the import's any more).
    struct mark {
        std::size_t invalid_rows = 0;
        std::size_t problems = 0;
        std::uint64_t first_row = 0;
    };
    [[nodiscard]] mark mark_before(std::uint64_t first_row) const noexcept
    {
        return {invalid_rows_.size(), problems_.size(), first_row};
    }
    void roll_back(const mark& m);
    // Appends the report to the message list.
    void report() const;

private:
    struct problem {
        std::uint64_t column;
        std::uint64_t row;
        std::string text;
    };
    [[nodiscard]] bool within_limit() const noexcept { return problem_count() <= limit_; }

    std::uint64_t limit_;
    std::vector<std::string>& messages_;
    std::vector<std::pair<std::int64_t, bool>> invalid_rows_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> failed_cells_;
    std::vector<problem> problems_;
};

[[nodiscard]] bool is_null_token(std::string_view text) noexcept;

// Appends one value per row of `array` to `buffer`: 0, or 0xc2000018 for an
// unsupported pair (its message appended to `messages`) or when the error
// log's limit is passed (the rest of the array stays null).
[[nodiscard]] zdr_error_t convert_import_array(const column_array& array, push_column_buffer& buffer,
                                               const import_column& column, std::uint64_t row_offset,
                                               std::uint64_t file_column_index, std::vector<std::string>& messages,
                                               import_error_log& log);

} // namespace zdr::files

namespace zdr::query {
using zdr::files::convert_import_array;
using zdr::files::import_error_log;
using zdr::files::is_null_token;
using zdr::files::push_column_buffer;
using zdr::files::trim_blanks;
} // namespace zdr::query
