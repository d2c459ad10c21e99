// Order events applied to the book, one by one or as replayed columns.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/util/nearly_equal.hpp"

namespace zdr::finance::coinbase {

namespace {

enum class outcome { applied, refused, unsound };

// A value the book cannot hold: NaN, infinite or negative.
[[nodiscard]] unsound_value unsound_kind(double v) noexcept
{
    if (std::isnan(v)) return unsound_value::nan;
    if (std::isinf(v)) return unsound_value::infinite;
    if (v < 0) return unsound_value::negative;
    return unsound_value::none;
}

[[nodiscard]] unsound_value unsound_kind(double price, double size) noexcept
{
    const unsound_value p = unsound_kind(price);
    return p != unsound_value::none ? p : unsound_kind(size);
}

// The checks of a replay: the first unsound value met, and whether the sum
// of the sizes on the side stays finite (every level's and every collapsed
// level's amount is a part of it). The side keeps a running sum; near the
// largest double the sizes are summed anew, so that rounding decides nothing.
struct side_check {
    unsound_value found = unsound_value::none;

    outcome refuse(unsound_value why) noexcept
    {
        found = why;
        return outcome::unsound;
    }
    // True when the side's sizes with `removed` taken out and `added` put in
    // sum to a finite value.
    template <int N>
    [[nodiscard]] static bool fits(const order_map<N>& side, double removed, double added) noexcept
    {
        constexpr double half = std::numeric_limits<double>::max() / 2;
        const double running = side.size_total() - removed + added;
        if (std::isfinite(running) && running < half) return true;
        double exact = 0;
        for (const book_order& o : side) exact += o.size;
        return std::isfinite(exact - removed + added);
    }
};

// One event on its side. With a check (a replay), an event that would place
// a NaN, infinite or negative price or size in the book, or make the sizes
// on the side sum to infinity, gives `unsound` and changes nothing; without,
// the side refuses a NaN as it refuses any. The order is looked up once.
template <bool Check, int N>
outcome apply_to_side(order_map<N>& side, const book_event& e, side_check* check)
{
    const auto result = [](bool applied) { return applied ? outcome::applied : outcome::refused; };
    switch (static_cast<order_record_type>(e.type)) {
    case order_record_type::open: {
        if (e.size == 0) return outcome::applied;
        if constexpr (Check) {
            if (const unsound_value why = unsound_kind(e.price, e.size); why != unsound_value::none)
                return check->refuse(why);
            if (side.find(e.id) != nullptr) return outcome::applied; // an id already on the side keeps its order
            if (!side_check::fits(side, 0, e.size)) return check->refuse(unsound_value::overflow);
        }
        side.add(e.id, e.price, e.size, e.sequence); // an id already on the side keeps its order
        return outcome::applied;
    }

    case order_record_type::received:
    case order_record_type::limit:
    case order_record_type::market: return outcome::applied;

    case order_record_type::done: {
        const book_order* held = side.find(e.id);
        if (held == nullptr || held->sequence > e.sequence) return outcome::refused;
        if (e.size == 0 || e.reason == 1) {
            return result(side.erase(*held));
        }
        if constexpr (Check) {
            if (const unsound_value why = unsound_kind(e.size); why != unsound_value::none) return check->refuse(why);
            if (!side_check::fits(side, held->size, e.size)) return check->refuse(unsound_value::overflow);
        }
        return result(side.update(*held, held->price, e.size, e.sequence));
    }

    case order_record_type::change: {
        if (std::isnan(e.price)) return outcome::refused;
        const book_order* held = side.find(e.id);
        if (held == nullptr || held->sequence > e.sequence) return outcome::refused;
        if constexpr (Check) {
            if (const unsound_value why = unsound_kind(e.price, e.size); why != unsound_value::none)
                return check->refuse(why);
        }
        if (nearly_equal(e.size, 0)) {
            return result(side.erase(*held));
        }
        if constexpr (Check) {
            if (!side_check::fits(side, held->size, e.size)) return check->refuse(unsound_value::overflow);
        }
        return result(side.update(*held, e.price, e.size, e.sequence));
    }

    default: // match, activate, stop, unknown: the "done" and "change" rows that follow carry the effect
        return outcome::refused;
    }
}

std::int8_t reason_code(const std::string& reason) noexcept
{
    if (reason.empty()) return -1;
    if (reason.front() == 'c') return 1; // canceled
    if (reason.front() == 'f') return 0; // filled
    return -1;
}

template <int N>
bool side_would_place_nan(const order_map<N>& side, const book_event& e) noexcept
{
    switch (static_cast<order_record_type>(e.type)) {
    case order_record_type::open: return e.size != 0 && (std::isnan(e.price) || std::isnan(e.size));
    case order_record_type::done: {
        if (e.size == 0 || e.reason == 1 || !std::isnan(e.size)) return false;
        const book_order* held = side.find(e.id);
        return held != nullptr && held->sequence <= e.sequence;
    }
    case order_record_type::change: {
        if (std::isnan(e.price) || !std::isnan(e.size)) return false;
        const book_order* held = side.find(e.id);
        return held != nullptr && held->sequence <= e.sequence;
    }
    default: return false;
    }
}

} // namespace

bool execution_engine::would_place_nan(const book_event& e) const noexcept
{
    if (e.sequence <= sequence) return false;
    return e.side == 2 ? side_would_place_nan(bids, e) : side_would_place_nan(asks, e);
}

bool execution_engine::apply(const book_event& e)
{
    if (e.sequence <= sequence) return false;
    const outcome o = e.side == 2 ? apply_to_side<false>(bids, e, nullptr) : apply_to_side<false>(asks, e, nullptr);
    return o == outcome::applied;
}

namespace {

// The id of a row whose id column holds texts: read here, one heap text a
// row, fetched a few rows ahead. A text that is no id throws.
struct text_ids {
    const std::vector<std::string>& ids;
    static constexpr std::size_t ahead = 8;

