/*
 * Feeds exchange messages from a ring into database tables through one background thread. Starting
 * connects, creates the tables and sizes the batches before the thread exists; stopping joins the
 * thread before touching the batches, which is why they carry no lock. Atomics link the threads:
 * running_ keeps the main loop alive, stopping_ ends its pushes, and stop_deadline_ is the time
 * limit shared by the final pushes. A stopped writer can be started again, because the stop
 * empties the batches and resets the stop state last.
 */
#include "apps/crypto_feed/zdr_writer.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <boost/system/errc.hpp>
#include <fmt/chrono.h>

#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::finance::coinbase {

namespace {

using zdr::log::level;
using zdr::log::detail::log_message;

// The thread polls the ring, so this bounds both the delay before a message is noticed after a
// quiet spell and the delay before an idle thread sees that running_ was cleared.
constexpr std::chrono::milliseconds empty_ring_sleep{100};

// The handle refuses time-outs below one second.
constexpr std::chrono::milliseconds shortest_timeout{1000};

using steady = std::chrono::steady_clock;

} // namespace

zdr_exp_batch_push_mode_t push_mode_of(std::string_view text) noexcept
{
    // The comparison is exact and case-sensitive: "Fast" or an empty text falls through to async.
    if (text == "fast") return zdr_exp_batch_push_fast;
    if (text == "transactional") return zdr_exp_batch_push_transactional;
    return zdr_exp_batch_push_async;
}

// Only stores settings and derives names; nothing connects before the service starts. The ring is
// borrowed, so it must outlive the writer, whose destructor may still wait for the thread that
// reads it. For product BTC-USD the key is btc_usd and the trades table coinbase/btc_usd/trades.
zdr_writer::zdr_writer(const crypto_feed_options& settings, message_ring* ring)
    : zdr::util::service{"zdr writing"},
      settings_{settings},
      push_mode_{push_mode_of(settings.push_mode)},
      ring_{ring},
      product_key_{normalize_product(settings.product)},
      orders_buy_name_{make_table_name(settings.product, "orders_buy")},
      orders_sell_name_{make_table_name(settings.product, "orders_sell")},
      ticker_name_{make_table_name(settings.product, "ticker")},
      trades_name_{make_table_name(settings.product, "trades")}
{}

zdr_writer::~zdr_writer()
{
    // The writing thread ends before the handle and the batches go.
    stop();
    // on_stop returns early when the writer never reached running, for instance after a table
    // could not be created. A handle opened by then is still held and is closed here.
    close_handle();
}

void zdr_writer::close_handle() noexcept
{
    // The exchange hands the handle to a single caller, so repeated or concurrent calls close it
    // once and later ones find null.
    if (zdr_handle_t h = handle_.exchange(nullptr)) zdr_close(h);
}

zdr_error_t zdr_writer::connect(const std::string& uri)
{
    close_handle();

    zdr_handle_t h = nullptr;
    const zdr_error_t opened = zdr_open(&h, 0);
    if (opened != zdr_e_ok) return opened;

    // From here each step runs only while r holds no failure, so the first failing call skips the
    // rest and its code is what the caller gets. The options go in before zdr_connect.
    const connection_options& o = connection_;
    zdr_error_t r = zdr_option_set_client_max_parallelism(h, o.client_max_parallelism);
    if (!zdr::is_failure(r)) r = zdr_option_set_connection_per_address_soft_limit(h, o.connections_per_address);
    if (!zdr::is_failure(r)) r = zdr_option_set_timeout(h, o.timeout_ms);
    if (!zdr::is_failure(r)) r = zdr_option_set_compression(h, o.compression);
    if (!zdr::is_failure(r)) {
        // The default level is a marker for "no level given" and selects the call that takes none.
        r = o.parquet_compression_level == ZDR_PARQUET_DEFAULT_LEVEL
                ? zdr_option_set_parquet_compression(h, o.parquet_compression)
                : zdr_option_set_parquet_compression_level(h, o.parquet_compression, o.parquet_compression_level);
    }
    if (!zdr::is_failure(r)) r = zdr_option_set_encryption(h, o.encryption);
    // The cluster key and the user's credentials go together: if one of the three texts is empty,
    // none of them is set.
    if (!zdr::is_failure(r) && !o.cluster_public_key.empty() && !o.user_name.empty() && !o.user_secret.empty()) {
        r = zdr_option_set_cluster_public_key(h, o.cluster_public_key.c_str());
        if (!zdr::is_failure(r)) r = zdr_option_set_user_credentials(h, o.user_name.c_str(), o.user_secret.c_str());
    }
    if (!zdr::is_failure(r)) r = zdr_connect(h, uri.c_str());
    if (zdr::is_failure(r)) {
        zdr_close(h);
        return r;
    }
    // Published only once connected, so handle() gives other threads either null or a handle whose
    // connect succeeded.
    handle_.store(h);
    return r;
}

