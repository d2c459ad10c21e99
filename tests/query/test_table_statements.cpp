// The table statements over a cluster port of the test's own, where the
// cluster's answers can be chosen: DELETE's partial failure and its
// refusals, DROP TABLE's per-table outcome, SHOW TABLES' order. The expected
// tables and codes are worked out by hand.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/user_properties.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/dispatch/query_entry.hpp"
#include "zdr/query/table_changes.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"
#include "zdr/zdr_api.h"

namespace test_table_statements {

namespace {

using namespace zdr;
using namespace zdr::query;

constexpr auto unstable = static_cast<zdr_error_t>(0xd2000012u);

// Tables t1, t2, t3 with one int64 column n and one double column x; the
// answers to changes and removals are the test's.
class scripted_cluster : public cluster_operations {
public:
    std::set<std::string> tables{"t1", "t2", "t3"};
    std::map<std::string, zdr_error_t> change_faults;
    std::vector<std::string> changed;
    std::vector<std::string> dropped;
    std::vector<std::string> listed_names;

    // DROP TABLE's workers: the parallelism the port reports, and what the
    // removals saw. With `rendezvous` set, each removal waits until that
    // many are in flight at once.
    std::size_t parallelism = 1;
    std::size_t rendezvous = 0;
    std::size_t in_flight = 0;
    std::size_t most_in_flight = 0;
    std::size_t gathered = 0; // removals that saw the rendezvous complete
    std::set<std::thread::id> drop_threads;
    // Removals that throw the failure carrier with this code and text.
    std::map<std::string, std::pair<zdr_error_t, std::string>> drop_carriers;

    // UPDATE's transaction: what it staged, then committed or rolled back.
    std::vector<std::string> staged;
    std::vector<std::string> committed;
    std::vector<std::string> rolled_back;

    class scripted_transaction : public cluster_transaction {
    public:
        explicit scripted_transaction(scripted_cluster& owner) : owner_{owner} {}
        zdr_error_t create_table(const table_creation&) override { return zdr_e_not_implemented; }
        zdr_error_t attach_tags(const named_id&, std::span<const named_id>) override { return zdr_e_not_implemented; }
        zdr_error_t change_rows(table_change& change) override
        {
            owner_.staged.push_back(change.table.name);
            const auto fault = owner_.change_faults.find(change.table.name);
            return fault == owner_.change_faults.end() ? zdr_e_ok : fault->second;
        }
        zdr_error_t finish(zdr_error_t code) override
        {
            auto& to = code == zdr_e_ok ? owner_.committed : owner_.rolled_back;
            to.insert(to.end(), owner_.staged.begin(), owner_.staged.end());
            owner_.staged.clear();
            return code;
        }

    private:
        scripted_cluster& owner_;
    };

    zdr_error_t create_table(const table_creation&) override { return zdr_e_ok; }
    zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>& out) override
    {
        out = std::make_unique<scripted_transaction>(*this);
        return zdr_e_ok;
    }

    zdr_error_t list_table_columns(table_column_listing& listing) override
    {
        for (listed_table& t : listing.tables) {
            if (!tables.contains(t.table.name)) {
                listing.messages.push_back("Could not find table '" + t.table.name + "'.");
                return zdr_e_alias_not_found;
            }
            table_columns c;
            c.columns["n"] = kernel::column_info{2, 0, std::nullopt};
            c.columns["x"] = kernel::column_info{0, 1, std::nullopt};
            c.shard_size = 3'600'000;
            t.columns = std::move(c);
        }
        return zdr_e_ok;
    }

    zdr_error_t change_rows(table_change& change) override
    {
        changed.push_back(change.table.name);
        const auto fault = change_faults.find(change.table.name);
        return fault == change_faults.end() ? zdr_e_ok : fault->second;
    }

    zdr_error_t drop_table(const named_id& table) override
    {
        std::unique_lock guard{lock_};
        drop_threads.insert(std::this_thread::get_id());
        most_in_flight = std::max(most_in_flight, ++in_flight);
        if (rendezvous > 0) {
            arrived_.notify_all();
            // Fewer workers than the rendezvous never gather it: the
            // deadline only keeps that fault from hanging the test.
            if (arrived_.wait_for(guard, std::chrono::seconds{20}, [&] { return most_in_flight >= rendezvous; }))
                ++gathered;
        }
        --in_flight;
        if (const auto carrier = drop_carriers.find(table.name); carrier != drop_carriers.end())
            throw api_exception{carrier->second.first, carrier->second.second};
        if (tables.erase(table.name) == 0) return zdr_e_alias_not_found;
        dropped.push_back(table.name);
        return zdr_e_ok;
    }