    void prefetch(std::size_t i) const noexcept
    {
        if (i + ahead < ids.size()) __builtin_prefetch(ids[i + ahead].data());
    }
    bool read(std::size_t i, order_id& id) const
    {
        id = parse_order_id(ids[i]);
        return true;
    }
};

// The id of a row whose ids were read when the rows were fetched.
struct read_ids {
    const std::vector<order_id_bytes>& ids;

    void prefetch(std::size_t) const noexcept {}
    bool read(std::size_t i, order_id& id) const noexcept
    {
        const order_id_bytes& b = ids[i];
        std::memcpy(id.data, b.bytes.data(), sizeof id.data);
        return b.valid;
    }
};

// The best price and size of each side (NaN for an empty side), compared
// bit for bit.
struct top_levels {
    std::array<double, 4> values;

    template <int B, int A>
    static top_levels of(const order_map<B>& bids, const order_map<A>& asks) noexcept
    {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        const book_order* bid = bids.best();
        const book_order* ask = asks.best();
        return {{bid != nullptr ? bid->price : none, bid != nullptr ? bid->size : none,
                 ask != nullptr ? ask->price : none, ask != nullptr ? ask->size : none}};
    }
    [[nodiscard]] bool same_as(const top_levels& other) const noexcept
    {
        return std::memcmp(values.data(), other.values.data(), sizeof values) == 0;
    }
};

// The columns a replay reads, and each row's event but its id.
struct event_rows {
    const std::vector<zdr::timespec>& timestamps;
    const std::vector<std::int64_t>& buy;
    const std::vector<std::string>& types;
    const std::vector<std::string>& reasons;
    const std::vector<std::int64_t>& sequences;
    const std::vector<double>& prices;
    const std::vector<double>& sizes;
    const std::vector<double>& funds;

    explicit event_rows(const order_columns& c)
        : timestamps{std::get<2>(c[order_column_index::timestamp])},
          buy{std::get<1>(c[order_column_index::buy])},
          types{std::get<3>(c[order_column_index::type])},
          reasons{std::get<3>(c[order_column_index::reason])},
          sequences{std::get<1>(c[order_column_index::sequence])},
          prices{std::get<0>(c[order_column_index::price])},
          sizes{std::get<0>(c[order_column_index::size])},
          funds{std::get<0>(c[order_column_index::funds])}
    {}

    // Sequences are stored in signed columns; the engine compares them unsigned.
    [[nodiscard]] std::uint64_t sequence(std::size_t i) const noexcept
    {
        return static_cast<std::uint64_t>(sequences[i]);
    }

    [[nodiscard]] book_event event(std::size_t i) const noexcept
    {
        book_event e;
        e.timestamp = timestamps[i];
        e.type = static_cast<std::int8_t>(order_record_type_of(types[i]));
        e.reason = reason_code(reasons[i]);
        e.sequence = sequence(i);
        e.side = buy[i] != 0 ? 2 : 1;
        e.price = prices[i];
        e.size = sizes[i];
        e.funds = funds[i];
        return e;
    }
};

} // namespace

template <typename Ids>
replay_summary execution_engine::replay_rows(const order_columns& c, const Ids& ids)
{
    replay_summary summary;
    const std::size_t rows = order_columns_row_count(c);
    const event_rows events{c};

    // Recording the top of the book compares both best levels with the last
    // ones in the history. When neither changed since this replay last
    // recorded, that comparison would decide as it did then (nothing else
    // writes the history meanwhile): the event is passed over, which is most
    // events.
    std::optional<top_levels> recorded;
    side_check bid_check;
    side_check ask_check;
    for (std::size_t i = 0; i < rows; ++i) {
        ids.prefetch(i);
        const std::uint64_t s = events.sequence(i);
        if (s <= sequence) continue;

        book_event e = events.event(i);
        if (!ids.read(i, e.id)) {
            summary.bad_id_sequence = s;
            break;
        }

        side_check& check = e.side == 2 ? bid_check : ask_check;
        const outcome o = e.side == 2 ? apply_to_side<true>(bids, e, &check) : apply_to_side<true>(asks, e, &check);
        if (o == outcome::unsound) {
            summary.unsound_sequence = s;
            summary.unsound = check.found;
            break;
        }
        if (o == outcome::refused) continue;
        sequence = s;
        const top_levels now = top_levels::of(bids, asks);
        if (!recorded || !now.same_as(*recorded)) {
            record_top_of_book(e.timestamp);
            recorded = now;
        }
        ++summary.applied;
        summary.last_sequence = s;
        if (timespec_less{}(summary.latest, e.timestamp)) summary.latest = e.timestamp;
    }
    return summary;
}

replay_summary execution_engine::replay(const order_columns& c)
{
    namespace ix = order_column_index;
    if (c.size() != ix::count) return {};
    const std::size_t rows = order_columns_row_count(c);
    if (rows == 0) return {};
    for (const auto& column : c)
        if (std::visit([](const auto& v) { return v.size(); }, column) != rows) return {};

    if (const auto* read = std::get_if<std::vector<order_id_bytes>>(&c[ix::order_id]))
        return replay_rows(c, read_ids{*read});
    return replay_rows(c, text_ids{std::get<3>(c[ix::order_id])});
}

} // namespace zdr::finance::coinbase
