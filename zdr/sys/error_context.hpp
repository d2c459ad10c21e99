// Per-thread list of the names of the C API calls in progress.
//
// Every C entry point opens an error_context_scope with its own name; nested
// library code may open more. Error texts ("at {}: {}") and the log prefix
// "At {}:" quote the list joined with ".". When an exception unwinds through
// scopes, their names stay in the list (beyond `depth`) so that a handler
// further out still sees where the error arose; the next scope opened on the
// thread drops them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zdr::api {

struct error_context_state {
    // Outermost first. The texts must live for the whole process (literal
    // names of functions).
    std::vector<std::string_view> entries;
    // Entries [0, depth) belong to scopes still open; depth <= entries.size().
    std::size_t depth = 0;

    [[nodiscard]] bool empty() const noexcept { return entries.empty(); }
    // The entries present (left-overs of unwound scopes included) joined with ".".
    [[nodiscard]] std::string joined() const;
};

// The calling thread's error context, made on its first use and destroyed
// when the thread ends.
[[nodiscard]] error_context_state& error_context() noexcept;

class error_context_scope {
public:
    // `name` must outlive the process's use of the context (a literal).
    explicit error_context_scope(std::string_view name);
    ~error_context_scope();

    error_context_scope(const error_context_scope&) = delete;
    error_context_scope& operator=(const error_context_scope&) = delete;

private:
    error_context_state& ctx_;
};

// Objects handed out through the C API carry this magic in their first
// field; a dead one carries dead_magic.
inline constexpr std::uint32_t object_magic = 0x0b141337u;
inline constexpr std::uint32_t dead_magic = 0xdeadbeefu;

// Writes dead_magic over an object's magic field (a write the compiler
// keeps), so that a pointer to an object whose construction failed, or that
// was destroyed, fails the magic check.
void poison_magic(volatile std::uint32_t& magic) noexcept;

} // namespace zdr::api
