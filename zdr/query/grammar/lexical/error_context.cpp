#include "zdr/query/grammar/lexical/error_context.hpp"

namespace zdr::query::grammar {

namespace {

struct thread_binding {
    error_context* shared = nullptr;
    error_context* local = nullptr;
};

thread_local thread_binding current_binding;

} // namespace

error_context* resolve_error_context(error_context* declared) noexcept
{
    const thread_binding& binding = current_binding;
    // The null test keeps a null record null even if a binding was made with a null shared
    // pointer.
    if (declared != nullptr && declared == binding.shared) return binding.local;
    return declared;
}

// The old pair is saved before the body overwrites it, so bindings must end in reverse order, on
// the thread that made them.
error_context_binding::error_context_binding(error_context* shared, error_context* local) noexcept
    : previous_shared_{current_binding.shared}, previous_local_{current_binding.local}
{
    current_binding = thread_binding{shared, local};
}

error_context_binding::~error_context_binding() { current_binding = thread_binding{previous_shared_, previous_local_}; }

} // namespace zdr::query::grammar

namespace zdr::query {

void expect_parser_base::expect(const expect_parser_base* self, std::string_view label) noexcept
{
    if (grammar::error_context* context = grammar::resolve_error_context(self->context_)) context->label = label;
}

} // namespace zdr::query
