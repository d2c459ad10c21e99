#include "zdr/files/status.hpp"

#include <fmt/format.h>

namespace zdr::files {

const char* status_code_name(status_code code) noexcept
{
    switch (code) {
    case status_code::ok: return "OK";
    case status_code::out_of_memory: return "Out of memory";
    case status_code::key_error: return "Key error";
    case status_code::type_error: return "Type error";
    case status_code::invalid: return "Invalid";
    case status_code::io_error: return "IOError";
    case status_code::capacity_error: return "Capacity error";
    case status_code::index_error: return "Index error";
    case status_code::cancelled: return "Cancelled";
    case status_code::unknown_error: return "Unknown error";
    case status_code::not_implemented: return "NotImplemented";
    case status_code::serialization_error: return "Serialization error";
    case status_code::r_error: return "R error";
    case status_code::code_generation_error: return "CodeGenError";
    case status_code::expression_validation_error: return "ExpressionValidationError";
    case status_code::execution_error: return "ExecutionError";
    case status_code::already_exists: return "AlreadyExists";
    }
    return "Unknown error";
}

std::string status::to_string() const
{
    if (ok()) return "OK";
    std::string text = fmt::format("{}: {}", status_code_name(code_), message_);
    if (!detail_.empty()) fmt::format_to(std::back_inserter(text), ". Detail: {}", detail_);
    return text;
}

zdr_error_t report_failure(const status& s, std::vector<std::string>* messages)
{
    if (messages != nullptr && !s.message().empty()) messages->push_back(s.message());
    const zdr_error_t code = arrow_status_to_error(s);
    return is_failure(code) ? code : zdr_e_internal_local;
}

} // namespace zdr::files

namespace zdr {

zdr_error_t arrow_status_to_error(const files::status& s) noexcept
{
    switch (s.code()) {
    case files::status_code::ok: return zdr_e_ok;
    case files::status_code::out_of_memory: return zdr_e_no_memory_local;
    default: return zdr_e_internal_local;
    }
}

zdr_error_t input_status_to_error(const files::status& s) noexcept
{
    switch (s.code()) {
    case files::status_code::ok: return zdr_e_ok;
    case files::status_code::out_of_memory: return zdr_e_no_memory_local;
    case files::status_code::io_error: return zdr_e_internal_local;
    default: return zdr_e_invalid_argument;
    }
}

} // namespace zdr
