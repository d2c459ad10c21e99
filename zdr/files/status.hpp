// Outcome of an operation of the columnar file layer (CSV and Parquet
// readers and writers) and its one mapping onto the library's result codes.
//
// The codes follow the columnar world's status codes, so that callers that
// were written against them keep their meaning; only two result codes come
// out of them: memory exhaustion (0xe3000003) and the generic local failure
// (0xe3000002). The message names the file and the place where it can.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace zdr::files {

enum class status_code : std::uint8_t {
    ok = 0,
    out_of_memory = 1,
    key_error = 2,
    type_error = 3,
    invalid = 4,
    io_error = 5,
    capacity_error = 6,
    index_error = 7,
    cancelled = 8,
    unknown_error = 9,
    not_implemented = 10,
    serialization_error = 11,
    r_error = 13,
    code_generation_error = 40,
    expression_validation_error = 41,
    execution_error = 42,
    already_exists = 45,
};

// "OK", "Out of memory", "Invalid", ... ; "Unknown error" for other values.
[[nodiscard]] const char* status_code_name(status_code code) noexcept;

class [[nodiscard]] status {
public:
    status() noexcept = default;
    status(status_code code, std::string message, std::string detail = {})
        : code_{code}, message_{std::move(message)}, detail_{std::move(detail)}
    {}

    static status invalid(std::string message) { return {status_code::invalid, std::move(message)}; }
    static status io_error(std::string message) { return {status_code::io_error, std::move(message)}; }
    static status not_implemented(std::string message) { return {status_code::not_implemented, std::move(message)}; }
    static status out_of_memory(std::string message) { return {status_code::out_of_memory, std::move(message)}; }

    [[nodiscard]] bool ok() const noexcept { return code_ == status_code::ok; }
    [[nodiscard]] status_code code() const noexcept { return code_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // "<code name>: <message>", then ". Detail: <detail>" when there is one;
    // "OK" for success.
    [[nodiscard]] std::string to_string() const;

private:
    status_code code_ = status_code::ok;
    std::string message_;
    std::string detail_;
};

} // namespace zdr::files

namespace zdr {

// OK 0, out of memory 0xe3000003, every other code 0xe3000002. Reads the
// code only.
[[nodiscard]] zdr_error_t arrow_status_to_error(const files::status& s) noexcept;

// The same for a reader of the user's file, where a file that is not what
// it claims (a damaged footer, a bad page, an unsupported layout) is bad
// input, 0xc2000018, as a malformed row of a CSV file is; a failure of the
// file system stays 0xe3000002 and memory exhaustion 0xe3000003.
[[nodiscard]] zdr_error_t input_status_to_error(const files::status& s) noexcept;

namespace files {

// The file layer's edge towards the statements that read and write files: a
// failed status as the caller's result code (memory exhaustion 0xe3000003,
// every other failure 0xe3000002), its message appended to `messages` (when
// given and the message is not empty).
[[nodiscard]] zdr_error_t report_failure(const status& s, std::vector<std::string>* messages);

} // namespace files
} // namespace zdr
