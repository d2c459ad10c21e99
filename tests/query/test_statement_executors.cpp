// The executors of the user and maintenance statements over a port of the
// test's own: what they refuse before asking the cluster, what they ask, and
// the texts they compute. Expected values are worked out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/test_host.hpp"
#include "zdr/query/analysis/user_statement_steps.hpp"
#include "zdr/query/executors/maintenance.hpp"
#include "zdr/query/executors/user_statements.hpp"
#include "zdr/query/maintenance_operations.hpp"

namespace test_statement_executors {

namespace {

using namespace zdr::query;

// Counts the calls and answers what the test set.
class recording_maintenance final : public maintenance_operations {
public:
    // Every override fills out with one fixed entry per table even when answer is an error. A
    // failing round therefore still hands the executor data, and a test can tell whether the
    // executor drops it.
    zdr_error_t repair_tables(std::span<const maintained_table> tables, std::span<const zdr::time::time_range>,
                              std::uint16_t, std::vector<repair_counts>& out) override
    {
        ++calls;
        out.assign(tables.size(), repair_counts{1, 2, 3, 4, 5, 6});
        return answer;
    }
    // The ranges go unnamed here and in the other overrides, so a wrong time range passed by an
    // executor goes unnoticed by these tests.
    zdr_error_t trim_tables(std::span<const maintained_table> tables, std::span<const zdr::time::time_range>,
                            std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>& out) override
    {
        ++calls;
        // Every optional is engaged, so the case of a table without a pair is not exercised
        // through this port.
        out.assign(tables.size(), std::pair<std::uint64_t, std::uint64_t>{7, 8});
        return answer;
    }
    zdr_error_t analyze_tables(std::span<const maintained_table> tables, std::span<const zdr::time::time_range>,
                               std::vector<std::vector<broken_shard>>& out) override
    {
        ++calls;
        // The inner braces make a list of one broken shard per table, offset 1500 with 3 errors.
        // Two tables give two lists of one shard each, not one list of two.
        out.assign(tables.size(), {{1500, 3}});
        return answer;
    }
    zdr_error_t disk_usage(std::span<const zdr::named_id> tables, std::vector<std::uint64_t>& out) override
    {
        ++calls;
        out.assign(tables.size(), 9);
        return answer;
    }