    std::size_t client_max_parallelism() override { return parallelism; }

    zdr_error_t list_tables(std::int64_t, std::vector<std::string>& names) override
    {
        names = listed_names;
        return names.empty() ? zdr_e_alias_not_found : zdr_e_ok;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
};

struct outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::vector<std::string> rows; // cells joined with '|'
};

struct scripted_host {
    scripted_host() { properties.set_enabled(true); }

    outcome run(const std::string& text)
    {
        outcome o;
        zdr_query_result_t* view = nullptr;
        o.code = run_query(host, text.data(), text.data() + text.size(), &view);
        if (view == nullptr) return o;
        o.message.assign(view->message.data, view->message.length);
        for (std::uint64_t r = 0; r < view->row_count; ++r) {
            std::string line;
            for (std::uint64_t c = 0; c < view->column_count; ++c) {
                const zdr_query_cell_t& cell = view->rows[r][c];
                if (c != 0) line += '|';
                if (cell.type == zdr_query_cell_string)
                    line.append(cell.payload.string.data, cell.payload.string.length);
                else if (cell.type == zdr_query_cell_int64)
                    line += std::to_string(cell.payload.int64_);
                else
                    line += "?";
            }
            o.rows.push_back(std::move(line));
        }
        tracker.untrack(view);
        return o;
    }

