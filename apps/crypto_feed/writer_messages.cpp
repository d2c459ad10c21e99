// The writing thread's decoding: one exchange message into at most one row.
//
// A message is parsed into the writer's arena (a monotonic buffer released
// before each message, so that parsing allocates nothing in the steady
// state); its object's members are read in one pass into the table of the
// members the writer knows; the exchange's fixed forms of time and order id
// are read directly. A row is checked with the push's own rules before it is
// appended (column_batch.hpp).
#include "apps/crypto_feed/zdr_writer.hpp"

#include <array>
#include <limits>
#include <stdexcept>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <fmt/format.h>

#include "apps/crypto_feed/exchange_text.hpp"
#include "apps/crypto_feed/text_escape.hpp"
#include "zdr/log/log.hpp"

namespace zdr::finance::coinbase {

namespace {

using zdr::log::level;
using zdr::log::detail::log_message;

// Stands in a row for a number that the message lacks or that its kind of row does not carry.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The start of a dropped message that its log line shows.
constexpr std::size_t excerpt_length = 200;

// A message that gives no row for a fault: the text is the reason.
class message_refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the handling of the current message: process_bytes catches the exception, logs its text and
// drops the message. Being noreturn, it lets the callers below use a pointer right after their
// null check.
template <typename... Args>
[[noreturn]] void refuse(fmt::format_string<Args...> format, Args&&... args)
{
    throw message_refused(fmt::format(format, std::forward<Args>(args)...));
}

std::string excerpt(std::string_view bytes)
{
    // The limit counts raw bytes and the cut comes before the escaping, so the shown text can be
    // longer: 200 line feeds become 400 characters. A message of 5000 bytes shows its first 200
    // and then its full size, with the digits grouped as the global locale has it.
    if (bytes.size() <= excerpt_length) return escape_control_characters(bytes);
    return fmt::format("{}... ({:L} bytes)", escape_control_characters(bytes.substr(0, excerpt_length)), bytes.size());
}

} // namespace

// Null where the message has no such member.
struct message_members {
    // These pointers refer into the parsed value that process_bytes holds, and nothing is copied,
    // so they must not be kept beyond the handling of that message.
    const boost::json::value* type = nullptr;
    const boost::json::value* message = nullptr;
    const boost::json::value* time = nullptr;
    const boost::json::value* sequence = nullptr;
    const boost::json::value* side = nullptr;
    const boost::json::value* price = nullptr;
    const boost::json::value* funds = nullptr;
    const boost::json::value* size = nullptr;
    const boost::json::value* order_id = nullptr;
    const boost::json::value* remaining_size = nullptr;
    const boost::json::value* new_size = nullptr;
    const boost::json::value* old_size = nullptr;
    const boost::json::value* stop_price = nullptr;
    const boost::json::value* stop_type = nullptr;
    const boost::json::value* order_type = nullptr;
    const boost::json::value* reason = nullptr;
    const boost::json::value* trade_id = nullptr;
    // A match is recorded by these two ids; its `order_id` is not read.
    const boost::json::value* maker_order_id = nullptr;
    const boost::json::value* taker_order_id = nullptr;
    const boost::json::value* best_bid = nullptr;
    const boost::json::value* best_ask = nullptr;
    const boost::json::value* last_size = nullptr;
};

namespace {

const boost::json::value** slot_of(message_members& m, std::string_view key) noexcept
{
    // Sorting by length first leaves at most seven comparisons for a name. "product_id" has 10
    // characters, so it is compared with two names and then ignored. A new member must go under
    // the case of its exact length, or it is never found.
    switch (key.size()) {
    case 4:
        if (key == "type") return &m.type;
        if (key == "time") return &m.time;
        if (key == "side") return &m.side;
        if (key == "size") return &m.size;
        break;
    case 5:
        if (key == "price") return &m.price;
        if (key == "funds") return &m.funds;
        break;
    case 6:
        if (key == "reason") return &m.reason;
        break;
    case 7:
        if (key == "message") return &m.message;
        break;
    case 8:
        if (key == "sequence") return &m.sequence;
        if (key == "order_id") return &m.order_id;
        if (key == "new_size") return &m.new_size;
        if (key == "old_size") return &m.old_size;
        if (key == "trade_id") return &m.trade_id;
        if (key == "best_bid") return &m.best_bid;
        if (key == "best_ask") return &m.best_ask;
        break;
    case 9:
        if (key == "stop_type") return &m.stop_type;
        if (key == "last_size") return &m.last_size;
        break;
    case 10:
        if (key == "order_type") return &m.order_type;
        if (key == "stop_price") return &m.stop_price;
        break;
    case 14:
        if (key == "remaining_size") return &m.remaining_size;
        if (key == "maker_order_id") return &m.maker_order_id;
        if (key == "taker_order_id") return &m.taker_order_id;
        break;
    default: break;
    }
    return nullptr;
}

message_members read_members(const boost::json::object& o) noexcept
{
    message_members m;
    for (const auto& kv : o)
        if (const boost::json::value** slot = slot_of(m, kv.key())) *slot = &kv.value();
    return m;
}

// Required members: a missing one, or one of another kind, refuses the message.
std::string_view text(const boost::json::value* v, std::string_view name)
{
    if (v == nullptr) refuse("missing member \"{}\"", name);
    const boost::json::string* s = v->if_string();
    if (s == nullptr) refuse("member \"{}\" is not a text", name);
    // A view into the parsed value, valid as long as that value is.
    return *s;
}

std::int64_t integer(const boost::json::value* v, std::string_view name)
{
    if (v == nullptr) refuse("missing member \"{}\"", name);
    // The parser stores an integer above the signed 64-bit range as unsigned, so
    // 9223372036854775808 is refused here, as are 1.0 and the text "1".
    const std::int64_t* i = v->if_int64();
    if (i == nullptr) refuse("member \"{}\" is not a 64-bit integer", name);
    return *i;
}

// Numbers are decimal texts; an absent member, null or another kind is NaN.
double number(const boost::json::value* v) noexcept { return v == nullptr ? nan : number_from_json_text(*v); }

std::string_view order_id_of(const boost::json::value* v)
{
    const std::string_view id = text(v, "order_id");
    // Only `order_id` passes this test; the maker and taker ids of a match go to the trades
    // batch's check instead.
    if (!is_order_id(id)) refuse("\"order_id\" is not a UUID: \"{}\"", excerpt(id));
    return id;
}

// A row the push would refuse never enters a batch.
void check(const row_fault& f)
{
    // The fault converts to true when there is one. The callers check before they append, so a
    // refused row leaves its batch as it was.
    if (f) refuse("row refused: {} in {}", zdr::client::fault_text(f.fault), f.column);
}

orders_batch& side_batch(const order_record& r, orders_batch& buy, orders_batch& sell) noexcept
{
    // Only side 2 goes to the buy batch. A side of 0, which side_of gives for an empty text, lands
    // in the sell batch with side 1.
    return r.side == 2 ? buy : sell;
}

} // namespace

struct zdr_writer::parse_arena {
    // Room for a usual message and its values; larger ones take more blocks,
    // which the release before the next message returns.
    alignas(std::max_align_t) std::array<unsigned char, 16384> initial;
    // Declared after the initial block, whose memory it hands out, and before the parser, so that
    // on destruction the parser goes while its memory is still there.
    boost::json::monotonic_resource resource{initial.data(), initial.size()};
    // Default options: strict JSON, valid UTF-8, at most 32 levels.
    boost::json::parser parser;
};

// Defined here because a delete needs the complete type to run the destructor.
void zdr_writer::arena_deleter::operator()(parse_arena* a) const noexcept { delete a; }

// Gives the type column of open, done, change and activate rows. A received row carries the
// message's own order type there instead.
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
    // Only the last letter decides: "buy" and "BUY" give 2, while "sell" and any other text that
    // is not empty give 1.
    return (text.back() == 'y' || text.back() == 'Y') ? 2 : 1;
}

