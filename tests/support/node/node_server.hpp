// The node double's TCP front, and a ring of such nodes in one process.
//
// Each node listens on its own loopback port and serves every connection on
// a thread of its own with blocking I/O. With security enabled, the first
// frame of a connection must be the client's 248-byte hello (a raw payload):
// the node opens the sealed user block with the cluster key pair, looks the
// user's public key up by name, opens the boxed key-exchange key, answers with
// its own 248 bytes (its name, the server identity, sealed to the user's key,
// and its key-exchange key boxed under the cluster secret key and the user's
// public key) and derives the session keys with crypto_kx_server_session_keys.
// A hello that does not check out (a user the node does not know, a key
// box that does not open under the user's key, another cluster's key) is
// answered with 248 random bytes, which no client can open, and the
// connection is closed: the client reports a failed login, and the answer
// does not tell which part of the credentials was wrong.
//
// After that, every frame is one chord message. Replies travel the way the
// request came: the same body compression, sealed when the request was
// sealed. A node that encrypts its traffic also answers an unsealed request
// sealed (a client then learns to seal). A sealed body is opened, and an LZ4
// body undone, while the frame arrives, so that a large request leaves only
// its last bytes to work on once it is in.
//
// Faults for tests: a handshake reply of another size, another identity or a
// box that does not open; per request: no answer, half a frame then close,
// close, bytes of the test's choosing, or the answer sent late.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/node/node_core.hpp"
#include "tests/support/node/node_wire.hpp"

namespace zdr::test::node {

struct user_key {
    std::string name;
    std::array<std::uint8_t, 32> public_key{};
};

struct node_security {
    bool enabled = false;        // every connection begins with the handshake
    bool encrypt_traffic = true; // replies after the handshake are sealed
    std::array<std::uint8_t, 32> cluster_public_key{};
    std::array<std::uint8_t, 32> cluster_secret_key{};
    std::vector<user_key> users;
};

struct handshake_faults {
    std::size_t reply_size = 248;
    std::string identity = "zandora node";
    bool corrupt_key_box = false;      // the boxed key-exchange key does not open
    bool corrupt_sealed_block = false; // the sealed node block does not open
    std::size_t trailing_bytes = 0;    // bytes after the reply payload, inside its frame
};

enum class reply_action {
    respond,         // the core's answer
    silent,          // no answer; the connection stays open
    close_mid_frame, // the first half of the answer's frame, then close
    close,           // close without answering
    send_bytes,      // `raw` instead of the answer
    respond_late,    // the core's answer (the request takes effect at once), sent after `delay`
    respond_flipped, // the core's answer with its frame's byte `flip_at` changed on the way (sealed answers)
};

struct request_fault {
    reply_action action = reply_action::respond;
    bytes raw;
    std::chrono::milliseconds delay{0};
    std::size_t flip_at = 0;
};

using request_hook = std::function<request_fault(const chord::chord_message& request)>;

// Every answer sent with its frame's byte `at` changed on the way.
[[nodiscard]] inline request_hook flip_reply_byte(std::size_t at)
{
    return [at](const chord::chord_message&) {
        request_fault f;
        f.action = reply_action::respond_flipped;
        f.flip_at = at;
        return f;
    };
}

struct node_options {
    std::size_t count = 1;
    std::vector<std::uint16_t> ports; // per node; missing or 0: any free port
    node_security security;
    node_parameters parameters;
    std::uint64_t max_frame_size = 512ull * 1024 * 1024;
    // CPUs the node's threads (its acceptor, its connections' threads, and
    // the shared side-by-side helpers, which take the CPUs of the connection
    // thread that first needs them) pin themselves to when they start, so
    // that a benchmark keeps the node off the client's cores. Empty: the
    // threads run wherever the process may.
    std::vector<int> cpus;
};

class node_server {
public:
    // Binds to `bind_to` (port 0: any free port).
    node_server(const boost::asio::ip::tcp::endpoint& bind_to, const node_options& options);
    ~node_server();
    node_server(const node_server&) = delete;
    node_server& operator=(const node_server&) = delete;

    // Builds the core (once the ring is known) and starts accepting.
    void start(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json);
    void stop();

    [[nodiscard]] chord::tcp_endpoint endpoint() const { return endpoint_; }
    [[nodiscard]] std::uint16_t port() const { return endpoint_.port(); }
    [[nodiscard]] node_core& core() { return *core_; }

    void set_request_hook(request_hook hook);
    void set_handshake_faults(handshake_faults faults);
    void set_parameters(const node_parameters& p) { core_->set_parameters(p); }

