#include "zdr/query/analysis/import_check.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace zdr::query {

zdr_error_t check_import_statement(const ast::parsed_import_table& statement, std::vector<std::string>& messages)
{
    if (statement.table_name.empty()) return zdr_e_invalid_argument;
    if (statement.push_mode == zdr_exp_batch_push_transactional) {
        messages.push_back("Transactional IMPORT push mode is not supported. Use FAST or ASYNC instead.");
        return zdr_e_invalid_argument;
    }
    if (statement.push_mode == zdr_exp_batch_push_truncate) {
        messages.push_back("Truncate IMPORT push mode is not supported. Use FAST or ASYNC instead.");
        return zdr_e_invalid_argument;
    }
    if (statement.uris.size() != 1) {
        messages.push_back("Expected exactly one URI.");
        return zdr_e_not_implemented;
    }
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(statement.uris.front(), ec);
    if (ec || !std::filesystem::exists(st)) {
        messages.push_back(fmt::format("File '{}' does not exist.", statement.uris.front()));
        return zdr_e_invalid_argument;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
