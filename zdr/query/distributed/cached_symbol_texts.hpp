// The texts of symbol codes a read met: the codes the symbol cache lacks are
// asked of the cluster in one resolution, then each code's text is taken from
// the cache; a code the cluster does not know either is logged and skipped.
//
// `codes` holds codes, or pairs keyed by code (a map from code to what the
// caller makes of its text); both steps walk it in its own order. They are
// two calls so that a caller may take a lock for the second alone (the
// resolution waits on the cluster).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace cached_symbol_texts_detail {

template <typename Element>
[[nodiscard]] std::int64_t code_of(const Element& e) noexcept
{
    if constexpr (std::is_integral_v<Element>)
        return e;
    else
        return e.first;
}

} // namespace cached_symbol_texts_detail

// Asks the cluster for every code of `codes` that `sh`'s cache lacks.
template <typename Codes>
[[nodiscard]] zdr_error_t resolve_uncached_codes(client::symbol_table_handle& sh, const Codes& codes)
{
    client::code_set missing;
    for (const auto& e : codes)
        if (const std::int64_t code = cached_symbol_texts_detail::code_of(e); !sh.find_symbol(code))
            missing.insert(code);
    return client::symbol_cache_resolve_codes(sh, missing);
}

// Calls `take(element, text)` for each element of `codes` whose code the
// cache holds (the text without its terminator); logs each other code.
template <typename Codes, typename Take>
void take_cached_texts(const client::symbol_table_handle& sh, Codes& codes, Take&& take)
{
    for (auto& e : codes) {
        const std::int64_t code = cached_symbol_texts_detail::code_of(e);
        if (const auto symbol = sh.find_symbol(code))
            take(e, client::without_terminator(*symbol));
        else
            log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                                     sh.name());
    }
}

} // namespace zdr::query
