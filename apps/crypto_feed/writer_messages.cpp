// The writing thread's decoding: one exchange message into at most one row.
#include "apps/crypto_feed/zdr_writer.hpp"

#include <limits>
#include <stdexcept>

#include <boost/uuid/string_generator.hpp>

#include "apps/crypto_feed/text_escape.hpp"
#include "zdr/log/log.hpp"

namespace zdr::finance::coinbase {

namespace {

using zdr::log::level;
using zdr::log::detail::log_message;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Required members: a missing one, a message that is not an object or a
// member of another kind throws (the thread logs it and drops the message).
std::string_view text_member(const boost::json::value& v, std::string_view key)
{
    return v.as_object().at(key).as_string();
}

std::int64_t integer_member(const boost::json::value& v, std::string_view key)
{
    return v.as_object().at(key).as_int64();
}

boost::uuids::uuid parse_uuid(std::string_view text)
{
    return boost::uuids::string_generator{}(text.begin(), text.end());
}

} // namespace

std::string_view to_string(order_record_type type) noexcept
{
    switch (type) {
    case order_record_type::received: return "received";
    case order_record_type::open: return "open";
    case order_record_type::done: return "done";
    case order_record_type::match: return "match";
    case order_record_type::change: return "change";
    case order_record_type::activate: return "activate";
    case order_record_type::stop: return "stop";
    case order_record_type::limit: return "limit";
    case order_record_type::market: return "market";
    default: return "undefined";
    }
}

std::uint8_t side_of(std::string_view text) noexcept
{
    if (text.empty()) return 0;
    return (text.back() == 'y' || text.back() == 'Y') ? 2 : 1;
}

std::string_view side_text(std::uint8_t side) noexcept
{
    switch (side) {
    case 2: return "buy";
    case 1: return "sell";
    case 0: return "undefined";
    default: return "unknown";
    }
}

std::string_view ticker_side_text(std::string_view text) noexcept { return side_text(side_of(text)); }

void zdr_writer::process_message(const boost::json::value& value)
{
    if (value.is_null()) {
        log_message(level::warning, "received empty message");
        return;
    }
    const auto* obj = value.if_object();
    if (obj == nullptr || !obj->contains("type")) {
        log_message(level::warning, "ignored unknown message");
        return;
    }
    const std::string_view type = obj->at("type").as_string();
    if (type == "error") {
        // The exchange's text goes to the log escaped: it must not forge lines.
        log_message(level::error, "error: {}", escape_control_characters(text_member(value, "message")));
    } else if (type == "subscriptions") {
        log_message(level::info, "received subscription confirmation");
    } else if (type == "ticker") {
        process_ticker_message(value);
    } else {
        process_order_message(order_record_type_of(type), value);
    }
}

void zdr_writer::process_order_message(order_record_type type, const boost::json::value& value)
{
    const zdr::timespec t = parse_time(text_member(value, "time"));
    if (t == zdr::timespec{0, 0}) return;

    order_record r;
    r.sequence = integer_member(value, "sequence");
    r.side = side_of(text_member(value, "side"));
    r.price = parse_double(value, "price");
    r.funds = parse_double(value, "funds");
    r.type = type;

    switch (type) {
    case order_record_type::received: {
        const std::string_view id = text_member(value, "order_id");
        r.order_id = parse_uuid(id);
        r.size = parse_double(value, "size");
        process_received_message(t, r, id, value);
        break;
    }
    case order_record_type::open: {
        const std::string_view id = text_member(value, "order_id");
        r.order_id = parse_uuid(id);
        r.size = parse_double(value, "remaining_size");
        process_open_message(t, r, id);
        break;
    }
    case order_record_type::done: {
        const std::string_view id = text_member(value, "order_id");
        r.order_id = parse_uuid(id);
        r.size = parse_double(value, "remaining_size");
        process_done_message(t, r, id, value);
        break;
    }
    case order_record_type::match:
        r.size = parse_double(value, "size");
        process_match_message(t, r, value);
        break;
    case order_record_type::change: {
        const std::string_view id = text_member(value, "order_id");
        r.order_id = parse_uuid(id);
        r.size = parse_double(value, "new_size");
        process_change_message(t, r, id, value);
        break;
    }
    case order_record_type::activate: {
        const std::string_view id = text_member(value, "order_id");
        r.order_id = parse_uuid(id);
        r.size = parse_double(value, "size");
        r.price = parse_double(value, "stop_price");
        process_activate_message(t, r, id, value);
        break;
    }
    default: throw std::runtime_error("unknown order received");
    }
}

namespace {

orders_batch& side_batch(const order_record& r, orders_batch& buy, orders_batch& sell) noexcept
{
    return r.side == 2 ? buy : sell;
}

} // namespace

void zdr_writer::process_received_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                          const boost::json::value& value)
{
    if (!settings_.capture_orders) return;
    side_batch(r, orders_buy_, orders_sell_)
        .append(t, text_member(value, "order_type"), order_id, r.sequence, "", "", r.price, r.funds, r.size, nan);
}

void zdr_writer::process_open_message(zdr::timespec t, const order_record& r, std::string_view order_id)
{
    if (!settings_.capture_orders) return;
    side_batch(r, orders_buy_, orders_sell_)
        .append(t, to_string(r.type), order_id, r.sequence, "", "", r.price, nan, r.size, nan);
}

void zdr_writer::process_done_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                      const boost::json::value& value)
{
    if (!settings_.capture_orders) return;
    side_batch(r, orders_buy_, orders_sell_)
        .append(t, to_string(r.type), order_id, r.sequence, text_member(value, "reason"), "", r.price, nan, r.size,
                nan);
}

void zdr_writer::process_change_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                        const boost::json::value& value)
{
    if (!settings_.capture_orders) return;
    side_batch(r, orders_buy_, orders_sell_)
        .append(t, to_string(r.type), order_id, r.sequence, "", "", r.price, nan, r.size,
                parse_double(value, "old_size"));
}

void zdr_writer::process_activate_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                          const boost::json::value& value)
{
    if (!settings_.capture_orders) return;
    side_batch(r, orders_buy_, orders_sell_)
        .append(t, to_string(r.type), order_id, r.sequence, "", text_member(value, "stop_type"), r.price, r.funds,
                r.size, nan);
}

void zdr_writer::process_match_message(zdr::timespec t, const order_record& r, const boost::json::value& value)
{
    if (!settings_.capture_trades) return;
    const std::string_view taker = text_member(value, "taker_order_id");
    const std::string_view maker = text_member(value, "maker_order_id");
    const std::int64_t trade_id = integer_member(value, "trade_id");
    trades_.append(t, trade_id, maker, taker, r.sequence, side_text(r.side), r.price, r.size);
}

void zdr_writer::process_ticker_message(const boost::json::value& value)
{
    if (!settings_.capture_ticker) return;
    const double best_ask = parse_double(value, "best_ask");
    const double best_bid = parse_double(value, "best_bid");
    const double last_size = parse_double(value, "last_size");
    const double price = parse_double(value, "price");
    const std::string_view side = ticker_side_text(text_member(value, "side"));
    const std::int64_t sequence = integer_member(value, "sequence");
    const std::int64_t trade_id = integer_member(value, "trade_id");
    // Unlike order messages, a ticker without a readable time keeps (0, 0).
    const zdr::timespec t = parse_time(text_member(value, "time"));
    ticker_.append(t, trade_id, sequence, side, price, last_size, best_bid, best_ask);
}

} // namespace zdr::finance::coinbase