namespace {

void create_table(zdr_handle_t h, std::string_view format, const std::string& name, std::string_view kind_tag,
                  const std::string& product_key, const char* failure)
{
    // The format arrives as a parameter, not a compile-time constant, hence fmt::runtime.
    const std::string query = fmt::format(fmt::runtime(format), name);
    zdr_query_result_t* result = nullptr;
    const zdr_error_t r = zdr_query(h, query.c_str(), &result);
    if (zdr::is_failure(r)) {
        log_message(level::error, "error zdr: {}\n", zdr::api_error_message(r));
        // The cause goes to the log; the exception carries only the fixed text. It passes through
        // on_start, leaving running_ false and no thread started.
        throw std::runtime_error(failure);
    }
    // A tag that cannot be attached costs nothing but the tag.
    const std::string tag{kind_tag};
    zdr_attach_tag(h, name.c_str(), "coinbase");
    zdr_attach_tag(h, name.c_str(), tag.c_str());
    zdr_attach_tag(h, name.c_str(), product_key.c_str());
}

} // namespace

void zdr_writer::create_trades_table()
{
    create_table(handle(), trades_table_format, trades_name_, "trades", product_key_, "trades table creation error");
}

void zdr_writer::create_orders_table(const std::string& name)
{
    create_table(handle(), orders_table_format, name, "orders", product_key_, "orders table creation error");
}

void zdr_writer::create_ticker_table()
{
    create_table(handle(), ticker_table_format, ticker_name_, "ticker", product_key_,
                 "top of book table creation error");
}

void zdr_writer::on_start(boost::system::error_code& ec)
{
    ec.clear();
    // A second start while running succeeds without reconnecting.
    if (running_.load()) return;

    const zdr_error_t r = connect(settings_.zdr_url);
    if (zdr::is_failure(r)) {
        log_message(level::panic, "cannot connect to {}: {}", zdr::network::redact_uri_userinfo(settings_.zdr_url),
                    zdr::api_error_message(r));
        // Every connect failure becomes this one code; the precise reason appears only in the log
        // line, where the URI is shown without its user info.
        ec = boost::system::errc::make_error_code(boost::system::errc::connection_aborted);
        return;
    }

    create_trades_table();
    create_orders_table(orders_buy_name_);
    create_orders_table(orders_sell_name_);
    create_ticker_table();

    orders_buy_.reserve(orders_buy_name_, batch_reservation);
    orders_sell_.reserve(orders_sell_name_, batch_reservation);
    trades_.reserve(trades_name_, batch_reservation);
    ticker_.reserve(ticker_name_, batch_reservation);

    // Must precede the thread: its loop tests running_ at once and would end immediately on false.
    running_.exchange(true);
    thread_ = std::thread([this] { writing_thread(); });
}

void zdr_writer::request_stop() noexcept
{
    stopping_.store(true);
    const auto deadline = steady::now() + 2 * std::chrono::milliseconds(connection_.timeout_ms);
    steady::rep unset = 0;
    // Only the first request finds 0 and sets the deadline; later ones leave it alone. With a
    // 60000 ms time-out the deadline lies 120 s after the first request, so a stop() made 30 s
    // later has 90 s left.
    stop_deadline_.compare_exchange_strong(unset, deadline.time_since_epoch().count());
}

steady::time_point zdr_writer::stop_deadline() const noexcept
{
    return steady::time_point{steady::duration{stop_deadline_.load()}};
}

void zdr_writer::on_stop()
{
    if (!running_.load()) return;
    // Comes before running_ is cleared, so a thread in the middle of its pushes skips those not
    // yet begun and the join waits for at most the current one, plus the decoding of what the ring
    // holds.
    request_stop();
    running_.exchange(false);
    if (thread_.joinable()) thread_.join();
    // Needs the thread joined, since it reads the batches unlocked, and the handle still open.
    push_remaining();
    close_handle();
    orders_buy_.clear();
    orders_sell_.clear();
    trades_.clear();
    ticker_.clear();
    // Reset only after push_remaining has read the deadline. Left set, stopping_ would make the
    // next run decode without pushing, and the old deadline would block a new one.
    stopping_.store(false);
    stop_deadline_.store(0);
}

