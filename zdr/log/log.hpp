// The log call of the whole program.
//
//   zdr::log::detail::log_message(zdr::log::level::info, "shutting down {}", name);
//
// A call never blocks and never throws: it is dropped when no logger exists,
// when the level is below the logger's minimum (before anything is formatted
// or taken), when no free record is left in the logger's pool, or when
// formatting fails. Otherwise the message (at most 65000 bytes, the rest is
// cut) is queued for the log thread, which hands it to the outputs.
//
// Format strings use the fmt syntax and are checked at compile time; wrap a
// run-time string in fmt::runtime(). A std::filesystem::path argument prints
// as its text in double quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

namespace zdr::log {

enum class level : std::uint8_t {
    detailed = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    panic = 5,
};

// "detailed" .. "panic", "unknown" for any other value.
[[nodiscard]] std::string_view level_name(level lvl) noexcept;

// Context fields of a log call; only the JSON-lines output writes them.
using context_map = boost::unordered_flat_map<std::string, std::string>;

// Longest message kept; formatting discards what goes beyond.
inline constexpr std::size_t max_message_size = 65000;

class record;

namespace detail {

// Producer side of the logger, behind the templates below.
// begin_record: null when the call is to be dropped (no logger, level below
// the minimum, pool empty); otherwise a stamped record holding `ctx`.
[[nodiscard]] record* begin_record(level lvl, const context_map& ctx) noexcept;
// Formats into the record, bounded by max_message_size; false when formatting threw.
[[nodiscard]] bool format_record(record* rec, fmt::string_view fmt, fmt::format_args args) noexcept;
// Queues the record (ok) or returns it to the pool.
void end_record(record* rec, bool ok) noexcept;

// The empty context of calls made without one.
[[nodiscard]] const context_map& empty_context() noexcept;

// A path prints quoted, as its narrow text, without escaping.
struct quoted_path {
    const std::filesystem::path* path;
};

template <typename T>
struct log_arg {
    using type = T;
};
template <>
struct log_arg<std::filesystem::path> {
    using type = quoted_path;
};
// Decayed, so that a string literal argument formats as a C string, the
// same type at the compile-time check and at run time.
template <typename T>
using log_arg_t = typename log_arg<std::decay_t<T>>::type;

template <typename T>
decltype(auto) adapt(T&& v) noexcept
{
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::filesystem::path>)
        return quoted_path{&v};
    else if constexpr (std::is_array_v<std::remove_reference_t<T>>)
        return static_cast<const std::remove_extent_t<std::remove_reference_t<T>>*>(v);
    else
        return std::forward<T>(v);
}

template <typename... Args>
void vlog(level lvl, const context_map& ctx, fmt::string_view f, Args&&... args) noexcept
{
    record* rec = begin_record(lvl, ctx);
    if (rec == nullptr) return;
    // make_format_args keeps references to its arguments: they must be
    // lvalues that live until format_record returns.
    end_record(rec, format_record(rec, f, fmt::make_format_args(args...)));
}

// The thread's error context joined with ".", or empty when it has no entry.
[[nodiscard]] std::string error_context_text();

template <typename... Args>
void log_message(level lvl, fmt::format_string<log_arg_t<Args>...> f, Args&&... args) noexcept
{
    vlog(lvl, empty_context(), f, adapt(args)...);
}

template <typename... Args>
void log_message_with_context(level lvl, const context_map& ctx, fmt::format_string<log_arg_t<Args>...> f,
                              Args&&... args) noexcept
{
    vlog(lvl, ctx, f, adapt(args)...);
}

// First logs "At {}:" with the calling thread's error context (when it has
// entries), then the message; both at `lvl`, each taking its own record.
void log_error_context(level lvl) noexcept;

template <typename... Args>
void log_message_at(level lvl, fmt::format_string<log_arg_t<Args>...> f, Args&&... args) noexcept
{
    log_error_context(lvl);
    vlog(lvl, empty_context(), f, adapt(args)...);
}

} // namespace detail
} // namespace zdr::log

template <>
struct fmt::formatter<zdr::log::detail::quoted_path> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const zdr::log::detail::quoted_path& p, FormatContext& ctx) const -> decltype(ctx.out())
    {
        const std::string& text = p.path->native();
        auto out = ctx.out();
        *out++ = '"';
        out = std::copy(text.begin(), text.end(), out);
        *out++ = '"';
        return out;
    }
};
