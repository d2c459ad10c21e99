// Column changes of ALTER TABLE in the node double, on the table's record
// of the node that owns the table (routed by the table's name):
//
//   148  remove columns   name (with its zero byte); varint n, n x byte run
//                         column name (with its zero byte)
//   140  rename columns   name; varint n, n x (byte run old name, byte run
//                         new name), each with its zero byte
//
// A table the node does not hold (for the request's transaction) is kernel
// error 1; a column it does not have is kernel error 27; a new name that
// the table already has is kernel error 2; a table another transaction
// holds staged changes of is kernel error 3. A refused request changes
// nothing. Sent in a transaction, a change is checked against the table as
// the transaction sees it and staged until the transaction's state request
// commits it or rolls it back (table_store::stage): until then every other
// request sees the table as it was. Removed columns take their cells out of
// the record's rows; rows batch pushes stored keep their cells by column
// number, which no column names any more.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// `names_per_entry` names for each of the count's entries.
std::vector<std::string> read_names(body_reader& r, std::size_t names_per_entry)
{
    std::vector<std::string> out;
    const std::uint64_t entries = r.varint();
    // Each name takes at least its length and its zero byte.
    if (entries > r.left() / (2 * names_per_entry)) {
        r.take(r.left() + 1);
        return out;
    }
    const std::uint64_t n = entries * names_per_entry;
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) out.emplace_back(r.name_with_zero());
    return out;
}

std::vector<table_column>::iterator column_named(table& t, const std::string& name)
{
    return std::find_if(t.columns.begin(), t.columns.end(), [&](const table_column& c) { return c.name == name; });
}

const operation_registrar remove_columns_request{
    148, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name_with_zero()};
        const std::vector<std::string> columns = read_names(r, 1);
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        const error_code ec = change_table(call.node, name, transaction_of(call), [columns](table& t) -> error_code {
            for (const std::string& c : columns)
                if (column_named(t, c) == t.columns.end()) return kerr::column_not_found;
            for (const std::string& c : columns) {
                const auto position = static_cast<std::size_t>(column_named(t, c) - t.columns.begin());
                t.columns.erase(t.columns.begin() + static_cast<std::ptrdiff_t>(position));
                for (auto& [start, rows] : t.shards)
                    for (table_row& row : rows)
                        if (position < row.cells.size())
                            row.cells.erase(row.cells.begin() + static_cast<std::ptrdiff_t>(position));
            }
            return {};
        });
        if (ec) fail(call, ec);
    }};

const operation_registrar rename_columns_request{
    140, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name_with_zero()};
        const std::vector<std::string> names = read_names(r, 2);
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        if (names.size() % 2 != 0) return fail(call, kerr::unexpected_value);
        const error_code ec = change_table(call.node, name, transaction_of(call), [names](table& t) -> error_code {
            for (std::size_t i = 0; i < names.size(); i += 2) {
                const auto old_column = column_named(t, names[i]);
                if (old_column == t.columns.end()) return kerr::column_not_found;
                if (column_named(t, names[i + 1]) != t.columns.end()) return kerr::entry_already_exists;
                old_column->name = names[i + 1];
            }
            return {};
        });
        if (ec) fail(call, ec);
    }};

} // namespace

} // namespace zdr::test::node
