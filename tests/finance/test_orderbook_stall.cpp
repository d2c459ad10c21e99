// ORDERBOOK while the cluster stalls: a ring of node doubles in a process of
// its own (zdr_test_node) is stopped with SIGSTOP and resumed with SIGCONT
// while 16 threads run one ORDERBOOK on one handle. Every answer must be the
// right book or an error, and no statement may store a snapshot: the book
// is the snapshot's book plus rows within one 180-second period of it, so
// only a replay that lost the snapshot (one day back, without it) would
// store one, and it would store a wrong book.
//
// The stall lasts ZDR_ORDERBOOK_STALL_SECONDS (default 2); the long form
// runs with 8.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "order_table_rows.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"

namespace test_orderbook_stall {

namespace {

using zdr::finance::test::order_id_text;

constexpr std::int64_t ten = 1704189600; // 2024-01-02T10:00:00Z

// The ring's process, in a session of its own (a stopped process group
// without a parent outside it would get SIGHUP when a member exits).
class ring_process {
public:
    ring_process()
    {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const char* program = ZDR_BINARY_DIR "/tests/support/node/zdr_test_node";
            execl(program, program, "--count", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // "node <i> listening on <address> id <id>", one line per node.
        std::string text;
        char buffer[512];
        int listening = 0;
        while (listening < 3) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            listening = 0;
            std::string addresses;
            for (std::size_t at = text.find("listening on "); at != std::string::npos;
                 at = text.find("listening on ", at + 1)) {
                const std::size_t begin = at + 13;
                const std::size_t end = text.find(' ', begin);
                if (end == std::string::npos) break;
                addresses += (addresses.empty() ? "" : ",") + text.substr(begin, end - begin);
                ++listening;
            }
            uri_ = "zdr://" + addresses;
        }
        close(out[0]);
        if (listening < 3) uri_.clear();
    }
    ~ring_process()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ring_process(const ring_process&) = delete;
    ring_process& operator=(const ring_process&) = delete;

    [[nodiscard]] const std::string& uri() const noexcept { return uri_; }
    void stop() const { kill(pid_, SIGSTOP); }
    void resume() const { kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    std::string uri_;
};

int stall_seconds()
{
    const char* text = std::getenv("ZDR_ORDERBOOK_STALL_SECONDS");
    const int s = text != nullptr ? std::atoi(text) : 0;
    return s > 0 ? s : 2;
}

std::vector<std::string> snapshot_names(zdr::client::handle& h)
{
    zdr::finance::coinbase::handle_snapshot_store store{h};
    std::vector<std::string> names;
    const zdr_error_t code = store.list_by_prefix("coinbase/stall_usd_orders/", 1000, names);
    EXPECT_TRUE(code == zdr_e_ok || code == zdr_e_alias_not_found) << std::hex << code;
    return names;
}

TEST(OrderbookStall, EveryAnswerIsTheRightBookOrAnErrorAndNothingIsStored)
{
    ring_process ring;
    ASSERT_FALSE(ring.uri().empty()) << "zdr_test_node did not start";

    zdr::client::handle_options options;
    options.timeout_ms = 1000;
    options.client_max_parallelism = 3;
    zdr::client::handle h{options};
    ASSERT_EQ(h.connect(ring.uri().c_str()), zdr_e_ok);

    // The book worked out by hand:
    //   snapshot at 10:00:00, sequence 100: bids 100 x1 (..01), 99 x2 (..02); asks 101 x1.5 (..03)
    //   buy  09:59:59 seq  90 open ..04 50 x9   (older than the snapshot)
    //   buy  10:00:05 seq 101 open ..05 98 x3
    //   sell 10:00:06 seq 102 done ..03 canceled
    //   sell 10:00:07 seq 103 open ..06 103 x2
    //   at 10:00:10: bids 98 x3, 99 x2, 100 x1; asks 103 x2
    // A replay without the snapshot would give 50 x9, 98 x3 | 103 x2.
    ASSERT_EQ(zdr::finance::test::create_order_tables(&h, "stall/orders"), zdr_e_ok);
    ASSERT_EQ(zdr::finance::test::push_order_rows(
                  &h, "stall/orders_buy",
                  {{{ten - 1, 0}, "open", 4, 90, "", 50, 9}, {{ten + 5, 0}, "open", 5, 101, "", 98, 3}}),
              zdr_e_ok);
    ASSERT_EQ(zdr::finance::test::push_order_rows(
                  &h, "stall/orders_sell",
                  {{{ten + 6, 0}, "done", 3, 102, "canceled", 101, 1.5}, {{ten + 7, 0}, "open", 6, 103, "", 103, 2}}),
              zdr_e_ok);
    const std::string book = R"({"sequence": 100, "bids": [["100.0", "1.0", ")" + order_id_text(1) +
                             R"("], ["99.0", "2.0", ")" + order_id_text(2) + R"("]], "asks": [["101.0", "1.5", ")" +
                             order_id_text(3) + R"("]]})";
    ASSERT_EQ(zdr::finance::test::store_book_snapshot(&h, "STALL-USD", {ten, 0}, book), zdr_e_ok);
    const std::vector<std::string> stored_before = snapshot_names(h);
    ASSERT_EQ(stored_before.size(), 1u);

    const std::string query = "ORDERBOOK((SELECT * FROM \"stall/orders_buy\", \"stall/orders_sell\"), "
                              "2024-01-02T10:00:10, ENGINE = COINBASE, PRODUCT = 'STALL-USD', MODE = COLLAPSED)";
    const std::vector<std::string> right{"98 3 BUY", "99 2 BUY", "100 1 BUY", "103 2 SELL"};
    ASSERT_EQ(zdr::finance::test::run_book_query(&h, query).rows, right);

    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::mutex lock;
    std::map<zdr_error_t, int> errors;
    std::map<zdr_error_t, std::string> samples;
    std::vector<std::string> wrong; // books answered with success that are not the right one
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                const auto a = zdr::finance::test::run_book_query(&h, query);
                ++answers;
                const std::lock_guard<std::mutex> held{lock};
                if (a.code != zdr_e_ok) {
                    if (errors[a.code]++ == 0) samples[a.code] = a.message; // what the first one said
                } else if (a.rows != right) {
                    std::string text;
                    for (const auto& r : a.rows) text += r + "; ";
                    wrong.push_back(text);
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds{1});
    ring.stop();
    std::this_thread::sleep_for(std::chrono::seconds{stall_seconds()});
    ring.resume();
    // After the stall the cluster answers again: a right book with success
    // within the next seconds.
    bool recovered = false;
    for (int i = 0; i < 40 && !recovered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{250});
        recovered = zdr::finance::test::run_book_query(&h, query).rows == right;
    }
    std::this_thread::sleep_for(std::chrono::seconds{1});
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_TRUE(recovered);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong books with success, the first: " << wrong.front();
    int failed = 0;
    for (const auto& [code, n] : errors) {
        failed += n;
        std::printf("  error 0x%08x: %d answers (%s)\n", code, n, samples[code].c_str());
    }
    std::printf("  %d answers over a %d s stall, %d errors\n", answers.load(), stall_seconds(), failed);
    EXPECT_EQ(snapshot_names(h), stored_before);
}

} // namespace

} // namespace test_orderbook_stall
