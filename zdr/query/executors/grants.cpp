// GRANT, REVOKE and SHOW GRANTS.
#include <algorithm>

#include <fmt/format.h>

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/result_columns.hpp"
#include "zdr/query/executors/user_statements.hpp"
#include "zdr/query/user_operations.hpp"

namespace zdr::query {

namespace {

enum class privilege_change : std::uint8_t { grant, revoke };

// Runs both statements over every pair of entry and user, in the order given, and stops at the
// first failure. Pairs changed before that are not rolled back here, so a failed statement can be
// partly applied; the message names the pair it stopped at.
zdr_error_t change_privileges(const user_statement_frame<prepared_privilege_statement>& frame, privilege_change change)
{
    const prepared_privilege_statement& p = *frame.prepared;
    // Empty lists are refused before the cluster is asked for anything; otherwise the loops would
    // do nothing and report success.
    if (p.entries.empty() || p.users.empty()) return zdr_e_invalid_argument;
    user_cluster_operations* users = frame.host.cluster.users();
    const bool grant = change == privilege_change::grant;
    if (users == nullptr) return refuse_not_supported_yet(frame.result->messages, grant ? "GRANT" : "REVOKE");
    // One of the two masks is always 0. For privileges 6, GRANT sends add 6 and remove 0, REVOKE
    // sends add 0 and remove 6.
    const std::uint64_t add = grant ? p.privileges : 0;
    const std::uint64_t remove = grant ? 0 : p.privileges;
    auto failed = [&](zdr_error_t code, const named_id& entry, const std::string& user) {
        frame.result->messages.push_back(
            grant ? fmt::format("Could not grant privileges on '{}' to '{}'.", entry.name, user)
                  : fmt::format("Could not revoke privileges on '{}' from '{}'.", entry.name, user));
        return code;
    };
    for (const named_id& entry : p.entries) {
        for (const std::string& user : p.users) {
            // Declared inside the loop so that each pair starts with a fresh outcome and none
            // reads the entry type of the pair before it.
            privilege_update_outcome outcome;
            const zdr_error_t code = users->set_entry_privileges(entry, user, add, remove, outcome);
            if (is_failure(code)) return failed(code, entry, user);
            // Only a tag needs the second call. If the outcome reports 3 after a GRANT of 2, the
            // tagged entries are sent 3; a REVOKE of 2 takes away just 2.
            if (outcome.entry_type != tag_entry_type) continue;
            // A tag passes its rights on: GRANT gives the tagged entries
            // what the tag now holds, REVOKE takes the statement's away.
            const zdr_error_t tagged = users->set_tagged_entries_privileges(entry, user, grant ? outcome.privileges : 0,
                                                                            grant ? 0 : p.privileges);
            // By now the tag's own rights have changed. The message names the tag, not the tagged
            // entry that failed.
            if (is_failure(tagged)) return failed(tagged, entry, user);
        }
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t execute_grant(const user_statement_frame<prepared_privilege_statement>& frame)
{
    return change_privileges(frame, privilege_change::grant);
}

zdr_error_t execute_revoke(const user_statement_frame<prepared_privilege_statement>& frame)
{
    return change_privileges(frame, privilege_change::revoke);
}

// Builds one output group per table that has access rows. A failing lookup ends the statement with
// its code and adds no message here; groups already filled stay in the result.
zdr_error_t execute_show_grants(const user_statement_frame<prepared_show_grants>& frame)
{
    user_cluster_operations* users = frame.host.cluster.users();
    if (users == nullptr) return refuse_not_supported_yet(frame.result->messages, "SHOW GRANTS");
    // The answer is a table even when no user holds a right on any of the
    // tables: its columns, no row.
    if (!frame.result->output) frame.result->output.emplace();
    for (const named_id& table : frame.prepared->tables) {
        std::vector<access_row> rows;
        const zdr_error_t code = users->get_access_list(table, rows);
        if (is_failure(code)) return code;
        // Skipped before the group is requested, so a table without rights leaves no empty group
        // behind.
        if (rows.empty()) continue;
        // Orders the rows by uid; rows with the same uid keep the order the access list gave them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const access_row& a, const access_row& b) { return a.uid < b.uid; });
        auto& group = statement_output_group(*frame.result, table.name);
        timestamped_column& name = add_output_column(group, 0, "$table", result_type::string);
        timestamped_column& uid = add_output_column(group, 1, "uid", result_type::int64);
        timestamped_column& privileges = add_output_column(group, 2, "privileges", result_type::int64);
        timestamped_column& inherited = add_output_column(group, 3, "inherited privileges", result_type::int64);
        // Each pass appends one value to all four columns, which keeps them the same length.
        for (const access_row& row : rows) {
            append_text_row(name, table.name);
            append_int64_row(uid, static_cast<std::int64_t>(row.uid));
            append_int64_row(privileges, static_cast<std::int64_t>(row.privileges));
            append_int64_row(inherited, static_cast<std::int64_t>(row.inherited_privileges));
        }
    }
    return zdr_e_ok;
}

} // namespace zdr::query
