// zdr_crypto_feed: streams one product of the exchange into a zandora cluster.
//
// Order of start-up: fault handlers, cryptographic library, locale,
// application object, version and help shortcuts, allocator limit, command
// line and settings, logger, error handling, the run. Shutdown: the run's
// threads end first, then error handling, then the logger (flushed), then the
// application object. Texts before the logger exists go to standard error
// (version and help to standard output); everything after goes to the log.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <oneapi/tbb/scalable_allocator.h>
#include <sodium.h>

#include "apps/crypto_feed/crypto_feed_application.hpp"
#include "apps/crypto_feed/version_info.hpp"
#include "zdr/log/log.hpp"
#include "zdr/log/logger.hpp"
#include "zdr/sys/seh.hpp"

namespace {

constexpr std::size_t soft_heap_limit = 1073741824; // 1 GiB

// An exit status holds 8 bits: an error number outside 1..255 would wrap
// (256 reads as success), so it becomes the generic failure 1.
int exit_code_of(int error_number) noexcept { return error_number >= 1 && error_number <= 255 ? error_number : 1; }

bool has_argument(int argc, char** argv, std::initializer_list<std::string_view> names)
{
    for (int i = 1; i < argc; ++i)
        for (const std::string_view n : names)
            if (argv[i] == n) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    using zdr::log::level;
    using zdr::log::detail::log_message;
    using zdr::log::detail::log_message_at;

    zdr::sys::install_fatal_handlers();

    if (sodium_init() < 0) {
        std::fputs("Cannot initialize the cryptographic library.\n", stderr);
        return 1;
    }

    if (!zdr::select_locale(zdr::locale_candidates))
        fmt::print(stderr, "Cannot set any compatible locale: {}. Check your environment variables.\n",
                   fmt::join(zdr::locale_candidates, ", "));

    auto app = std::make_unique<zdr::crypto_feed_application>();

    if (has_argument(argc, argv, {"-v", "--version"})) {
        zdr::print_version_info(zdr::application_title, std::cout);
        std::cout << std::endl;
        return 0;
    }
    if (has_argument(argc, argv, {"--help-hidden", "--help", "-h"})) {
        zdr::print_help(zdr::application_title, app->option_description());
        return 0;
    }

    scalable_allocation_mode(TBBMALLOC_SET_SOFT_HEAP_LIMIT, soft_heap_limit);

    try {
        app->configure(argc, argv);
    } catch (const std::exception& e) {
        fmt::print(stderr, "Invalid command line: {}\n", e.what());
        std::fflush(stderr);
        zdr::print_help(zdr::application_title, app->option_description());
        return 1;
    } catch (const boost::system::error_code& ec) {
        fmt::print(stderr, "Invalid command line: {}\n", ec.message());
        std::fflush(stderr);
        zdr::print_help(zdr::application_title, app->option_description());
        return exit_code_of(ec.value());
    }

    zdr::log::options log_options;
    log_options.log_level = level::info;
    log_options.flush_interval = 3000;
    log_options.log_to_console = true;
    log_options.log_to_syslog = false;
    log_options.json_file_output = false;
    try {
        zdr::log::initialize(std::string{zdr::application_name}, log_options);
    } catch (const std::exception& e) {
        fmt::print(stderr, "Cannot initialize logger: {}\n", e.what());
        zdr::log::flush();
        zdr::log::shutdown();
        return 1;
    }

    if (const auto ec = zdr::sys::init_error_handling({})) {
        log_message(level::panic, "Cannot initialize error handling: {}", ec.message());
        zdr::sys::shutdown_error_handling();
        zdr::log::flush();
        zdr::log::shutdown();
        return exit_code_of(ec.value());
    }

    // SIGINT and SIGTERM end the run like a stream that stops without failing.
    zdr::crypto_feed_application::install_signal_handlers();

    int code = 1;
    {
        zdr::sys::seh_translation_scope scope;
        try {
            code = app->run();
            log_message(level::info, "shutting down {}", zdr::application_name);
        } catch (const std::exception& e) {
            log_message_at(level::panic, "exception caught: {}", e.what());
            code = 1;
        } catch (const boost::system::error_code& ec) {
            log_message_at(level::panic, "exception caught: {}", ec.message());
            code = exit_code_of(ec.value());
        }
    }

    // The streaming and writing threads log until they end: they end before the logger does.
    app->shutdown();
    zdr::sys::shutdown_error_handling();
    zdr::log::flush();
    zdr::log::shutdown();
    app.reset();
    return code;
}
