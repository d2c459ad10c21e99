/*
 * Runs the feed from start to exit: configure combines command line and settings file, run starts
 * the exchange stream on its own thread and supervises it from the calling thread, and shutdown
 * takes both down. The two sides share the stream's started, running and failed flags, which run
 * polls once per wait step along with the stop flags. Between polls it fetches the order book over
 * HTTPS, loads it into an engine and stores it through the writer's handle. configure comes before
 * run, and shutdown may be repeated, as the destructor does.
 */
#include "apps/crypto_feed/crypto_feed_application.hpp"

#include <csignal>
#include <locale>
#include <stdexcept>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <fmt/chrono.h>

#include "apps/crypto_feed/https_get_json.hpp"
#include "apps/crypto_feed/stream.hpp"
#include "apps/crypto_feed/system_error_text.hpp"
#include "zdr/api/snapshot_store.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/seh.hpp"
#include "zdr/sys/system_info.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr {

namespace po = boost::program_options;
using boost::system::error_code;
using zdr::log::level;
using zdr::log::detail::log_message;

// Static because a signal handler has no object to work on. Nothing sets it back to false, so a
// later run in the same process would stop at its first check.
std::atomic<bool> crypto_feed_application::signal_stop_requested_{false};

error_code store_snapshot_through_handle(zdr_handle_t handle, const finance::coinbase::execution_engine& engine,
                                         std::string_view product, zdr::timespec t, bool always)
{
    const zdr_error_t code = api::store_snapshot(handle, engine, product, t, always);
    return code == zdr_e_ok ? error_code{} : zdr::from_api_error(code);
}

crypto_feed_application::crypto_feed_application()
    : tls_{boost::asio::ssl::context::tlsv12_client}, options_description_{80, 40}
{
    // Chain and host name of every exchange endpoint are verified against
    // the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR are honoured).
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);

    // These options write into settings_ when po::notify runs, not while parsing; config uses a
    // notifier because its target is a filesystem path.
    options_description_.add_options()("help,h", "Display this help information.")("version,v",
                                                                                   "Display version information.")(
        "config,c", po::value<std::string>()->notifier([this](const std::string& p) { settings_path_ = p; }))(
        "url", po::value<std::string>(&settings_.zdr_url))("exchange", po::value<std::string>(&settings_.exchange))(
        "product", po::value<std::string>(&settings_.product))("load-snapshot",
                                                               po::value<bool>(&settings_.load_snapshot));
}

crypto_feed_application::~crypto_feed_application() { shutdown(); }

void crypto_feed_application::configure(int argc, const char* const* argv)
{
    po::variables_map vm;
    // No positional argument is declared: any is refused by the option library.
    const po::positional_options_description no_positional;
    po::store(po::command_line_parser(argc, argv).options(options_description_).positional(no_positional).run(), vm);
    po::notify(vm);

    if (!settings_path_.empty()) {
        // The file is applied to settings that already hold the command line values, and
        // validation runs last so that it sees the outcome of both.
        if (const error_code ec = load_settings_file(settings_path_, settings_))
            throw system_error_text(ec, "cannot load configuration file: " + path_to_text(settings_path_));
    }
    validate_settings(settings_);
}

void crypto_feed_application::shutdown() noexcept
{
    // The stop's deadline runs from here: the writer stops pushing at once
    // and pushes what it holds within what is left of it.
    if (stream_) stream_->writer().request_stop();
    // Stopping the loop makes ioc_.run() return; otherwise the thread's work guard would keep the
    // join waiting. The join comes before stream_->stop() so that no handler runs on the streaming
    // thread while the stream is taken down.
    if (!ioc_.stopped()) ioc_.stop();
    if (streaming_thread_.joinable()) streaming_thread_.join();
    if (stream_) {
        stream_->stop();
        // Read after stop(), so that rows left over at the stop are counted, and before reset(),
        // which makes a second shutdown skip this block.
        rows_lost_ += stream_->writer().rows_lost();
        stream_.reset();
    }
}

