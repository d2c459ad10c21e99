// A local stand-in for the exchange, for tests and demos.
//
// One TLS listener on 127.0.0.1 serves both faces of the exchange:
//
//   websocket   any upgrade request. The first text message must be a
//               subscribe message; it is recorded and answered with a
//               "subscriptions" confirmation built from it, then the
//               configured messages are sent in order, each after the
//               previous write completed (or `pace` apart). After the last
//               one the session stays open or sends a close frame.
//   REST        GET /products/{product}/book?level=3 answers 200 with the
//               book text; any other request answers 404 with a JSON body.
//
// Faults on request: `silent_tls` accepts TCP connections and never answers
// the TLS handshake; `silent_rest` reads REST requests and never answers them.
//
// The certificate is issued at construction by a fresh test CA, by default
// for "localhost" and 127.0.0.1; ca_file() is the CA certificate to trust
// (through SSL_CERT_FILE). Everything runs on one internal thread; the
// accessors may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zdr::test {

struct exchange_options {
    std::vector<std::string> messages;        // sent after the confirmation, one websocket text message each
    std::string book;                         // body of the REST order book
    std::chrono::milliseconds pace{0};        // pause between two messages; 0: as fast as the client reads
    bool close_after_replay = false;          // send a close frame (code 1000) after the last message
    std::chrono::milliseconds close_delay{0}; // pause between the last message and the close frame
    bool silent_tls = false;
    bool silent_rest = false;
    unsigned short port = 0;                                     // 0: any free port
    std::vector<std::string> certificate_names{"localhost"};     // DNS names of the certificate
    std::vector<std::string> certificate_addresses{"127.0.0.1"}; // IP addresses of the certificate
    std::filesystem::path ca_file; // where to write the CA; empty: a file in the temporary directory
};

// The request line and the fields a client sent.
struct recorded_request {
    std::string target;
    std::string host;
    std::string user_agent;
    std::string content_type;
};

// Reads a JSON-lines file: one message per non-empty line, in order.
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

class exchange {
public:
    explicit exchange(exchange_options options);
    ~exchange();

    exchange(const exchange&) = delete;
    exchange& operator=(const exchange&) = delete;

    [[nodiscard]] unsigned short port() const noexcept;
    [[nodiscard]] const std::filesystem::path& ca_file() const noexcept;

    [[nodiscard]] std::vector<std::string> subscribe_messages() const;
    [[nodiscard]] std::vector<recorded_request> websocket_requests() const;
    [[nodiscard]] std::vector<recorded_request> rest_requests() const;
    // Messages of the replay written so far, over all sessions.
    [[nodiscard]] std::size_t messages_sent() const;
    // Sessions whose client closed the websocket with a close frame.
    [[nodiscard]] std::size_t client_closes() const;

    // Waits until `count` replay messages have been written; false on time-out.
    bool wait_messages_sent(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

    struct impl;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace zdr::test
