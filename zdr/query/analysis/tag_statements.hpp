// The analysis steps of ATTACH TAGS, DETACH TAGS and GET TAGS, in the order
// their drivers run them (analysis/build_prerequest.cpp): the statement's
// transaction, its FIND sources (find_sources.hpp), the registration of its
// tables, then the tag check (ATTACH, DETACH) or the declaration of the
// result columns (GET TAGS).
//
// Registration: every named table, then every entry the FIND sources found,
// whatever its kind (tags are attached to entries, not only to tables).
// An empty list is 0xc2000018 without a message; a list that yields no
// entry is 0xb1000008 with "Could not find any table."; a qualified name is
// refused as for SELECT (0xc2000042).
//
// Tag check, each tag in written order, the first rule that applies:
//   longer than 1024 bytes   "Tag '{}' is too long (max 1024 characters)."  0xc2000035
//   empty                    "Cannot process empty tag."                    0xc2000018
//   begins with ".."         "Cannot process reserved tag '{}'."            0xc2000018
// then each table in name order: a name that begins with ".." is
// "Cannot process tags for reserved alias '{}'.", 0xc2000018. A too-long
// tag is quoted in the message by its first 64 bytes and "...".
//
// GET TAGS result columns: one per table, in name order, named after the
// table (output position n for the table at index n).
#pragma once

#include <string>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

inline constexpr std::size_t max_tag_length = 1024;

[[nodiscard]] zdr_error_t register_listed_entries(const ast::table_list& tables, analysis_context& context);
[[nodiscard]] zdr_error_t check_tags(analysis_context& context, const std::vector<std::string>& tags);
[[nodiscard]] zdr_error_t declare_get_tags_columns(analysis_context& context);

} // namespace zdr::query
