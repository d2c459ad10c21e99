// SHOW USERS and SHOW USER 'name', ...
#include <algorithm>
#include <array>

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/result_columns.hpp"
#include "zdr/query/executors/user_statements.hpp"
#include "zdr/query/user_operations.hpp"
#include "zdr/util/id.hpp"

namespace zdr::query {

namespace {

// The index is the bit number in a privilege mask, so the order is fixed: "INSERT" at index 2
// stands for the value 4, "SET_TRANSACTION" at index 14 for 16384.
constexpr std::array<std::string_view, 15> privilege_names{
    "DENIED", "SELECT", "INSERT",      "UPDATE", "DELETE",  "INDEX",   "ALTER",          "CREATE",
    "DROP",   "GRANT",  "USER_MANAGE", "SYSTEM", "GET_ACL", "SET_ACL", "SET_TRANSACTION"};

// Bits 1 to 14, which is each named privilege except "DENIED" at bit 0: 32768 - 2.
constexpr std::uint64_t all_privileges = 32766;

// Node ids compared as four unsigned 64-bit words, most significant first.
bool node_before(const node_user_list& a, const node_user_list& b) noexcept
{
    // The counter is signed because the loop ends when it drops below zero.
    for (int w = 3; w >= 0; --w) {
        const std::uint64_t x = a.node.words[static_cast<std::size_t>(w)];
        const std::uint64_t y = b.node.words[static_cast<std::size_t>(w)];
        if (x != y) return x < y;
    }
    // Equal ids order neither way, as the sort requires of its comparison.
    return false;
}

// Writes one node's users as a group named after the node's id. A node without users leaves no
// group, and each user adds one cell to all six columns, which keeps their rows aligned.
void append_user_rows(statement_context& statement, const node_user_list& list)
{
    if (list.users.empty()) return;
    const std::string node = zdr::id_to_string(list.node);
    auto& group = statement_output_group(statement, node);
    timestamped_column& table = add_output_column(group, 0, "$table", result_type::string);
    timestamped_column& name = add_output_column(group, 1, "user name", result_type::string);
    timestamped_column& uid = add_output_column(group, 2, "uid", result_type::int64);
    timestamped_column& privileges = add_output_column(group, 3, "privileges", result_type::string);
    timestamped_column& super_user = add_output_column(group, 4, "super user", result_type::string);
    timestamped_column& disabled = add_output_column(group, 5, "disabled", result_type::string);
    for (const listed_user& u : list.users) {
        append_text_row(table, node);
        append_text_row(name, u.name);
        append_int64_row(uid, static_cast<std::int64_t>(u.uid));
        append_text_row(privileges, privileges_to_text(u.privileges));
        append_text_row(super_user, u.super_user ? "true" : "false");
        append_text_row(disabled, u.disabled ? "true" : "false");
    }
}

} // namespace

// The two whole-mask words need an exact match. A mask of 6 gives "SELECT,INSERT", while 32767,
// which also has bit 0, is spelled out name by name from "DENIED" on.
std::string privileges_to_text(std::uint64_t mask)
{
    if (mask == 0) return "NONE";
    if (mask == all_privileges) return "ALL";
    std::string text;
    // Runs past the name table on purpose of the else branch below: bits 15 and 16 have no name
    // and appear as their value, so 32770 gives "SELECT,32768".
    for (std::size_t bit = 0; bit <= 16; ++bit) {
        const std::uint64_t value = std::uint64_t{1} << bit;
        if ((mask & value) == 0) continue;
        if (!text.empty()) text += ',';
        if (bit < privilege_names.size())
            text += privilege_names[bit];
        else
            text += std::to_string(value);
    }
    return text;
}

zdr_error_t execute_show_users(const user_statement_frame<prepared_user_names>& frame)
{
    user_cluster_operations* users = frame.host.cluster.users();
    if (users == nullptr) return refuse_not_supported_yet(frame.result->messages, "SHOW USERS");
    std::vector<node_user_list> lists;
    if (const zdr_error_t code = users->list_users(frame.prepared->names, lists); is_failure(code)) return code;
    // Both sorts must come before the comparison. Ordering the nodes makes the first list the one
    // with the lowest id, and ordering users by name keeps a mere difference in reply order from
    // looking like a disagreement.
    std::stable_sort(lists.begin(), lists.end(), node_before);
    for (node_user_list& list : lists)
        std::stable_sort(list.users.begin(), list.users.end(),
                         [](const listed_user& a, const listed_user& b) { return a.name < b.name; });
    // The comparison and the branch after it read the first list, so there must be one.
    if (lists.empty()) return zdr_e_ok;
    const bool agree = std::all_of(lists.begin(), lists.end(),
                                   [&](const node_user_list& l) { return l.users == lists.front().users; });
    // When all nodes hold equal users, one group stands for them, under the lowest node id. Three
    // nodes agreeing on two users give two rows; if one node differs, each node with users gets
    // its own group.
    if (agree) {
        append_user_rows(*frame.result, lists.front());
        return zdr_e_ok;
    }
    for (const node_user_list& list : lists) append_user_rows(*frame.result, list);
    return zdr_e_ok;
}

} // namespace zdr::query