std::string_view side_text(std::uint8_t side) noexcept
{
    // The reverse of side_of, which yields only 0, 1 and 2, so "unknown" appears only for a number
    // from elsewhere.
    switch (side) {
    case 2: return "buy";
    case 1: return "sell";
    case 0: return "undefined";
    default: return "unknown";
    }
}

// Going through the number brings the text to one fixed spelling: "BUY" becomes "buy", and an
// empty text becomes "undefined".
std::string_view ticker_side_text(std::string_view text) noexcept { return side_text(side_of(text)); }

bool zdr_writer::process_bytes(std::string_view bytes)
{
    // Standard exceptions thrown while a message is handled end in the catch below, so one bad
    // message costs only itself and the writing thread goes on. False means the message was
    // dropped for a fault; a message that is merely ignored, or whose capture is off, still
    // returns true.
    try {
        if (bytes.empty()) {
            // An empty buffer stands for an empty message (the null value).
            process_message(boost::json::value{});
            return true;
        }
        // Made at the first message that is not empty, then kept and reused for the later ones.
        if (!arena_) arena_.reset(new parse_arena);
        parse_arena& a = *arena_;
        // Gives back the memory of the previous message in one go, which is possible because its
        // value ended with the call that parsed it. The parser reset that follows readies it for a
        // new document and places the new values in the arena.
        a.resource.release();
        a.parser.reset(&a.resource);
        boost::system::error_code ec;
        // The bytes must be one complete JSON text: one that is cut off, or that has further text
        // after its end, also sets the error.
        a.parser.write(bytes.data(), bytes.size(), ec);
        if (ec) throw message_refused(ec.message());
        // Everything process_message reads, down to the text views passed to the batches, points
        // into this value, so it has to live until that call returns.
        const boost::json::value value = a.parser.release();
        process_message(value);
        return true;
    } catch (const std::exception& e) {
        log_message(level::error, "error in writing thread: {} - message dropped: {}", e.what(), excerpt(bytes));
        return false;
    }
}

