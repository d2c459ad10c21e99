#include "tests/support/exchange/exchange.hpp"

#include "tests/support/exchange/exchange_impl.hpp"
#include "tests/support/exchange/test_ca.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

namespace zdr::test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

void exchange::impl::accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        if (opts.silent_tls)
            held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
        else
            start_tls_session(*this, std::move(socket));
        accept();
    });
}

exchange::exchange(exchange_options options) : impl_{std::make_shared<impl>()}
{
    impl_->opts = std::move(options);
    const auto certs = make_test_certificates(impl_->opts.certificate_names, impl_->opts.certificate_addresses);
    auto& ctx = impl_->ssl_ctx;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    ctx.use_certificate_chain(asio::buffer(certs.server_certificate_pem));
    ctx.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);

    if (impl_->opts.ca_file.empty()) {
        static std::atomic<int> counter{0};
        impl_->opts.ca_file =
            std::filesystem::temp_directory_path() / ("zdr_test_exchange_ca_" + std::to_string(::getpid()) + "_" +
                                                      std::to_string(counter.fetch_add(1)) + ".pem");
    }
    write_pem_file(impl_->opts.ca_file, certs.ca_certificate_pem);

    tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), impl_->opts.port};
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([i = impl_.get()] { i->ioc.run(); });
}

exchange::~exchange()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove(impl_->opts.ca_file, ignored);
}

void exchange::stop()
{
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::post(impl_->ioc, [i = impl_.get()] {
        error_code ignored;
        i->acceptor.close(ignored);
        i->held.clear();
        i->ioc.stop();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short exchange::port() const noexcept { return impl_->bound_port; }

const std::filesystem::path& exchange::ca_file() const noexcept { return impl_->opts.ca_file; }

std::vector<std::string> exchange::subscribe_messages() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->subscribes;
}

std::vector<recorded_request> exchange::websocket_requests() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->ws_requests;
}

std::vector<recorded_request> exchange::rest_requests() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->rest_requests;
}

std::size_t exchange::messages_sent() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->sent;
}

std::size_t exchange::client_closes() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->closes;
}

bool exchange::wait_messages_sent(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock{impl_->mutex};
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sent >= count; });
}

} // namespace zdr::test
