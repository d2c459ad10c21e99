#include "zdr/api/column_export.hpp"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "zdr/client/handle.hpp"

namespace zdr::client {

namespace {

struct exported_columns {
    std::unique_ptr<exported_column_info[]> records;
    std::vector<std::string> names;
    std::unordered_set<std::string> symbol_tables; // node-based: element addresses never move
};

} // namespace

zdr_error_t export_table_columns(handle& h, std::span<const table_information::column> columns,
                                 exported_column_info** out, std::size_t* count)
{
    *out = nullptr;
    *count = 0;
    if (columns.empty()) return zdr_e_ok;
    auto holder = std::make_unique<exported_columns>();
    holder->records = std::make_unique<exported_column_info[]>(columns.size());
    holder->names.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        holder->names[i] = columns[i].name;
        const std::string& table = *holder->symbol_tables.insert(columns[i].symbol_table).first;
        holder->records[i] = {holder->names[i].c_str(), static_cast<std::int32_t>(columns[i].type), table.c_str()};
    }
    exported_column_info* array = holder->records.get();
    h.tracker().track(array, zdr::detail::invoke_deleter::owning(holder.get()), "columns info");
    holder.release();
    *out = array;
    *count = columns.size();
    return zdr_e_ok;
}

} // namespace zdr::client
