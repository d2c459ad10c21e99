#include "zdr/network/endpoint.hpp"

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/errc.hpp>

#include "zdr/log/log.hpp"

namespace zdr::network {

namespace {

namespace errc = boost::system::errc;
using log::level;
using log::detail::log_message;

// A cursor over the URI text; every rule advances it only on a match.
class uri_cursor {
public:
    explicit uri_cursor(std::string_view text) noexcept : text_{text} {}

    [[nodiscard]] bool at_end() const noexcept { return pos_ == text_.size(); }
    [[nodiscard]] bool literal(std::string_view s) noexcept
    {
        if (text_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }

    // host: a bare host, else a bracketed one.
    [[nodiscard]] bool host(std::string& out)
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_bare_host_char(text_[pos_])) ++pos_;
        if (pos_ > start) {
            out.assign(text_.substr(start, pos_ - start));
            return true;
        }
        if (pos_ >= text_.size() || text_[pos_] != '[') return false;
        std::size_t end = pos_ + 1;
        while (end < text_.size() && is_ascii(text_[end]) && text_[end] != ']') ++end;
        if (end == pos_ + 1 || end >= text_.size() || text_[end] != ']') return false;
        out.assign(text_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return true;
    }

    // port: one or more digits whose value is at most 65535.
    [[nodiscard]] bool port(std::uint16_t& out) noexcept
    {
        std::size_t p = pos_;
        std::uint32_t value = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text_[p] - '0');
            if (value > 65535) return false;
            ++p;
        }
        if (p == pos_) return false;
        out = static_cast<std::uint16_t>(value);
        pos_ = p;
        return true;
    }

    // entry: host ":" port. `host_matched` tells a failure after the host
    // (which fails the whole URI) from a host that did not match.
    [[nodiscard]] bool entry(uri_entry& out, bool& host_matched)
    {
        const std::size_t start = pos_;
        host_matched = host(out.host);
        if (host_matched && literal(":") && port(out.port)) return true;
        pos_ = start;
        return false;
    }

    std::size_t pos_ = 0;

private:
    static bool is_ascii(char c) noexcept { return static_cast<unsigned char>(c) < 128; }
    static bool is_bare_host_char(char c) noexcept { return is_ascii(c) && c != ':' && c != '[' && c != ']'; }

    std::string_view text_;
};

} // namespace

const tcp_endpoint& default_endpoint() noexcept
{
    static const tcp_endpoint endpoint{boost::asio::ip::address_v4::loopback(), default_port};
    return endpoint;
}

const tcp_endpoint& default_secondary_endpoint() noexcept
{
    static const tcp_endpoint endpoint{default_endpoint().address(),
                                       static_cast<std::uint16_t>(default_endpoint().port() + 1000)};
    return endpoint;
}

namespace {

// parse_uri, with the offset where each entry's text ends in `ends`.
bool parse_uri_entries(std::string_view uri, std::vector<uri_entry>& entries, std::vector<std::size_t>& ends)
{
    entries.clear();
    ends.clear();
    uri_cursor cursor{uri};
    if (!cursor.literal("zdr://")) return false;
    uri_entry entry;
    bool host_matched = false;
    if (!cursor.entry(entry, host_matched)) return false;
    entries.push_back(std::move(entry));
    ends.push_back(cursor.pos_);
    for (;;) {
        const std::size_t before_comma = cursor.pos_;
        if (!cursor.literal(",")) break;
        uri_entry next;
        if (cursor.entry(next, host_matched)) {
            entries.push_back(std::move(next));
            ends.push_back(cursor.pos_);
            continue;
        }
        if (host_matched) {
            entries.clear();
            ends.clear();
            return false;
        }
        cursor.pos_ = before_comma;
        break;
    }
    return true;
}

constexpr std::string_view withheld = "***";

// Where the user part of the URI begins (after the scheme's "//", else the
// start) and the offset of its closing "@"; no value without one.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view uri) noexcept
{
    const std::size_t slashes = uri.find("//");
    const std::size_t begin = slashes == std::string_view::npos ? 0 : slashes + 2;
    const std::size_t at = uri.rfind('@');
    if (at == std::string_view::npos || at < begin) return std::nullopt;
    return std::pair{begin, at};
}

} // namespace

bool parse_uri(std::string_view uri, std::vector<uri_entry>& entries)
{
    std::vector<std::size_t> ends;
    return parse_uri_entries(uri, entries, ends);
}

std::string redact_uri_userinfo(std::string_view uri)
{
    const auto span = userinfo_span(uri);
    if (!span) return std::string{uri};
    std::string out{uri.substr(0, span->first)};
    out += withheld;
    out += uri.substr(span->second);
    return out;
}

std::pair<tcp_endpoint, error_code> resolve_endpoint(std::string_view host, std::uint16_t port)
{
    if (host.empty()) return {tcp_endpoint{}, errc::make_error_code(errc::invalid_argument)};
    const std::string host_text{host};
    error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(host_text, ec);
    if (!ec) return {tcp_endpoint{address, port}, {}};

    boost::asio::io_context io{1};
    boost::asio::ip::tcp::resolver resolver{io};
    const auto results = resolver.resolve(host_text, std::string{}, ec);
    if (ec || results.empty()) return {tcp_endpoint{}, boost::asio::error::host_not_found};
    return {tcp_endpoint{results.begin()->endpoint().address(), port}, {}};
}

uri_endpoints resolve_uri(const char* uri)
{
    uri_endpoints out;
    if (uri == nullptr) {
        out.error = errc::make_error_code(errc::invalid_argument);
        return out;
    }
    const std::string_view text{uri};
    std::vector<uri_entry> entries;
    std::vector<std::size_t> ends;
    if (!parse_uri_entries(text, entries, ends)) {
        log_message(level::error, "could not parse uri string {}", redact_uri_userinfo(text));
        out.error = errc::make_error_code(errc::invalid_argument);
        return out;
    }
    // The grammar knows no user part: written anyway, it reads as hosts
    // and ports ("zdr://user:1234@host:1" names user:1234). What was read
    // from before its "@" is not shown; a host that holds it shows only what
    // follows.
    const auto span = userinfo_span(text);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const uri_entry& entry = entries[i];
        auto [endpoint, ec] = resolve_endpoint(entry.host, entry.port);
        if (ec) {
            const std::string message = ec.message();
            std::string host = entry.host;
            std::string port = std::to_string(entry.port);
            if (span && ends[i] <= span->second) {
                host = withheld;
                port = withheld;
            } else if (span && entry.host.find('@') != std::string::npos) {
                host = fmt::format("{}{}", withheld, std::string_view{entry.host}.substr(entry.host.rfind('@')));
            }
            log_message(level::error, "could not resolve {}:{}: {}", host, port, message);
            continue;
        }
        out.endpoints.insert(endpoint);
    }
    return out;
}

std::pair<tcp_endpoint, error_code> parse_endpoint(std::string_view text)
{
    uri_cursor cursor{text};
    uri_entry entry;
    bool host_matched = false;
    if (!cursor.entry(entry, host_matched) || !cursor.at_end())
        return {tcp_endpoint{}, errc::make_error_code(errc::invalid_argument)};
    auto [endpoint, ec] = resolve_endpoint(entry.host, entry.port);
    // The second kind of endpoint the conversion knows cannot be resolved on
    // this platform: an unresolvable host reports that, not the lookup's error.
    if (ec) return {tcp_endpoint{}, errc::make_error_code(errc::operation_not_supported)};
    return {endpoint, {}};
}

std::string endpoint_to_string(const tcp_endpoint& endpoint)
{
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

} // namespace zdr::network
