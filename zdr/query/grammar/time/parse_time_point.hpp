// One time point read with a grammar built for the call, for code outside the
// grammars that must not pull Spirit into its translation unit.
#pragma once

#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// Builds a zdr::query::timespec_parser and runs its start rule from first.
// On a match first is moved past the time point and out holds it; nothing
// needs to follow. Throws boost::spirit::qi::expectation_failure on a
// malformed fraction of a second, std::bad_alloc when memory runs out.
bool parse_time_point(const char*& first, const char* last, zdr::timespec& out);

} // namespace zdr::query::grammar
