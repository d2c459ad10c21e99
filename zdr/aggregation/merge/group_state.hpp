// The state of one group in a group map: a partial result in a compact form.
//
// A partial result is as large as its largest alternative (a quantile digest,
// 144 bytes and 16-byte aligned), while the states that groups hold by the
// hundred thousand (counts, sums, products, chosen rows, power sums) take
// 8 to 40 bytes. A group state keeps every alternative of at most 40 bytes
// and 8-byte alignment whose move cannot throw in place, and the others (the
// ordered records, spreads, maps, arrays and digests, which hold containers
// or wide records) in a partial result of its own on the heap. A group is then
// a 48-byte record beside its key, and moving one is a copy of those bytes
// for every trivially copyable alternative.
//
// It holds the same value and alternative index as the partial result it was
// made from and gives it back unchanged; payload<I> reads an alternative
// where it stands.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::aggregation {

namespace group_state_detail {

template <std::size_t I>
using alternative_t = std::variant_alternative_t<I, partial_result_variant>;

inline constexpr std::size_t inline_bytes = 40;

template <std::size_t I>
inline constexpr bool
    held_inline = sizeof(alternative_t<I>) <= inline_bytes &&
                  alignof(alternative_t<I>) <= 8 && std::is_nothrow_move_constructible_v<alternative_t<I>>;

template <std::size_t I>
inline constexpr bool held_trivially = held_inline<I>&& std::is_trivially_copyable_v<alternative_t<I>>;

template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> inline_table(std::index_sequence<I...>) noexcept
{
    return {held_inline<I>...};
}
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> trivial_table(std::index_sequence<I...>) noexcept
{
    return {held_trivially<I>...};
}

inline constexpr auto is_inline = inline_table(std::make_index_sequence<partial_result_alternatives>{});
inline constexpr auto is_trivial = trivial_table(std::make_index_sequence<partial_result_alternatives>{});

} // namespace group_state_detail

