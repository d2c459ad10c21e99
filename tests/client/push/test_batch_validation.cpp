// Every refusal of a batch, each message once, and what passes.
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zdr/client/push/batch_validation.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using zdr::client::validate_batch;

// A valid one-table batch that each case spoils in one place.
struct batch {
    std::vector<zdr_timespec_t> timestamps{{1, 0}, {2, 0}};
    std::vector<double> doubles{1.5, 2.5};
    std::vector<zdr_string_t> strings{{"a", 1}, {"b", 1}};
    std::vector<zdr_exp_batch_push_column_t> columns;
    std::vector<zdr_time_range_t> ranges{{{1, 0}, {2, 0}}};
    std::vector<const char*> where{"$timestamp"};
    std::vector<zdr_exp_batch_push_table_t> tables;
    zdr_exp_batch_options_t options{zdr_exp_batch_push_fast, 0};

    batch()
    {
        columns = {{"price", zdr_column_type_double, doubles.data()}, {"id", zdr_column_type_string, strings.data()}};
        zdr_exp_batch_push_table_t t{};
        t.name = "t";
        t.data = {2, 2, timestamps.data(), columns.data()};
        tables.push_back(t);
    }
    zdr_exp_batch_push_table_t& table() { return tables[0]; }
};

std::string refusal(batch& b)
{
    try {
        validate_batch(b.options, b.tables);
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_argument);
        EXPECT_EQ(e.level(), 4);
        return e.what();
    }
    return {};
}

struct validation_case {
    const char* message;
    std::function<void(batch&)> spoil;
};

