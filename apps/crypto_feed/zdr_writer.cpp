#include "apps/crypto_feed/zdr_writer.hpp"

#include <memory>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/system/errc.hpp>
#include <fmt/chrono.h>

#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::finance::coinbase {

namespace {

using zdr::log::level;
using zdr::log::detail::log_message;

constexpr std::chrono::milliseconds empty_ring_sleep{100};

} // namespace

zdr_exp_batch_push_mode_t push_mode_of(std::string_view text) noexcept
{
    if (text == "fast") return zdr_exp_batch_push_fast;
    if (text == "transactional") return zdr_exp_batch_push_transactional;
    return zdr_exp_batch_push_async;
}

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
    close_handle();
}

void zdr_writer::close_handle() noexcept
{
    if (zdr_handle_t h = handle_.exchange(nullptr)) zdr_close(h);
}

zdr_error_t zdr_writer::connect(const std::string& uri)
{
    close_handle();

    zdr_handle_t h = nullptr;
    const zdr_error_t opened = zdr_open(&h, 0);
    if (opened != zdr_e_ok) return opened;

    const connection_options& o = connection_;
    zdr_error_t r = zdr_option_set_client_max_parallelism(h, o.client_max_parallelism);
    if (!zdr::is_failure(r)) r = zdr_option_set_connection_per_address_soft_limit(h, o.connections_per_address);
    if (!zdr::is_failure(r)) r = zdr_option_set_timeout(h, o.timeout_ms);
    if (!zdr::is_failure(r)) r = zdr_option_set_compression(h, o.compression);
    if (!zdr::is_failure(r)) {
        r = o.parquet_compression_level == ZDR_PARQUET_DEFAULT_LEVEL
                ? zdr_option_set_parquet_compression(h, o.parquet_compression)
                : zdr_option_set_parquet_compression_level(h, o.parquet_compression, o.parquet_compression_level);
    }
    if (!zdr::is_failure(r)) r = zdr_option_set_encryption(h, o.encryption);
    if (!zdr::is_failure(r) && !o.cluster_public_key.empty() && !o.user_name.empty() && !o.user_secret.empty()) {
        r = zdr_option_set_cluster_public_key(h, o.cluster_public_key.c_str());
        if (!zdr::is_failure(r)) r = zdr_option_set_user_credentials(h, o.user_name.c_str(), o.user_secret.c_str());
    }
    if (!zdr::is_failure(r)) r = zdr_connect(h, uri.c_str());
    if (zdr::is_failure(r)) {
        zdr_close(h);
        return r;
    }
    handle_.store(h);
    return r;
}

namespace {

void create_table(zdr_handle_t h, std::string_view format, const std::string& name, std::string_view kind_tag,
                  const std::string& product_key, const char* failure)
{
    const std::string query = fmt::format(fmt::runtime(format), name);
    zdr_query_result_t* result = nullptr;
    const zdr_error_t r = zdr_query(h, query.c_str(), &result);
    if (zdr::is_failure(r)) {
        log_message(level::error, "error zdr: {}\n", zdr::api_error_message(r));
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
    if (running_.load()) return;

    const zdr_error_t r = connect(settings_.zdr_url);
    if (zdr::is_failure(r)) {
        log_message(level::panic, "cannot connect to {}: {}", settings_.zdr_url, zdr::api_error_message(r));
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

    running_.exchange(true);
    thread_ = std::thread([this] { writing_thread(); });
}

void zdr_writer::on_stop()
{
    if (!running_.load()) return;
    running_.exchange(false);
    if (thread_.joinable()) thread_.join();
    push_remaining();
    close_handle();
    orders_buy_.clear();
    orders_sell_.clear();
    trades_.clear();
    ticker_.clear();
}

void zdr_writer::push_remaining()
{
    const zdr_handle_t h = handle();
    struct {
        batch_table* batch;
        std::string_view kind;
    } const tables[] = {
        {&orders_buy_, "orders"}, {&orders_sell_, "orders"}, {&trades_, "trades"}, {&ticker_, "ticker"}};
    for (const auto& t : tables) {
        const std::uint64_t rows = t.batch->row_count();
        if (rows == 0) continue;
        if (h == nullptr) {
            log_message(level::error, "{} - {:L} rows of {} lost at stop: no connection", t.kind, rows,
                        t.batch->table_name());
            continue;
        }
        const zdr_error_t r = t.batch->push(h, push_mode_);
        if (zdr::is_failure(r))
            log_message(level::error, "{} - cannot push the {:L} remaining rows of {} at stop: {}", t.kind, rows,
                        t.batch->table_name(), zdr::api_error_message(r));
        else
            log_message(level::info, "{} - pushed {:L} remaining rows of {} at stop", t.kind, rows,
                        t.batch->table_name());
    }
}

bool zdr_writer::run_timed_pushes(timed_push* pushes, std::size_t count, timed_push::clock::time_point now)
{
    bool ok = true;
    const zdr_handle_t h = handle();
    for (std::size_t i = 0; i < count; ++i)
        if (zdr::is_failure(pushes[i](h, push_mode_, now).error)) ok = false;
    return ok;
}

void zdr_writer::process_bytes(std::string_view bytes)
{
    boost::json::value value;
    if (!bytes.empty()) {
        boost::system::error_code ec;
        // Default options: strict JSON, valid UTF-8, at most 32 levels.
        value = boost::json::parse(bytes, ec);
        if (ec) throw std::runtime_error(ec.message());
    }
    process_message(value);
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

    // Takes the front item and parses it; its buffer is freed and its slot
    // popped before the message is decoded, whatever the parse gave.
    const auto take_front = [this] {
        boost::json::value value;
        boost::system::error_code ec;
        {
            std::unique_ptr<message_buffer> buffer{ring_->front()};
            const auto data = buffer->data();
            // An empty buffer stands for an empty message (the null value).
            if (data.size() != 0)
                value = boost::json::parse(std::string_view{static_cast<const char*>(data.data()), data.size()}, ec);
        }
        ring_->pop();
        if (ec) throw std::runtime_error(ec.message());
        return value;
    };

    while (running_.load()) {
        if (ring_->empty()) {
            std::this_thread::sleep_for(empty_ring_sleep);
            continue;
        }
        try {
            process_message(take_front());
            if (!run_timed_pushes(pushes, std::size(pushes), timed_push::clock::now()))
                log_message(level::error, "error in writing thread: cannot push to zandora");
        } catch (const std::exception& e) {
            log_message(level::error, "error in writing thread: {}", e.what());
        }
    }

    // The stream has stopped producing before the writer is stopped: decode
    // what it handed over last, so that stop pushes those rows too.
    for (std::size_t left = ring_->size(); left > 0 && !ring_->empty(); --left) {
        try {
            process_message(take_front());
        } catch (const std::exception& e) {
            log_message(level::error, "error in writing thread: {}", e.what());
        }
    }
    log_message(level::info, "exiting writing thread");
}

} // namespace zdr::finance::coinbase
