// IMPORT's pushes while the file is still being read: a push runs while the
// rows after it are read and converted, and the import must end as if each
// step waited for the one before. A scripted reader hands out batches of
// text rows (one a read, two rows each, hours crossed so that every second
// batch ends a shard of one hour) and a cluster of the test's own records
// every push and fails, or throws, on the one a case names once the reader
// has been read past it: the pushes keep the file's order, nothing after a
// failed push is pushed, and the messages are those of the rows before the
// failed push only (no problem, reader failure or error limit of the rows
// read meanwhile).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/user_properties.hpp"
#include "zdr/files/import_reader.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/import.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace test_import_pushes {

namespace {

using zdr::files::batch_ptr;
using zdr::files::column_array;
using zdr::files::import_reader;
using zdr::files::record_batch;
using zdr::files::value_kind;

struct scripted_batch {
    std::vector<std::pair<std::string, std::string>> rows; // $timestamp and v as the file has them
    std::vector<import_reader::invalid_row> skipped;       // what the reader left out before them
    bool fails = false;                                    // the read fails instead
};

class scripted_reader final : public import_reader {
public:
    explicit scripted_reader(std::vector<scripted_batch> script) : script_{std::move(script)}
    {
        names_ = {"$timestamp", "v"};
    }

    [[nodiscard]] bool is_typed() const noexcept override { return false; }

    [[nodiscard]] zdr_error_t read_next(batch_ptr* out) override
    {
        const std::lock_guard guard{lock_};
        ++reads_;
        read_.notify_all();
        if (at_ == script_.size()) {
            out->reset();
            return zdr_e_ok;
        }
        const scripted_batch& s = script_[at_++];
        skipped_ = s.skipped;
        if (s.fails) {
            last_error_ = "cannot read 'rows.csv': the disk is gone";
            return zdr_e_internal_local;
        }
        auto batch = std::make_shared<record_batch>();
        batch->rows = static_cast<std::int64_t>(s.rows.size());
        batch->names = names_;
        batch->columns.resize(2);
        for (auto& c : batch->columns) {
            c.type = {value_kind::string};
            c.length = batch->rows;
            c.offsets = {0};
        }
        for (const auto& [time, value] : s.rows) {
            std::size_t k = 0;
            for (const std::string* cell : {&time, &value}) {
                column_array& c = batch->columns[k++];
                c.data.insert(c.data.end(), cell->begin(), cell->end());
                c.offsets.push_back(static_cast<std::int64_t>(c.data.size()));
            }
        }
        *out = std::move(batch);
        return zdr_e_ok;
    }

    [[nodiscard]] std::vector<invalid_row> take_invalid_rows() override
    {
        const std::lock_guard guard{lock_};
        return std::exchange(skipped_, {});
    }

    // Whether the reader is asked for its `n`th batch within a bound that
    // only a reader held back by the push itself reaches.
    bool wait_for_read(std::size_t n)
    {
        std::unique_lock guard{lock_};
        return read_.wait_for(guard, std::chrono::seconds{10}, [&] { return reads_ >= n; });
    }

private:
    std::mutex lock_;
    std::condition_variable read_;
    std::vector<scripted_batch> script_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
    std::vector<invalid_row> skipped_;
};

enum class push_fault { none, code, exception };

// Records each push's rows as "seconds|v" and, for push `faulty` (counted
// from 0), waits until the reader has been asked for batch `read_ahead`,
// then answers as `fault` says.
class recording_cluster final : public zdr::query::cluster_operations {
public:
    recording_cluster(scripted_reader& reader, std::size_t faulty, std::size_t read_ahead, push_fault fault)
        : reader_{reader}, faulty_{faulty}, read_ahead_{read_ahead}, fault_{fault}
    {}

    // Nothing else is asked of this cluster.
    zdr_error_t create_table(const zdr::query::table_creation&) override { return zdr_e_not_implemented; }
    zdr_error_t begin_transaction(std::unique_ptr<zdr::query::cluster_transaction>&) override
    {
        return zdr_e_not_implemented;
    }