void crypto_feed_application::install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = [](int) { request_stop_from_signal(); };
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the signal instead of failing with EINTR.
    // The handler just sets a flag, and the run ends when the supervision loop next looks at it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void crypto_feed_application::streaming_thread()
{
    zdr::sys::set_thread_name("streaming");
    zdr::sys::seh_translation_scope scope;
    if (!stream_) return;
    for (;;) {
        // An exception from a handler leaves ioc_.run(), but the loop can be run again without a
        // restart, so one failing handler does not end the thread. The work guard keeps run() from
        // returning for lack of work; a normal return therefore means that the loop was stopped.
        try {
            auto guard = boost::asio::make_work_guard(ioc_);
            ioc_.run();
            return;
        } catch (const std::exception& e) {
            log_message(level::error, "caught exception in the streaming thread: {}", e.what());
        } catch (...) {
            log_message(level::error, "unknown exception caught in the streaming thread");
        }
    }
}

int crypto_feed_application::run()
{
    if (settings_.exchange.empty()) throw std::runtime_error("please specify an exchange");
    if (settings_.product.empty()) throw std::runtime_error("please specify a product");

    const std::locale loc;
    // Settings are normalised in place before the stream is made: Coinbase becomes coinbase and
    // passes the comparison, and btc-usd becomes BTC-USD once the name check has accepted it.
    for (char& c : settings_.exchange) c = std::tolower(c, loc);
    if (settings_.exchange != "coinbase")
        throw std::runtime_error("only the coinbase exchange is supported at the moment");
    if (!valid_product_name(settings_.product)) throw std::runtime_error(invalid_product_message(settings_.product));
    for (char& c : settings_.product) c = std::toupper(c, loc);

    stream_ = std::make_shared<finance::coinbase::stream>(settings_, ioc_, tls_);
    stream_->set_connect_timeout(connect_timeout_);
    // Zero means not set and leaves the writer's own time-out.
    if (request_timeout_.count() != 0) stream_->writer().set_request_timeout(request_timeout_);
    if (stream_setup_) stream_setup_(*stream_);
    if (const error_code ec = stream_->run()) {
        log_message(level::error, "cannot initialize streaming: {}", ec.message());
        return 1;
    }

    streaming_thread_ = std::thread([this] { streaming_thread(); });

    bool stopping = false;
    for (int sleeps = 0; !stream_->running.load();) {
        if (stop_requested()) {
            stopping = true;
            break;
        }
        // A stream that ran and then failed (a close right after the first
        // messages) did start: its rows are stored, and the run ends as a
        // failed stream does, not as a start that failed.
        if (stream_->started.load() && stream_->failed.load()) {
            stopping = true;
            break;
        }
        std::this_thread::sleep_for(wait_step_);
        ++sleeps;
        if (stream_->started.load()) continue;
        // The limit applies until the stream reports started; after that the loop waits for
        // running, a failure or a stop. With the default step of 1000 ms the 61st sleep is the
        // first above the limit of 60, so a silent start gives up after about 61 seconds.
        if (sleeps > start_wait_limit || stream_->failed.load()) throw std::runtime_error("could not start streaming");
    }

    if (!stopping) {
        log_message(level::info, "streaming from {} ({}:{})", settings_.exchange, settings_.websocket_host,
                    settings_.websocket_port);
        if (settings_.capture_orders)
            log_message(level::info, "capturing full orders for {} on {}", settings_.product, settings_.exchange);
        if (settings_.capture_trades)
            log_message(level::info, "capturing trades for {} on {}", settings_.product, settings_.exchange);
        if (settings_.capture_ticker)
            log_message(level::info, "capturing ticker for {} on {}", settings_.product, settings_.exchange);

        // An interval of 60000 ms is raised to the floor of 300000 ms, while 600000 ms stays as it
        // is.
        const auto period = std::max(settings_.snapshot_interval, snapshot_period_floor);
        if (settings_.load_snapshot) {
            log_message(level::info, "will snapshot the market every {}", period);
            // This first snapshot has no try around it: a failure leaves run() as an exception,
            // whereas later ones are logged and the stream goes on.
            snapshot_market();
        } else {
            log_message(level::warning, "market snapshot disabled, market state may be incomplete");
        }

        auto last_snapshot = std::chrono::system_clock::now();
        while (stream_->running.load() && !stream_->failed.load() && !stop_requested()) {
            std::this_thread::sleep_for(wait_step_);
            const auto now = std::chrono::system_clock::now();
            if (settings_.load_snapshot && now - last_snapshot >= period) {
                // Set before the attempt, so a failed snapshot is tried again only after a full
                // period rather than at every step.
                last_snapshot = now;
                // fetch_order_book throws a bare error_code, which does not derive from
                // std::exception and would slip past the first handler; hence the second one.
                try {
                    snapshot_market();
                } catch (const std::exception& e) {
                    log_message(level::error, "could not load snapshot: {}", e.what());
                } catch (const error_code& ec) {
                    log_message(level::error, "could not load snapshot: {}", ec.message());
                }
            }
        }
    }

    // Read before shutdown(), which releases the stream.
    const bool failure = stream_->failed.load();
    if (stop_requested()) log_message(level::info, "stop requested, stopping the stream");
    shutdown();
    // rows_lost_ is complete only after shutdown() has added the writer's count. Lost rows give 1
    // even when the stream itself did not fail.
    if (rows_lost_ != 0) {
        log_message(level::error, "{:L} rows could not be stored", rows_lost_);
        return 1;
    }
    return failure ? 1 : 0;
}

