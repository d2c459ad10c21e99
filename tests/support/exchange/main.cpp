// zdr_test_exchange: the local exchange as a program, for demos.
//
//   zdr_test_exchange --messages FILE [--book FILE] [--port N] [--pace-ms N]
//                     [--close-after-replay] [--ca-file PATH]
//
// Prints the port and the CA certificate path, then serves until SIGINT or
// SIGTERM; prints "replay finished" once every message has been sent. Point the feed handler at it with websocket_host/rest_host
// "localhost", the printed port, and SSL_CERT_FILE set to the CA file.
#include "tests/support/exchange/exchange.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include <boost/program_options.hpp>

int main(int argc, char** argv)
{
    namespace po = boost::program_options;
    std::string messages;
    std::string book;
    std::string ca_file;
    unsigned short port = 0;
    int pace_ms = 0;
    po::options_description desc("zdr_test_exchange options");
    desc.add_options()("help,h", "Display this help information.")("messages", po::value(&messages)->required(),
                                                                   "JSON-lines file of the messages to replay")(
        "book", po::value(&book), "order-book file served at /products/{id}/book?level=3")(
        "port", po::value(&port), "port to listen on (default: any free port)")(
        "pace-ms", po::value(&pace_ms), "milliseconds between two messages (default: as fast as read)")(
        "close-after-replay", "send a close frame after the last message")("ca-file", po::value(&ca_file),
                                                                           "where to write the CA certificate");
    try {
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, desc), vm);
        if (vm.count("help")) {
            std::cout << desc << '\n';
            return 0;
        }
        po::notify(vm);

        zdr::test::exchange_options opts;
        opts.messages = zdr::test::read_lines(messages);
        if (!book.empty()) opts.book = zdr::test::read_file(book);
        opts.port = port;
        opts.pace = std::chrono::milliseconds(pace_ms);
        opts.close_after_replay = vm.count("close-after-replay") > 0;
        opts.ca_file = ca_file;

        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr); // the server thread inherits the mask

        const std::size_t total = opts.messages.size();
        zdr::test::exchange ex{std::move(opts)};
        std::printf("zdr_test_exchange listening on 127.0.0.1:%u, %zu messages, CA certificate %s\n",
                    unsigned(ex.port()), total, ex.ca_file().c_str());
        std::fflush(stdout);

        // Tells a script driving a feed handler when the recording is exhausted.
        std::atomic<bool> stopping{false};
        std::thread watcher{[&] {
            while (!stopping)
                if (ex.wait_messages_sent(total, std::chrono::milliseconds(100))) {
                    std::printf("zdr_test_exchange: replay finished, %zu messages sent\n", total);
                    std::fflush(stdout);
                    return;
                }
        }};
        int sig = 0;
        sigwait(&set, &sig);
        stopping = true;
        watcher.join();
        ex.stop();
        std::printf("zdr_test_exchange: %zu messages sent\n", ex.messages_sent());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zdr_test_exchange: %s\n", e.what());
        return 1;
    }
}