    client::user_properties properties;
    util::objects_tracker tracker;
    scripted_cluster cluster;
    query_host host{properties, tracker, cluster};
};

TEST(TableStatements, DeleteReportsEveryTableWhenALaterOneFails)
{
    struct row {
        const char* fault_table;
        zdr_error_t code;
        std::vector<std::string> asked;
        std::vector<std::string> rows;
    };
    const std::vector<row> rows = {
        // The second fails: the table of outcomes, the third never asked.
        {"t2", unstable, {"t1", "t2"}, {"t1|0", "t2|-771751918", "t3|-1325400031"}},
        // The first fails: its code alone, no table, nothing else asked.
        {"t1", unstable, {"t1"}, {}},
        // The last fails after two erased tables.
        {"t3",
         zdr_e_timeout,
         {"t1", "t2", "t3"},
         {"t1|0", "t2|0", "t3|" + std::to_string(static_cast<std::int32_t>(zdr_e_timeout))}},
    };
    for (const row& r : rows) {
        scripted_host h;
        h.cluster.change_faults[r.fault_table] = r.code;
        const outcome o = h.run("DELETE FROM t3, t1, t2");
        const bool partial = !r.rows.empty();
        EXPECT_EQ(o.code, partial ? zdr_e_partial_failure : r.code) << r.fault_table;
        EXPECT_EQ(h.cluster.changed, r.asked) << r.fault_table;
        EXPECT_EQ(o.rows, r.rows) << r.fault_table;
        EXPECT_EQ(o.message, std::string{"Could not delete from table '"} + r.fault_table + "'.") << r.fault_table;
    }
}

TEST(TableStatements, DeleteNeverWidensWhatTheNodesCannotDecide)
{
    // A double compared for equality (the client's equality is near
    // equality) and a column no table has: refused before any table is
    // changed; a condition that folds to FALSE asks nothing and succeeds.
    struct row {
        const char* statement;
        zdr_error_t code;
    };
    for (const row& r : {row{"DELETE FROM t1, t2 WHERE x = 1.5", zdr_e_not_implemented},
                         row{"DELETE FROM t1 WHERE nothere > 1", zdr_e_column_not_found},
                         row{"DELETE FROM t1, t2 WHERE 1 = 0", zdr_e_ok}}) {
        scripted_host h;
        const outcome o = h.run(r.statement);
        EXPECT_EQ(o.code, r.code) << r.statement << ": " << o.message;
        EXPECT_TRUE(h.cluster.changed.empty()) << r.statement;
    }
    scripted_host h;
    EXPECT_EQ(h.run("DELETE FROM t1, t2 WHERE n = 1 AND x < 2.5").code, zdr_e_ok);
    EXPECT_EQ(h.cluster.changed, (std::vector<std::string>{"t1", "t2"}));
}

TEST(TableStatements, UpdateOfSeveralTablesCommitsOrRollsBackTogether)
{
    // The tables go in name order into one transaction; the first failure
    // stops the loop and rolls back every table staged before it.
    struct row {
        const char* fault_table; // nullptr: none
        std::vector<std::string> committed;
        std::vector<std::string> rolled_back;
        std::string message;
    };
    const std::vector<row> rows = {
        {nullptr, {"t1", "t2", "t3"}, {}, ""},
        {"t3", {}, {"t1", "t2", "t3"}, "Could not update table 't3'."},
        {"t1", {}, {"t1"}, "Could not update table 't1'."},
    };
    for (const row& r : rows) {
        scripted_host h;
        if (r.fault_table != nullptr) h.cluster.change_faults[r.fault_table] = unstable;
        const outcome o = h.run("UPDATE t3, t1, t2 SET n = n + 1 WHERE x > 0");
        const char* name = r.fault_table != nullptr ? r.fault_table : "none";
        EXPECT_EQ(o.code, r.fault_table != nullptr ? unstable : zdr_e_ok) << name;
        EXPECT_TRUE(h.cluster.changed.empty()) << name;
        EXPECT_EQ(h.cluster.committed, r.committed) << name;
        EXPECT_EQ(h.cluster.rolled_back, r.rolled_back) << name;
        EXPECT_EQ(o.message, r.message) << name;
    }
}

TEST(TableStatements, DropTableAttemptsEveryTable)
{
    struct row {
        const char* statement;
        zdr_error_t code;
        std::set<std::string> left;
        std::string message;
    };
    const std::vector<row> rows = {
        {"DROP TABLE t1, nothere, t3", zdr_e_alias_not_found, {"t2"}, "Could not find table 'nothere'."},
        {"DROP TABLE IF EXISTS t1, nothere, t3", zdr_e_ok, {"t2"}, ""},
        {"DROP TABLE t1, t2, t3", zdr_e_ok, {}, ""},
    };
    for (const row& r : rows) {
        scripted_host h;
        const outcome o = h.run(r.statement);
        EXPECT_EQ(o.code, r.code) << r.statement;
        EXPECT_EQ(h.cluster.tables, r.left) << r.statement;
        EXPECT_EQ(o.message, r.message) << r.statement;
    }
}

// A removal that fails with the carrier (a time-out, a failed check) ends
// the statement with that code and text, not with the bare internal code;
// the other tables are still removed.
TEST(TableStatements, DropTableKeepsTheCodeAndTextOfAThrownFailure)
{
    scripted_host h;
    h.cluster.drop_carriers["t2"] = {zdr_e_timeout, "The operation timed out."};
    const outcome o = h.run("DROP TABLE t1, t2, t3");
    EXPECT_EQ(o.code, zdr_e_timeout);
    EXPECT_EQ(o.message, "The operation timed out.");
    EXPECT_EQ(h.cluster.tables, (std::set<std::string>{"t2"}));
}

// The removals run on as many workers as the handle's client parallelism:
// eight at once for eight, one after another (in name order, off the
// calling thread) for one.
TEST(TableStatements, DropTableWorkersFollowTheClientParallelism)
{
    const std::set<std::string> eight{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
    const std::string statement = "DROP TABLE t8, t7, t6, t5, t4, t3, t2, t1";

    scripted_host wide;
    wide.cluster.tables = eight;
    wide.cluster.parallelism = 8;
    wide.cluster.rendezvous = 8;
    EXPECT_EQ(wide.run(statement).code, zdr_e_ok);
    EXPECT_EQ(wide.cluster.most_in_flight, 8u);
    EXPECT_EQ(wide.cluster.gathered, 8u);
    EXPECT_TRUE(wide.cluster.tables.empty());

    scripted_host narrow;
    narrow.cluster.tables = eight;
    narrow.cluster.parallelism = 1;
    EXPECT_EQ(narrow.run(statement).code, zdr_e_ok);
    EXPECT_EQ(narrow.cluster.most_in_flight, 1u);
    EXPECT_EQ(narrow.cluster.dropped, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}));
    ASSERT_EQ(narrow.cluster.drop_threads.size(), 1u);
    EXPECT_NE(*narrow.cluster.drop_threads.begin(), std::this_thread::get_id());
}

TEST(TableStatements, ShowTablesSortsByBytes)
{
    scripted_host h;
    h.cluster.listed_names = {"b", "a", "ab", "B", "a"};
    const outcome o = h.run("SHOW TABLES");
    EXPECT_EQ(o.code, zdr_e_ok);
    // Upper case before lower, a prefix first; names are not de-duplicated.
    EXPECT_EQ(o.rows, (std::vector<std::string>{"B", "a", "a", "ab", "b"}));

    scripted_host none;
    const outcome empty = none.run("SHOW TABLES");
    EXPECT_EQ(empty.code, zdr_e_ok);
    EXPECT_TRUE(empty.rows.empty());
}

} // namespace

} // namespace test_table_statements