TEST(batch_validation, each_refusal_names_its_element)
{
    const validation_case cases[] = {
        {"Unknown batch push mode (4)", [](batch& b) { b.options.mode = zdr_exp_batch_push_mode_t(4); }},
        {"Invalid combination of push flags provided (4)", [](batch& b) { b.options.push_flags = 4; }},
        {"Null pointer at tables[0].name", [](batch& b) { b.table().name = nullptr; }},
        {"Null pointer at tables[0].data.columns (expected 2 columns)",
         [](batch& b) { b.table().data.columns = nullptr; }},
        {"Invalid timestamp at data.timestamps[1], negative values are not allowed (tv_sec=0, tv_nsec=-1)",
         [](batch& b) {
             b.timestamps[1] = {0, -1};
         }},
        {"Invalid timestamp at data.timestamps[0], nanoseconds cannot be more than 1 billion (tv_sec=1, "
         "tv_nsec=1000000000)",
         [](batch& b) {
             b.timestamps[0] = {1, 1000000000};
         }},
        {"Invalid timestamp at data.timestamps[1], timestamp (tv_sec=9223372036, tv_nsec=854775807) beyond allowed "
         "max value of 2262-04-11T23:47:16 UTC",
         [](batch& b) {
             b.timestamps[1] = {9223372036, 854775807};
         }},
        {"Null pointer at tables[0].data.columns[1].name", [](batch& b) { b.columns[1].name = nullptr; }},
        {"Null pointer at tables[0].data.columns[0].data (2 rows)", [](batch& b) { b.columns[0].data = nullptr; }},
        {"Unknown data type at tables[0].data.columns[0].data_type (6)",
         [](batch& b) { b.columns[0].data_type = zdr_column_type_t(6); }},
        {"Got invalid UTF-8 string (size 2) at tables[0].data.columns[1].name",
         [](batch& b) {
             b.strings[1] = {"\xc3\x28", 2};
         }},
        {"Symbol type at tables[0].data.columns[1].data_type (use string type because it's how the data is stored "
         "client-side)",
         [](batch& b) { b.columns[1].data_type = zdr_column_type_symbol; }},
        {"Uninitialized data type at tables[0].data.columns[0].data_type (2 rows)",
         [](batch& b) { b.columns[0].data_type = zdr_column_type_uninitialized; }},
        {"Duplicated table name at tables[1].name (got 't' twice)", [](batch& b) { b.tables.push_back(b.table()); }},
        {"Unknown batch push options (3)", [](batch& b) { b.table().options = zdr_exp_batch_deduplication_mode_t(3); }},
        {"Unknown batch push creation (2)", [](batch& b) { b.table().creation = zdr_exp_batch_creation_mode_t(2); }},
        {"Null pointer at tables[0].truncate_ranges (1 ranges)",
         [](batch& b) {
             b.options.mode = zdr_exp_batch_push_truncate;
             b.table().truncate_range_count = 1;
         }},
        {"Invalid range at tables[0].truncate_ranges[0] (range=(1970-01-01T00:00:02.000000000, "
         "1970-01-01T00:00:01.999999999))",
         [](batch& b) {
             b.options.mode = zdr_exp_batch_push_truncate;
             b.ranges[0] = {{2, 0}, {1, 999999999}};
             b.table().truncate_ranges = b.ranges.data();
             b.table().truncate_range_count = 1;
         }},
        {"Asynchronous client push is not supported for transactional batch push",
         [](batch& b) {
             b.options.mode = zdr_exp_batch_push_transactional;
             b.options.push_flags = 2;
         }},
        {"Asynchronous client push is not supported for truncate batch push",
         [](batch& b) {
             b.options = {zdr_exp_batch_push_truncate, 3};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        batch b;
        c.spoil(b);
        EXPECT_EQ(refusal(b), c.message);
    }
}

TEST(batch_validation, what_passes)
{
    const std::function<void(batch&)> accepted[] = {
        [](batch&) {},
        [](batch& b) {
            b.timestamps[1] = {9223372036, 854775806};
        },
        [](batch& b) {
            b.strings[0] = {nullptr, 5};
        },                                                     // null value pointer: not read
        [](batch& b) { b.table().data.timestamps = nullptr; }, // decided later, by the table
        [](batch& b) {                                         // uninitialized type without rows
            b.table().data.row_count = 0;
            b.columns[0].data_type = zdr_column_type_uninitialized;
            b.columns[0].data = nullptr;
        },
        [](batch& b) { b.table().truncate_range_count = 3; }, // not read outside truncate mode
        [](batch& b) {                                        // equal and negative ends pass
            b.options.mode = zdr_exp_batch_push_truncate;
            b.ranges[0] = {{-5, 0}, {-5, 0}};
            b.table().truncate_ranges = b.ranges.data();
            b.table().truncate_range_count = 1;
        },
        [](batch& b) {
            b.options = {zdr_exp_batch_push_async, 3};
        },
    };
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        batch b;
        accepted[i](b);
        EXPECT_EQ(refusal(b), "") << "case " << i;
    }
}

// Rows of one double column and one text column holding `values`, all at one time.
void fill_text_rows(batch& b, std::vector<zdr_string_t>& values)
{
    b.columns[1].data = values.data();
    b.timestamps.resize(values.size(), {3, 0});
    b.table().data = {values.size(), 2, b.timestamps.data(), b.columns.data()};
    b.doubles.resize(values.size(), 0.5);
    b.columns[0].data = b.doubles.data();
}

// Values that share their address are checked once; one that shares only
// its address with values already checked (a longer view of the same bytes)
// is still checked on its own.
TEST(batch_validation, shared_bytes_are_checked_per_address_and_length)
{
    static const char text[] = "abc\xff";
    std::vector<zdr_string_t> column;
    for (int i = 0; i < 500; ++i) column.push_back({text, static_cast<std::uint64_t>(1 + i % 3)});
    for (const bool spoiled : {false, true}) {
        SCOPED_TRACE(spoiled ? "with the longer view" : "valid views only");
        std::vector<zdr_string_t> values = column;
        if (spoiled) values.push_back({text, 4});
        batch b;
        fill_text_rows(b, values);
        EXPECT_EQ(refusal(b), spoiled ? "Got invalid UTF-8 string (size 4) at tables[0].data.columns[1].name" : "");
    }
}

// A long text shared by many rows is validated once by its address and
// length: a row with the same address and a longer, invalid view is still
// refused, and so is a row past it whose bytes differ.
TEST(batch_validation, a_long_text_shared_by_rows_is_checked_per_address_and_length)
{
    const std::string text = "\xc3\xa9" + std::string(72, 'a') + "\xff"; // a valid 74-byte view, then 0xFF
    const std::string spoiled = std::string(80, 'x') + "\xc3";
    struct shared_case {
        const char* message;
        std::size_t longer_at;  // the row given the invalid longer view (0: none)
        std::size_t spoiled_at; // the row given another text, invalid (0: none)
    };
    const shared_case cases[] = {
        {"", 0, 0},
        {"Got invalid UTF-8 string (size 75) at tables[0].data.columns[1].name", 250, 0},
        {"Got invalid UTF-8 string (size 81) at tables[0].data.columns[1].name", 0, 190},
        {"Got invalid UTF-8 string (size 81) at tables[0].data.columns[1].name", 250, 190},
    };
    for (const shared_case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<zdr_string_t> values(300, zdr_string_t{text.data(), 74});
        if (c.longer_at != 0) values[c.longer_at] = {text.data(), 75};
        if (c.spoiled_at != 0) values[c.spoiled_at] = {spoiled.data(), spoiled.size()};
        batch b;
        fill_text_rows(b, values);
        EXPECT_EQ(refusal(b), c.message);
    }
}

// Rows are read in blocks whose short ASCII texts pass together: the first
// faulty row is still the one refused, wherever it lies in its block and
// whatever valid texts (non-ASCII, long, null) share the block. Each faulty
// text has a size of its own, which the message names.
TEST(batch_validation, the_first_faulty_text_is_found_within_blocks_of_rows)
{
    constexpr std::size_t rows = 200;
    const std::string long_valid = std::string(70, 'a') + "\xc3\xa9" + std::string(28, 'b'); // 100 bytes
    std::string long_spoiled(100, 'c');
    long_spoiled[90] = '\xff';
    struct block_case {
        const char* message;
        std::vector<std::pair<std::size_t, std::string>> texts; // row, text
        std::vector<std::size_t> nulls;                         // rows with a null pointer (size 5)
    };
    const block_case cases[] = {
        {"", {{10, "caf\xc3\xa9"}, {64, long_valid}, {130, long_valid}, {131, std::string(65, 'z')}}, {}},
        {"Got invalid UTF-8 string (size 5) at tables[0].data.columns[1].name",
         {{63, "abc\xc3\x28"}, {64, "abcd\xc3\x28"}},
         {}},
        {"Got invalid UTF-8 string (size 7) at tables[0].data.columns[1].name",
         {{63, "caf\xc3\xa9"}, {64, "abcde\xc3\x28"}},
         {}},
        {"Got invalid UTF-8 string (size 100) at tables[0].data.columns[1].name",
         {{149, long_valid}, {150, long_spoiled}, {199, "ab\xff"}},
         {}},
        {"Got invalid UTF-8 string (size 9) at tables[0].data.columns[1].name",
         {{127, "abcdefg\xc3\x28"}},
         {120, 121, 128}},
        // The bad byte only in the last, overlapping word of the text.
        {"Got invalid UTF-8 string (size 20) at tables[0].data.columns[1].name",
         {{5, std::string(19, 'q') + "\x80"}, {6, "\xff"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> texts(rows);
        for (std::size_t r = 0; r < rows; ++r) texts[r] = "order-" + std::to_string(r);
        for (const auto& [row, text] : c.texts) texts[row] = text;
        std::vector<zdr_string_t> values(rows);
        for (std::size_t r = 0; r < rows; ++r) values[r] = {texts[r].data(), texts[r].size()};
        for (const std::size_t row : c.nulls) values[row] = {nullptr, 5};
        batch b;
        b.timestamps.resize(rows, {3, 0});
        b.doubles.resize(rows, 0.5);
        b.columns[0].data = b.doubles.data();
        b.columns[1].data = values.data();
        b.table().data = {rows, 2, b.timestamps.data(), b.columns.data()};
        EXPECT_EQ(refusal(b), c.message);
    }
}

// Table and column names are entry names: the checks of zdr_attach_tag's
// names, and a long name is refused rather than cut (two names differing
// after byte 1024 would otherwise write into one table).
TEST(batch_validation, table_and_column_names_are_checked_like_entry_names)
{
    static const std::string longest(1024, 'n');
    static const std::string too_long = longest + "x";
    struct name_case {
        const char* table;
        const char* column;
        zdr_error_t code; // 0: accepted
        const char* message;
    };
    const name_case cases[] = {
        {"", "price", zdr_e_invalid_argument, "Got empty tables[0].name"},
        {"t", "", zdr_e_invalid_argument, "Got empty tables[0].data.columns[0].name"},
        {"..t", "price", zdr_e_reserved_alias, "Got tables[0].name with reserved alias name"},
        {"t", "..price", zdr_e_reserved_alias, "Got tables[0].data.columns[0].name with reserved alias name"},
        {"t\xff", "price", zdr_e_invalid_argument, "Got invalid UTF-8 string (size 2)"},
        {"t", "pr\xc3\x28", zdr_e_invalid_argument, "Got invalid UTF-8 string (size 4)"},
        {too_long.c_str(), "price", zdr_e_alias_too_long, "Got too big tables[0].name (max 1024 characters)"},
        {"t", too_long.c_str(), zdr_e_alias_too_long,
         "Got too big tables[0].data.columns[0].name (max 1024 characters)"},
        {longest.c_str(), longest.c_str(), zdr_e_ok, ""},
        {".t", "p.rice", zdr_e_ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.table}.substr(0, 16) + " / " + std::string{c.column}.substr(0, 16));
        batch b;
        b.table().name = c.table;
        b.columns[0].name = c.column;
        zdr_error_t code = zdr_e_ok;
        std::string message;
        try {
            validate_batch(b.options, b.tables);
        } catch (const zdr::api_exception& e) {
            code = e.code();
            message = e.what();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
}

// The per-value rules a row builder shares with the push: the boundaries of
// the time range and what a symbol text may hold.
TEST(batch_validation, row_value_faults)
{
    using zdr::client::value_fault;
    const struct {
        zdr_timespec_t t;
        value_fault fault;
    } times[] = {
        {{0, 0}, value_fault::none},
        {{-1, 999999999}, value_fault::negative_timestamp}, // 1969-12-31T23:59:59.999999999
        {{5, -1}, value_fault::negative_timestamp},
        {{5, 1000000000}, value_fault::nanoseconds_too_large},
        {{9223372036, 854775806}, value_fault::none}, // 2262-04-11T23:47:16.854775806
        {{9223372036, 854775807}, value_fault::timestamp_too_late},
        {{9223372037, 0}, value_fault::timestamp_too_late},
    };
    for (const auto& c : times)
        EXPECT_EQ(zdr::client::timestamp_fault(c.t), c.fault) << c.t.tv_sec << " " << c.t.tv_nsec;

    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        bool symbol;
        value_fault fault;
    } texts[] = {
        {"", true, value_fault::none},
        {"canceled", true, value_fault::none},
        {"can\0celed"sv, false, value_fault::none}, // a plain string column stores it
        {"can\0celed"sv, true, value_fault::nul_in_symbol},
        {"\xc3\x28", false, value_fault::invalid_utf8},
        {"\xc3\x28", true, value_fault::invalid_utf8},
        {"\xc3\xa9t\xc3\xa9", true, value_fault::none},
    };
    for (const auto& c : texts) EXPECT_EQ(zdr::client::text_fault(c.text, c.symbol), c.fault) << c.text;
    EXPECT_EQ(zdr::client::fault_text(value_fault::nul_in_symbol), "NUL character in a symbol");
}

// A long table's rows are read in ranges, side by side on loop threads: the
// refusal is still that of the first faulty row, timestamps before columns
// and columns in order, and a column after one that fails its own checks is
// never read.
TEST(batch_validation, long_tables_refuse_their_first_fault_on_any_thread)
{
    constexpr std::size_t rows = 50000; // several ranges of rows
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });

    struct long_batch {
        std::vector<zdr_timespec_t> timestamps;
        std::vector<std::string> texts;
        std::vector<zdr_string_t> first, second;
        std::vector<double> doubles;
        std::vector<zdr_exp_batch_push_column_t> columns;
        zdr_exp_batch_push_table_t table{};

        long_batch() : timestamps(rows), texts(rows), first(rows), second(rows), doubles(rows, 1.0)
        {
            for (std::size_t r = 0; r < rows; ++r) {
                timestamps[r] = {static_cast<std::int64_t>(r), 0};
                texts[r] = "order-" + std::to_string(r);
                first[r] = {texts[r].data(), texts[r].size()};
                second[r] = {"open", 4};
            }
            columns = {{"a", zdr_column_type_string, first.data()},
                       {"b", zdr_column_type_double, doubles.data()},
                       {"c", zdr_column_type_string, second.data()}};
            table.name = "t";
            table.data = {rows, columns.size(), timestamps.data(), columns.data()};
        }
    };
    struct long_case {
        const char* message;
        std::function<void(long_batch&)> spoil;
    };
    const long_case cases[] = {
        {"", [](long_batch&) {}},
        {"Got invalid UTF-8 string (size 3) at tables[0].data.columns[0].name",
         [](long_batch& b) {
             b.first[41000] = {"\xc3\x28xx", 4};
             b.first[9000] = {"\xc3\x28x", 3};
         }},
        {"Invalid timestamp at data.timestamps[20000], nanoseconds cannot be more than 1 billion (tv_sec=20000, "
         "tv_nsec=1000000000)",
         [](long_batch& b) {
             b.timestamps[30000] = {-1, 0};
             b.timestamps[20000].tv_nsec = 1000000000;
             b.first[5] = {"\xff", 1};
         }},
        // The extremes a row may take pass anywhere (the latest instant, the
        // last nanosecond of a second, the first instant); the first row
        // past any of them is refused by its own kind, wherever it lies.
        {"",
         [](long_batch& b) {
             for (std::size_t r = 0; r < 64; ++r) b.timestamps[r] = {0, 0};
             b.timestamps[49998] = {9223372036, 854775806};
             b.timestamps[49999] = {9223372036, 854775806};
             b.timestamps[4095].tv_nsec = 999999999;
         }},
        {"Invalid timestamp at data.timestamps[63], timestamp (tv_sec=9223372036, tv_nsec=854775807) beyond allowed "
         "max value of 2262-04-11T23:47:16 UTC",
         [](long_batch& b) {
             b.timestamps[63] = {9223372036, 854775807};
             b.timestamps[64] = {-1, 0};
         }},
        {"Invalid timestamp at data.timestamps[64], negative values are not allowed (tv_sec=64, tv_nsec=-1)",
         [](long_batch& b) {
             b.timestamps[64].tv_nsec = -1;
             b.timestamps[65] = {9223372037, 0};
         }},
        {"Invalid timestamp at data.timestamps[49999], timestamp (tv_sec=9223372037, tv_nsec=0) beyond allowed max "
         "value of 2262-04-11T23:47:16 UTC",
         [](long_batch& b) {
             b.timestamps[49999] = {9223372037, 0};
         }},
        {"Invalid timestamp at data.timestamps[0], negative values are not allowed (tv_sec=-9223372036854775807, "
         "tv_nsec=0)",
         [](long_batch& b) { b.timestamps[0].tv_sec = -9223372036854775807; }},
        {"Got invalid UTF-8 string (size 1) at tables[0].data.columns[0].name",
         [](long_batch& b) {
             b.second[3] = {"\xc3", 2};
             b.first[49999] = {"\xff", 1};
         }},
        {"Null pointer at tables[0].data.columns[1].name",
         [](long_batch& b) {
             b.columns[1].name = nullptr;
             b.second[7] = {"\xff", 1};
         }},
        // The third column's values are not readable: only the second
        // column's type may be reported.
        {"Unknown data type at tables[0].data.columns[1].data_type (99)",
         [](long_batch& b) {
             b.columns[1].data_type = zdr_column_type_t(99);
             b.columns[2].data = reinterpret_cast<const void*>(std::uintptr_t{16});
         }},
    };
    for (const zdr::client::worker_threads workers :
         {zdr::client::worker_threads{&io, 3}, zdr::client::worker_threads{}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string{c.message} + (workers.io != nullptr ? " (threads)" : " (calling thread)"));
            long_batch b;
            c.spoil(b);
            std::string message;
            try {
                validate_batch({zdr_exp_batch_push_fast, 0}, {&b.table, 1}, workers);
            } catch (const zdr::api_exception& e) {
                message = e.what();
            }
            EXPECT_EQ(message, c.message);
        }
    }
    guard.reset();
    for (auto& t : threads) t.join();
}

// The same pass notes whether the rows are in timestamp order; a step back
// anywhere (at the edge of a range of rows too) is out of order, equal
// timestamps are in order.
TEST(batch_validation, long_tables_report_their_timestamp_order)
{
    constexpr std::size_t rows = 50000;
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });

    for (const std::size_t at : {std::size_t{1}, std::size_t{8191}, std::size_t{8192}, std::size_t{8333},
                                 std::size_t{8334}, std::size_t{16667}, std::size_t{25000}, rows - 1}) {
        for (const bool step_back : {true, false}) {
            std::vector<zdr_timespec_t> ts(rows);
            for (std::size_t r = 0; r < rows; ++r) ts[r] = {static_cast<std::int64_t>(r), 500};
            ts[at] = step_back ? zdr_timespec_t{ts[at - 1].tv_sec, 499} : ts[at - 1];
            zdr_exp_batch_push_table_t t{};
            t.name = "t";
            t.data = {rows, 0, ts.data(), nullptr};
            for (const zdr::client::worker_threads workers :
                 {zdr::client::worker_threads{&io, 3}, zdr::client::worker_threads{}}) {
                std::vector<bool> in_order;
                EXPECT_TRUE(validate_batch({zdr_exp_batch_push_fast, 0}, {&t, 1}, workers, &in_order));
                EXPECT_EQ(in_order, std::vector<bool>{!step_back})
                    << "row " << at << (step_back ? " steps back" : " repeats");
            }
        }
    }
    guard.reset();
    for (auto& t : threads) t.join();
}

