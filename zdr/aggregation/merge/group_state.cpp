/*
 * Converts group states to and from full partial results, copies, moves and destroys them, reads
 * them from the wire and merges them. A state is either a payload lying in its own bytes or a
 * pointer there to a partial result on the heap, and the flag for the heap case is tested before
 * the tag selects a row of the function table. The routines that build a state write into empty
 * storage, and all but the checked reader's direct cases set the tag last. Merging tries the
 * payloads where they stand, then the heap result, and finally a round trip through full partial
 * results.
 */
#include "zdr/aggregation/merge/group_state.hpp"

#include <memory>
#include <stdexcept>

#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/serialization/containers.hpp"

namespace zdr::aggregation {

namespace {

using group_state_detail::alternative_t;
using group_state_detail::held_inline;

// One function per alternative held in place, chosen by the index once.
struct inline_ops {
    // The `to` functions construct with placement new, so the target must hold no live payload
    // that still needs destroying.
    void (*copy)(void* to, const void* from);
    void (*move)(void* to, void* from) noexcept;
    void (*destroy)(void* at) noexcept;
    void (*make_default)(void* to);
    // Both from_result functions use std::get, so `r` must hold the very alternative whose row is
    // called.
    void (*from_result)(void* to, const partial_result& r);
    void (*from_result_moved)(void* to, partial_result& r) noexcept;
    partial_result (*to_result)(const void* from);
    partial_result (*to_result_moved)(void* from) noexcept;
};

template <std::size_t I>
constexpr inline_ops ops_of() noexcept
{
    // The initialisers below are positional and must follow the field order of inline_ops. The
    // noexcept moves rest on held_inline, which admits only types whose move cannot throw.
    if constexpr (held_inline<I>) {
        using T = alternative_t<I>;
        return {
            [](void* to, const void* from) { ::new (to) T(*static_cast<const T*>(from)); },
            [](void* to, void* from) noexcept { ::new (to) T(std::move(*static_cast<T*>(from))); },
            [](void* at) noexcept { static_cast<T*>(at)->~T(); },
            [](void* to) { ::new (to) T(); },
            [](void* to, const partial_result& r) { ::new (to) T(std::get<I>(r.as_variant())); },
            [](void* to, partial_result& r) noexcept { ::new (to) T(std::move(std::get<I>(r.as_variant()))); },
            [](const void* from) {
                return partial_result{std::in_place_index<I>, *static_cast<const T*>(from)};
            },
            [](void* from) noexcept {
                return partial_result{std::in_place_index<I>, std::move(*static_cast<T*>(from))};
            },
        };
    } else {
        // An alternative kept on the heap gets a row of null pointers, so callers must test
        // is_inline or boxed_ before calling through it.
        return {};
    }
}

template <std::size_t... I>
constexpr std::array<inline_ops, sizeof...(I)> ops_table(std::index_sequence<I...>) noexcept
{
    return {ops_of<I>()...};
}

// Row i serves alternative i, so a state's tag indexes the table directly.
constexpr auto ops = ops_table(std::make_index_sequence<partial_result_alternatives>{});

// The chosen rows of numbers and times merged where they stand, by the
// rules merge_state applies to them (first, last, min, max and the
// absolute ones); false for any other kernel, `a` left untouched.
template <typename T>
bool merge_point_in_place(std::size_t code, data_point<T>& a, const data_point<T>& b)
{
    switch (code) {
    case 1: a = combine_abs_min(a, b); return true;
    case 2: a = combine_abs_max(a, b); return true;
    case 6: a = combine_first(a, b); return true;
    case 11: a = combine_last(a, b); return true;
    case 12: a = combine_max(a, b); return true;
    case 13: a = combine_min(a, b); return true;
    default: return false;
    }
}

// A default partial result of each alternative, for the states kept on
// the heap.
template <std::size_t... I>
partial_result* boxed_default(std::size_t index, std::index_sequence<I...>)
{
    using make = partial_result* (*)();
    // One allocating function per alternative turns the runtime index into a compile-time one. The
    // index must already be in range, and the caller owns the result.
    static constexpr make table[] = {[]() { return new partial_result{std::in_place_index<I>}; }...};
    return table[index]();
}

} // namespace

group_state::group_state(const partial_result& r) { assign(r); }

group_state::group_state(partial_result&& r) { assign(std::move(r)); }

void group_state::copy_held(const group_state& other)
{
    if (other.boxed_) {
        set_box(new partial_result(*other.box()));
        boxed_ = true;
    } else {
        ops[other.tag_].copy(bytes_, other.bytes_);
    }
    // The word is copied by hand here, since only the plain path copies the whole object as bytes.
    tag_ = other.tag_;
    mark_ = other.mark_;
}

void group_state::assign(const partial_result& r)
{
    // A valueless result has no alternative, so its index must not reach the tables below.
    if (r.valueless_by_exception()) throw std::bad_variant_access{};
    const std::size_t i = r.index();
    if (group_state_detail::is_inline[i]) {
        ops[i].from_result(bytes_, r);
    } else {
        // The allocation comes before any member changes: if it throws, no half-set pointer is
        // left behind.
        set_box(new partial_result(r));
        boxed_ = true;
    }
    tag_ = static_cast<std::uint8_t>(i);
}

void group_state::assign(partial_result&& r)
{
    if (r.valueless_by_exception()) throw std::bad_variant_access{};
    const std::size_t i = r.index();
    if (group_state_detail::is_inline[i]) {
        ops[i].from_result_moved(bytes_, r);
    } else {
        set_box(new partial_result(std::move(r)));
        boxed_ = true;
    }
    tag_ = static_cast<std::uint8_t>(i);
}

void group_state::move_inline(group_state& other) noexcept
{
    ops[other.tag_].move(bytes_, other.bytes_);
    tag_ = other.tag_;
    mark_ = other.mark_;
    // The moved-from payload is still a live object, so it is destroyed here. `other` ends empty
    // but keeps its word.
    other.reset();
}

void group_state::destroy() noexcept
{
    // The heap case is tested first because the row for such a tag can be null. Tag and flag are
    // left stale here, and reset() sets them afterwards.
    if (boxed_)
        delete box();
    else
        ops[tag_].destroy(bytes_);
}

void group_state::emplace_default(std::size_t index)
{
    if (index >= partial_result_alternatives) throw_internal_error("no such partial result alternative");
    // The range check precedes this, so a bad index leaves the old value alone. After it the state
    // is empty, and stays so if building the default payload throws.
    reset();
    if (group_state_detail::is_inline[index]) {
        ops[index].make_default(bytes_);
    } else {
        set_box(boxed_default(index, std::make_index_sequence<partial_result_alternatives>{}));
        boxed_ = true;
    }
    tag_ = static_cast<std::uint8_t>(index);
}

void* group_state::payload_address() noexcept
{
    if (!boxed_) return bytes_;
    // Gives the address of the alternative inside the variant, not of the partial result around
    // it, because the reader treats it as a bare payload.
    return std::visit([](auto& p) -> void* { return &p; }, box()->as_variant());
}

serialization::error_code group_state_detail::read_group_state_checked(serialization::input_span& in, group_state& out)
{
    std::uint8_t index = 0;
    // A failure here returns before `out` is changed.
    if (auto ec = serialization::read_byte(in, index)) return ec;
    // The states a large GROUP BY holds by the million: read where they
    // stand, with no table of alternatives between.
    switch (index) {
    // The tag is set before the payload is read, so on an error `out` already holds this
    // alternative, perhaps only partly filled.
    case alt::count: return serialization::read_payload(in, out.emplace_trivial<alt::count>());
    case alt::double_point: return serialization::read_payload(in, out.emplace_trivial<alt::double_point>());
    case alt::int64_point: return serialization::read_payload(in, out.emplace_trivial<alt::int64_point>());
    case alt::count_double: return serialization::read_payload(in, out.emplace_trivial<alt::count_double>());
    case alt::count_double_int64:
        return serialization::read_payload(in, out.emplace_trivial<alt::count_double_int64>());
    default: break;
    }
    // Tested before emplace_default, which would throw: with 40 alternatives, index 39 goes on and
    // 40 returns an error with `out` untouched.
    if (index >= partial_result_alternatives) return serialization::detail::undefined_variant_index(index);
    out.emplace_default(index);
    return serialization::read_partial_payload(in, index, out.payload_address());
}

partial_result group_state::to_partial() const&
{
    if (boxed_) return *box();
    return ops[tag_].to_result(bytes_);
}

partial_result group_state::to_partial() &&
{
    // The value must be moved out before reset(), which deletes the box or destroys the payload it
    // came from.
    partial_result r = boxed_ ? std::move(*box()) : ops[tag_].to_result_moved(bytes_);
    reset();
    return r;
}

void merge_state_into(std::size_t code, group_state& a, const group_state& b)
{
    const std::size_t ta = a.index();
    if (ta == b.index()) {
        // Counts, sums and products: merged where they stand.
        bool merged = false;
        // Both indexes equal the case label, so neither get_if returns null. A kernel that is not
        // merged in place leaves `merged` false and goes on to the general paths.
        switch (ta) {
        case alt::count: merged = merge_payload_in_place(code, *a.get_if<alt::count>(), *b.get_if<alt::count>()); break;
        case alt::count_double:
            merged = merge_payload_in_place(code, *a.get_if<alt::count_double>(), *b.get_if<alt::count_double>());
            break;
        case alt::count_double_int64:
            merged = merge_payload_in_place(code, *a.get_if<alt::count_double_int64>(),
                                            *b.get_if<alt::count_double_int64>());
            break;
        case alt::double_point:
            merged = merge_point_in_place(code, *a.get_if<alt::double_point>(), *b.get_if<alt::double_point>());
            break;
        case alt::int64_point:
            merged = merge_point_in_place(code, *a.get_if<alt::int64_point>(), *b.get_if<alt::int64_point>());
            break;
        case alt::timestamp_point:
            merged = merge_point_in_place(code, *a.get_if<alt::timestamp_point>(), *b.get_if<alt::timestamp_point>());
            break;
        default: break;
        }
        if (merged) return;
    }
    // These calls pick the overload for partial results, as a partial_result cannot bind to
    // group_state&. A `b` held in place is first copied into a temporary.
    if (partial_result* held = a.boxed()) {
        const partial_result* other = b.boxed();
        if (other != nullptr)
            merge_state_into(code, *held, *other);
        else
            merge_state_into(code, *held, b.to_partial());
        if (held->valueless_by_exception()) held->clear();
        a.tag_ = held->tag();
        return;
    }
    const partial_result* other = b.boxed();
    // Works on a copy of `a`, so `a` keeps its value if merge_state throws. The assignment then
    // places the result in the object or on the heap according to its own alternative, which may
    // differ from the one `a` held.
    a = other != nullptr ? merge_state(code, a.to_partial(), *other)
                         : merge_state(code, a.to_partial(), b.to_partial());
}

} // namespace zdr::aggregation
