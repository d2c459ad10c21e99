// Where the query grammar reports what it expected.
//
// Every grammar that names what it expects derives from
// zdr::query::expect_parser_base, which holds the address of one
// error_context. Its label actions store a view of a text the grammar owns
// (a string literal or a member string) as the context's label; nothing
// restores an earlier label when a branch is abandoned, so a syntax error
// names the label stored last. The syntax-error report writes the message.
//
// The process-wide query grammar is shared by every thread that parses, so
// the record its label actions name cannot be written by them directly: a
// parse binds a record of its own to the shared one for the calling thread
// (error_context_binding), and every store aimed at the shared record lands
// in the parse's record instead. A grammar built for one caller (a test, a
// grammar built per call) binds nothing and writes its record directly.
#pragma once

#include <string>
#include <string_view>

namespace zdr::query::grammar {

struct error_context {
    std::string_view label;  // the current expectation label; views text the grammar owns
    std::string message;     // the last syntax-error report
    std::string owned_label; // a label made during the parse (a refused FIND's message); `label` may view it
    // The last expression refused for calling a function no expression form
    // knows: the name and where the expression began. A syntax error at or
    // before that place names the function instead of the label.
    std::string unknown_function;
    const char* unknown_function_at = nullptr;
    // When the function is known but refused for how the call is written (a
    // window function's OVER clause, say): what was expected instead, which
    // the message names in place of the function.
    std::string refused_call_expected;
};

// The record that stores aimed at `declared` reach on this thread: the record
// bound to it by a live error_context_binding of this thread, else `declared`
// itself (null stays null).
[[nodiscard]] error_context* resolve_error_context(error_context* declared) noexcept;

// While alive, stores aimed at `shared` from this thread reach `local`.
// Bindings nest: the innermost one wins and the previous one comes back when
// it ends.
class error_context_binding {
public:
    error_context_binding(error_context* shared, error_context* local) noexcept;
    ~error_context_binding();
    error_context_binding(const error_context_binding&) = delete;
    error_context_binding& operator=(const error_context_binding&) = delete;

private:
    error_context* previous_shared_;
    error_context* previous_local_;
};

} // namespace zdr::query::grammar

namespace zdr::query {

class expect_parser_base {
public:
    explicit expect_parser_base(grammar::error_context* context) noexcept : context_{context} {}

    // Stores `label` (a view; the text must outlive the grammar's use of it)
    // as the current label of the grammar's context; does nothing without a
    // context.
    static void expect(const expect_parser_base* self, std::string_view label) noexcept;

    [[nodiscard]] grammar::error_context* context() const noexcept { return context_; }

private:
    grammar::error_context* context_;
};

} // namespace zdr::query
