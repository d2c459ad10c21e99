#include "tests/support/node/node_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <sodium.h>

#include "tests/support/cpu_list.hpp"
#include "tests/support/node/reply_room.hpp"
#include "tests/support/node/user_store.hpp"
#include "zdr/crypto/aegis256.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/key_text.hpp"
#include "zdr/util/id.hpp"

namespace zdr::test::node {

namespace {

using boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t hello_size = 248;

// Wakes a thread blocked in accept() or recv() on this socket.
void interrupt(int fd) noexcept
{
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

} // namespace

// ------------------------------------------------------------------ node_server

node_server::node_server(const tcp::endpoint& bind_to, const node_options& options)
    : acceptor_{io_, bind_to},
      security_{options.security},
      parameters_{options.parameters},
      max_frame_size_{options.max_frame_size},
      cpus_{options.cpus}
{
    endpoint_ = acceptor_.local_endpoint();
    if (sodium_init() < 0) throw std::runtime_error("cannot initialise libsodium");
    crypto_kx_keypair(kx_public_.data(), kx_secret_.data());
}

node_server::~node_server()
{
    stop();
    sodium_memzero(kx_secret_.data(), kx_secret_.size());
}

void node_server::start(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json)
{
    core_ = std::make_unique<node_core>(std::move(self), std::move(ring), std::move(config_json), parameters_);
    // The acceptor pins itself before it accepts anything; a CPU list the
    // kernel refuses fails the start here rather than leaving the node on
    // the client's cores.
    std::promise<int> pinned;
    std::future<int> pinning = pinned.get_future();
    acceptor_thread_ = std::thread([this, &pinned] {
        const bool ok = pin_this_thread(cpus_);
        const int error = ok ? 0 : errno;
        pinned.set_value(error);
        if (ok) accept_loop();
    });
    if (const int error = pinning.get(); error != 0) {
        acceptor_thread_.join();
        throw std::runtime_error("node double: cannot pin its threads to the CPUs asked for: " +
                                 std::string{std::strerror(error)});
    }
}

void node_server::stop()
{
    if (stopping_.exchange(true)) return;
    if (acceptor_.is_open()) interrupt(acceptor_.native_handle());
    if (acceptor_thread_.joinable()) acceptor_thread_.join();
    std::vector<connection> connections;
    {
        std::lock_guard guard{lock_};
        connections.swap(connections_);
    }
    for (connection& c : connections)
        if (c.socket->is_open()) interrupt(c.socket->native_handle());
    for (connection& c : connections)
        if (c.thread.joinable()) c.thread.join();
    error_code ignored;
    acceptor_.close(ignored);
}

void node_server::set_request_hook(request_hook hook)
{
    std::lock_guard guard{lock_};
    hook_ = std::move(hook);
}

void node_server::set_handshake_faults(handshake_faults faults)
{
    std::lock_guard guard{lock_};
    faults_ = std::move(faults);
}

void node_server::accept_loop()
{
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(io_);
        error_code ec;
        acceptor_.accept(*socket, ec);
        if (stopping_) return;
        if (ec) {
            if (ec == boost::asio::error::invalid_argument || ec == boost::asio::error::bad_descriptor) return;
            continue;
        }
        ++accepted_;
        socket->set_option(tcp::no_delay{true}, ec);
        std::lock_guard guard{lock_};
        connections_.push_back({socket, std::thread([this, socket] { serve(socket); })});
    }
}

std::optional<frame> node_server::read_frame(tcp::socket& socket, bytes& rx, box_opening* opening,
                                             lz4_arrival* inflating)
{
    // `rx` only grows, so that a large frame is not zero-filled again; it
    // grows by half at least, keeping only the bytes of this frame read so
    // far (the last frame's bytes are not carried over).
    std::size_t have = 0;
    auto room = [&rx, &have](std::size_t n) {
        if (rx.size() >= n) return;
        bytes grown(std::max(n, rx.size() + rx.size() / 2));
        if (have != 0) std::memcpy(grown.data(), rx.data(), have);
        rx.swap(grown);
    };
    if (opening != nullptr) opening->opened = false;
    error_code ec;
    room(64);
    have = 4;
    boost::asio::read(socket, boost::asio::buffer(rx.data(), have), ec);
    if (ec) return std::nullopt;
    std::optional<std::uint64_t> size = frame_size(byte_view{rx.data(), have});
    while (size && *size == 0 && have < 64) {
        // Version 48 needs its 8 length bytes; a version-49 header ends at
        // a varint's last byte: read it byte by byte, never past the frame.
        const std::size_t more = (rx[2] == 48 && rx[3] == 0 && have < 12) ? 12 - have : 1;
        boost::asio::read(socket, boost::asio::buffer(rx.data() + have, more), ec);
        if (ec) return std::nullopt;
        have += more;
        size = frame_size(byte_view{rx.data(), have});
    }
    if (!size || *size == 0 || *size > max_frame_size_ || *size < have) return std::nullopt;
    const auto total = static_cast<std::size_t>(*size);
    room(total);
    const bool sealed = opening != nullptr && opening->keys != nullptr && opening->keys->secure && rx[2] == 48 &&
                        rx[3] == 0 && have == 12;
    if (inflating != nullptr) inflating->reset();
    if (!sealed && (inflating == nullptr || rx[2] != 49 || rx[3] != 0)) {
        boost::asio::read(socket, boost::asio::buffer(rx.data() + have, total - have), ec);
        if (ec) return std::nullopt;
        received_bytes_ += total;
        return split_frame(byte_view{rx.data(), total});
    }
    if (!sealed) {
        // A compressed body is undone as far as it has come after every
        // read: the last block to arrive is the only one left to undo.
        constexpr std::size_t body_at = 4;
        inflating->advance(byte_view{rx.data() + body_at, have - body_at}, total - body_at, max_frame_size_);
        while (have < total) {
            const std::size_t got = socket.read_some(boost::asio::buffer(rx.data() + have, total - have), ec);
            if (ec) return std::nullopt;
            have += got;
            inflating->advance(byte_view{rx.data() + body_at, have - body_at}, total - body_at, max_frame_size_);
        }
        received_bytes_ += total;
        return split_frame(byte_view{rx.data(), total});
    }

    // A sealed body is opened while it arrives: the cipher text is decrypted
    // as far as it has come after every read, so that the last bytes to
    // arrive are the only ones left to open.
    constexpr std::size_t body_at = 12;
    const std::size_t body_size = total - body_at;
    std::optional<sealed_box> box;
    std::optional<zdr::crypto::aegis256_stream> stream;
    bool looked = false;
    std::size_t opened = 0; // cipher bytes decrypted
    while (have < total) {
        const std::size_t got = socket.read_some(boost::asio::buffer(rx.data() + have, total - have), ec);
        if (ec) return std::nullopt;
        have += got;
        const std::size_t body_have = have - body_at;
        if (!looked && body_have >= std::min<std::size_t>(body_size, 42)) {
            looked = true;
            box = find_sealed_box(byte_view{rx.data() + body_at, body_have}, body_size);
            if (box) {
                stream.emplace(rx.data() + body_at + box->at, opening->keys->receive_key.data());
                opening->plain.resize(box->plain_size());
            }
        }
        if (!box) continue;
        const std::size_t cipher_at = body_at + box->at + 32;
        const std::size_t arrived = std::min(have > cipher_at ? have - cipher_at : 0, box->plain_size());
        if (arrived > opened) {
            stream->decrypt(opening->plain.data() + opened, rx.data() + cipher_at + opened, arrived - opened);
            opened = arrived;
            // The opened text is undone as it opens; what it gives counts
            // only once the box's tag checks out.
            if (inflating != nullptr)
                inflating->advance(byte_view{opening->plain.data(), opened}, box->plain_size(), max_frame_size_);
        }
    }
    received_bytes_ += total;
    if (box) {
        opening->opened = stream->verify(rx.data() + total - 32) == 0;
        if (!opening->opened) sodium_memzero(opening->plain.data(), opening->plain.size());
    }
    return split_frame(byte_view{rx.data(), total});
}

std::optional<bytes> node_server::answer_hello(byte_view hello, channel_keys& keys, std::string& user_name)
{
    if (hello.size() != hello_size) return std::nullopt;
    std::array<std::uint8_t, 128> block{};
    if (crypto_box_seal_open(block.data(), hello.data(), 176, security_.cluster_public_key.data(),
                             security_.cluster_secret_key.data()) != 0)
        return std::nullopt;
    const std::size_t n = block[7];
    if (n > 120) return std::nullopt;
    const std::string name(reinterpret_cast<const char*>(block.data() + 8), n);
    const user_key* user = nullptr;
    for (const user_key& u : security_.users)
        if (u.name == name) user = &u;
    // A user made through the cluster (CREATE USER) signs in with the key
    // the nodes received as its key text.
    user_key created;
    if (user == nullptr) {
        const std::optional<user_record> record = core_->state<user_store>().find(name);
        zdr::crypto::public_key key;
        if (!record || zdr::crypto::parse_public_key(key, record->public_key)) return std::nullopt;
        created.name = name;
        created.public_key = key.bytes;
        user = &created;
    }
    user_name = name;

    std::array<std::uint8_t, 32> client_kx{};
    if (crypto_box_open_easy(client_kx.data(), hello.data() + 200, 48, hello.data() + 176, user->public_key.data(),
                             security_.cluster_secret_key.data()) != 0)
        return std::nullopt;
    if (crypto_kx_server_session_keys(keys.receive_key.data(), keys.send_key.data(), kx_public_.data(),
                                      kx_secret_.data(), client_kx.data()) != 0)
        return std::nullopt;
    randombytes_buf(keys.send_nonce.data(), keys.send_nonce.size());
    keys.secure = true;

    handshake_faults faults;
    {
        std::lock_guard guard{lock_};
        faults = faults_;
    }
    bytes reply(hello_size);
    std::array<std::uint8_t, 128> node_block{};
    randombytes_buf(node_block.data(), node_block.size());
    const std::size_t identity_size = std::min<std::size_t>(faults.identity.size(), 120);
    node_block[7] = static_cast<std::uint8_t>(identity_size);
    std::memcpy(node_block.data() + 8, faults.identity.data(), identity_size);
    randombytes_buf(reply.data() + 176, 24);
    if (crypto_box_seal(reply.data(), node_block.data(), node_block.size(), user->public_key.data()) != 0 ||
        crypto_box_easy(reply.data() + 200, kx_public_.data(), kx_public_.size(), reply.data() + 176,
                        user->public_key.data(), security_.cluster_secret_key.data()) != 0)
        return std::nullopt;
    if (faults.corrupt_sealed_block) reply[100] ^= 0x01;
    if (faults.corrupt_key_box) reply[220] ^= 0x01;
    if (faults.reply_size != hello_size) {
        const std::size_t old = reply.size();
        reply.resize(faults.reply_size);
        if (reply.size() > old) randombytes_buf(reply.data() + old, reply.size() - old);
    }
    return reply;
}

void node_server::serve(std::shared_ptr<tcp::socket> socket)
{
    // The acceptor's CPUs were accepted when it started.
    (void)pin_this_thread(cpus_);
    channel_keys keys;
    std::string user; // authenticated in the handshake; empty without one
    bytes rx;
    message_spans message;
    bytes reply;
    std::vector<byte_view> wire;
    std::vector<boost::asio::const_buffer> gathered;
    answer_storage storage; // bytes the answer points into
    storage.takes_pieces = true;
    auto send = [&socket](const bytes& data) {
        error_code ec;
        boost::asio::write(*socket, boost::asio::buffer(data), ec);
        return !ec;
    };
    // The answer's frame as its spans lie: long byte fields of the answer
    // (an echoed payload, a read's values) are not copied into the frame.
    auto send_wire = [&socket, &wire, &gathered] {
        gathered.clear();
        for (const byte_view w : wire) gathered.emplace_back(w.data(), w.size());
        error_code ec;
        boost::asio::write(*socket, gathered, ec);
        return !ec;
    };
    auto close = [&socket] {
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    };

    if (security_.enabled) {
        const std::optional<frame> f = read_frame(*socket, rx);
        std::optional<unpacked> u = f ? unpack_frame(*f, nullptr, max_frame_size_) : std::nullopt;
        const std::optional<byte_view> hello = u ? read_payload_message(u->message()) : std::nullopt;
        const std::optional<bytes> reply = hello ? answer_hello(*hello, keys, user) : std::nullopt;
        if (!reply) {
            // A hello that reached the node but does not authenticate (an
            // unknown user, a wrong key, another cluster's key) is answered
            // with a reply of the usual size that no client key opens: the
            // client fails the login on it, and the answer is the same
            // whichever part of the credentials was wrong. A first frame
            // that is no hello at all gets no answer.
            if (hello) {
                bytes refusal(hello_size);
                randombytes_buf(refusal.data(), refusal.size());
                (void)send(pack_frame(payload_message(refusal), u->kind, nullptr));
            }
            close();
            return;
        }
        ++handshakes_;
        bytes raw = payload_message(*reply);
        {
            std::lock_guard guard{lock_};
            raw.resize(raw.size() + faults_.trailing_bytes, 0);
        }
        if (!send(pack_frame(raw, u->kind, nullptr))) return;
    }
    channel_keys* sealing = security_.enabled && security_.encrypt_traffic ? &keys : nullptr;

    box_opening opening;
    opening.keys = sealing;
    lz4_arrival inflating;
    bytes piece; // a sealed answer's piece in flight
    auto send_piece = [&socket](byte_view p) {
        error_code ec;
        boost::asio::write(*socket, boost::asio::buffer(p.data(), p.size()), ec);
        return !ec;
    };
    while (!stopping_) {
        const std::optional<frame> f = read_frame(*socket, rx, &opening, &inflating);
        if (!f) break;
        // A box opened on arrival is unpacked from its opened text; a frame
        // whose body holds no box that opens is a plain message. An LZ4
        // body undone on arrival is taken as it is; any other is unpacked
        // whole, which also refuses what did not decode on arrival.
        std::optional<unpacked> u;
        if (opening.opened) {
            u = inflating.result(opening.plain.size());
            if (u)
                u->sealed = true;
            else
                u = unpack_opened(opening.plain, max_frame_size_);
        } else {
            if (f->version == 49) u = inflating.result(f->body.size());
            if (!u) u = unpack_frame(*f, nullptr, max_frame_size_);
        }
        if (!u) break;
        const std::optional<chord::chord_message> request = decode_message(u->message());
        if (!request) break;
        ++requests_;
        if (u->sealed) ++sealed_;

        request_fault fault;
        {
            request_hook hook;
            {
                std::lock_guard guard{lock_};
                hook = hook_;
            }
            if (hook) fault = hook(*request);
        }
        if (fault.action == reply_action::silent) continue;
        if (fault.action == reply_action::close) break;
        if (fault.action == reply_action::send_bytes) {
            last_reply_size_ = fault.raw.size();
            if (!send(fault.raw)) break;
            continue;
        }
        storage.clear();
        const chord::chord_message answer = core_->handle(*request, storage, user);
        encode_message_spans(answer, message, &storage.pieced);
        if (sealing != nullptr && sealing->secure &&
            (fault.action == reply_action::respond || fault.action == reply_action::respond_flipped)) {
            // Sealed piece by piece, each piece sent as soon as it is sealed.
            // The reply's size so far is recorded before each piece goes, so
            // that a client holding the whole frame reads its whole size.
            std::size_t frame_at = 0; // offset of the piece in the frame
            auto send_counted = [&](byte_view p) {
                frame_at += p.size();
                last_reply_size_ = frame_at;
                return send_piece(p);
            };
            auto send_flipped = [&](byte_view p) {
                const std::size_t at = frame_at;
                frame_at += p.size();
                last_reply_size_ = frame_at;
                if (fault.flip_at < at || fault.flip_at >= frame_at) return send_piece(p);
                bytes changed(p.begin(), p.end());
                changed[fault.flip_at - at] ^= 0x01;
                return send_piece(changed);
            };
            const std::optional<std::size_t> sent =
                fault.action == reply_action::respond
                    ? send_sealed_spans(message, u->kind, *sealing, piece, send_counted)
                    : send_sealed_spans(message, u->kind, *sealing, piece, send_flipped);
            if (!sent) break;
            last_reply_size_ = *sent;
            // The answer's bytes go as soon as they are sent, not at the next
            // request, which would otherwise wait for a large read's memory
            // to be given back; a large answer's room is kept for the next.
            core_->state<reply_room>().give_back(storage);
            continue;
        }
        pack_frame_spans(message, u->kind, sealing, reply, wire);
        std::size_t reply_size = 0;
        for (const byte_view w : wire) reply_size += w.size();
        last_reply_size_ = reply_size;
        if (fault.action == reply_action::close_mid_frame) {
            bytes whole;
            for (const byte_view w : wire) whole.insert(whole.end(), w.begin(), w.end());
            whole.resize(whole.size() / 2);
            send(whole);
            break;
        }
        if (fault.action == reply_action::respond_late) std::this_thread::sleep_for(fault.delay);
        if (!send_wire()) break;
        core_->state<reply_room>().give_back(storage); // as above
    }
    close();
}

// ------------------------------------------------------------------ node_cluster

std::string node_cluster::config_json(const std::vector<chord::arc>& ring, std::size_t i, const node_options& options)
{
    namespace json = boost::json;
    const chord::arc& self = ring.at(i);
    json::array peers;
    for (std::size_t k = 0; k < ring.size(); ++k)
        if (k != i) peers.emplace_back(zdr::network::endpoint_to_string(ring[k].node.endpoint));
    json::object chord_section{{"node_id", zdr::id_to_text(self.node.id)},
                               {"no_stabilization", false},
                               {"bootstrapping_peers", std::move(peers)}};
    json::object network{{"listen_on", zdr::network::endpoint_to_string(self.node.endpoint)},
                         {"advertise_as", zdr::network::endpoint_to_string(self.node.endpoint)},
                         {"max_in_buffer_size", options.max_frame_size}};
    json::object local{{"network", std::move(network)}, {"chord", std::move(chord_section)}};
    json::object cluster{{"replication_factor", options.parameters.replication_factor}};
    json::object security{{"enabled", options.security.enabled},
                          {"encrypt_traffic", options.security.enabled && options.security.encrypt_traffic}};
    json::object global{{"cluster", std::move(cluster)}, {"security", std::move(security)}};
    return json::serialize(json::object{{"local", std::move(local)}, {"global", std::move(global)}});
}

std::string node_cluster::uri() const
{
    std::string uri = "zdr://";
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (i) uri += ',';
        uri += zdr::network::endpoint_to_string(nodes_[i]->endpoint());
    }
    return uri;
}