    zdr_error_t push_rows(const zdr::query::row_push& p) override
    {
        const zdr_exp_batch_push_table_t& t = *p.table;
        std::vector<std::string> rows;
        const auto* v = static_cast<const std::int64_t*>(t.data.columns[0].data);
        for (std::uint64_t i = 0; i < t.data.row_count; ++i)
            rows.push_back(std::to_string(t.data.timestamps[i].tv_sec) + "|" +
                           (v[i] == INT64_MIN ? std::string{"NULL"} : std::to_string(v[i])));
        pushes.push_back(std::move(rows));
        if (pushes.size() - 1 != faulty_) return zdr_e_ok;
        ran_ahead = reader_.wait_for_read(read_ahead_);
        if (fault_ == push_fault::code) return zdr_e_timeout;
        if (fault_ == push_fault::exception) throw zdr::api_exception{zdr_e_invalid_argument, "the push is refused"};
        return zdr_e_ok;
    }

    std::vector<std::vector<std::string>> pushes;
    bool ran_ahead = false;

private:
    scripted_reader& reader_;
    std::size_t faulty_;
    std::size_t read_ahead_;
    push_fault fault_;
};

// Six batches from 2024-01-01T00:10:00Z; rows 2 and 9 hold a cell that is
// no integer, and the reader leaves out line 14 before the sixth batch.
// Pushes: rows 1-4 (after batch 2, whose 01:05 ends the first hour), 5-8
// (batch 4) and 9-12 (batch 6); nothing is left at the end.
std::vector<scripted_batch> six_batches(std::size_t failing_read)
{
    std::vector<scripted_batch> s = {
        {{{"2024-01-01T00:10:00Z", "1"}, {"2024-01-01T00:20:00Z", "x2"}}, {}},
        {{{"2024-01-01T00:30:00Z", "3"}, {"2024-01-01T01:05:00Z", "4"}}, {}},
        {{{"2024-01-01T01:10:00Z", "5"}, {"2024-01-01T01:20:00Z", "6"}}, {}},
        {{{"2024-01-01T01:30:00Z", "7"}, {"2024-01-01T02:05:00Z", "8"}}, {}},
        {{{"2024-01-01T02:10:00Z", "y9"}, {"2024-01-01T02:20:00Z", "10"}}, {}},
        {{{"2024-01-01T02:30:00Z", "11"}, {"2024-01-01T03:05:00Z", "12"}}, {{14, false}}},
    };
    if (failing_read != 0) s[failing_read - 1].fails = true;
    return s;
}

// 2024-01-01T00:00:00Z is 1704067200.
const std::vector<std::string> first_push = {"1704067800|1", "1704068400|NULL", "1704069000|3", "1704071100|4"};
const std::vector<std::string> second_push = {"1704071400|5", "1704072000|6", "1704072600|7", "1704074700|8"};
const std::vector<std::string> third_push = {"1704075000|NULL", "1704075600|10", "1704076200|11", "1704078300|12"};

const std::string stopped_at_second_push = "The import stopped at row 5 of 'rows.csv': 4 rows before it were stored; "
                                           "the push of rows 5 to 8 failed and may have stored some of them.";

struct import_case {
    const char* name;
    std::uint64_t max_errors;
    std::size_t failing_read; // the read (from 1) that fails; 0: none
    std::size_t faulty_push;  // from 0
    std::size_t read_ahead;   // the read the faulty push waits for
    push_fault fault;
    zdr_error_t code;
    std::vector<std::vector<std::string>> pushes;
    std::vector<std::string> messages;
};

TEST(ImportPushes, APushBesideTheReadingEndsTheImportAsOneStepAfterTheOtherWould)
{
    const std::vector<import_case> cases = {
        {"every push succeeds",
         5,
         0,
         1,
         6,
         push_fault::none,
         zdr_e_ok,
         {first_push, second_push, third_push},
         {"[row 14] Too many cells.", "[column 2, row 2] Failed to parse cell 'x2'.",
          "[column 2, row 9] Failed to parse cell 'y9'.", "1 rows of 'rows.csv' were left out."}},
        {"the second push fails while the rows after it are read",
         5,
         0,
         1,
         6,
         push_fault::code,
         zdr_e_timeout,
         {first_push, second_push},
         {"[column 2, row 2] Failed to parse cell 'x2'.", stopped_at_second_push}},
        {"the rows after a failed push pass the error limit",
         1,
         0,
         1,
         5,
         push_fault::code,
         zdr_e_timeout,
         {first_push, second_push},
         {"[column 2, row 2] Failed to parse cell 'x2'.", stopped_at_second_push}},
        {"the reader fails after a failed push",
         5,
         6,
         1,
         6,
         push_fault::code,
         zdr_e_timeout,
         {first_push, second_push},
         {"[column 2, row 2] Failed to parse cell 'x2'.", stopped_at_second_push}},
        {"the reader fails after a push that succeeded",
         5,
         6,
         1,
         6,
         push_fault::none,
         zdr_e_internal_local,
         {first_push, second_push},
         {"cannot read 'rows.csv': the disk is gone", "[column 2, row 2] Failed to parse cell 'x2'.",
          "[column 2, row 9] Failed to parse cell 'y9'.",
          "The import stopped at row 9 of 'rows.csv': 8 rows before it were stored."}},
    };
    for (const import_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = std::make_shared<scripted_reader>(six_batches(c.failing_read));
        recording_cluster cluster{*reader, c.faulty_push, c.read_ahead, c.fault};
        zdr::client::user_properties properties;
        zdr::util::objects_tracker tracker;
        zdr::query::query_host host{properties, tracker, cluster};
        zdr::query::prepared_import_table prepared;
        prepared.table = "t";
        prepared.path = "rows.csv";
        prepared.format.header = false;
        prepared.max_errors = c.max_errors;
        prepared.columns.columns.emplace("v", zdr::kernel::column_info{2, 0, {}});
        prepared.columns.shard_size = 3'600'000;
        prepared.reader = reader;
        zdr::query::statement_context result;

        EXPECT_EQ(zdr::query::execute_import_table({host, &prepared, &result}), c.code);
        EXPECT_EQ(cluster.pushes, c.pushes);
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_TRUE(cluster.ran_ahead);
    }
}

// A push that throws (a refusal of the batch push) leaves the import with
// its exception, after the reading that ran ahead of it added nothing.
TEST(ImportPushes, APushThatThrowsLeavesTheImportWithItsException)
{
    auto reader = std::make_shared<scripted_reader>(six_batches(0));
    recording_cluster cluster{*reader, 1, 6, push_fault::exception};
    zdr::client::user_properties properties;
    zdr::util::objects_tracker tracker;
    zdr::query::query_host host{properties, tracker, cluster};
    zdr::query::prepared_import_table prepared;
    prepared.table = "t";
    prepared.path = "rows.csv";
    prepared.format.header = false;
    prepared.max_errors = 5;
    prepared.columns.columns.emplace("v", zdr::kernel::column_info{2, 0, {}});
    prepared.columns.shard_size = 3'600'000;
    prepared.reader = reader;
    zdr::query::statement_context result;

    try {
        (void)zdr::query::execute_import_table({host, &prepared, &result});
        ADD_FAILURE() << "the import returned";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_argument);
        EXPECT_STREQ(e.what(), "the push is refused");
    }
    EXPECT_EQ(cluster.pushes, (std::vector<std::vector<std::string>>{first_push, second_push}));
    EXPECT_EQ(result.messages, std::vector<std::string>{});
    EXPECT_TRUE(cluster.ran_ahead);
}

} // namespace

} // namespace test_import_pushes
