/*
 * Builds the feed's settings from a JSON file and checks the finished set. The loader reads the
 * whole file into memory, parses it, then runs a fixed list of steps, each copying one key into
 * one field through a shared template that picks the conversion from the field's type. A missing
 * key leaves its field alone, so values set earlier survive. The loader judges single values only;
 * allowed words, the handshake minimum and the need for at least one capture are left to the
 * validation, which has to see the settings after the last source has been applied.
 */
#include "apps/crypto_feed/crypto_feed_options.hpp"

#include "apps/crypto_feed/json_readers.hpp"
#include "apps/crypto_feed/text_escape.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/system/errc.hpp>

namespace zdr {

namespace {

using boost::system::error_code;

// The destination's type picks the reader at compile time. Whatever is neither a string nor a bool
// goes to the milliseconds reader, so a field of some other type, such as a plain int, does not
// compile until a branch is added for it.
template <typename Field>
error_code read_field(const boost::json::object& obj, std::string_view key, Field& field)
{
    const auto* v = obj.if_contains(key);
    // An absent key counts as success and keeps the current value. A key present with JSON null is
    // different: it reaches the reader and is refused as the wrong kind.
    if (v == nullptr) return {};
    // Readers store only on success.
    if constexpr (std::is_same_v<Field, std::string>)
        return json::read_string(*v, field);
    else if constexpr (std::is_same_v<Field, bool>)
        return json::read_bool(*v, field);
    else
        return json::read_milliseconds(*v, field);
}

} // namespace

std::string path_to_text(const std::filesystem::path& path) { return path.string(); }

error_code load_settings_file(const std::filesystem::path& path, crypto_feed_options& o)
{
    // Binary mode hands the bytes to the parser without newline translation.
    std::ifstream in(path_to_text(path), std::ios::binary);
    if (!in.is_open()) return boost::system::errc::make_error_code(boost::system::errc::bad_file_descriptor);

    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return boost::system::errc::make_error_code(boost::system::errc::io_error);

    error_code ec;
    // Default options: strict JSON, valid UTF-8, at most 32 levels.
    const boost::json::value doc = boost::json::parse(text, ec);
    // Every parse failure becomes the same generic code, so the parser's own reason is not passed
    // on. An empty file also ends here, because empty text is not a JSON document.
    if (ec) return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    // Valid JSON with another top level, such as [] or 3, is refused here, before get_object
    // relies on the kind.
    if (!doc.is_object()) return json::make_error_code(json::error::expected_object);
    const auto& obj = doc.get_object();

    // The unary plus turns each captureless lambda into a plain function pointer. Without it every
    // lambda would have its own type and the braced list could not be deduced. Keys not looked up
    // here are ignored, so a misspelled key passes silently. Example: with a valid "zdr_url" and a
    // number under "exchange", the first is stored, the second ends the loop, and "product" is not
    // read.
    for (auto step : {
             +[](const boost::json::object&j, crypto_feed_options&s) { return read_field(j, "zdr_url", s.zdr_url); },
             +[](const boost::json::object&j, crypto_feed_options&s) { return read_field(j, "exchange", s.exchange); },
             +[](const boost::json::object&j, crypto_feed_options&s) { return read_field(j, "product", s.product); },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "websocket_host", s.websocket_host);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "websocket_port", s.websocket_port);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "rest_host", s.rest_host);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "rest_port", s.rest_port);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "push_mode", s.push_mode);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "snapshot_interval", s.snapshot_interval);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "push_delay", s.push_delay);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "handshake_timeout", s.handshake_timeout);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "idle_timeout", s.idle_timeout);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "load_snapshot", s.load_snapshot);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "capture_orders", s.capture_orders);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "capture_ticker", s.capture_ticker);
             },
             +[](const boost::json::object&j, crypto_feed_options&s) {
                 return read_field(j, "capture_trades", s.capture_trades);
             },
         }) {
        if (const error_code e = step(obj, o)) return e;
    }
    return {};
}

// Spelled-out ranges keep the answer independent of the locale that the program selects at
// start-up, and bytes outside ASCII match none of them. "BTC-USD" passes; "BTC/USD" and "BTC USD"
// do not.
bool valid_product_name(std::string_view product) noexcept
{
    if (product.empty()) return false;
    for (const char c : product) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_product_message(std::string_view product)
{
    // The name comes from outside and may hold bytes that would disturb a terminal or a log line,
    // hence the escaping.
    return "invalid product \"" + escape_control_characters(product) +
           "\": a product name holds only letters, digits and '-'";
}

void validate_settings(const crypto_feed_options& o)
{
    if (!o.capture_orders && !o.capture_ticker && !o.capture_trades) throw std::runtime_error("no capture configured");
    // The file reader accepts 0 as a duration, so the lower bound of 1 ms has to be enforced here.
    if (o.handshake_timeout.count() < 1) throw std::runtime_error("invalid handshake timeout value");
    // The comparison is exact, including case: "Async" is refused.
    if (o.push_mode != "async" && o.push_mode != "transactional" && o.push_mode != "fast")
        throw std::runtime_error("invalid push mode");
    // An empty product is refused by the run with its own message.
    if (!o.product.empty() && !valid_product_name(o.product))
        throw std::runtime_error(invalid_product_message(o.product));
}

} // namespace zdr
