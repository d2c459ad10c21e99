/*
 * Turns a kernel code known only at run time into a variant holding the matching empty kind, by
 * way of a table with one maker per code. An aggregation kind is first mapped to its code and then
 * takes the same path.
 */
#include "zdr/aggregation/state/kernel_code.hpp"

namespace zdr::query {

namespace {

template <std::size_t... I>
aggregation_kernel_tag tag_of(std::size_t code, std::index_sequence<I...>)
{
    using maker = aggregation_kernel_tag (*)();
    static constexpr maker table[] = {[]() -> aggregation_kernel_tag { return kernel_kind<I>{}; }...};
    if (code >= sizeof...(I)) throw std::bad_variant_access{};
    return table[code]();
}

} // namespace

aggregation_kernel_tag make_kernel_tag(std::size_t code)
{
    return tag_of(code, std::make_index_sequence<aggregation_kernel_count>{});
}

aggregation_kernel_tag aggregation_kernel_code(zdr::aggregation_type t)
{
    const auto code = kernel_code_of(t);
    if (!code) throw std::bad_variant_access{};
    return make_kernel_tag(*code);
}

} // namespace zdr::query
