// A few helper threads shared by every node double of the process, for work
// of one request that splits into independent jobs (the pushes of one
// batched message are decoded and checked side by side). The calling thread
// always takes part, so the jobs finish even when every helper is busy with
// another connection's jobs.
#pragma once

#include <cstddef>
#include <functional>

namespace zdr::test::node {

// Runs job(0) .. job(count - 1), each once, on the calling thread and the
// helpers, and returns when all have run. Jobs must not depend on one
// another's order. The first exception a job throws (in index order) is
// rethrown here once every job has ended.
void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job);

// The helper threads beside the calling one (at least one, at most three,
// fewer when the process may use few processors).
[[nodiscard]] std::size_t side_by_side_helpers() noexcept;

} // namespace zdr::test::node