class group_state {
public:
    group_state() noexcept = default;
    // Implicit: a group is built from the partial result a reply carried.
    group_state(const partial_result& r);
    group_state(partial_result&& r);
    group_state(const group_state& other)
    {
        if (plain(other))
            std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
        else
            copy_held(other);
    }
    group_state(group_state&& other) noexcept { take(other); }
    group_state& operator=(const group_state& other)
    {
        if (plain(*this) && plain(other))
            std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
        else if (this != &other)
            *this = group_state{other};
        return *this;
    }
    group_state& operator=(group_state&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    group_state& operator=(const partial_result& r) { return *this = group_state{r}; }
    group_state& operator=(partial_result&& r) { return *this = group_state{std::move(r)}; }
    ~group_state() { reset(); }

    // The alternative index of the partial result it holds (0 to 39).
    [[nodiscard]] std::size_t index() const noexcept { return tag_; }
    [[nodiscard]] std::uint8_t tag() const noexcept { return tag_; }
    // Never valueless: every failed replacement leaves the empty state.
    [[nodiscard]] static constexpr bool valueless_by_exception() noexcept { return false; }

    // The partial result it holds, as a copy or moved out (leaving it empty).
    [[nodiscard]] partial_result to_partial() const&;
    [[nodiscard]] partial_result to_partial() &&;
    operator partial_result() const& { return to_partial(); }
    operator partial_result() && { return std::move(*this).to_partial(); }

    // The held partial result when it lives on the heap, else null.
    [[nodiscard]] partial_result* boxed() noexcept { return boxed_ ? box() : nullptr; }
    [[nodiscard]] const partial_result* boxed() const noexcept { return boxed_ ? box() : nullptr; }

    // The payload of alternative I, or null when another is held.
    template <std::size_t I>
    [[nodiscard]] group_state_detail::alternative_t<I>* get_if() noexcept
    {
        if (tag_ != I) return nullptr;
        if constexpr (group_state_detail::held_inline<I>)
            return std::launder(reinterpret_cast<group_state_detail::alternative_t<I>*>(bytes_));
        else
            return &std::get<I>(box()->as_variant());
    }
    template <std::size_t I>
    [[nodiscard]] const group_state_detail::alternative_t<I>* get_if() const noexcept
    {
        return const_cast<group_state*>(this)->get_if<I>();
    }

    // Back to the empty state.
    void clear() noexcept { reset(); }

    // A word the state's holder keeps with it (a table: the replies merged
    // into it), in the room the payload's alignment leaves: copied and moved
    // with the state, kept by clear(), never read by the state itself. A
    // table's state and its word then share a cache line.
    [[nodiscard]] std::uint32_t mark() const noexcept { return mark_; }
    void set_mark(std::uint32_t m) noexcept { mark_ = m; }

    // Holds the default payload of alternative `index` (below
    // partial_result_alternatives; an internal error else), in place or on
    // the heap as any state of that alternative; payload_address() is then
    // where that payload lies, for a reader that fills it field by field.
    void emplace_default(std::size_t index);
    [[nodiscard]] void* payload_address() noexcept;

    // emplace_default(I) for an alternative held in place as bytes, without
    // the table of alternatives between: the payload to fill is returned.
    // Inline everywhere, with reset(): a reply's read fills states with it
    // by the million, and a call for each cost the merge a few percent.
    template <std::size_t I>
    [[gnu::always_inline]] group_state_detail::alternative_t<I>& emplace_trivial() noexcept
    {
        static_assert(group_state_detail::held_trivially<I>);
        reset();
        auto* held = ::new (static_cast<void*>(bytes_)) group_state_detail::alternative_t<I>{};
        tag_ = static_cast<std::uint8_t>(I);
        return *held;
    }

private:
    friend void merge_state_into(std::size_t code, group_state& a, const group_state& b);

    // A trivially copyable alternative held in place: copied as bytes.
    [[nodiscard]] static bool plain(const group_state& s) noexcept
    {
        return !s.boxed_ && group_state_detail::is_trivial[s.tag_];
    }
    void copy_held(const group_state& other);

    [[nodiscard]] partial_result* box() const noexcept
    {
        partial_result* p = nullptr;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void set_box(partial_result* p) noexcept { std::memcpy(bytes_, &p, sizeof p); }

    // Takes `other`'s value into this empty state; `other` is left empty.
    void take(group_state& other) noexcept
    {
        if (plain(other) || other.boxed_) {
            std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
            other.tag_ = alt::empty;
            other.boxed_ = false;
            return;
        }
        move_inline(other);
    }
    void move_inline(group_state& other) noexcept;
    [[gnu::always_inline]] void reset() noexcept
    {
        if (boxed_ || !group_state_detail::is_trivial[tag_]) destroy();
        tag_ = alt::empty;
        boxed_ = false;
    }
    void destroy() noexcept;
    void assign(const partial_result& r);
    void assign(partial_result&& r);

    std::uint8_t tag_ = alt::empty;
    bool boxed_ = false;
    std::uint32_t mark_ = 0;
    alignas(8) unsigned char bytes_[group_state_detail::inline_bytes]{};
};

static_assert(sizeof(group_state) == 48);

// The payload of alternative I held by a group; std::bad_variant_access when
// another is held.
template <std::size_t I>
[[nodiscard]] group_state_detail::alternative_t<I>& payload(group_state& s)
{
    auto* p = s.get_if<I>();
    if (p == nullptr) throw std::bad_variant_access{};
    return *p;
}
template <std::size_t I>
[[nodiscard]] const group_state_detail::alternative_t<I>& payload(const group_state& s)
{
    const auto* p = s.get_if<I>();
    if (p == nullptr) throw std::bad_variant_access{};
    return *p;
}

// Visits the payload a group holds, as std::visit visits a partial result's.
template <typename F>
decltype(auto) visit_state(F&& f, const group_state& s)
{
    if (const partial_result* boxed = s.boxed()) return std::visit(std::forward<F>(f), boxed->as_variant());
    using R = decltype(f(std::declval<const group_state_detail::alternative_t<0>&>()));
    return [&]<std::size_t... I>(std::index_sequence<I...>)->R
    {
        using call = R (*)(F&, const group_state&);
        static constexpr call table[] = {[](F& g, const group_state& x) -> R { return g(*x.get_if<I>()); }...};
        return table[s.index()](f, s);
    }
    (std::make_index_sequence<partial_result_alternatives>{});
}

namespace group_state_detail {

// The states a large GROUP BY holds by the million (a count, a chosen double
// or int64 row, a count and a double sum, a count and both sums) are read
// without a bound tested field by field once this many bytes remain: the
// index byte and the widest of their payloads (four words).
inline constexpr std::size_t room_for_fixed_state = 33;

[[nodiscard]] inline std::int64_t word_at(const std::uint8_t* p) noexcept
{
    return static_cast<std::int64_t>(serialization::load_le64(p));
}

// A chosen row of a double or int64 at `p` (the index byte, the time's two
// words, the count and the value's word) into `out`.
template <std::size_t I>
[[gnu::always_inline]] inline void point_at(const std::uint8_t* p, group_state& out) noexcept
{
    auto& s = out.emplace_trivial<I>();
    s.timestamp = {word_at(p + 1), word_at(p + 9)};
    s.count = word_at(p + 17);
    s.value = std::bit_cast<decltype(s.value)>(serialization::load_le64(p + 25));
}

// A count's varint at `p`, with ten bytes known to be there: its byte count,
// or 0 where it does not end within them. The value is read_varint64's (bits
// beyond 64 discarded alike); no bound is tested byte by byte.
[[nodiscard, gnu::always_inline]] inline std::size_t varint_within_ten(const std::uint8_t* p,
                                                                       std::uint64_t& out) noexcept
{
    std::uint64_t value = p[0];
    if (value < 0x80) {
        out = value;
        return 1;
    }
    value &= 0x7F;
    for (std::size_t i = 1; i < 10; ++i) {
        const std::uint64_t b = p[i];
        value |= (b & 0x7F) << (7 * i);
        if (b < 0x80) {
            out = value;
            return i + 1;
        }
    }
    return 0;
}

[[nodiscard]] serialization::error_code read_group_state_checked(serialization::input_span& in, group_state& out);

} // namespace group_state_detail

// One state in the wire form of partial_result_wire.hpp (the index byte,
// then the payload) read straight into `out`, with the errors of
// read_partial_result: short input, and an index of 40 or more (logged,
// `out` untouched). Inline for the states of fixed layout with room to
// spare: it runs once a state of every group of a reply.
[[nodiscard, gnu::always_inline]] inline serialization::error_code read_group_state(serialization::input_span& in,
                                                                                    group_state& out)
{
    using group_state_detail::word_at;
    if (in.size >= group_state_detail::room_for_fixed_state) {
        const std::uint8_t* p = in.data;
        std::uint64_t count = 0;
        switch (p[0]) {
        case alt::count: {
            const std::size_t n = group_state_detail::varint_within_ten(p + 1, count);
            if (n == 0) break;
            out.emplace_trivial<alt::count>().count = static_cast<std::int64_t>(count);
            in.consume(1 + n);
            return {};
        }
        case alt::double_point:
            group_state_detail::point_at<alt::double_point>(p, out);
            in.consume(33);
            return {};
        case alt::int64_point:
            group_state_detail::point_at<alt::int64_point>(p, out);
            in.consume(33);
            return {};
        case alt::count_double: {
            const std::size_t n = group_state_detail::varint_within_ten(p + 1, count);
            if (n == 0) break;
            auto& s = out.emplace_trivial<alt::count_double>();
            s.count = static_cast<std::int64_t>(count);
            s.value = std::bit_cast<double>(serialization::load_le64(p + 1 + n));
            in.consume(1 + n + 8);
            return {};
        }
        case alt::count_double_int64: {
            const std::size_t n = group_state_detail::varint_within_ten(p + 1, count);
            if (n == 0) break;
            auto& s = out.emplace_trivial<alt::count_double_int64>();
            s.count = static_cast<std::int64_t>(count);
            s.value = std::bit_cast<double>(serialization::load_le64(p + 1 + n));
            s.int_value = word_at(p + 1 + n + 8);
            in.consume(1 + n + 16);
            return {};
        }
        default: break;
        }
    }
    return group_state_detail::read_group_state_checked(in, out);
}

// The wire length of a state of those fixed layouts at `p`, with
// room_for_fixed_state bytes there, and its count, read without a copy
// into a group state: 0 for any other state (or a count that does not
// end within its ten bytes), which read_group_state reads or refuses.
[[nodiscard, gnu::always_inline]] inline std::size_t fixed_state_length(const std::uint8_t* p,
                                                                        std::int64_t& count) noexcept
{
    std::uint64_t v = 0;
    std::size_t n = 0;
    switch (p[0]) {
    case alt::count: n = group_state_detail::varint_within_ten(p + 1, v); break;
    case alt::double_point:
    case alt::int64_point: count = group_state_detail::word_at(p + 17); return 33;
    case alt::count_double:
        n = group_state_detail::varint_within_ten(p + 1, v);
        if (n != 0) n += 8;
        break;
    case alt::count_double_int64:
        n = group_state_detail::varint_within_ten(p + 1, v);
        if (n != 0) n += 16;
        break;
    default: return 0;
    }
    if (n == 0) return 0;
    count = static_cast<std::int64_t>(v);
    return 1 + n;
}

// a = merge_state(code, a, b) (zdr/aggregation/merge/merge_state.hpp) for
// group states: counts and running sums and products merge where they stand,
// heap-held states are merged as partial results without a copy of `a`.
void merge_state_into(std::size_t code, group_state& a, const group_state& b);

} // namespace zdr::aggregation