void crypto_feed_application::snapshot_market()
{
    const auto start = std::chrono::steady_clock::now();
    log_message(level::info, "loading market snapshot");

    auto [fetched, document] = fetch_order_book(settings_.rest_host, settings_.rest_port, settings_.product);

    auto engine = std::make_unique<finance::coinbase::execution_engine>();
    // Without a stream the handle is null and goes to the storer as such.
    const zdr_handle_t handle = stream_ ? stream_->writer().handle() : nullptr;
    const error_code ec = load_and_store_snapshot(handle, *engine, settings_.product, fetched, document);
    if (ec) {
        log_message(level::error, "cannot load or store the market snapshot: {}", ec.message());
        throw system_error_text(ec, "cannot load or store the market snapshot");
    }

    const double spread = engine->spread();
    const double mid = engine->mid_market();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log_message(level::info, "loaded order book snapshot and updated database in {:L} ms - spread {} - mid market {}",
                elapsed.count(), spread, mid);
}

std::pair<zdr::timespec, boost::json::value>
crypto_feed_application::fetch_order_book(const std::string& host, const std::string& port, const std::string& product)
{
    zdr::timespec t;
    // Taken before the request goes out, so the time spent on the transfer does not enter the
    // stamp.
    zdr::sys::unique_now(t);
    // For BTC-USD this gives /products/BTC-USD/book?level=3.
    const std::string target = fmt::format("/products/{}/book?level={}", product, order_book_level);
    auto result = finance::coinbase::https_get_json(tls_, host, port, target, {}, "", settings_.handshake_timeout);
    if (result.ec) throw result.ec;
    return {t, std::move(result.value)};
}

error_code crypto_feed_application::load_and_store_snapshot(zdr_handle_t handle,
                                                            finance::coinbase::execution_engine& engine,
                                                            const std::string& product, zdr::timespec t,
                                                            const boost::json::value& document)
{
    // The engine is loaded with the fetch time, but the entry is stored under a time taken after
    // loading. A document the engine rejects becomes invalid_argument and nothing is stored.
    if (!engine.load_snapshot(t, document))
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    zdr::timespec stored;
    zdr::sys::unique_now(stored);
    return storer_(handle, engine, product, stored, true);
}

} // namespace zdr
