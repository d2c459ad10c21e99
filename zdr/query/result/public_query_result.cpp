#include "zdr/query/result/public_query_result.hpp"

namespace zdr::query {

public_query_result::pointer public_query_result::create() { return pointer{new public_query_result()}; }

void public_query_result::release(void* object) noexcept { delete static_cast<public_query_result*>(object); }

public_query_result::pointer to_public_result(query_result&& result)
{
    if (result.kind == query_result::result_kind::message && result.message.empty()) return nullptr;

    auto object = public_query_result::create();
    query_result& inner = object->result_;
    inner = std::move(result);
    // Views are taken after the last change to the vectors and strings.
    inner.column_names.shrink_to_fit();
    inner.rows.shrink_to_fit();

    object->name_views_.resize(inner.column_names.size());
    for (std::size_t i = 0; i < inner.column_names.size(); ++i)
        object->name_views_[i] = zdr_string_t{inner.column_names[i].c_str(), inner.column_names[i].size()};

    zdr_query_result_t& view = object->view_;
    view.column_names = object->name_views_.data();
    view.column_count = object->name_views_.size();
    view.rows = inner.rows.data();
    view.row_count = inner.rows.size();
    view.point_count = inner.point_count;
    view.message = zdr_string_t{inner.message.c_str(), inner.message.size()};
    return object;
}

} // namespace zdr::query
