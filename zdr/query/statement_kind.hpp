// The kind of the statement a query runs, as analysis and dispatch record it
// (codes 0 and 5 are not used; `none` is "no statement yet").
#pragma once

#include <cstdint>
#include <string_view>

namespace zdr::query {

enum class statement_kind : std::uint32_t {
    select = 1, // also INSERT ... SELECT during analysis
    insert = 2,
    create_table = 3,
    drop_table = 4,
    alter_table = 6,
    grant = 7,
    revoke = 8,
    delete_ = 9,
    show_grants = 10,
    show_disk_usage = 11,
    show_tables = 12,
    update = 13,
    nuke = 14,
    analyze = 15,
    show_table = 16,
    trim_table = 17,
    reload_user_config = 18,
    put = 19,
    create_aggregated_table = 20,
    attach_tags = 21,
    detach_tags = 22,
    get_tags = 23,
    create_user = 24,
    drop_user = 25,
    alter_user = 26,
    show_users = 27,
    import = 28,
    repair_table = 29,
    copy = 30,
    set_user_properties = 31,
    drop_user_properties = 32,
    show_user_properties = 33,
    none = 34,
};

// The statement as the language writes it ("CREATE TABLE", "SHOW USER_PROPERTY");
// "no statement" for none and unused codes.
[[nodiscard]] std::string_view statement_kind_text(statement_kind kind) noexcept;

} // namespace zdr::query