void zdr_writer::process_message(const boost::json::value& value)
{
    // Reached for an empty buffer, such as the one dispatched after the subscribe write, and
    // equally for a message whose whole JSON text is null.
    if (value.is_null()) {
        log_message(level::warning, "received empty message");
        return;
    }
    const auto* obj = value.if_object();
    if (obj == nullptr) {
        log_message(level::warning, "ignored unknown message");
        return;
    }
    const message_members m = read_members(*obj);
    // A missing type is only ignored with a warning, while a type that is not a text makes the
    // next step refuse the message.
    if (m.type == nullptr) {
        log_message(level::warning, "ignored unknown message");
        return;
    }
    const std::string_view type = text(m.type, "type");
    if (type == "error") {
        // The exchange's text goes to the log escaped: it must not forge lines.
        log_message(level::error, "error: {}", escape_control_characters(text(m.message, "message")));
    } else if (type == "subscriptions") {
        log_message(level::info, "received subscription confirmation");
    } else if (type == "ticker") {
        process_ticker_message(m);
    } else {
        // Any other type is treated as an order message, whose common members are checked before
        // its type is. So {"type":"x"} is refused for its missing time, not for the unknown type.
        process_order_message(order_record_type_of(type), m);
    }
}

// Reads what the order kinds share, then lets the type choose the order id and the source of the
// size before the matching function appends the row. The capture switches are looked at only in
// those functions, so a bad time, sequence, side or order id refuses a message even when its rows
// are not wanted.
void zdr_writer::process_order_message(order_record_type type, const message_members& m)
{
    const std::string_view time = text(m.time, "time");
    const std::optional<zdr::timespec> parsed = parse_exchange_time(time);
    if (!parsed) refuse("\"time\" is not an ISO-8601 UTC time: \"{}\"", excerpt(time));
    // (0, 0) stands for "no time" in the rows.
    if (*parsed == zdr::timespec{0, 0}) refuse("\"time\" is the epoch, which stands for no time");
    const zdr::timespec t = *parsed;

    order_record r;
    r.sequence = integer(m.sequence, "sequence");
    r.side = side_of(text(m.side, "side"));
    // A missing price or funds is not a fault: it becomes NaN and the row is still written.
    r.price = number(m.price);
    r.funds = number(m.funds);
    r.type = type;

    // The size has a different source by type: `size` for received, match and activate,
    // `remaining_size` for open and done, `new_size` for change. A new type needs its own case
    // here, or it is refused by the default.
    switch (type) {
    case order_record_type::received: {
        const std::string_view id = order_id_of(m.order_id);
        r.size = number(m.size);
        process_received_message(t, r, id, m);
        break;
    }
    case order_record_type::open: {
        const std::string_view id = order_id_of(m.order_id);
        r.size = number(m.remaining_size);
        process_open_message(t, r, id);
        break;
    }
    case order_record_type::done: {
        const std::string_view id = order_id_of(m.order_id);
        r.size = number(m.remaining_size);
        process_done_message(t, r, id, m);
        break;
    }
    case order_record_type::match:
        r.size = number(m.size);
        process_match_message(t, r, m);
        break;
    case order_record_type::change: {
        const std::string_view id = order_id_of(m.order_id);
        r.size = number(m.new_size);
        process_change_message(t, r, id, m);
        break;
    }
    case order_record_type::activate: {
        const std::string_view id = order_id_of(m.order_id);
        r.size = number(m.size);
        // Replaces the price read above: an activate row shows the stop price in its price column.
        r.price = number(m.stop_price);
        process_activate_message(t, r, id, m);
        break;
    }
    // Also taken by the stop, limit and market values of the enumeration, for which no row is made
    // here.
    default: throw message_refused("unknown order received");
    }
}

