// JSON paths on result columns: every row of a string column read as a JSON
// document, the path followed, the value found written back as compact JSON
// text (a JSON string without its surrounding quotes). Blob columns are read
// the same way: their bytes are the document.
#pragma once

#include <memory>

#include "zdr/query_results/column/identifier.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// `out` becomes a new string column with the source's timestamps and row
// order. Null and empty rows keep the source's own handle; a row that is not
// JSON, or where the path leads nowhere, becomes an empty (null) text. A
// source that is neither a string nor a blob column gives only empty texts. Never fails on
// a row's content; allocation failures propagate.
void apply_json_index(std::shared_ptr<timestamped_column>& out, const std::shared_ptr<timestamped_column>& source,
                      const json_path& path);

} // namespace zdr::query