void zdr_writer::push_remaining()
{
    const zdr_handle_t h = handle();
    const steady::time_point deadline = stop_deadline();
    const std::chrono::milliseconds request_timeout{connection_.timeout_ms};
    struct {
        batch_table* batch;
        std::string_view kind;
    } const tables[] = {
        {&orders_buy_, "orders"}, {&orders_sell_, "orders"}, {&trades_, "trades"}, {&ticker_, "ticker"}};
    // The tables share one deadline in this order. With a 60 s time-out and 120 s left, two pushes
    // that both run to their time-outs use it up, and a third table with rows finds under a second
    // left and counts them as lost.
    for (const auto& t : tables) {
        const std::uint64_t rows = t.batch->row_count();
        if (rows == 0) continue;
        if (h == nullptr) {
            log_message(level::error, "{} - {:L} rows of {} lost at stop: no connection", t.kind, rows,
                        t.batch->table_name());
            t.batch->count_lost(rows);
            continue;
        }
        // The push gets what is left of the stop's deadline as its time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left < shortest_timeout) {
            log_message(level::error, "{} - {:L} rows of {} not pushed: the stop's deadline has passed", t.kind, rows,
                        t.batch->table_name());
            t.batch->count_lost(rows);
            continue;
        }
        (void)zdr_option_set_timeout(h, static_cast<std::int32_t>(std::min(left, request_timeout).count()));
        // There is no second try: rows refused here are counted as lost, and on_stop then clears
        // the batch.
        const zdr_error_t r = t.batch->push(h, push_mode_);
        if (zdr::is_failure(r)) {
            log_message(level::error, "{} - cannot push the {:L} remaining rows of {} at stop: {}", t.kind, rows,
                        t.batch->table_name(), zdr::api_error_message(r));
            t.batch->count_lost(rows);
        } else {
            log_message(level::info, "{} - pushed {:L} remaining rows of {} at stop", t.kind, rows,
                        t.batch->table_name());
        }
    }
    // One summary line per table that lost rows over the run.
    std::uint64_t lost = 0;
    for (const auto& t : tables) {
        if (t.batch->lost() == 0) continue;
        log_message(level::error, "{} - {:L} rows of {} could not be stored", t.kind, t.batch->lost(),
                    t.batch->table_name());
        lost += t.batch->lost();
    }
    // Replaces the running total kept by run_timed_pushes with the sum of the batches' own counts.
    rows_lost_.store(lost);
}

bool zdr_writer::run_timed_pushes(timed_push* pushes, std::size_t count, timed_push::clock::time_point now)
{
    bool ok = true;
    const zdr_handle_t h = handle();
    for (std::size_t i = 0; i < count; ++i) {
        // A stop request ends the turn's pushes: each could take a whole time-out.
        if (stopping_.load()) break;
        // All tables get the same time point, taken once per turn. If one table drops 500 rows and
        // the others succeed, rows_lost_ grows by 500 and the result is still true; an error
        // without dropped rows makes it false.
        const auto outcome = pushes[i](h, push_mode_, now);
        // Rows dropped after a refusal were lost; the table is not stuck.
        if (outcome.dropped != 0)
            rows_lost_.fetch_add(outcome.dropped);
        else if (zdr::is_failure(outcome.error))
            ok = false;
    }
    return ok;
}

void zdr_writer::writing_thread()
{
    log_message(level::info, "starting writing thread - push mode is {} with a delay of {}", settings_.push_mode,
                settings_.push_delay);

    const auto start = timed_push::clock::now();
    timed_push pushes[] = {
        {orders_buy_, "orders", settings_.push_delay, start},
        {orders_sell_, "orders", settings_.push_delay, start},
        {trades_, "trades", settings_.push_delay, start},
        {ticker_, "ticker", settings_.push_delay, start},
    };

    // Decodes the front item, then frees its buffer and pops its slot,
    // whatever the decoding gave (the parse copied what the rows need).
    const auto take_front = [this] {
        // The ring hands over a raw pointer, and this takes ownership of it. The slot is popped
        // only after the decoding, so the item counts as queued until then.
        std::unique_ptr<message_buffer> buffer{ring_->front()};
        const auto data = buffer->data();
        process_bytes(std::string_view{static_cast<const char*>(data.data()), data.size()});
        buffer.reset();
        ring_->pop();
    };

    // While the cluster refuses every push, its line would repeat after every message.
    repeated_log push_failures;
    while (running_.load()) {
        // Pushes follow a decoded message, so while the ring is empty the batches wait for the
        // next message or for the stop.
        if (ring_->empty()) {
            std::this_thread::sleep_for(empty_ring_sleep);
            continue;
        }
        // Caught inside the loop, an exception costs one turn; leaving the thread's function, it
        // would end the program through std::terminate.
        try {
            take_front();
            // Once a stop is requested the thread only decodes: the ring
            // drains, and the stop pushes within its deadline.
            if (stopping_.load()) continue;
            const auto now = timed_push::clock::now();
            if (run_timed_pushes(pushes, std::size(pushes), now)) {
                push_failures.clear();
            } else if (const auto v = push_failures.occur("cannot push", now); v.log) {
                if (v.held_back == 0)
                    log_message(level::error, "error in writing thread: cannot push to zandora");
                else
                    log_message(level::error,
                                "error in writing thread: cannot push to zandora ({:L} more times since the last line)",
                                v.held_back);
            }
        } catch (const std::exception& e) {
            log_message(level::error, "error in writing thread: {}", e.what());
        }
    }

    // The stream has stopped producing before the writer is stopped: decode
    // what it handed over last, so that stop pushes those rows too.
    for (std::size_t left = ring_->size(); left > 0 && !ring_->empty(); --left) {
        // The size read before the loop caps it: with 3 items counted, at most 3 are decoded even
        // if a fourth arrives, so the join cannot be held up by a producer that keeps adding.
        try {
            take_front();
        } catch (const std::exception& e) {
            log_message(level::error, "error in writing thread: {}", e.what());
        }
    }
    log_message(level::info, "exiting writing thread");
}

} // namespace zdr::finance::coinbase