// A timestamp column's cells: any seconds (before 1970 too), nanoseconds in
// 0..999,999,999, or the null timestamp (both fields the smallest int64);
// the first cell outside is refused by its row and column. The cells of a
// long column are read on the loop threads like the texts.
TEST(batch_validation, timestamp_cells_keep_their_nanoseconds_within_a_second)
{
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const struct {
        zdr_timespec_t cell;
        const char* message; // "" for accepted
    } cases[] = {
        {{min, min}, ""},      // null
        {{-1, 999999999}, ""}, // 1969-12-31T23:59:59.999999999
        {{min, 0}, ""},
        {{max, 999999999}, ""},
        {{1709251200, 0}, ""},
        {{1709251200, 1000000000},
         "Invalid timestamp at tables[0].data.columns[2].data[1], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=1709251200, tv_nsec=1000000000)"},
        {{-5, -1},
         "Invalid timestamp at tables[0].data.columns[2].data[1], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=-5, tv_nsec=-1)"},
        // Half a null is no null.
        {{0, min},
         "Invalid timestamp at tables[0].data.columns[2].data[1], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=0, tv_nsec=-9223372036854775808)"},
        {{min, max},
         "Invalid timestamp at tables[0].data.columns[2].data[1], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=-9223372036854775808, tv_nsec=9223372036854775807)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cell.tv_sec) + " " + std::to_string(c.cell.tv_nsec));
        batch b;
        std::vector<zdr_timespec_t> cells{{1709251200, 5}, c.cell};
        b.columns.push_back({"settled", zdr_column_type_timestamp, cells.data()});
        b.table().data.column_count = b.columns.size();
        b.table().data.columns = b.columns.data();
        EXPECT_EQ(refusal(b), c.message);
        EXPECT_EQ(zdr::client::timestamp_cell_fault(c.cell) == zdr::client::value_fault::none,
                  std::string{c.message}.empty());
    }

    // 50000 rows in several ranges: the first faulty cell wins whichever
    // thread reads it, the row times before the cells, the columns in order.
    constexpr std::size_t rows = 50000;
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
    struct long_case {
        const char* message;
        std::function<void(std::vector<zdr_timespec_t>&, std::vector<zdr_timespec_t>&, std::vector<zdr_timespec_t>&)>
            spoil;
    };
    const long_case long_cases[] = {
        {"",
         [](auto&, auto& first, auto&) {
             first[4095] = first[4096] = {min, min};
         }},
        {"Invalid timestamp at tables[0].data.columns[0].data[20000], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=20000, tv_nsec=-1)",
         [](auto&, auto& first, auto& second) {
             first[41000].tv_nsec = 1000000000;
             first[20000].tv_nsec = -1;
             second[3].tv_nsec = -1;
         }},
        {"Invalid timestamp at tables[0].data.columns[1].data[49999], nanoseconds must be from 0 to 999999999 "
         "(tv_sec=49999, tv_nsec=1000000000)",
         [](auto&, auto&, auto& second) { second[49999].tv_nsec = 1000000000; }},
        {"Invalid timestamp at data.timestamps[30000], negative values are not allowed (tv_sec=-1, tv_nsec=0)",
         [](auto& times, auto& first, auto&) {
             times[30000] = {-1, 0};
             first[2].tv_nsec = -1;
         }},
    };
    for (const zdr::client::worker_threads workers :
         {zdr::client::worker_threads{&io, 3}, zdr::client::worker_threads{}}) {
        for (const auto& c : long_cases) {
            SCOPED_TRACE(std::string{c.message} + (workers.io != nullptr ? " (threads)" : " (calling thread)"));
            std::vector<zdr_timespec_t> times(rows), first(rows), second(rows);
            for (std::size_t r = 0; r < rows; ++r)
                times[r] = first[r] = second[r] = {static_cast<std::int64_t>(r), 999999999};
            c.spoil(times, first, second);
            const zdr_exp_batch_push_column_t columns[] = {{"opened", zdr_column_type_timestamp, first.data()},
                                                           {"closed", zdr_column_type_timestamp, second.data()}};
            zdr_exp_batch_push_table_t t{};
            t.name = "t";
            t.data = {rows, 2, times.data(), columns};
            std::string message;
            try {
                validate_batch({zdr_exp_batch_push_fast, 0}, {&t, 1}, workers);
            } catch (const zdr::api_exception& e) {
                message = e.what();
            }
            EXPECT_EQ(message, c.message);
        }
    }
    guard.reset();
    for (auto& t : threads) t.join();
}

// One name per column in a table: the second cell of a name would be stored
// over the first. Names are compared byte for byte, each table on its own.
TEST(batch_validation, a_column_named_twice_in_one_table_is_refused)
{
    const struct {
        std::vector<const char*> names;
        const char* message;
    } cases[] = {
        {{"v", "v"}, "Duplicated column name at tables[0].data.columns[1].name (got 'v' twice)"},
        {{"price", "id", "price"}, "Duplicated column name at tables[0].data.columns[2].name (got 'price' twice)"},
        {{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
         "Duplicated column name at tables[0].data.columns[1].name (got '\xc3\xa9t\xc3\xa9' twice)"},
        {{"v", "V"}, ""},
        {{"v", "v "}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        batch b;
        b.columns.clear();
        for (const char* name : c.names) b.columns.push_back({name, zdr_column_type_double, b.doubles.data()});
        b.table().data.column_count = b.columns.size();
        b.table().data.columns = b.columns.data();
        EXPECT_EQ(refusal(b), c.message);
    }

    // The same name in two tables is no repetition; in the second table it is.
    batch b;
    b.columns[1] = {"price", zdr_column_type_double, b.doubles.data()};
    zdr_exp_batch_push_table_t other = b.table();
    other.name = "u";
    const zdr_exp_batch_push_column_t distinct[] = {{"price", zdr_column_type_double, b.doubles.data()},
                                                    {"id", zdr_column_type_string, b.strings.data()}};
    other.data.columns = distinct;
    b.tables = {other, b.table()};
    b.tables[1].name = "t";
    EXPECT_EQ(refusal(b), "Duplicated column name at tables[1].data.columns[1].name (got 'price' twice)");
}

TEST(batch_validation, zero_tables_pass_but_mode_and_flags_are_checked)
{
    zdr_exp_batch_options_t transactional_async{zdr_exp_batch_push_transactional, 2};
    EXPECT_FALSE(validate_batch(transactional_async, {}));
    EXPECT_THROW(validate_batch({zdr_exp_batch_push_mode_t(-1), 0}, {}), zdr::api_exception);
    EXPECT_THROW(validate_batch({zdr_exp_batch_push_fast, 8}, {}), zdr::api_exception);
}

} // namespace
