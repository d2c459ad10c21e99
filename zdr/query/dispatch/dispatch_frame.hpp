// The frame every statement kind is dispatched through, written once.
//
// dispatch_frame(context, statement, kind) runs, in order:
//
//   1. kind.before_preparation  DROP TABLE and NUKE evict their tables from
//                               the handle's table cache here
//   2. kind.prepare             the statement's own preparation step, on a
//                               default-built Kind::prepared; a failure is
//                               returned as it is: nothing bound, no kind
//                               stored, no executor run
//   3. the statement context bound to the analysis (statement_dispatch_prepare)
//      and Kind::kind stored in it
//   4. kind.after_binding       what the kind copies into the bound context
//                               (SELECT: OFFSET, LIMIT, the ORDER BY keys)
//   5. kind.executors           the executors, run in order behind the
//                               exception barrier (executor_barrier.hpp):
//                               each only after the previous one ended
//                               without failure; the code of the last one
//                               run is the result
//   6. kind.after_frame         whatever the code, a failed preparation
//                               included (ALTER TABLE evicts its tables)
//
// The prepared record lives in the frame and is destroyed on every path. A
// kind derives from dispatch_kind, whose steps 1, 4 and 6 do nothing, and
// declares the others; one that declares a step of its own with the wrong
// parameters does not compile (it hides the default):
//
//   struct drop_table_dispatch : dispatch_kind {
//       static constexpr statement_kind kind = statement_kind::drop_table;
//       using prepared = prepared_drop_table;
//       static void before_preparation(const ast::parsed_drop_table&, query_context&);
//       static zdr_error_t prepare(prepared&, const ast::parsed_drop_table&, query_context&);
//       static auto executors(prepared&, const ast::parsed_drop_table&, query_context&);
//   };
//
// `executors` returns a std::tuple of callables without arguments that
// return zdr_error_t (one per executor); they may hold references to the
// record, the statement and the context, which outlive them.
//
// Two shapes recur and are written once below: one_executor_kind (nothing to
// prepare, one executor given the context and the statement) and
// framed_executor_kind (one executor given a frame of the host, the prepared
// record and the statement context; the kind declares `prepare`).
#pragma once

#include <tuple>
#include <type_traits>

#include "zdr/query/executors/executor_barrier.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/query/statement_kind.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The steps a kind need not have.
struct dispatch_kind {
    template <typename Statement>
    static void before_preparation(const Statement&, query_context&) noexcept
    {}
    template <typename Prepared, typename Statement>
    static void after_binding(Prepared&, const Statement&, query_context&) noexcept
    {}
    template <typename Statement>
    static void after_frame(const Statement&, query_context&) noexcept
    {}
};

// A kind with nothing to prepare whose one executor is
// `Execute(context, statement)`.
struct nothing_prepared {};

template <statement_kind Kind, auto Execute>
struct one_executor_kind : dispatch_kind {
    static constexpr statement_kind kind = Kind;
    using prepared = nothing_prepared;

    template <typename Statement>
    static zdr_error_t prepare(prepared&, const Statement&, query_context&) noexcept
    {
        return zdr_e_ok;
    }
    template <typename Statement>
    static auto executors(prepared&, const Statement& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return Execute(context, statement); }};
    }
};

namespace dispatch_frame_detail {

// The frame an executor `zdr_error_t (const Frame&)` reads: {host, the
// prepared record, the statement context}.
template <typename Executor>
struct executor_frame;
template <typename Frame>
struct executor_frame<zdr_error_t (*)(const Frame&)> {
    using type = Frame;
};

} // namespace dispatch_frame_detail

// A kind whose one executor reads its prepared record through a frame:
// `Execute(Frame{host, &prepared, &statement context})`, the record's type
// the frame's. The kind declares `prepare`.
template <statement_kind Kind, auto Execute>
struct framed_executor_kind : dispatch_kind {
    using frame = typename dispatch_frame_detail::executor_frame<decltype(Execute)>::type;
    static constexpr statement_kind kind = Kind;
    using prepared = std::remove_const_t<std::remove_pointer_t<decltype(frame::prepared)>>;

    template <typename Statement>
    static auto executors(const prepared& p, const Statement&, query_context& context)
    {
        return std::tuple{[&p, &context] { return Execute(frame{context.host, &p, &context.statement}); }};
    }
};

namespace dispatch_frame_detail {

template <typename Kind, typename Statement>
zdr_error_t prepare_and_execute(query_context& context, const Statement& statement, const Kind& kind)
{
    typename Kind::prepared prepared{};
    if (const zdr_error_t code = kind.prepare(prepared, statement, context); is_failure(code)) return code;

    statement_dispatch_prepare(context.statement, context.analysis);
    context.statement.kind = Kind::kind;
    kind.after_binding(prepared, statement, context);

    auto executors = kind.executors(prepared, statement, context);
    return std::apply([&context](auto&... run) { return run_executor_guarded(context.statement.messages, run...); },
                      executors);
}

} // namespace dispatch_frame_detail

template <typename Kind, typename Statement>
[[nodiscard]] zdr_error_t dispatch_frame(query_context& context, const Statement& statement, const Kind& kind)
{
    kind.before_preparation(statement, context);
    const zdr_error_t code = dispatch_frame_detail::prepare_and_execute(context, statement, kind);
    kind.after_frame(statement, context);
    return code;
}

} // namespace zdr::query
