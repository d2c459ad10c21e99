// IMPORT's reader a batch ahead on a thread of its own: the steps come in the
// reader's order with their skipped rows, a failure or an exception ends
// them, a batch is refilled only once the caller has given it back, and a
// caller that stops early is not kept waiting by a reader with more to read.
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/files/import_read_ahead.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_import_read_ahead {
namespace {

using namespace zdr::files;

// Batch k (from 1) holds k as its row count; step `fail_at` fails, step
// `throw_at` throws, and after `count` steps the file ends. Step k skips
// row 10k.
class counting_reader : public import_reader {
public:
    std::int64_t count = 0;
    std::int64_t fail_at = 0;
    std::int64_t throw_at = 0;
    std::size_t keep = 2;
    std::atomic<std::int64_t> reads{0};
    std::atomic<int> refilled{0};

    [[nodiscard]] bool is_typed() const noexcept override { return false; }

    zdr_error_t read_next(batch_ptr* out) override
    {
        const std::int64_t k = ++reads;
        if (k == throw_at) throw std::runtime_error{"thrown"};
        if (k == fail_at) {
            last_error_ = "bad block " + std::to_string(k);
            return zdr_e_invalid_argument;
        }
        invalid_.push_back({10 * k, false});
        if (k > count) {
            out->reset();
            return zdr_e_ok;
        }
        batch_ptr b = reusable_batch(handed_, keep);
        if (b->rows != 0) ++refilled;
        b->rows = k;
        *out = std::move(b);
        return zdr_e_ok;
    }

    std::vector<invalid_row> take_invalid_rows() override { return std::exchange(invalid_, {}); }

private:
    std::vector<batch_ptr> handed_;
    std::vector<invalid_row> invalid_;
};

struct seen {
    std::vector<std::int64_t> rows;    // the row count of each batch
    std::vector<std::int64_t> skipped; // the rows skipped, in order
    zdr_error_t code = zdr_e_ok;
    std::string error;
    std::string thrown;
};

// Every step until the last, the batches held `hold` at a time and checked
// unchanged before they go back.
seen read_all(counting_reader& reader, bool own_thread, std::size_t hold)
{
    seen s;
    import_read_ahead ahead{reader, own_thread};
    std::vector<batch_ptr> held;
    std::vector<std::int64_t> held_rows;
    const auto give_back = [&] {
        for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->rows, held_rows[i]) << "refilled while held";
        ahead.give_back(held);
        EXPECT_TRUE(held.empty());
        held_rows.clear();
    };
    try {
        for (;;) {
            import_read_ahead::step step = ahead.next();
            for (const auto& r : step.invalid_rows) s.skipped.push_back(r.row);
            if (zdr::is_failure(step.code)) {
                s.code = step.code;
                s.error = step.error;
                EXPECT_FALSE(step.batch);
                break;
            }
            if (!step.batch) break;
            s.rows.push_back(step.batch->rows);
            held_rows.push_back(step.batch->rows);
            held.push_back(std::move(step.batch));
            if (held.size() == hold) give_back();
        }
        // Only the end is left after the last step.
        const import_read_ahead::step after = ahead.next();
        EXPECT_EQ(after.code, zdr_e_ok);
        EXPECT_FALSE(after.batch);
    } catch (const std::runtime_error& e) {
        s.thrown = e.what();
    }
    give_back();
    return s;
}

TEST(ImportReadAhead, StepsComeInTheReadersOrderAndEndAtTheFirstFailure)
{
    const struct {
        const char* name;
        std::int64_t count, fail_at, throw_at;
        std::vector<std::int64_t> rows, skipped;
        zdr_error_t code;
        std::string error, thrown;
    } cases[] = {
        {"to the end", 5, 0, 0, {1, 2, 3, 4, 5}, {10, 20, 30, 40, 50, 60}, zdr_e_ok, "", ""},
        {"an empty file", 0, 0, 0, {}, {10}, zdr_e_ok, "", ""},
        {"a failure", 9, 4, 0, {1, 2, 3}, {10, 20, 30}, zdr_e_invalid_argument, "bad block 4", ""},
        {"a failure first", 9, 1, 0, {}, {}, zdr_e_invalid_argument, "bad block 1", ""},
        {"an exception", 9, 0, 3, {1, 2}, {10, 20}, zdr_e_ok, "", "thrown"},
    };
    for (const bool own_thread : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string{c.name} + (own_thread ? ", own thread" : ", caller's thread"));
            counting_reader reader;
            reader.count = c.count;
            reader.fail_at = c.fail_at;
            reader.throw_at = c.throw_at;
            const seen s = read_all(reader, own_thread, 2);
            EXPECT_EQ(s.rows, c.rows);
            EXPECT_EQ(s.skipped, c.skipped);
            EXPECT_EQ(s.code, c.code);
            EXPECT_EQ(s.error, c.error);
            EXPECT_EQ(s.thrown, c.thrown);
            // Nothing is read past the last step.
            EXPECT_EQ(reader.reads.load(), static_cast<std::int64_t>(c.rows.size()) + 1);
        }
}

// The reader keeps two batches for reuse and the caller holds three at a
// time: batches are refilled, but never one the caller still holds.
TEST(ImportReadAhead, ABatchIsRefilledOnlyOnceGivenBack)
{
    for (const std::size_t hold : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(hold);
        counting_reader reader;
        reader.count = 200;
        const seen s = read_all(reader, true, hold);
        ASSERT_EQ(s.rows.size(), 200u);
        for (std::size_t i = 0; i < s.rows.size(); ++i) ASSERT_EQ(s.rows[i], static_cast<std::int64_t>(i + 1));
        EXPECT_GT(reader.refilled.load(), 0);
    }
}

// A caller that stops after its first step: the reader has read at most the
// step taken, the one ready and the one it waited to hand over, and the
// read-ahead ends without waiting for the rest of the file.
TEST(ImportReadAhead, ACallerThatStopsEarlyEndsTheReading)
{
    counting_reader reader;
    reader.count = 1'000'000;
    {
        import_read_ahead ahead{reader, true};
        const import_read_ahead::step first = ahead.next();
        ASSERT_TRUE(first.batch);
        EXPECT_EQ(first.batch->rows, 1);
    }
    EXPECT_LE(reader.reads.load(), 3);
}

} // namespace
} // namespace test_import_read_ahead
