// A query result as handed to the C caller: the result itself, the views of
// its column names and the zdr_query_result_t that points into both.
//
// The query entry registers the object in the handle's objects tracker under
// the address of its view, with release() as deleter; everything the view
// points to lives exactly as long as the object.
#pragma once

#include <memory>
#include <vector>

#include "zdr/query/result/query_result.hpp"

namespace zdr::query {

class public_query_result {
public:
    struct deleter {
        void operator()(public_query_result* object) const noexcept { release(object); }
    };
    using pointer = std::unique_ptr<public_query_result, deleter>;

    // An empty result and a zeroed view.
    [[nodiscard]] static pointer create();
    // The tracker's deleter: destroys the object; null is ignored.
    static void release(void* object) noexcept;
    static void destroy(pointer& object) noexcept { object.reset(); }

    [[nodiscard]] zdr_query_result_t* view() noexcept { return &view_; }
    [[nodiscard]] const zdr_query_result_t* view() const noexcept { return &view_; }
    [[nodiscard]] const query_result& result() const noexcept { return result_; }

    public_query_result(const public_query_result&) = delete;
    public_query_result& operator=(const public_query_result&) = delete;

private:
    friend pointer to_public_result(query_result&& result);

    public_query_result() = default;
    ~public_query_result() = default;

    std::vector<zdr_string_t> name_views_;
    query_result result_;
    zdr_query_result_t view_{};
};

// Moves `result` into a new public result and fills its view; null (and
// `result` untouched) for a message result with an empty message: such a
// query has nothing to hand back. A table without columns or rows still
// gives a public result. Memory exhaustion throws; nothing is handed out.
[[nodiscard]] public_query_result::pointer to_public_result(query_result&& result);

} // namespace zdr::query