void zdr_writer::process_received_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                          const message_members& m)
{
    if (!settings_.capture_orders) return;
    orders_batch& b = side_batch(r, orders_buy_, orders_sell_);
    // Goes into the type column in place of "received", so a received row is told apart by its
    // order type.
    const std::string_view order_type = text(m.order_type, "order_type");
    check(b.check(t, order_type, order_id, "", ""));
    // The two empty texts are the reason and the stop type. The last number is the old size, which
    // only change rows fill.
    b.append(t, order_type, order_id, r.sequence, "", "", r.price, r.funds, r.size, nan);
}

void zdr_writer::process_open_message(zdr::timespec t, const order_record& r, std::string_view order_id)
{
    if (!settings_.capture_orders) return;
    orders_batch& b = side_batch(r, orders_buy_, orders_sell_);
    check(b.check(t, to_string(r.type), order_id, "", ""));
    // The funds column stays NaN here, as in done and change rows, even if the message had a
    // `funds` member.
    b.append(t, to_string(r.type), order_id, r.sequence, "", "", r.price, nan, r.size, nan);
}

void zdr_writer::process_done_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                      const message_members& m)
{
    if (!settings_.capture_orders) return;
    orders_batch& b = side_batch(r, orders_buy_, orders_sell_);
    // Read after the capture switch, so a done message without a reason is refused only while
    // orders are captured.
    const std::string_view reason = text(m.reason, "reason");
    check(b.check(t, to_string(r.type), order_id, reason, ""));
    b.append(t, to_string(r.type), order_id, r.sequence, reason, "", r.price, nan, r.size, nan);
}

void zdr_writer::process_change_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                        const message_members& m)
{
    if (!settings_.capture_orders) return;
    orders_batch& b = side_batch(r, orders_buy_, orders_sell_);
    check(b.check(t, to_string(r.type), order_id, "", ""));
    // Both sizes are kept: `new_size` "1.5" with `old_size` "2" gives 1.5 in the size column and 2
    // in the last one. An absent old size gives NaN.
    b.append(t, to_string(r.type), order_id, r.sequence, "", "", r.price, nan, r.size, number(m.old_size));
}

void zdr_writer::process_activate_message(zdr::timespec t, const order_record& r, std::string_view order_id,
                                          const message_members& m)
{
    if (!settings_.capture_orders) return;
    orders_batch& b = side_batch(r, orders_buy_, orders_sell_);
    const std::string_view stop_type = text(m.stop_type, "stop_type");
    check(b.check(t, to_string(r.type), order_id, "", stop_type));
    // Unlike open, done and change rows, this one keeps the funds.
    b.append(t, to_string(r.type), order_id, r.sequence, "", stop_type, r.price, r.funds, r.size, nan);
}

void zdr_writer::process_match_message(zdr::timespec t, const order_record& r, const message_members& m)
{
    // Matches follow the trades switch, not the orders one, and both sides share one batch, with
    // the side as a text column.
    if (!settings_.capture_trades) return;
    const std::string_view taker = text(m.taker_order_id, "taker_order_id");
    const std::string_view maker = text(m.maker_order_id, "maker_order_id");
    const std::int64_t trade_id = integer(m.trade_id, "trade_id");
    // The maker comes before the taker in both calls. Both are plain text views, so a swap would
    // compile and exchange the two columns without any error.
    check(trades_.check(t, maker, taker));
    trades_.append(t, trade_id, maker, taker, r.sequence, side_text(r.side), r.price, r.size);
}

void zdr_writer::process_ticker_message(const message_members& m)
{
    if (!settings_.capture_ticker) return;
    const double best_ask = number(m.best_ask);
    const double best_bid = number(m.best_bid);
    const double last_size = number(m.last_size);
    const double price = number(m.price);
    // From here on the members are required, and a missing one refuses the message, the time
    // included; the four numbers above turn into NaN when absent.
    const std::string_view side = ticker_side_text(text(m.side, "side"));
    const std::int64_t sequence = integer(m.sequence, "sequence");
    const std::int64_t trade_id = integer(m.trade_id, "trade_id");
    // Unlike order messages, a ticker whose time does not read keeps (0, 0).
    const zdr::timespec t = parse_exchange_time(text(m.time, "time")).value_or(zdr::timespec{0, 0});
    check(ticker_.check(t));
    // Appended last, once everything has been read and checked, so a refusal on the way leaves no
    // partial row. The four numbers at the end share one type, so only their order keeps them in
    // the right columns.
    ticker_.append(t, trade_id, sequence, side, price, last_size, best_bid, best_ask);
}

} // namespace zdr::finance::coinbase