    // Size of the last reply frame written, and connections seen so far.
    [[nodiscard]] std::uint64_t last_reply_size() const noexcept { return last_reply_size_.load(); }
    [[nodiscard]] std::size_t connections_accepted() const noexcept { return accepted_.load(); }
    [[nodiscard]] std::size_t handshakes_completed() const noexcept { return handshakes_.load(); }
    // Requests that arrived sealed, and requests in all.
    [[nodiscard]] std::size_t sealed_requests() const noexcept { return sealed_.load(); }
    [[nodiscard]] std::size_t requests() const noexcept { return requests_.load(); }
    // Bytes of the whole frames read so far (headers included): what the
    // clients put on the wire to this node.
    [[nodiscard]] std::uint64_t received_bytes() const noexcept { return received_bytes_.load(); }

private:
    struct connection {
        std::shared_ptr<boost::asio::ip::tcp::socket> socket;
        std::thread thread;
    };

    void accept_loop();
    void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
    // A sealed frame's box, opened while the frame arrives.
    struct box_opening {
        const channel_keys* keys = nullptr; // none or not secure: nothing is opened
        bytes plain;                        // the opened text, storage reused
        bool opened = false;                // the last frame's box opened
    };
    // Reads one frame into `rx` (its storage reused); the frame's body is a
    // view into it. With `opening`, a body that holds a sealed box is
    // opened as it arrives (unpack_opened then takes the opened text). With
    // `inflating`, an LZ4 body (a version-49 frame's, or the opened text's)
    // is undone as it arrives too (its result() then holds the message).
    [[nodiscard]] std::optional<frame> read_frame(boost::asio::ip::tcp::socket& socket, bytes& rx,
                                                  box_opening* opening = nullptr, lz4_arrival* inflating = nullptr);
    // `user` gets the name the client authenticated as.
    [[nodiscard]] std::optional<bytes> answer_hello(byte_view hello, channel_keys& keys, std::string& user);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    chord::tcp_endpoint endpoint_;
    const node_security security_;
    const node_parameters parameters_;
    const std::uint64_t max_frame_size_;
    const std::vector<int> cpus_;
    std::array<std::uint8_t, 32> kx_public_{};
    std::array<std::uint8_t, 32> kx_secret_{};
    std::unique_ptr<node_core> core_;

    std::mutex lock_;
    request_hook hook_;
    handshake_faults faults_;
    std::vector<connection> connections_;
    std::thread acceptor_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> last_reply_size_{0};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> handshakes_{0};
    std::atomic<std::size_t> sealed_{0};
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::uint64_t> received_bytes_{0};
};

// `count` nodes forming one ring on loopback: node i has the id of position
// i + 1 of `count` equal slices of the identifier space, its predecessor and
// successor are its neighbours in that order (itself when alone).
class node_cluster {
public:
    explicit node_cluster(const node_options& options);
    ~node_cluster();

    [[nodiscard]] std::size_t size() const noexcept { return nodes_.size(); }
    [[nodiscard]] node_server& node(std::size_t i) { return *nodes_.at(i); }
    [[nodiscard]] const std::vector<chord::arc>& ring() const { return *ring_; }
    // The cluster URI naming every node: "zdr://host:port,host:port,...".
    [[nodiscard]] std::string uri() const;
    // The configuration document node i answers with.
    [[nodiscard]] static std::string config_json(const std::vector<chord::arc>& ring, std::size_t i,
                                                 const node_options& options);
    void stop();

    // The index of the node responsible for `key` (for a name: its id).
    [[nodiscard]] std::size_t owner_of(const zdr::id& key) const;
    [[nodiscard]] std::size_t owner_of(std::string_view name) const { return owner_of(zdr::id_of_name(name)); }
    // The core of the node responsible for the name, for looking at its state.
    [[nodiscard]] node_core& owner_core(std::string_view name) { return node(owner_of(name)).core(); }
    // Makes node i die: it stops, so that its port refuses connections; the
    // other nodes keep it in their ring, as a cluster does until it notices.
    void kill(std::size_t i) { nodes_.at(i)->stop(); }

private:
    std::vector<std::unique_ptr<node_server>> nodes_;
    std::shared_ptr<const std::vector<chord::arc>> ring_;
};

// A cluster key pair and a user known to the nodes, for tests and tools.
struct test_credentials {
    std::array<std::uint8_t, 32> cluster_public_key{};
    std::array<std::uint8_t, 32> cluster_secret_key{};
    std::string user_name = "test";
    std::array<std::uint8_t, 32> user_public_key{};
    std::array<std::uint8_t, 32> user_secret_key{};

    // Fresh random keys.
    [[nodiscard]] static test_credentials generate(std::string user_name = "test");
    // Node security that knows this user, encrypting its traffic.
    [[nodiscard]] node_security node_side() const;
    // What a client is given: the cluster's public key ("P...") and the
    // user's secret key ("S...") as texts.
    [[nodiscard]] std::string cluster_public_key_text() const;
    [[nodiscard]] std::string user_secret_key_text() const;
};

} // namespace zdr::test::node
