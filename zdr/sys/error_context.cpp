#include "zdr/sys/error_context.hpp"

#include <exception>

namespace zdr::api {

std::string error_context_state::joined() const
{
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out.push_back('.');
        out.append(entries[i]);
    }
    return out;
}

error_context_state& error_context() noexcept
{
    thread_local error_context_state state;
    return state;
}

error_context_scope::error_context_scope(std::string_view name) : ctx_(error_context())
{
    if (ctx_.entries.size() > ctx_.depth) ctx_.entries.resize(ctx_.depth);
    ctx_.entries.push_back(name); // may throw bad_alloc: the scope is then not open
    ++ctx_.depth;
}

error_context_scope::~error_context_scope()
{
    --ctx_.depth;
    // While an exception propagates, the names of the scopes it leaves stay
    // readable for the handler that catches it.
    if (std::uncaught_exceptions() == 0 && ctx_.entries.size() > ctx_.depth) ctx_.entries.resize(ctx_.depth);
}

void poison_magic(volatile std::uint32_t& magic) noexcept { magic = dead_magic; }

} // namespace zdr::api