node_cluster::node_cluster(const node_options& options)
{
    const std::size_t count = options.count == 0 ? 1 : options.count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t port = i < options.ports.size() ? options.ports[i] : 0;
        nodes_.push_back(
            std::make_unique<node_server>(tcp::endpoint{boost::asio::ip::address_v4::loopback(), port}, options));
    }
    auto ring = std::make_shared<std::vector<chord::arc>>(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto info = [&](std::size_t k) {
            return chord::node_info{zdr::id_at_position(k + 1, count), nodes_[k]->endpoint()};
        };
        (*ring)[i] = chord::arc{info((i + count - 1) % count), info(i), info((i + 1) % count)};
    }
    ring_ = ring;
    for (std::size_t i = 0; i < count; ++i) nodes_[i]->start((*ring)[i], ring_, config_json(*ring, i, options));
}

node_cluster::~node_cluster() { stop(); }

std::size_t node_cluster::owner_of(const zdr::id& key) const
{
    for (std::size_t i = 0; i < ring_->size(); ++i)
        if (in_arc((*ring_)[i].predecessor.id, (*ring_)[i].node.id, key)) return i;
    return 0;
}

void node_cluster::stop()
{
    for (auto& n : nodes_) n->stop();
}

// ------------------------------------------------------------------ test_credentials

test_credentials test_credentials::generate(std::string user_name)
{
    if (sodium_init() < 0) throw std::runtime_error("cannot initialise libsodium");
    test_credentials c;
    c.user_name = std::move(user_name);
    crypto_box_keypair(c.cluster_public_key.data(), c.cluster_secret_key.data());
    crypto_box_keypair(c.user_public_key.data(), c.user_secret_key.data());
    return c;
}

node_security test_credentials::node_side() const
{
    node_security s;
    s.enabled = true;
    s.encrypt_traffic = true;
    s.cluster_public_key = cluster_public_key;
    s.cluster_secret_key = cluster_secret_key;
    s.users.push_back({user_name, user_public_key});
    return s;
}

std::string test_credentials::cluster_public_key_text() const
{
    crypto::key_pair cluster;
    cluster.public_bytes = cluster_public_key;
    cluster.public_present = true;
    return crypto::format_public_key(cluster);
}

std::string test_credentials::user_secret_key_text() const
{
    crypto::key_pair user;
    user.secret_bytes = user_secret_key;
    user.public_bytes = user_public_key;
    user.secret_present = user.public_present = true;
    return crypto::format_secret_key(user);
}

} // namespace zdr::test::node