    // One counter serves all four operations, so an expected 0 also catches an executor that asks
    // for the wrong operation.
    int calls = 0;
    zdr_error_t answer = zdr_e_ok;
};

// Executors reach the port through the cluster held by the host. The port is public so that a test
// can set its answer before a run and read its calls afterwards.
class maintenance_cluster final : public zdr::test::fake_cluster {
public:
    maintenance_operations* maintenance() override { return &port; }
    recording_maintenance port;
};

// Sets only the name and the kind and leaves the other fields at their defaults. The rows below
// use 1 as the kind that is accepted everywhere, 2 for an aggregated table and 4 for a general
// one.
maintained_table table_of_kind(const std::string& name, std::uint64_t kind)
{
    maintained_table t;
    t.table = zdr::make_entry_id(name);
    t.columns.kind = kind;
    return t;
}

// Each row gives a code and the number of port calls together: a refusal must come with 0 calls,
// and an accepted statement must reach the port once however many tables it names.
TEST(MaintenanceExecutors, RefusalsBeforeTheClusterIsAsked)
{
    enum class statement { repair, trim, analyze };
    struct row {
        const char* what;
        statement kind;
        std::vector<maintained_table> tables;
        bool all_columns;
        zdr_error_t code;
        int calls;
        std::vector<std::string> messages;
    };
    // The first row mixes kinds 1 and 4: a single unsuitable table refuses the whole statement,
    // and the suitable one is not trimmed either. REPAIR takes kind 4, which TRIM and ANALYZE
    // refuse. An empty table list succeeds without a call.
    const std::vector<row> rows = {
        {"TRIM of a table not indexed by time",
         statement::trim,
         {table_of_kind("a", 1), table_of_kind("b", 4)},
         true,
         zdr_e_not_implemented,
         0,
         {}},
        {"TRIM of an aggregated table", statement::trim, {table_of_kind("a", 2)}, true, zdr_e_ok, 1, {}},
        {"ANALYZE with a column list",
         statement::analyze,
         {table_of_kind("a", 1)},
         false,
         zdr_e_not_implemented,
         0,
         {"Only 'ANALYZE * FROM ...' is currently implemented."}},
        // The kinds are checked before the column list.
        {"ANALYZE of a general table with a column list",
         statement::analyze,
         {table_of_kind("a", 4)},
         false,
         zdr_e_not_implemented,
         0,
         {}},
        {"REPAIR of a general table", statement::repair, {table_of_kind("a", 4)}, true, zdr_e_ok, 1, {}},
        {"TRIM without tables", statement::trim, {}, true, zdr_e_ok, 0, {}},
        {"ANALYZE without tables", statement::analyze, {}, true, zdr_e_ok, 0, {}},
        {"REPAIR without tables", statement::repair, {}, true, zdr_e_ok, 0, {}},
    };
    // The cluster, host and result are built anew for each row, since calls, messages and output
    // would otherwise carry over from the row before.
    for (const row& r : rows) {
        maintenance_cluster cluster;
        zdr::test::test_host h;
        query_host host{h.properties, h.tracker, cluster};
        statement_context result;
        prepared_table_maintenance p;
        p.tables = r.tables;
        p.all_columns = r.all_columns;
        // The frame takes p and result by address, so both have to outlive the executor call.
        const maintenance_frame<prepared_table_maintenance> frame{host, &p, &result};
        const zdr_error_t code = r.kind == statement::repair ? execute_repair_table(frame)
                                 : r.kind == statement::trim ? execute_trim(frame)
                                                             : execute_analyze(frame);
        EXPECT_EQ(code, r.code) << r.what;
        EXPECT_EQ(cluster.port.calls, r.calls) << r.what;
        EXPECT_EQ(result.messages, r.messages) << r.what;
        // Success alone does not mean there is output: TRIM without tables returns zdr_e_ok with 0
        // calls and leaves output unset, while TRIM of the aggregated table makes 1 call and sets
        // it.
        EXPECT_EQ(result.output.has_value(), r.calls != 0 && !r.tables.empty()) << r.what;
    }
}

// The port's error code must come back unchanged from all four executors. They share one result,
// so the single check at the end fails if any of them stored rows.
TEST(MaintenanceExecutors, AFailedRoundHandsBackNoRows)
{
    maintenance_cluster cluster;
    cluster.port.answer = zdr_e_invalid_reply;
    zdr::test::test_host h;
    query_host host{h.properties, h.tracker, cluster};
    statement_context result;
    prepared_table_maintenance p;
    p.tables = {table_of_kind("a", 1)};
    const maintenance_frame<prepared_table_maintenance> frame{host, &p, &result};
    EXPECT_EQ(execute_repair_table(frame), zdr_e_invalid_reply);
    EXPECT_EQ(execute_trim(frame), zdr_e_invalid_reply);
    EXPECT_EQ(execute_analyze(frame), zdr_e_invalid_reply);
    // Disk usage needs only table names, so its prepared record holds named ids instead of
    // maintained tables with columns.
    prepared_disk_usage d;
    d.tables = {zdr::make_entry_id("a")};
    EXPECT_EQ(execute_show_disk_usage({host, &d, &result}), zdr_e_invalid_reply);
    EXPECT_FALSE(result.output.has_value());
}

// Seconds round down, not towards zero, so that nanoseconds stay between 0 and 999,999,999. For
// -2500 ms this gives -3 s plus 500,000,000 ns, where plain division would give -2 s and a
// negative remainder. -1000 ms is a whole second and must not borrow another one.
TEST(MaintenanceExecutors, ShardOffsetsAsTimePoints)
{
    struct row {
        std::int64_t ms;
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    const row rows[] = {
        {0, 0, 0},     {1500, 1, 500'000'000}, {999, 0, 999'000'000}, {-1, -1, 999'000'000}, {-2500, -3, 500'000'000},
        {-1000, -1, 0}};
    for (const row& r : rows) {
        const zdr::timespec t = shard_offset_time(r.ms);
        EXPECT_EQ(t.tv_sec, r.seconds) << r.ms;
        EXPECT_EQ(t.tv_nsec, r.nanoseconds) << r.ms;
    }
}

TEST(UserExecutors, PrivilegeTexts)
{
    // Names are listed from the lowest bit up: 6 is 2 + 4, hence SELECT,INSERT. ALL stands for
    // exactly 32766, bits 1 to 14. Adding bit 0 gives 32767, which is no longer ALL and is spelled
    // out with DENIED in front.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "NONE"},
        {32766, "ALL"},
        {6, "SELECT,INSERT"},
        {1, "DENIED"},
        {32767, "DENIED,SELECT,INSERT,UPDATE,DELETE,INDEX,ALTER,CREATE,DROP,GRANT,USER_MANAGE,SYSTEM,GET_ACL,SET_ACL,"
                "SET_TRANSACTION"},
        // Bits without a name show their value; bits above 65536 are not
        // looked at.
        {32768 | 2, "SELECT,32768"},
        {65536, "65536"},
        {131072 | 4, "INSERT"},
    };
    for (const auto& [mask, text] : rows) EXPECT_EQ(privileges_to_text(mask), text) << mask;
}

TEST(UserExecutors, UserPropertyChecks)
{
    struct row {
        std::string text;
        bool key;
        zdr_error_t code;
    };
    // The prefix rules hold for keys only, while the empty, length and encoding checks hold for
    // values too. The longest accepted text is 65535 bytes, the largest length that 16 bits can
    // hold.
    const std::vector<row> rows = {
        {"team", true, zdr_e_ok},
        {".x", true, zdr_e_ok},
        {".", true, zdr_e_ok},
        {"..x", true, zdr_e_reserved_alias},
        {"$query", true, zdr_e_reserved_alias},
        {"$value", false, zdr_e_ok}, // values may begin with anything
        {"", true, zdr_e_invalid_argument},
        {"", false, zdr_e_invalid_argument},
        {std::string(65535, 'k'), true, zdr_e_ok},
        {std::string(65536, 'k'), true, zdr_e_alias_too_long},
        {std::string(65536, 'v'), false, zdr_e_alias_too_long},
        {"\xc3\x28", false, zdr_e_invalid_argument}, // not UTF-8
        {"caf\xc3\xa9", true, zdr_e_ok},
    };
    // The message shows only the first 12 bytes, which keeps a failure on the 65536-byte texts
    // readable.
    for (const row& r : rows)
        EXPECT_EQ(check_user_property_text(r.text, r.key), r.code) << r.text.substr(0, 12) << " key " << r.key;
}

// The declared result: "$table" once at position 0, then each table's
// columns (tables in name order) at positions 1, 2, ...
TEST(ResultDeclarations, OneTableColumnThenEveryTablesColumns)
{
    analysis_context context;
    // t2 is added before t1 so that the expected order can only come from the names, not from the
    // order of insertion.
    for (const char* name : {"t2", "t1"}) context.tables[name].table = zdr::make_entry_id(name);
    declare_analyze_columns(context);
    // Three headings serve five select entries, because the columns of both tables share positions
    // 1 and 2.
    EXPECT_EQ(context.column_names, (std::vector<std::string>{"$table", "shard offset", "error count"}));
    std::vector<std::string> entries;
    for (const client_function& f : context.select_list) {
        const auto* column = std::get_if<identifier>(&f.expression);
        ASSERT_NE(column, nullptr);
        // The output position is dereferenced unchecked, so every declared entry must have one.
        entries.push_back(column->table_name + "." + column->column_name + "@" + std::to_string(*f.output_position));
    }
    // The first entry starts with a dot because "$table" is declared with an empty table name.
    EXPECT_EQ(entries, (std::vector<std::string>{".$table@0", "t1.shard offset@1", "t1.error count@2",
                                                 "t2.shard offset@1", "t2.error count@2"}));

    analysis_context grants;
    for (const char* name : {"a", "b"}) grants.tables[name].table = zdr::make_entry_id(name);
    declare_show_grants_columns(grants);
    // Seven entries are one "$table" plus three columns for each of the two tables.
    EXPECT_EQ(grants.select_list.size(), 7u);
    EXPECT_EQ(grants.column_names, (std::vector<std::string>{"$table", "uid", "privileges", "inherited privileges"}));

    // No table is put into this context: the property columns belong to none, and their
    // identifiers carry "$none" in its place.
    analysis_context properties;
    declare_show_user_properties_columns(properties);
    ASSERT_EQ(properties.select_list.size(), 2u);
    EXPECT_EQ(std::get<identifier>(properties.select_list.front().expression).table_name, "$none");
    EXPECT_EQ(properties.column_names, (std::vector<std::string>{"property", "value"}));
}

} // namespace

} // namespace test_statement_executors
